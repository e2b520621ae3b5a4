// @vitest-environment node
// How long one month switch takes: the month grid with its holidays and every cell's
// instances, plus the sidebar's coming-events list, over calendars of 1,000 to 10,000
// events of which 5 % are recurring series of every kind.
import { bench, describe } from 'vitest';
import { addMonths, buildMonthGrid, holidayNamesBetween } from './dates.ts';
import { clearGoogleRuleCache, occurrencesByDay, occurrencesOn, upcomingEvents } from './recurrence.ts';
import { syntheticCalendar } from '../testing/test-calendar.ts';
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
