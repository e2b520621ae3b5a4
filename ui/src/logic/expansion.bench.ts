// @vitest-environment node
// How long one month switch takes: the month grid with its holidays and every cell's
// instances, plus the sidebar's coming-events list, over calendars of 1,000 to 10,000
// events of which 5 % are recurring series of every kind; and what exclusion lines add.
import { bench, describe } from 'vitest';
import { addDays, addMonths, buildMonthGrid, holidayNamesBetween } from './dates.ts';
import { clearGoogleRuleCache, occurrencesByDay, occurrencesOn, upcomingEvents } from './recurrence.ts';
import { syntheticCalendar } from '../testing/test-calendar.ts';
import { googleRule, makeEvent } from '../testing/test-support.ts';
import type { CalendarEvent } from './types.ts';

const today = new Date(2026, 5, 15, 12, 0);

function expandMonth(events: CalendarEvent[], month: Date): number {
  const grid = buildMonthGrid(month, today);
  const holidays = holidayNamesBetween(grid[0].date, grid[41].date);
  let shown = Object.keys(holidays).length;
  for (const list of occurrencesByDay(events, grid[0].dateKey, grid[41].dateKey).values()) shown += list.length;
  return shown;
}

function expandMonthCellByCell(events: CalendarEvent[], month: Date): number {
  let shown = 0;
  for (const cell of buildMonthGrid(month, today)) shown += occurrencesOn(events, cell.dateKey).length;
  return shown;
}

for (const size of [1_000, 2_500, 5_000, 10_000]) {
  const events = syntheticCalendar(size);
  let step = 0;
  // The months of 2025 and 2026 in turn, so every switch lands on another month.
  const nextMonth = () => addMonths(new Date(2025, 0, 1), step++ % 24);

  describe(`${size} events`, () => {
    bench(
      'month switch: grid and coming events',
      () => {
        expandMonth(events, nextMonth());
        upcomingEvents(events, today);
      },
      { time: 3000 },
    );

    bench('month switch, first after loading (no rule expanded yet)', () => {
      clearGoogleRuleCache();
      expandMonth(events, nextMonth());
      upcomingEvents(events, today);
    });

    // Day by day, as the views ask; a fresh list stands for a calendar just changed, which
    // has no days expanded yet.
    bench('month grid asked cell by cell', () => {
      expandMonthCellByCell([...events], nextMonth());
    });
  });
}

// Series from Google carry one exclusion line for every deleted occurrence. 300 daily
// series in one zone, each with 100 exclusions given in its own zone (one a week over the
// months switched through), against the same series without them. Every series starts on
// a day and at a time of its own, so no two share a rule text or an exclusion (expansions
// are kept by rule text).
function dailySeries(zone: string, excluded: boolean): CalendarEvent[] {
  return Array.from({ length: 300 }, (_, i) => {
    const hour = String(8 + Math.floor(i / 60)).padStart(2, '0');
    const minute = String(i % 60).padStart(2, '0');
    const exclusions = Array.from({ length: excluded ? 100 : 0 }, (_, k) => {
      const day = addDays('2025-01-01', (i % 7) + 7 * k).replaceAll('-', '');
      return `EXDATE;TZID=${zone}:${day}T${hour}${minute}00`;
    });
    return makeEvent({
      id: `d${i}`,
      date: addDays('2024-01-01', i),
      startTime: `${hour}:${minute}`,
      endTime: `${String(Number(hour) + 1).padStart(2, '0')}:${minute}`,
      recurrence: googleRule(['RRULE:FREQ=DAILY', ...exclusions], zone),
    });
  });
}

for (const zone of ['Asia/Tokyo', 'America/New_York']) {
  const sets = [
    ['without exclusions', dailySeries(zone, false)],
    ['with 100 exclusions each', dailySeries(zone, true)],
  ] as const;
  // The months of 2025 and 2026 in turn, which the exclusions cover.
  const monthOf = (step: number) => addMonths(new Date(2025, 0, 1), step % 24);
  const show = (events: CalendarEvent[], month: Date) => {
    expandMonth(events, month);
    upcomingEvents(events, today);
  };

  describe(`300 daily series in ${zone}: month switch`, () => {
    for (const [name, events] of sets) {
      let step = 0;
      bench(name, () => show(events, monthOf(step++)), { time: 3000 });
    }
  });

  // The next month after the first is the one that walks the rules a year each way.
  describe(`300 daily series in ${zone}: first month after loading, then the next`, () => {
    for (const [name, events] of sets) {
      let step = 0;
      bench(
        name,
        () => {
          clearGoogleRuleCache();
          show(events, monthOf(step));
          show(events, monthOf(step + 1));
          step += 1;
        },
        { time: 3000 },
      );
    }
  });

  describe(`300 daily series in ${zone}: first month after loading`, () => {
    for (const [name, events] of sets) {
      let step = 0;
      bench(
        name,
        () => {
          clearGoogleRuleCache();
          show(events, monthOf(step++));
        },
        { time: 3000 },
      );
    }
  });
}

// A rule that never yields an occurrence (30 February, every day) beside rules of the same
// shape that do, and a plain daily series: the first month shown after loading, which
// walks each rule afresh. The month view asks for its grid and a month on either side.
describe('one series, first month after loading', () => {
  const rules = [
    ['plain daily', 'RRULE:FREQ=DAILY'],
    ['daily on 28 February', 'RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28'],
    ['daily on 30 February (never)', 'RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30'],
    ['daily on 30 February until 9999 (never)', 'RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30;UNTIL=99991231T235959Z'],
    ['every other day on 28 February', 'RRULE:FREQ=DAILY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=28'],
    ['every other day on 30 February (never)', 'RRULE:FREQ=DAILY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=30'],
  ] as const;
  for (const [name, line] of rules) {
    const events = [makeEvent({ id: 'r', date: '2024-01-05', startTime: '09:00', recurrence: googleRule([line], 'America/New_York') })];
    let step = 0;
    bench(name, () => {
      clearGoogleRuleCache();
      expandMonth(events, addMonths(new Date(2025, 0, 1), step++ % 24));
    });
  }
});
