import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createStartupLoader } from './startupLoader.ts';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

/** A loader over a load that fails (or answers) as told, logging when each attempt ran. */
function harness(answer: () => Promise<string> = () => Promise.reject(new Error('down'))) {
  const log: string[] = [];
  const loader = createStartupLoader(
    () => {
      log.push(`load@${Date.now()}`);
      return answer();
    },
    {
      onLoading: () => log.push('loading'),
      onError: (failure, left) => log.push(`error ${String(failure)} ${left}`),
      onSuccess: (data) => log.push(`ok ${data}`),
    },
  );
  return { loader, log, attempts: () => log.filter((line) => line.startsWith('load@')) };
}

describe('StartupLoader', () => {
  test('retries at 10, 20 and 30 s, reporting 3, 2, 1 and 0 retries left, then stops', async () => {
    const { loader, log, attempts } = harness();
    loader.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts()).toEqual(['load@0', 'load@10000', 'load@20000', 'load@30000']);
    expect(log.filter((line) => line.startsWith('error'))).toEqual([
      'error Error: down 3',
      'error Error: down 2',
      'error Error: down 1',
      'error Error: down 0',
    ]);
    loader.retry();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts()).toHaveLength(5);
  });

  test('a retry by hand spends no automatic retry and moves the next one 10 s on', async () => {
    const { loader, log, attempts } = harness();
    loader.start();
    await vi.advanceTimersByTimeAsync(5_000);
    loader.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.at(-1)).toBe('error Error: down 3');
    await vi.advanceTimersByTimeAsync(9_999);
    expect(attempts()).toEqual(['load@0', 'load@5000']);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts()).toEqual(['load@0', 'load@5000', 'load@15000']);
    expect(log.at(-1)).toBe('error Error: down 2');
  });

  test('pausing holds the retries; resuming waits a full 10 s', async () => {
    const { loader, attempts } = harness();
    loader.start();
    await vi.advanceTimersByTimeAsync(6_000);
    loader.setPaused(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(attempts()).toEqual(['load@0']);
    loader.retry();
    expect(attempts()).toEqual(['load@0']);
    loader.setPaused(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(attempts()).toEqual(['load@0', 'load@46000']);
  });

  test('succeeds once and then ignores every trigger', async () => {
    const { loader, log, attempts } = harness(() => Promise.resolve('data'));
    loader.start();
    await vi.advanceTimersByTimeAsync(0);
    loader.retry();
    loader.setPaused(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts()).toHaveLength(1);
    expect(log).toEqual(['loading', 'load@0', 'ok data']);
  });

  test('a disposed loader ignores the answer of the attempt under way', async () => {
    let answer!: (value: string) => void;
    const { loader, log } = harness(() => new Promise((resolve) => (answer = resolve)));
    loader.start();
    loader.dispose();
    answer('late');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(log).toEqual(['loading', 'load@0']);
  });
});
