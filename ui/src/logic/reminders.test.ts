import { beforeEach, describe, expect, it } from 'vitest';
import {
  claimDueReminders,
  dueReminders,
  enqueueReminders,
  eventStartInstant,
  firedRemindersStorageKey,
  maxReminderAmount,
  readFiredReminders,
  reminderLabel,
  reminderPresets,
  setPopupMinutes,
  splitReminderMinutes,
  toReminderMinutes,
  togglePresetMinutes,
  type DueReminder,
} from './reminders.ts';
import { makeEvent, simpleRule } from '../testing/test-support.ts';
import type { EventReminders } from './types.ts';

const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);
const popup = (...minutes: number[]): EventReminders => ({ useGoogleDefault: false, popupMinutes: minutes, emailMinutes: [] });
const keys = (reminders: DueReminder[]) => reminders.map((r) => r.key);
const day = 24 * 60 * 60 * 1000;

const tenOClock = makeEvent({ id: 'E', date: '2025-03-01', startTime: '10:00', reminders: popup(0, 10) });

describe('dueReminders', () => {
  it.each([
    ['09:51 shows the 10-minute reminder', at(2025, 3, 1, 9, 51), ['E:2025-03-01:10']],
    ['10:00:30 shows the 0-minute reminder', at(2025, 3, 1, 10, 0, 30), ['E:2025-03-01:0']],
    ['10:02:30 shows nothing', at(2025, 3, 1, 10, 2, 30), []],
    ['the due moment itself is due', at(2025, 3, 1, 9, 50), ['E:2025-03-01:10']],
    ['just before the due moment nothing is', new Date(at(2025, 3, 1, 9, 50).getTime() - 1), []],
    ['119 s after the moment it is still due', at(2025, 3, 1, 9, 51, 59), ['E:2025-03-01:10']],
    ['120 s after the moment it is not', at(2025, 3, 1, 9, 52, 0), []],
  ])('%s', (_name, now, expected) => {
    expect(keys(dueReminders([tenOClock], now))).toEqual(expected);
  });

  it('gives the instance and its start with each reminder', () => {
    const [reminder] = dueReminders([tenOClock], at(2025, 3, 1, 9, 51));
    expect(reminder.event.id).toBe('E');
    expect(reminder.startsAt).toEqual(at(2025, 3, 1, 10, 0));
    expect(reminder.reminderMinutes).toBe(10);
  });

  it('makes an all-day event with a one-day reminder due at 00:00 the day before', () => {
    const holiday = makeEvent({ id: 'H', date: '2025-03-01', allDay: true, startTime: '', reminders: popup(1440) });
    expect(keys(dueReminders([holiday], at(2025, 2, 28, 0, 0, 30)))).toEqual(['H:2025-03-01:1440']);
    expect(dueReminders([holiday], at(2025, 2, 27, 23, 59, 30))).toEqual([]);
  });

  it('finds a 28-day reminder of an event 28 days ahead', () => {
    const far = makeEvent({ id: 'F', date: '2025-03-29', startTime: '10:00', reminders: popup(40320) });
    // Minutes are counted on the clock, so across a clock change the moment is not 10:00 local.
    const dueAt = at(2025, 3, 29, 10, 0).getTime() - 40320 * 60_000;
    expect(keys(dueReminders([far], new Date(dueAt + 60_000)))).toEqual(['F:2025-03-29:40320']);
  });

  it('does not look back before today, even inside the window', () => {
    const lateNight = makeEvent({ id: 'L', date: '2025-02-28', startTime: '23:59', reminders: popup(0) });
    expect(dueReminders([lateNight], at(2025, 3, 1, 0, 0, 30))).toEqual([]);
  });

  it('raises nothing for Google default or email reminders alone', () => {
    const googleDefault = makeEvent({
      id: 'G',
      date: '2025-03-01',
      startTime: '10:00',
      reminders: { useGoogleDefault: true, popupMinutes: [], emailMinutes: [10] },
    });
    expect(dueReminders([googleDefault], at(2025, 3, 1, 9, 50, 30))).toEqual([]);
  });

  it('keys each occurrence of a series, and an exception by its series and replaced date', () => {
    const weekly = makeEvent({
      id: 'W',
      date: '2025-03-03',
      startTime: '10:00',
      reminders: popup(10),
      recurrence: simpleRule({ frequency: 'weekly' }),
    });
    const moved = makeEvent({
      id: 'X',
      date: '2025-03-11',
      startTime: '08:00',
      reminders: popup(10),
      recurrenceException: { masterId: 'W', originalDate: '2025-03-10' },
    });
    expect(keys(dueReminders([weekly, moved], at(2025, 3, 3, 9, 50, 10)))).toEqual(['W:2025-03-03:10']);
    expect(keys(dueReminders([weekly, moved], at(2025, 3, 10, 9, 50, 10)))).toEqual([]);
    expect(keys(dueReminders([weekly, moved], at(2025, 3, 11, 7, 50, 10)))).toEqual(['W:2025-03-10:10']);
    expect(keys(dueReminders([weekly, moved], at(2025, 3, 17, 9, 50, 10)))).toEqual(['W:2025-03-17:10']);
  });

  it('reminds a multi-day event once and sorts by start, equal starts in the order found', () => {
    const trip = makeEvent({ id: 'T', date: '2025-03-02', endDate: '2025-03-04', startTime: '09:00', reminders: popup(0, 1440) });
    const call = makeEvent({ id: 'C', date: '2025-03-02', startTime: '08:00', reminders: popup(0) });
    const threeDays = 3 * day;
    expect(keys(dueReminders([trip, call], at(2025, 3, 2, 9, 0, 5), threeDays))).toEqual([
      'C:2025-03-02:0',
      'T:2025-03-02:0',
      'T:2025-03-02:1440',
    ]);
  });
});

