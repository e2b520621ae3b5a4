import { describe, expect, test } from 'vitest';
import { copyEventContent, newAppData } from './events.ts';
import {
  applySettingsChange,
  contextMenuPosition,
  deleteConfirmText,
  deleteEventChange,
  dropEventChange,
  editorKey,
  isRefusal,
  pasteEventChange,
  saveEventChange,
  seriesSaveRefusal,
  type Change,
  type ChangeOrRefusal,
  type Stamp,
} from './operations.ts';
import { occurrencesByDay, occurrencesOn } from './recurrence.ts';
import { dueReminders } from './reminders.ts';
import { googleRule, makeEvent, simpleRule } from '../testing/test-support.ts';
import type { AppData, CalendarEvent, EventInstance, GoogleAccount, GoogleEventLink, GoogleRecurrence } from './types.ts';

// Every document handed to an operation is frozen all the way down, so a change made in
// place throws instead of slipping through as "mine equals base".
function frozen<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) frozen(inner);
    Object.freeze(value);
  }
  return value;
}

const NOW = '2026-03-10T01:02:03.456Z';

function stamp(): Stamp {
  let n = 0;
  return { now: NOW, makeId: () => `new-${(n += 1)}` };
}

function link(eventId: string, accountId = 'acc'): GoogleEventLink {
  return {
    accountId,
    calendarId: 'cal',
    eventId,
    etag: 'etag',
    googleUpdatedAt: '2026-01-01T00:00:00.000Z',
    localUpdatedAt: '2026-01-01T00:00:00.000Z',
    recurringEventId: null,
    originalStart: null,
  };
}

function doc(events: CalendarEvent[], deleted: AppData['deletedEvents'] = []): AppData {
  return frozen({ ...newAppData(), events, deletedEvents: deleted });
}

// A weekly series on Thursdays from 2026-03-05, with a Google link and a target.
const series = makeEvent({
  id: 'series',
  title: '定例',
  date: '2026-03-05',
  recurrence: simpleRule({ frequency: 'weekly', weekDays: [4] }),
  syncTargets: ['acc'],
  googleLinks: [link('g-series')],
  origin: { kind: 'google', accountId: 'acc' },
});

function instanceOn(data: AppData, date: string, id: string): EventInstance {
  const found = occurrencesOn(data.events, date).find((instance) => instance.id === id);
  if (!found) throw new Error(`no ${id} on ${date}`);
  return structuredClone(found);
}

function change(result: ChangeOrRefusal): Change {
  if (isRefusal(result)) throw new Error(result.refusal);
  return result;
}

describe('saving an edit', () => {
  test('one occurrence becomes an exception event with detached links, then updates in place', () => {
    const data = doc([series]);
    const occurrence = { ...instanceOn(data, '2026-03-12', 'series'), title: '定例（会議室B）', startTime: '11:00', endTime: '12:00' };

    const first = change(saveEventChange(data, occurrence, 'occurrence', stamp()));
    expect(first.message).toBe('予定を追加しました');
    expect(first.data.events).toHaveLength(2);
    const exception = first.data.events[1];
    expect(exception).toMatchObject({
      id: 'new-1',
      title: '定例（会議室B）',
      annual: false,
      recurrence: null,
      recurrenceException: { masterId: 'series', originalDate: '2026-03-12' },
      origin: { kind: 'google', accountId: 'acc' },
      syncTargets: ['acc'],
      createdAt: series.createdAt,
      updatedAt: NOW,
    });
    expect('occurrence' in exception).toBe(false);
    expect(exception.googleLinks).toEqual([
      { ...link('g-series'), eventId: '', etag: '', googleUpdatedAt: '', localUpdatedAt: NOW, recurringEventId: 'g-series', originalStart: '2026-03-12' },
    ]);
    expect(first.data.events[0]).toBe(series);
    // The grid shows the exception in place of the occurrence.
    expect(occurrencesOn(first.data.events, '2026-03-12').map((e) => e.id)).toEqual(['new-1']);

    const again = change(saveEventChange(frozen(first.data), { ...exception, notes: 'メモ' }, 'occurrence', stamp()));
    expect(again.message).toBe('予定を更新しました');
    expect(again.data.events.map((e) => e.id)).toEqual(['series', 'new-1']);
    expect(again.data.events[1]).toMatchObject({ notes: 'メモ', googleLinks: exception.googleLinks });
  });

  test('the whole series keeps its start, takes the new length, drops the edited exception and passes its targets on', () => {
    const exceptionA = makeEvent({ id: 'ex-a', date: '2026-03-19', recurrenceException: { masterId: 'series', originalDate: '2026-03-19' }, syncTargets: [] });
    const exceptionB = makeEvent({ id: 'ex-b', date: '2026-03-27', recurrenceException: { masterId: 'series', originalDate: '2026-03-26' }, syncTargets: [] });
    const other = makeEvent({ id: 'other', date: '2026-03-11' });
    const data = doc([series, exceptionA, exceptionB, other]);
    const draft = { ...structuredClone(exceptionA), title: '定例（延長）', endDate: '2026-03-20', syncTargets: ['acc', 'acc2'], syncConflict: { accountId: 'acc', detectedAt: 't', reason: 'both-edited', message: 'm' } };

    const result = change(saveEventChange(data, draft, 'series', stamp()));
    expect(result.message).toBe('予定を更新しました');
    expect(result.data.events.map((e) => e.id)).toEqual(['series', 'ex-b', 'other']);
    expect(result.data.events[0]).toMatchObject({
      id: 'series',
      title: '定例（延長）',
      date: '2026-03-05',
      endDate: '2026-03-06',
      recurrenceException: null,
      googleLinks: series.googleLinks,
      origin: series.origin,
      syncConflict: null,
      updatedAt: NOW,
    });
    expect(result.data.events[1].syncTargets).toEqual(['acc', 'acc2']);
    expect(result.data.events[2]).toBe(other);
  });

  test('a plain event is replaced, a new one appended; the conflict is cleared and no occurrence is stored', () => {
    const plain = makeEvent({ id: 'plain', date: '2026-03-11', syncConflict: { accountId: 'acc', detectedAt: 't', reason: 'both-edited', message: 'm' } });
    const data = doc([plain]);
    const updated = change(saveEventChange(data, { ...plain, title: 'x' }, 'series', stamp()));
    expect(updated.message).toBe('予定を更新しました');
    expect(updated.data.events).toEqual([{ ...plain, title: 'x', syncConflict: null, updatedAt: NOW }]);

    // An occurrence whose series is gone is stored as a plain event.
    const orphan: EventInstance = { ...makeEvent({ id: 'lost', date: '2026-03-12' }), occurrence: { masterId: 'gone', originalDate: '2026-03-12' } };
    const added = change(saveEventChange(data, orphan, 'occurrence', stamp()));
    expect(added.message).toBe('予定を追加しました');
    expect(added.data.events[1].id).toBe('lost');
    expect('occurrence' in added.data.events[1]).toBe(false);
  });
});

