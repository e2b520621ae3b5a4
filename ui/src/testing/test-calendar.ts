// A large synthetic calendar for benchmarks: plain events and a fixed share of recurring
// series of every kind the page expands. Deterministic, so runs can be compared.
import { addDays, keyParts } from '../logic/dates.ts';
import { googleRule, makeEvent, simpleRule } from './test-support.ts';
import type { CalendarEvent, EventRecurrence } from '../logic/types.ts';

function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 0x1_0000_0000;
  };
}

const weekdayCodes = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

function seriesRule(kind: number, start: string, next: () => number): EventRecurrence {
  const [, month, day] = keyParts(start);
  switch (kind) {
    case 0:
      return simpleRule({ frequency: 'daily', interval: 1 + Math.floor(next() * 3) });
    case 1:
      return simpleRule({ frequency: 'weekly', weekDays: [1, 3, 5], end: { type: 'count', count: 200 } });
    case 2:
      return simpleRule({ frequency: 'monthly', monthlyMode: 'weekday-of-month', end: { type: 'until', date: '2030-12-31' } });
    case 3:
      return simpleRule({ frequency: 'yearly', excludedDates: [addDays(start, 365)] });
    case 4:
      return googleRule([`RRULE:FREQ=WEEKLY;BYDAY=${weekdayCodes[Math.floor(next() * 5) + 1]},${weekdayCodes[6]}`]);
    case 5:
      return googleRule(['RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=60', `EXDATE;TZID=Asia/Tokyo:${start.replaceAll('-', '')}T093000`]);
    default:
      return googleRule([`RRULE:FREQ=YEARLY;BYMONTH=${month};BYMONTHDAY=${day}`], 'America/New_York');
  }
}

/** `total` events, 5 % of them recurring series, spread over the five years up to 2026. */
export function syntheticCalendar(total: number, seed = 1): CalendarEvent[] {
  const next = random(seed);
  const series = Math.round(total * 0.05);
  const events: CalendarEvent[] = [];
  for (let i = 0; i < total; i += 1) {
    const date = addDays('2022-01-01', Math.floor(next() * 5 * 365));
    const span = next() < 0.1 ? Math.floor(next() * 4) : 0;
    const allDay = next() < 0.2;
    const hour = String(7 + Math.floor(next() * 14)).padStart(2, '0');
    const recurring = i < series;
    events.push(
      makeEvent({
        id: `e${i}`,
        title: `予定${i}`,
        date: recurring ? addDays('2021-01-04', Math.floor(next() * 3 * 365)) : date,
        endDate: recurring ? undefined : addDays(date, span),
        allDay,
        startTime: `${hour}:30`,
        endTime: `${hour}:45`,
        reminders: { useGoogleDefault: false, popupMinutes: [10], emailMinutes: [] },
      }),
    );
    if (recurring) {
      const event = events[events.length - 1];
      event.endDate = addDays(event.date, span);
      event.recurrence = seriesRule(i % 7, event.date, next);
    }
  }
  return events;
}
