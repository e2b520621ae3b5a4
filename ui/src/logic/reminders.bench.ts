// How long one reminder check takes: pruning the fired-reminder store and expanding
// today and the next 28 days over calendars of 1,000 to 10,000 events. The check
// runs every 15 seconds, also while the window is hidden.
import { bench, describe } from 'vitest';
import { claimDueReminders, firedRemindersStorageKey } from './reminders.ts';
import { syntheticCalendar } from '../testing/test-calendar.ts';

const start = new Date(2026, 5, 15, 8, 0).getTime();

for (const size of [1_000, 2_500, 5_000, 10_000]) {
  const events = syntheticCalendar(size);
  let checks = 0;

  describe(`${size} events`, () => {
    bench(
      'reminder check',
      () => {
        // Each check is 15 s after the last, as the page's timer runs them.
        claimDueReminders(events, localStorage, new Date(start + checks * 15_000));
        checks += 1;
      },
      { setup: () => localStorage.removeItem(firedRemindersStorageKey) },
    );
  });
}
