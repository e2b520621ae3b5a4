// Builders shared by the logic tests and benchmarks; never imported by the page itself.
import type { CalendarEvent, EventRecurrence, SimpleRecurrence } from './types.ts';

export function makeEvent(fields: Partial<CalendarEvent> & { id: string; date: string }): CalendarEvent {
  return {
    title: fields.id,
    endDate: fields.date,
    annual: false,
    recurrence: null,
    recurrenceException: null,
    allDay: false,
    startTime: '09:00',
    endTime: '10:00',
    location: '',
    notes: '',
    reminders: { useGoogleDefault: false, popupMinutes: [], emailMinutes: [] },
    style: { color: '#78a88f' },
    origin: { kind: 'local' },
    syncTargets: [],
    googleLinks: [],
    syncConflict: null,
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: '2025-01-01T00:00:00.000Z',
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
