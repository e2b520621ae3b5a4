// Builders shared by the logic tests and benchmarks; never imported by the page itself.
import { newEvent } from './events.ts';
import type { CalendarEvent, EventRecurrence, SimpleRecurrence } from './types.ts';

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