describe('a New York series on the Tokyo page', () => {
  // Wednesdays 09:30 to 10:30 in New York: 23:30 to 00:30 in Tokyo in winter, 22:30 to
  // 23:30 from the clock change of 9 March 2025.
  const rule = googleRule(['RRULE:FREQ=WEEKLY;BYDAY=WE'], 'America/New_York');
  const meeting = makeEvent({
    id: 'ny',
    date: '2025-01-08',
    startTime: '09:30',
    endTime: '10:30',
    recurrence: rule,
    reminders: { useGoogleDefault: false, popupMinutes: [10], emailMinutes: [] },
    syncTargets: ['acc'],
    googleLinks: [link('g-ny')],
    origin: { kind: 'google', accountId: 'acc' },
  });
  const data = doc([meeting]);
  const shown = (key: string) =>
    occurrencesOn(data.events, key).map((i) => `${i.date} ${i.startTime}–${i.endDate} ${i.endTime} (${i.occurrence?.originalDate})`);

  test('each occurrence is on the Tokyo day at the Tokyo time of its moment, and reminded then', () => {
    expect(shown('2025-03-05')).toEqual(['2025-03-05 23:30–2025-03-06 00:30 (2025-03-05)']);
    expect(shown('2025-03-06')).toEqual(['2025-03-05 23:30–2025-03-06 00:30 (2025-03-05)']);
    expect(shown('2025-03-12')).toEqual(['2025-03-12 22:30–2025-03-12 23:30 (2025-03-12)']);
    expect(shown('2025-03-13')).toEqual([]);
    // Reminded ten minutes before 22:30 in Tokyo (13:30Z), whatever the machine's own zone.
    const due = dueReminders(data.events, new Date('2025-03-12T13:20:30Z'));
    expect(due.map((r) => [r.key, r.startsAt.toISOString()])).toEqual([['ny:2025-03-12:10', '2025-03-12T13:30:00.000Z']]);
    expect(dueReminders(data.events, new Date('2025-03-12T00:20:30Z'))).toEqual([]);
  });

  test('an edit of the whole series keeps its zone, and its clock time unless the time was changed', () => {
    const summer = instanceOn(data, '2025-07-09', 'ny');
    expect([summer.startTime, summer.endTime]).toEqual(['22:30', '23:30']);
    const renamed = change(saveEventChange(data, { ...summer, title: '定例（NY）' }, 'series', stamp())).data.events[0];
    expect(renamed).toMatchObject({ title: '定例（NY）', date: '2025-01-08', endDate: '2025-01-08', startTime: '09:30', endTime: '10:30' });
    expect(renamed.recurrence).toEqual(rule);

    // Moved to start half an hour earlier on the page's clock, from a winter occurrence.
    const winter = instanceOn(data, '2025-01-15', 'ny');
    const earlier = change(saveEventChange(data, { ...winter, startTime: '23:00', endTime: '00:00' }, 'series', stamp())).data.events[0];
    expect(earlier).toMatchObject({ date: '2025-01-08', endDate: '2025-01-08', startTime: '09:00', endTime: '10:00', recurrence: rule });
  });

  test('one occurrence edited becomes a Tokyo event at the times the user saw', () => {
    const summer = instanceOn(data, '2025-07-09', 'ny');
    const result = change(saveEventChange(data, { ...summer, title: '定例（延期）', startTime: '22:45' }, 'occurrence', stamp()));
    expect(result.data.events[1]).toMatchObject({
      title: '定例（延期）',
      date: '2025-07-09',
      endDate: '2025-07-09',
      startTime: '22:45',
      endTime: '23:30',
      recurrence: null,
      recurrenceException: { masterId: 'ny', originalDate: '2025-07-09' },
    });
    expect(result.data.events[0]).toBe(meeting);
    expect(occurrencesOn(result.data.events, '2025-07-09').map((i) => `${i.id} ${i.startTime}`)).toEqual(['new-1 22:45']);
  });
});