describe('eventStartInstant', () => {
  it.each([
    ['timed', { date: '2025-03-01', allDay: false, startTime: '23:30' }, at(2025, 3, 1, 23, 30)],
    ['all-day ignores the time', { date: '2024-02-29', allDay: true, startTime: 'x' }, at(2024, 2, 29)],
    ['no such day', { date: '2025-02-29', allDay: true, startTime: '' }, null],
    ['one-digit month', { date: '2025-3-01', allDay: false, startTime: '10:00' }, null],
    ['one-digit hour', { date: '2025-03-01', allDay: false, startTime: '9:00' }, null],
    ['hour 24', { date: '2025-03-01', allDay: false, startTime: '24:00' }, null],
    ['minute 60', { date: '2025-03-01', allDay: false, startTime: '10:60' }, null],
    ['month 13', { date: '2025-13-01', allDay: true, startTime: '' }, null],
  ])('%s', (_name, instance, expected) => {
    expect(eventStartInstant(instance)).toEqual(expected);
  });

  it('raises no reminder for an instance without a start', () => {
    const broken = makeEvent({ id: 'B', date: '2025-03-01', startTime: '1000', reminders: popup(0) });
    expect(dueReminders([broken], at(2025, 3, 1, 10, 0, 5))).toEqual([]);
  });
});

