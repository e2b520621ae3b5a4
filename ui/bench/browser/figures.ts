// How the browser benchmarks sum up their timings, and what they set up in the page.
export const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export const ms = (value: number) => `${value.toFixed(1)} ms`;

/**
 * A night in January 2025, among the generated calendar's events and before any of its
 * reminders is due: the page shows the same month and the same coming days whatever day
 * the benchmark runs, and no reminder popup covers what the benchmark clicks.
 */
export const frozenNow = new Date(2025, 0, 15, 3, 0, 0).getTime();

/** An init script that stops the page's wall clock at `now`; timers and performance.now() still run. */
export const freezeClock = (now: number) => {
  const RealDate = Date;
  class FrozenDate extends RealDate {
    constructor(...args: unknown[]) {
      if (args.length === 0) super(now);
      else super(...(args as [string]));
    }
    static now() {
      return now;
    }
  }
  window.Date = FrozenDate as DateConstructor;
};
