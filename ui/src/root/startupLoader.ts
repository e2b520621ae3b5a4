// The first load of the calendar, retried by itself every 10 s after a failure, three
// times at most. A retry by hand spends no automatic retry; pausing (while a panel
// works on the data folder) holds the retries back, and resuming waits a full 10 s.

export const startupRetryDelayMs = 10_000;
export const startupRetries = 3;

export interface StartupLoaderCallbacks<T> {
  onLoading(): void;
  onError(failure: unknown, retriesLeft: number): void;
  onSuccess(data: T): void;
}

export interface StartupLoader {
  start(): void;
  retry(): void;
  setPaused(paused: boolean): void;
  dispose(): void;
}

export function createStartupLoader<T>(load: () => Promise<T>, callbacks: StartupLoaderCallbacks<T>): StartupLoader {
  let disposed = false;
  let paused = false;
  let inFlight = false;
  let succeeded = false;
  let retriesLeft = startupRetries;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const arm = () => {
    cancel();
    if (disposed || succeeded || paused || inFlight || retriesLeft <= 0) return;
    timer = setTimeout(() => {
      timer = undefined;
      retriesLeft -= 1;
      void attempt();
    }, startupRetryDelayMs);
  };

  const attempt = async () => {
    if (disposed || succeeded || paused || inFlight) return;
    cancel();
    inFlight = true;
    callbacks.onLoading();
    try {
      const data = await load();
      if (!disposed) {
        succeeded = true;
        callbacks.onSuccess(data);
      }
    } catch (failure) {
      if (!disposed) callbacks.onError(failure, retriesLeft);
    }
    inFlight = false;
    arm();
  };

  return {
    start: () => void attempt(),
    retry: () => void attempt(),
    setPaused(value) {
      paused = value;
      if (value) cancel();
      else arm();
    },
    dispose() {
      disposed = true;
      cancel();
    },
  };
}