describe('claimDueReminders and the fired-reminder store', () => {
  beforeEach(() => localStorage.clear());
  const stored = () => JSON.parse(localStorage.getItem(firedRemindersStorageKey) ?? 'null');

  it('fires a reminder once across checks and reloads, and records when', () => {
    const now = at(2025, 3, 1, 9, 50, 5);
    expect(keys(claimDueReminders([tenOClock], localStorage, now))).toEqual(['E:2025-03-01:10']);
    expect(stored()).toEqual({ 'E:2025-03-01:10': now.getTime() });
    // A later check, or a reloaded page reading the same storage, inside the window.
    expect(claimDueReminders([tenOClock], localStorage, at(2025, 3, 1, 9, 50, 20))).toEqual([]);
    expect(claimDueReminders([tenOClock], localStorage, at(2025, 3, 1, 9, 51, 50))).toEqual([]);
  });

  it('keeps the key when the event moves within its day, and fires again on another day', () => {
    claimDueReminders([tenOClock], localStorage, at(2025, 3, 1, 9, 50, 5));
    const later = { ...tenOClock, startTime: '15:00' };
    expect(claimDueReminders([later], localStorage, at(2025, 3, 1, 14, 50, 5))).toEqual([]);
    const nextDay = { ...tenOClock, date: '2025-03-02', endDate: '2025-03-02' };
    expect(keys(claimDueReminders([nextDay], localStorage, at(2025, 3, 2, 9, 50, 5)))).toEqual(['E:2025-03-02:10']);
  });

  describe('an occurrence saved on its own', () => {
    const daily = makeEvent({
      id: 'S',
      date: '2025-03-01',
      startTime: '10:00',
      reminders: popup(10),
      recurrence: simpleRule({ frequency: 'daily' }),
    });
    // Saved as an exception with a new id, a little later on the same day; then saved again with yet another id.
    const exception = (id: string, startTime: string) =>
      makeEvent({ id, date: '2025-03-03', startTime, reminders: popup(10), recurrenceException: { masterId: 'S', originalDate: '2025-03-03' } });

    it('stays answered however often the exception is saved again', () => {
      expect(keys(claimDueReminders([daily], localStorage, at(2025, 3, 3, 9, 50, 5)))).toEqual(['S:2025-03-03:10']);
      expect(claimDueReminders([daily, exception('X1', '10:01')], localStorage, at(2025, 3, 3, 9, 51, 5))).toEqual([]);
      expect(claimDueReminders([daily, exception('X2', '10:00')], localStorage, at(2025, 3, 3, 9, 51, 30))).toEqual([]);
      // The other days of the series still remind.
      expect(keys(claimDueReminders([daily, exception('X2', '10:00')], localStorage, at(2025, 3, 4, 9, 50, 5)))).toEqual([
        'S:2025-03-04:10',
      ]);
    });

    it("honours a key stored under the exception's own id", () => {
      const now = at(2025, 3, 3, 9, 51, 5);
      localStorage.setItem(firedRemindersStorageKey, JSON.stringify({ 'X1:2025-03-03:10': now.getTime() - 30_000 }));
      expect(claimDueReminders([daily, exception('X1', '10:01')], localStorage, now)).toEqual([]);
      // Another exception of the same occurrence was not answered under that old key.
      localStorage.clear();
      expect(keys(claimDueReminders([daily, exception('X1', '10:01')], localStorage, now))).toEqual(['S:2025-03-03:10']);
    });
  });

  it('prunes entries older than 35 days at every check, also when nothing is due', () => {
    const now = at(2025, 3, 1, 12, 0);
    const nowMs = now.getTime();
    localStorage.setItem(
      firedRemindersStorageKey,
      JSON.stringify({
        exactly35: nowMs - 35 * day,
        older: nowMs - 35 * day - 1,
        recent: nowMs - 1000,
        numericText: String(nowMs - 5000),
        text: 'yesterday',
        none: null,
      }),
    );
    expect(claimDueReminders([], localStorage, now)).toEqual([]);
    expect(stored()).toEqual({ exactly35: nowMs - 35 * day, recent: nowMs - 1000 });
  });

  it('lets an expired entry fire again', () => {
    const allDay = makeEvent({ id: 'A', date: '2025-03-01', allDay: true, startTime: '', reminders: popup(0) });
    const now = at(2025, 3, 1, 0, 0, 10);
    localStorage.setItem(firedRemindersStorageKey, JSON.stringify({ 'A:2025-03-01:0': now.getTime() - 35 * day - 1 }));
    expect(keys(claimDueReminders([allDay], localStorage, now))).toEqual(['A:2025-03-01:0']);
  });

  it.each([
    ['not JSON', '{oops'],
    ['an array', '[1,2]'],
    ['a number', '42'],
  ])('treats a store that is %s as empty and replaces it', (_name, text) => {
    localStorage.setItem(firedRemindersStorageKey, text);
    expect(readFiredReminders(localStorage, Date.now()).size).toBe(0);
    const now = at(2025, 3, 1, 9, 50, 5);
    expect(keys(claimDueReminders([tenOClock], localStorage, now))).toEqual(['E:2025-03-01:10']);
    expect(stored()).toEqual({ 'E:2025-03-01:10': now.getTime() });
  });

  it('still shows a due reminder when the storage refuses writes', () => {
    const full = { getItem: () => null, setItem: () => { throw new DOMException('full', 'QuotaExceededError'); } };
    expect(keys(claimDueReminders([tenOClock], full, at(2025, 3, 1, 9, 50, 5)))).toEqual(['E:2025-03-01:10']);
  });
});

