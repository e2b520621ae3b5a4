// Builders shared by the logic tests and benchmarks; never imported by the page itself.
import { newEvent } from '../logic/events.ts';
import type { CalendarEvent, EventRecurrence, GoogleAccount, SimpleRecurrence } from '../logic/types.ts';

export function makeEvent(fields: Partial<CalendarEvent> & { id: string; date: string }): CalendarEvent {
  return {
    ...newEvent(fields.id, fields.date, '2025-01-01T00:00:00.000Z'),
    title: fields.id,
    ...fields,
  };
}

export function simpleRule(fields: Partial<SimpleRecurrence>): SimpleRecurrence {
  return {
    kind: 'simple',
    frequency: 'daily',
    interval: 1,
    weekDays: [],
    monthlyMode: 'day-of-month',
    end: { type: 'never' },
    excludedDates: [],
    ...fields,
  };
}

export function googleRule(lines: string[], timeZone = 'Asia/Tokyo', excludedDates: string[] = []): EventRecurrence {
  return { kind: 'google', lines, timeZone, excludedDates };
}

/** A connected Google account as the back end makes one, before its first synchronisation. */
export function makeGoogleAccount(id: string, fields: Partial<GoogleAccount> = {}): GoogleAccount {
  return {
    id,
    email: `${id}@example.com`,
    displayName: '',
    calendarId: `${id}@example.com`,
    calendarName: `${id}の予定`,
    syncEnabled: true,
    syncToken: '',
    connectedAt: '2026-10-01T00:00:00Z',
    lastSyncAt: '',
    lastError: '',
    needsReauth: false,
    ...fields,
  };
}
