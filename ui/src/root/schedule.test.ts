import { describe, expect, test } from 'vitest';
import { newAppData } from '../logic/events.ts';
import { applySettingsChange } from '../logic/operations.ts';
import type { AppData, GoogleAccount } from '../logic/types.ts';
import { midnightDelayMs, syncKeyOf, uiScaleValue } from './schedule.ts';
import { makeEvent } from '../testing/test-support.ts';

const account = (id: string, syncEnabled: boolean): GoogleAccount => ({
  id,
  email: `${id}@example.com`,
  displayName: id,
  calendarId: `cal-${id}`,
  calendarName: id,
  syncEnabled,
  syncToken: '',
  connectedAt: '',
  lastSyncAt: '',
  lastError: '',
  needsReauth: false,
});

function withGoogle(enabled: boolean, client: boolean, accounts: GoogleAccount[]): AppData {
  const data = newAppData();
  data.settings.google = {
    enabled,
    client: client ? { clientId: 'id', clientSecret: '', projectId: '' } : null,
    accounts,
    defaultSyncTargets: [],
  };
  return data;
}

describe('midnight roll-over delay', () => {
  test.each([
    [new Date(2026, 4, 3, 23, 59, 59, 900), 1_000],
    [new Date(2026, 4, 3, 23, 59, 59, 0), 1_250],
    [new Date(2026, 4, 3, 0, 0, 0, 0), 24 * 3_600_000 + 250],
  ])('at %s the timer waits %i ms', (now, delay) => {
    // Across a clock change the local day is 23 or 25 hours long; these dates have none.
    expect(midnightDelayMs(now)).toBe(delay);
  });
});

describe('syncKey', () => {
  test.each([
    ['nothing loaded', null, ''],
    ['Google off', withGoogle(false, true, [account('a', true)]), ''],
    ['no client', withGoogle(true, false, [account('a', true)]), ''],
    ['no account syncing', withGoogle(true, true, [account('a', false)]), ''],
    ['accounts in list order', withGoogle(true, true, [account('b', true), account('c', false), account('a', true)]), 'b:cal-b|a:cal-a'],
  ])('%s', (_name, data, key) => {
    expect(syncKeyOf(data)).toBe(key);
  });
});

test.each([
  [100, '1'],
  [85, '0.85'],
  [130, '1.3'],
  [115, '1.15'],
])('--ui-scale for %i %% is %s', (percent, value) => {
  expect(uiScaleValue(percent)).toBe(value);
});

test('applied settings drop every reference to a removed account', () => {
  const data = withGoogle(true, true, [account('a', true), account('gone', true)]);
  data.events = [
    makeEvent({
      id: 'e',
      date: '2026-05-03',
      origin: { kind: 'google', accountId: 'gone' },
      syncTargets: ['a', 'gone'],
      googleLinks: [
        { accountId: 'gone', calendarId: 'c', eventId: 'x', etag: '', googleUpdatedAt: '', localUpdatedAt: '', recurringEventId: null, originalStart: null },
      ],
      syncConflict: { accountId: 'gone', detectedAt: '', reason: 'both-edited', message: '' },
    }),
  ];
  data.deletedEvents = [{ ...data.events[0], deletedAt: '2026-05-01T00:00:00.000Z' }];
  const settings = structuredClone(data.settings);
  settings.google.accounts = [account('a', true), account('b', false)];
  settings.google.defaultSyncTargets = ['a', 'b', 'a', 'gone'];
  const next = applySettingsChange(data, settings).data;
  expect(next.settings.google.defaultSyncTargets).toEqual(['a']);
  for (const event of [...next.events, next.deletedEvents[0]]) {
    expect(event.origin).toEqual({ kind: 'local' });
    expect(event.syncTargets).toEqual(['a']);
    expect(event.googleLinks).toEqual([]);
    expect(event.syncConflict).toBeNull();
  }
  expect(next.deletedEvents[0].deletedAt).toBe('2026-05-01T00:00:00.000Z');
  expect(data.events[0].syncTargets).toEqual(['a', 'gone']);
});