describe('enqueueReminders', () => {
  it('appends in order and never queues a key twice', () => {
    const [ten] = dueReminders([tenOClock], at(2025, 3, 1, 9, 51));
    const [zero] = dueReminders([tenOClock], at(2025, 3, 1, 10, 0, 30));
    const queue = enqueueReminders([ten], [zero, ten, zero]);
    expect(keys(queue)).toEqual(['E:2025-03-01:10', 'E:2025-03-01:0']);
  });
});

describe('lead-time rules', () => {
  it.each([
    [0, '開始時刻'],
    [10080, '1週間前'],
    [20160, '2週間前'],
    [2880, '2日前'],
    [1440, '1日前'],
    [180, '3時間前'],
    [90, '90分前'],
    [10, '10分前'],
  ])('labels %i minutes as %s', (minutes, label) => {
    expect(reminderLabel(minutes)).toBe(label);
  });

  it('labels every preset as the preset list does', () => {
    for (const preset of reminderPresets) expect(reminderLabel(preset.minutes)).toBe(preset.label);
    expect(reminderPresets.map((p) => p.minutes)).toEqual([10, 30, 60, 180, 360, 720, 1440]);
  });

  it.each([
    [2880, { amount: 2, unit: 'days' }],
    [10080, { amount: 7, unit: 'days' }],
    [90, { amount: 90, unit: 'minutes' }],
    [120, { amount: 2, unit: 'hours' }],
    [50000, { amount: 28, unit: 'days' }],
    [0, { amount: 0, unit: 'minutes' }],
    [-30, { amount: 0, unit: 'minutes' }],
    [59.6, { amount: 1, unit: 'hours' }],
    [Number.NaN, { amount: 0, unit: 'minutes' }],
  ])('splits %d minutes', (minutes, expected) => {
    expect(splitReminderMinutes(minutes)).toEqual(expected);
  });

  it('converts amounts back to minutes within 0 to 40320', () => {
    expect(toReminderMinutes(3, 'hours')).toBe(180);
    expect(toReminderMinutes(2.4, 'days')).toBe(2880);
    expect(toReminderMinutes(29, 'days')).toBe(40320);
    expect(toReminderMinutes(-1, 'minutes')).toBe(0);
    expect(toReminderMinutes(Number.NaN, 'hours')).toBe(0);
    expect([maxReminderAmount('minutes'), maxReminderAmount('hours'), maxReminderAmount('days')]).toEqual([40320, 672, 28]);
  });
});

describe('editing popup reminders', () => {
  const withGoogle = (popupMinutes: number[], emailMinutes: number[] = []): EventReminders => ({
    useGoogleDefault: true,
    popupMinutes,
    emailMinutes,
  });

  it('turns Google defaults off with any change', () => {
    expect(setPopupMinutes(withGoogle([10]), [5, 15])).toEqual({ useGoogleDefault: false, popupMinutes: [5, 15], emailMinutes: [] });
    expect(togglePresetMinutes(withGoogle([60, 10]), 30)).toEqual({
      useGoogleDefault: false,
      popupMinutes: [10, 30, 60],
      emailMinutes: [],
    });
  });

  it('removes a present preset and refuses a sixth reminder', () => {
    const full = withGoogle([10, 60, 1440], [30, 720]);
    expect(togglePresetMinutes(full, 180)).toBe(full);
    expect(togglePresetMinutes(full, 60)).toEqual({ useGoogleDefault: false, popupMinutes: [10, 1440], emailMinutes: [30, 720] });
  });
});
