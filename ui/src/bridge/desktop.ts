// Whether the page runs inside the application's window, and the way to its commands.

/** The object the application's window defines before the page's script runs. */
export interface VellarinBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __vellarinBridge?: VellarinBridge;
    /** The answer of `load_app_data` that index.html sent before the page's script ran. */
    __vellarinFirstLoad?: Promise<unknown>;
  }
}

/** Asked afresh at every call: the answer is never kept. */
export function isDesktopApp(): boolean {
  return typeof window !== 'undefined' && window.__vellarinBridge != null;
}

/** The load index.html sent early, handed out once: every later load is sent afresh. */
export function takeFirstLoad(): Promise<unknown> | undefined {
  const first = window.__vellarinFirstLoad;
  delete window.__vellarinFirstLoad;
  return first;
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
let loading: Promise<Invoke> | null = null;

/** Sends one command; the bridge module is loaded on the first and reused after. */
export async function sendCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!loading) {
    loading = import('./core.ts').then((module) => module.invoke);
    // A failed load is reported to this caller; the next command tries again.
    loading.catch(() => {
      loading = null;
    });
  }
  const invoke = await loading;
  return (await invoke(cmd, args)) as T;
}