describe('a whole New York series saved from the Tokyo page', () => {
  const saved = (data: AppData, draft: EventInstance) => change(saveEventChange(data, draft, 'series', stamp())).data.events[0];
  const weekly = (fields: Partial<CalendarEvent> = {}) =>
    makeEvent({
      id: 'ny',
      date: '2025-01-08',
      startTime: '09:30',
      endTime: '10:30',
      recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=WE'], 'America/New_York'),
      ...fields,
    });
  const startsOn = (events: CalendarEvent[], key: string) =>
    occurrencesOn(events, key)
      .filter((i) => i.date === key)
      .map((i) => `${i.date} ${i.startTime}–${i.endTime}`);

  // Wednesdays 09:30 in New York are shown on Wednesdays at 23:30 in winter. A repetition
  // of the page's own, none, or a timed series again after all-day, is read on the page's
  // clock: the times typed there are the ones it shows.
  type Retimed = [name: string, series: CalendarEvent, typed: Partial<EventInstance>, stored: Partial<CalendarEvent>, shown: Record<string, string[]>];
  const retimed: Retimed[] = [
    [
      'weekly of the page, typed 23:00',
      weekly(),
      { recurrence: simpleRule({ frequency: 'weekly', weekDays: [3] }), startTime: '23:00', endTime: '00:00' },
      { date: '2025-01-08', endDate: '2025-01-09', startTime: '23:00', endTime: '00:00' },
      { '2025-01-15': ['2025-01-15 23:00–00:00'], '2025-07-09': ['2025-07-09 23:00–00:00'] },
    ],
    [
      'no repetition, typed 01:00',
      weekly(),
      { recurrence: null, startTime: '01:00', endTime: '02:00', endDate: '2025-01-15' },
      { date: '2025-01-08', endDate: '2025-01-08', startTime: '01:00', endTime: '02:00', recurrence: null },
      { '2025-01-08': ['2025-01-08 01:00–02:00'], '2025-01-15': [] },
    ],
    [
      'all-day turned back, typed 23:00',
      weekly({ allDay: true }),
      { allDay: false, startTime: '23:00', endTime: '00:00', endDate: '2025-01-16' },
      { date: '2025-01-08', startTime: '09:00', endTime: '10:00' },
      { '2025-01-15': ['2025-01-15 23:00–00:00'], '2025-01-22': ['2025-01-22 23:00–00:00'] },
    ],
    [
      // 10:00 on a Wednesday in Tokyo is 20:00 on the Tuesday in New York.
      'all-day turned back, typed 10:00',
      weekly({ allDay: true }),
      { allDay: false, startTime: '10:00', endTime: '11:00' },
      { date: '2025-01-07', startTime: '20:00', endTime: '21:00', recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=TU'], 'America/New_York') },
      { '2025-01-15': ['2025-01-15 10:00–11:00'], '2025-01-14': [] },
    ],
  ];
  test.each(retimed)('%s', (_name, series, typed, stored, shown) => {
    const data = doc([series]);
    const result = saved(data, { ...instanceOn(data, '2025-01-15', 'ny'), ...typed });
    expect(result).toMatchObject(stored);
    for (const [key, expected] of Object.entries(shown)) expect(startsOn([result], key)).toEqual(expected);
  });

  // Mondays 23:00 in New York are shown on Tuesdays at 13:00; opened on Tuesday 14 January.
  // A start typed at 14:00 is 00:00 on the Tuesday in New York: the series moves to
  // Tuesdays there and stays on the Tuesdays shown, whatever its rule names.
  const late = (lines: string[]) =>
    makeEvent({ id: 'ny', date: '2025-01-13', startTime: '23:00', endTime: '23:30', recurrence: googleRule(lines, 'America/New_York') });
  const shownDays = (events: CalendarEvent[]) =>
    [...occurrencesByDay(events, '2025-01-10', '2025-04-30')].flatMap(([key, list]) => list.filter((i) => i.date === key).map((i) => `${key} ${i.startTime}`));
  test.each<[string, string[], string[]]>([
    ['weekly on Mondays', ['RRULE:FREQ=WEEKLY;BYDAY=MO'], ['RRULE:FREQ=WEEKLY;BYDAY=TU']],
    ['every other week on Mondays and Saturdays, counted', ['RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SA;COUNT=9'], ['RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,SU;COUNT=9']],
    ['every third day to an end', ['RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20250301T040000Z'], ['RRULE:FREQ=DAILY;INTERVAL=3;UNTIL=20250302T040000Z']],
    ['monthly on the 13th', ['RRULE:FREQ=MONTHLY;BYMONTHDAY=13'], ['RRULE:FREQ=MONTHLY;BYMONTHDAY=14']],
  ])('a start moved past midnight on the series clock: %s', (_name, lines, movedLines) => {
    const series = late(lines);
    const data = doc([series]);
    const opened = instanceOn(data, '2025-01-14', 'ny');
    expect(opened).toMatchObject({ startTime: '13:00', occurrence: { originalDate: '2025-01-13' } });
    const result = saved(data, { ...opened, startTime: '14:00', endTime: '15:00' });
    expect(result).toMatchObject({ date: '2025-01-14', endDate: '2025-01-14', startTime: '00:00', endTime: '01:00' });
    expect((result.recurrence as GoogleRecurrence).lines).toEqual(movedLines);
    // The same days as before, each an hour later (12:00 and 13:00 once New York's summer time begins).
    const later = (day: string) => day.replace(/ 1([23]):00$/, (_all, hour: string) => ` 1${Number(hour) + 1}:00`);
    expect(shownDays([result])).toEqual(shownDays([series]).map(later));
  });

  test('a start moved back past midnight on the series clock moves the series a day earlier', () => {
    // Mondays 01:00 in New York are Mondays 15:00 in Tokyo; 13:00 typed is Sunday 23:00 there.
    const series = makeEvent({ id: 'ny', date: '2025-01-06', startTime: '01:00', endTime: '02:00', recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=MO'], 'America/New_York') });
    const data = doc([series]);
    const result = saved(data, { ...instanceOn(data, '2025-01-13', 'ny'), startTime: '13:00', endTime: '14:00' });
    expect(result).toMatchObject({ date: '2025-01-05', startTime: '23:00', endTime: '00:00', endDate: '2025-01-06' });
    expect((result.recurrence as GoogleRecurrence).lines).toEqual(['RRULE:FREQ=WEEKLY;BYDAY=SU']);
    expect(startsOn([result], '2025-01-20')).toEqual(['2025-01-20 13:00–14:00']);
    expect(startsOn([result], '2025-01-21')).toEqual([]);
  });

  const unmovable =
    'この変更を繰り返し全体に当てはめると、繰り返しの基準の時刻では開始が別の日に移りますが、この繰り返し方では曜日や日付を同じだけ移せません。時刻を見直すか、「この予定のみ」で保存してください。';
  test.each<[string, string[], string]>([
    ['the second Monday of the month', ['RRULE:FREQ=MONTHLY;BYDAY=2MO'], unmovable],
    ['the 31st of the month', ['RRULE:FREQ=MONTHLY;BYMONTHDAY=13,31'], unmovable],
    ['every other week on Mondays and Sundays', ['RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,SU'], unmovable],
    ['an extra date', ['RRULE:FREQ=WEEKLY;BYDAY=MO', 'RDATE;TZID=America/New_York:20250301T230000'], unmovable],
  ])('a rule that cannot be moved a day is refused and nothing is saved: %s', (_name, lines, refusal) => {
    const data = doc([late(lines)]);
    const draft = { ...instanceOn(data, '2025-01-14', 'ny'), startTime: '14:00', endTime: '15:00' };
    expect(saveEventChange(data, draft, 'series', stamp())).toEqual({ refusal });
    expect(seriesSaveRefusal(data.events[0], draft)).toBe(refusal);
    // A time that stays on the same day is saved as before.
    expect(saved(data, { ...draft, startTime: '12:00', endTime: '13:00' })).toMatchObject({ date: '2025-01-13', startTime: '22:00' });
  });

  test('a series with an occurrence changed on its own is not moved to other days', () => {
    const exception = makeEvent({ id: 'x', date: '2025-01-21', startTime: '18:00', recurrenceException: { masterId: 'ny', originalDate: '2025-01-20' } });
    const data = doc([late(['RRULE:FREQ=WEEKLY;BYDAY=MO']), exception]);
    const draft = { ...instanceOn(data, '2025-01-14', 'ny'), startTime: '14:00', endTime: '15:00' };
    expect(saveEventChange(data, draft, 'series', stamp())).toEqual({
      refusal: 'この変更を繰り返し全体に当てはめると、繰り返しの基準の時刻では開始が別の日に移りますが、個別に変更した回があるため移せません。時刻を見直すか、「この予定のみ」で保存してください。',
    });
  });
});

describe('saving a whole series from an occurrence on a clock-change night', () => {
  const series = (id: string, zone: string, date: string, startTime: string, endTime: string, lines = ['RRULE:FREQ=DAILY']) =>
    makeEvent({ id, date, startTime, endTime, recurrence: googleRule(lines, zone), origin: { kind: 'google', accountId: 'acc' } });
  const saved = (data: AppData, draft: EventInstance) => change(saveEventChange(data, draft, 'series', stamp())).data.events[0];

  // New York 02:30 on 9 March 2025 is skipped, read as 07:30Z (16:30 in Tokyo); Berlin
  // 02:30–03:00 on 30 March 2025 is shown 10:30–11:00 (01:30Z, keeping its half hour).
  test.each([
    ['New York 02:30–03:30', series('ny', 'America/New_York', '2025-03-01', '02:30', '03:30'), '2025-03-09', ['16:30', '17:30']],
    ['Berlin 02:30–03:00', series('be', 'Europe/Berlin', '2025-03-20', '02:30', '03:00'), '2025-03-30', ['10:30', '11:00']],
    ['Berlin 02:30 on the autumn night', series('ba', 'Europe/Berlin', '2025-10-20', '02:30', '03:00'), '2025-10-26', ['09:30', '11:00']],
  ])('%s renamed keeps its stored times', (_name, event, date, times) => {
    const data = doc([event]);
    const opened = occurrencesOn(data.events, date).find((i) => i.occurrence?.originalDate === date) as EventInstance;
    expect([opened.startTime, opened.endTime]).toEqual(times);
    const renamed = saved(data, { ...opened, title: '改名' });
    expect(renamed).toEqual({ ...event, title: '改名', updatedAt: NOW });
  });

  // The series takes the change the user made to the occurrence's start and end, on its
  // own clock, whatever times the occurrence was shown at: never a time from one clock and
  // the other from another.
  type Moved = [name: string, event: CalendarEvent, opened: string, shown: string, typed: Partial<EventInstance>, saved: string];
  const extraDates = ['RRULE:FREQ=DAILY;COUNT=5', 'RDATE;TZID=Asia/Tokyo:20250120T150000'];
  const tokyo = series('t', 'Asia/Tokyo', '2025-01-06', '10:00', '11:00', extraDates);
  // 15:00 in New York on 20 January is 20:00Z, 05:00 on the 21st in Tokyo.
  const newYork = series('n', 'America/New_York', '2025-01-06', '10:00', '11:00', ['RRULE:FREQ=DAILY;COUNT=5', 'RDATE;TZID=America/New_York:20250120T150000']);
  const skipped = series('s', 'America/New_York', '2025-03-01', '02:30', '03:30');
  const moved: Moved[] = [
    ['a rule date', tokyo, '2025-01-07', '2025-01-07 10:00–2025-01-07 11:00', { startTime: '10:30', endTime: '11:30' }, '2025-01-06 10:30–2025-01-06 11:30'],
    ['an extra date, its start an hour earlier', tokyo, '2025-01-20', '2025-01-20 15:00–2025-01-20 16:00', { startTime: '14:00' }, '2025-01-06 09:00–2025-01-06 11:00'],
    ['an extra date, its end half an hour later', tokyo, '2025-01-20', '2025-01-20 15:00–2025-01-20 16:00', { endTime: '16:30' }, '2025-01-06 10:00–2025-01-06 11:30'],
    ['an extra date, its end on the next day', tokyo, '2025-01-20', '2025-01-20 15:00–2025-01-20 16:00', { endDate: '2025-01-21', endTime: '09:00' }, '2025-01-06 10:00–2025-01-07 04:00'],
    ['an extra date in New York, its start an hour earlier', newYork, '2025-01-20', '2025-01-21 05:00–2025-01-21 06:00', { startTime: '04:00' }, '2025-01-06 09:00–2025-01-06 11:00'],
    ['an extra date in New York, its end half an hour later', newYork, '2025-01-20', '2025-01-21 05:00–2025-01-21 06:00', { endTime: '06:30' }, '2025-01-06 10:00–2025-01-06 11:30'],
    // 02:30 on 9 March 2025 is skipped in New York and shown at 07:30Z, 16:30 in Tokyo.
    ['a skipped start, both half an hour later', skipped, '2025-03-09', '2025-03-09 16:30–2025-03-09 17:30', { startTime: '17:00', endTime: '18:00' }, '2025-03-01 03:00–2025-03-01 04:00'],
    ['a skipped start, its start half an hour earlier', skipped, '2025-03-09', '2025-03-09 16:30–2025-03-09 17:30', { startTime: '16:00' }, '2025-03-01 02:00–2025-03-01 03:30'],
  ];
  test.each(moved)('%s', (_name, event, opened, shown, typed, expected) => {
    const data = doc([event]);
    const occurrence = instanceOn(data, shown.slice(0, 10), event.id);
    expect(occurrence.occurrence?.originalDate).toBe(opened);
    expect(`${occurrence.date} ${occurrence.startTime}–${occurrence.endDate} ${occurrence.endTime}`).toBe(shown);
    const result = saved(data, { ...occurrence, ...typed });
    expect(`${result.date} ${result.startTime}–${result.endDate} ${result.endTime}`).toBe(expected);
    expect(result).toEqual({ ...event, startTime: result.startTime, endTime: result.endTime, endDate: result.endDate, updatedAt: NOW });
  });

  test('a change that would end the series before it starts is refused, saying that the series would end first', () => {
    // Berlin shows 02:30–03:00 on the autumn night from the first 02:30 to 03:00, 09:30–11:00
    // in Tokyo; an end an hour earlier would be 02:00 for the series.
    const data = doc([series('ba', 'Europe/Berlin', '2025-10-20', '02:30', '03:00')]);
    const opened = instanceOn(data, '2025-10-26', 'ba');
    const draft = { ...opened, endTime: '10:00' };
    const refused = saveEventChange(data, draft, 'series', stamp());
    expect(refused).toEqual({ refusal: 'この変更を繰り返し全体に当てはめると、終了が開始より前になります。時刻を見直すか、「この予定のみ」で保存してください。' });
    expect(seriesSaveRefusal(data.events[0], draft)).toBe('この変更を繰り返し全体に当てはめると、終了が開始より前になります。時刻を見直すか、「この予定のみ」で保存してください。');
    expect(seriesSaveRefusal(data.events[0], { ...opened, endTime: '10:30' })).toBeNull();
  });

  test('an extra date at its own time saved for the whole series keeps the series time', () => {
    const event = series('t', 'Asia/Tokyo', '2026-03-20', '09:00', '10:00', ['RRULE:FREQ=WEEKLY;COUNT=2', 'RDATE:20260322T143000Z']);
    const data = doc([event]);
    const extra = instanceOn(data, '2026-03-22', 't');
    expect([extra.startTime, extra.endDate, extra.endTime]).toEqual(['23:30', '2026-03-23', '00:30']);
    expect(saved(data, { ...extra, notes: 'メモ' })).toEqual({ ...event, notes: 'メモ', updatedAt: NOW });
  });
});

describe('deleting', () => {
  test.each([
    [{ occurrence: { masterId: 's', originalDate: '2026-03-12' } }, 'occurrence', '「定例」をこの回だけ削除しますか？\n削除した予定はデータ内に保管されます。'],
    [{ recurrenceException: { masterId: 's', originalDate: '2026-03-12' } }, 'series', '「定例」をシリーズごと削除しますか？\n削除した予定はデータ内に保管されます。'],
    [{}, 'series', '「定例」を削除しますか？\n削除した予定はデータ内に保管されます。'],
    [{}, 'occurrence', '「定例」を削除しますか？\n削除した予定はデータ内に保管されます。'],
  ] as const)('confirmation %#, scope %s', (fields, scope, text) => {
    expect(deleteConfirmText({ ...makeEvent({ id: 'x', date: '2026-03-12', title: '定例' }), ...fields }, scope)).toBe(text);
  });

  test('one occurrence: the date is excluded and a new-id tombstone names the series occurrence', () => {
    const data = doc([series]);
    const occurrence = instanceOn(data, '2026-03-12', 'series');
    const { data: next, message } = deleteEventChange(data, occurrence, 'occurrence', stamp());
    expect(message).toBe('予定を削除しました');
    expect(next.events).toHaveLength(1);
    expect(next.events[0].recurrence?.excludedDates).toEqual(['2026-03-12']);
    expect(next.events[0].updatedAt).toBe(series.updatedAt);
    expect(next.deletedEvents).toEqual([
      expect.objectContaining({
        id: 'new-1',
        date: '2026-03-12',
        annual: false,
        recurrence: null,
        recurrenceException: { masterId: 'series', originalDate: '2026-03-12' },
        googleLinks: [{ ...link('g-series'), eventId: '', recurringEventId: 'g-series', originalStart: '2026-03-12' }],
        deletedAt: NOW,
      }),
    ]);
    expect('occurrence' in next.deletedEvents[0]).toBe(false);
    expect(occurrencesOn(next.events, '2026-03-12')).toEqual([]);
  });

  test('an exception event deleted alone goes as its own tombstone and its date is excluded once', () => {
    const excluded = { ...series, recurrence: simpleRule({ frequency: 'weekly', weekDays: [4], excludedDates: ['2026-03-19'] }) };
    const exception = makeEvent({ id: 'ex', date: '2026-03-20', recurrenceException: { masterId: 'series', originalDate: '2026-03-19' } });
    const kept = makeEvent({ id: 'old', date: '2025-01-01' });
    const data = doc([excluded, exception], [{ ...kept, deletedAt: '2025-01-02T00:00:00.000Z' }]);
    const next = deleteEventChange(data, exception, 'occurrence', stamp()).data;
    expect(next.events.map((e) => e.id)).toEqual(['series']);
    expect(next.events[0].recurrence?.excludedDates).toEqual(['2026-03-19']);
    expect(next.deletedEvents.map((e) => [e.id, e.deletedAt])).toEqual([
      ['old', '2025-01-02T00:00:00.000Z'],
      ['ex', NOW],
    ]);
  });

  test('a whole series with two exceptions removes three events and leaves one tombstone, the stored series', () => {
    const a = makeEvent({ id: 'a', date: '2026-03-12', recurrenceException: { masterId: 'series', originalDate: '2026-03-12' } });
    const b = makeEvent({ id: 'b', date: '2026-03-19', recurrenceException: { masterId: 'series', originalDate: '2026-03-19' } });
    const other = makeEvent({ id: 'other', date: '2026-03-19' });
    const data = doc([series, a, b, other]);
    const next = deleteEventChange(data, instanceOn(data, '2026-03-26', 'series'), 'series', stamp()).data;
    expect(next.events).toEqual([other]);
    expect(next.deletedEvents).toEqual([{ ...series, deletedAt: NOW }]);
  });
});

describe('pasting', () => {
  test('pasted content is a new event on the date with the syncing default targets; a series starts anew', () => {
    const accounts: GoogleAccount[] = ['on', 'off'].map((id) => ({
      id, email: `${id}@example.com`, displayName: '', calendarId: 'c', calendarName: '', syncEnabled: id === 'on',
      syncToken: '', connectedAt: '', lastSyncAt: '', lastError: '', needsReauth: false,
    }));
    const base = newAppData();
    const data = frozen({
      ...base,
      events: [series],
      settings: { ...base.settings, google: { enabled: true, client: null, accounts, defaultSyncTargets: ['off', 'on'] } },
    });
    const content = frozen(copyEventContent({ ...series, endDate: '2026-03-06' }));
    const { data: next, message } = change(pasteEventChange(data, content, '2026-04-01', stamp()));
    expect(message).toBe('予定を追加しました');
    expect(next.events[1]).toMatchObject({
      id: 'new-1', title: '定例', date: '2026-04-01', endDate: '2026-04-02', syncTargets: ['on'], googleLinks: [],
      origin: { kind: 'local' }, recurrence: series.recurrence, createdAt: NOW, updatedAt: NOW,
    });
    expect(next.events[1].recurrence).not.toBe(content.recurrence);

    const disabled = frozen({ ...data, settings: { ...data.settings, google: { ...data.settings.google, enabled: false } } });
    expect(change(pasteEventChange(disabled, content, '2026-04-01', stamp())).data.events[1].syncTargets).toEqual([]);
  });
});

describe('pasting an occurrence of a New York series', () => {
  // Copied where it is shown on the page's clock, it is pasted as a series on New York's
  // clock, with its rule and zone, and so shows at the times it was copied at, from the day
  // it was pasted on as the page shows it.
  test.each<[string, CalendarEvent, string, string[], string, Record<string, string[]>]>([
    [
      'Wednesdays 09:30–10:30, shown 23:30–00:30',
      makeEvent({ id: 'ny', date: '2025-01-08', startTime: '09:30', endTime: '10:30', recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=WE'], 'America/New_York') }),
      '2025-01-15',
      ['09:30', '10:30', '0', '0'],
      '2025-02-03',
      { '2025-02-05': ['2025-02-05 23:30–00:30'], '2025-02-06': [] },
    ],
    [
      'Mondays 23:00–23:30, shown on Tuesdays 13:00',
      makeEvent({ id: 'ny', date: '2025-01-06', startTime: '23:00', endTime: '23:30', recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=MO'], 'America/New_York') }),
      '2025-01-14',
      ['23:00', '23:30', '0', '-1'],
      '2025-02-03',
      { '2025-02-04': ['2025-02-04 13:00–13:30'], '2025-02-03': [] },
    ],
    [
      'the same pasted on the Tuesday it is shown on',
      makeEvent({ id: 'ny', date: '2025-01-06', startTime: '23:00', endTime: '23:30', recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=MO'], 'America/New_York') }),
      '2025-01-14',
      ['23:00', '23:30', '0', '-1'],
      '2025-02-04',
      { '2025-02-04': ['2025-02-04 13:00–13:30'], '2025-02-11': ['2025-02-11 13:00–13:30'] },
    ],
  ])('%s', (_name, series, copiedOn, content, pastedOn, shown) => {
    const data = doc([series]);
    const copied = frozen(copyEventContent(instanceOn(data, copiedOn, 'ny')));
    expect([copied.startTime, copied.endTime, String(copied.durationDays), String(copied.startDayShift)]).toEqual(content);
    const pasted = change(pasteEventChange(data, copied, pastedOn, stamp())).data.events[1];
    expect(pasted.recurrence).toEqual(series.recurrence);
    for (const [key, expected] of Object.entries(shown)) {
      const starting = occurrencesOn([pasted], key).filter((i) => i.date === key);
      expect(starting.map((i) => `${i.date} ${i.startTime}–${i.endTime}`)).toEqual(expected);
    }
  });
});

describe('dropping', () => {
  const label = '3月12日（木）';
  const three = makeEvent({ id: 'three', title: '合宿', date: '2026-03-02', endDate: '2026-03-04', allDay: true });

  test('moving a multi-day event dragged from its last day starts it on the drop date', () => {
    const data = doc([three, series]);
    const fromLastDay = instanceOn(data, '2026-03-04', 'three');
    const result = change(dropEventChange(data, { source: fromLastDay, date: '2026-03-05', copy: false, dateLabel: '3月5日（木）' }, stamp()));
    expect(result.message).toBe('「合宿」を3月5日（木）へ移動しました');
    expect(result.data.events[0]).toEqual({ ...three, date: '2026-03-05', endDate: '2026-03-07', updatedAt: NOW });
  });

  test('moving an occurrence appends an exception there and the old date shows nothing', () => {
    const data = doc([series]);
    const source = instanceOn(data, '2026-03-19', 'series');
    const result = change(dropEventChange(data, { source, date: '2026-03-12', copy: false, dateLabel: label }, stamp()));
    expect(result.message).toBe('「定例」を3月12日（木）へ移動しました');
    expect(result.data.events[0]).toBe(series);
    expect(result.data.events[1]).toMatchObject({
      id: 'new-1', date: '2026-03-12', recurrence: null, annual: false,
      recurrenceException: { masterId: 'series', originalDate: '2026-03-19' }, createdAt: NOW, updatedAt: NOW,
    });
    expect(result.data.events[1].googleLinks[0]).toMatchObject({ eventId: '', recurringEventId: 'g-series', originalStart: '2026-03-19' });
    expect(occurrencesOn(result.data.events, '2026-03-19')).toEqual([]);
    expect(occurrencesOn(result.data.events, '2026-03-12').map((e) => e.id).sort()).toEqual(['new-1', 'series']);
  });

  test('moving a stored exception moves that event', () => {
    const exception = makeEvent({ id: 'ex', date: '2026-03-20', recurrenceException: { masterId: 'series', originalDate: '2026-03-19' } });
    const data = doc([series, exception]);
    const result = change(dropEventChange(data, { source: structuredClone(exception), date: '2026-03-24', copy: false, dateLabel: label }, stamp()));
    expect(result.data.events.map((e) => [e.id, e.date])).toEqual([['series', '2026-03-05'], ['ex', '2026-03-24']]);
  });

  test('a Ctrl copy of an occurrence is one plain local event and the series is unchanged', () => {
    const yearly = makeEvent({ id: 'bd', title: '誕生日', date: '2020-03-19', annual: true, allDay: true, recurrence: simpleRule({ frequency: 'yearly' }), googleLinks: [link('g')], origin: { kind: 'google', accountId: 'acc' } });
    const data = doc([yearly]);
    const source = instanceOn(data, '2026-03-19', 'bd');
    const result = change(dropEventChange(data, { source, date: '2026-03-12', copy: true, dateLabel: label }, stamp()));
    expect(result.message).toBe('「誕生日」を3月12日（木）へコピーしました');
    expect(result.data.events[0]).toBe(yearly);
    expect(result.data.events[1]).toMatchObject({
      id: 'new-1', date: '2026-03-12', endDate: '2026-03-12', annual: false, recurrence: null, recurrenceException: null,
      googleLinks: [], origin: { kind: 'local' }, createdAt: NOW, updatedAt: NOW,
    });
  });

  test.each([
    ['the source date', { source: three, date: '2026-03-02' }, '別の日へドロップしてください'],
    ['no source', { source: undefined, date: '2026-03-09' }, '移動する予定を確認できませんでした'],
    ['a source that is no longer stored', { source: makeEvent({ id: 'gone', date: '2026-03-01' }), date: '2026-03-09' }, '移動する予定を確認できませんでした'],
    ['an occurrence whose series is gone', { source: { ...makeEvent({ id: 'gone', date: '2026-03-01' }), occurrence: { masterId: 'gone', originalDate: '2026-03-01' } }, date: '2026-03-09' }, '繰り返し予定の元データを確認できませんでした'],
  ])('a drop onto %s is refused', (_name, drop, refusal) => {
    expect(dropEventChange(doc([three]), { ...drop, copy: false, dateLabel: label }, stamp())).toEqual({ refusal });
  });
});

describe('applying settings', () => {
  test('references to a removed account are cleaned from events, tombstones and the default targets', () => {
    const kept: GoogleAccount = {
      id: 'kept', email: 'k@example.com', displayName: 'K', calendarId: 'c', calendarName: 'C', syncEnabled: true,
      syncToken: '', connectedAt: '', lastSyncAt: '', lastError: '', needsReauth: false,
    };
    const paused = { ...kept, id: 'paused', syncEnabled: false };
    const fromGone = makeEvent({
      id: 'a', date: '2026-03-01', origin: { kind: 'google', accountId: 'gone' }, syncTargets: ['gone', 'kept'],
      googleLinks: [link('x', 'gone'), link('y', 'kept')], syncConflict: { accountId: 'gone', detectedAt: 't', reason: 'both-edited', message: 'm' },
    });
    const untouched = makeEvent({ id: 'b', date: '2026-03-01', syncTargets: ['kept'] });
    const data = doc([fromGone, untouched], [{ ...fromGone, deletedAt: '2026-03-02T00:00:00.000Z' }]);
    const settings = frozen({
      ...data.settings,
      theme: 'forest-breath',
      google: { enabled: true, client: null, accounts: [kept, paused], defaultSyncTargets: ['gone', 'paused', 'kept', 'kept'] },
    });
    const { data: next, message } = applySettingsChange(data, settings);
    expect(message).toBe('設定を保存しました');
    expect(next.settings.theme).toBe('forest-breath');
    expect(next.settings.google.defaultSyncTargets).toEqual(['kept']);
    const cleaned = { origin: { kind: 'local' }, syncTargets: ['kept'], googleLinks: [link('y', 'kept')], syncConflict: null };
    expect(next.events[0]).toMatchObject(cleaned);
    expect(next.events[1]).toBe(untouched);
    expect(next.deletedEvents[0]).toMatchObject({ ...cleaned, deletedAt: '2026-03-02T00:00:00.000Z' });
  });

  test('settings that touch no event keep the event list itself', () => {
    const data = doc([series]);
    const accounts = [{ ...({} as GoogleAccount), id: 'acc', syncEnabled: true }];
    const next = applySettingsChange(data, { ...data.settings, google: { ...data.settings.google, accounts } }).data;
    expect(next.events).toBe(data.events);
    expect(next.deletedEvents).toBe(data.deletedEvents);
  });
});

describe('menu position and editor identity', () => {
  const viewport = { width: 1000, height: 700 };
  const occurrence: EventInstance = { ...series, occurrence: { masterId: 'series', originalDate: '2026-03-12' } };
  test.each([
    ['day menu inside', { kind: 'day', date: '2026-03-12' }, { x: 100, y: 100 }, { x: 100, y: 100 }],
    ['day menu at the corner', { kind: 'day', date: '2026-03-12' }, { x: 990, y: 690 }, { x: 768, y: 550 }],
    ['plain event menu', { kind: 'event', event: series }, { x: 990, y: 690 }, { x: 768, y: 527 }],
    ['occurrence menu', { kind: 'event', event: occurrence }, { x: -5, y: 690 }, { x: 8, y: 472 }],
  ] as const)('%s', (_name, target, pointer, corner) => {
    expect(contextMenuPosition(target, pointer, viewport)).toEqual(corner);
  });

  test.each([
    ['new', 'new-2026-03-12'],
    [series, 'series:2026-03-05'],
    [{ ...series, date: '2026-03-13', occurrence: { masterId: 'series', originalDate: '2026-03-12' } }, 'series:2026-03-12'],
    [{ ...series, id: 'ex', date: '2026-03-13', recurrenceException: { masterId: 'series', originalDate: '2026-03-12' } }, 'ex:2026-03-12'],
  ] as const)('editor key %#', (target, key) => {
    expect(editorKey(target, '2026-03-12')).toBe(key);
  });
});
