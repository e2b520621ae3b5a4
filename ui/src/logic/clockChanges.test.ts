// Series kept in zones that change their clocks, on the nights they do. Every expected
// moment below is worked out by hand from the zones' rules and written as a UTC instant:
//   New York   UTC−5, UTC−4 from 02:00 on the 2nd Sunday of March to 02:00 on the 1st Sunday of November
//              (2025-03-09, 2025-11-02, 2026-03-08, 2026-11-01; both changes at 07:00Z / 06:00Z)
//   Berlin     UTC+1, UTC+2 between the last Sundays of March and October, changing at 01:00Z
//   London     UTC+0, UTC+1 on the same dates and at the same instants as Berlin
//              (2025-03-30, 2025-10-26, 2026-03-29, 2026-10-25)
//   Lord Howe  UTC+10:30, UTC+11 from 02:00 on the 1st Sunday of October to 02:00 on the 1st
//              Sunday of April (half an hour: 2025-04-06, 2025-10-05, 2026-04-05, 2026-10-04)
//   Tokyo      UTC+9 all year, which is also the page's clock.
// RFC 5545 reads a skipped time with the offset from before the change, and a time the
// clocks show twice as its first moment.
import { describe, expect, test, vi } from 'vitest';
import { addDays } from './dates.ts';
import { expandDays, occurrencesByDay, occurrencesOn } from './recurrence.ts';
import { dueReminders } from './reminders.ts';
import { instantOfClock, wallClockIn } from './zoneClock.ts';
import { googleRule, makeEvent } from '../testing/test-support.ts';
import type { CalendarEvent, EventInstance } from './types.ts';

/** A moment as the page's Tokyo clock shows it: "YYYY-MM-DD HH:MM" (Tokyo never changes its clocks). */
function tokyo(utc: string): string {
  return new Date(Date.parse(utc) + 9 * 3_600_000).toISOString().slice(0, 16).replace('T', ' ');
}

/** The occurrences of a lone series starting in [from, to] of the series, as shown: original date, start and end on the page's clock. */
function shown(event: CalendarEvent, from: string, to: string): string[] {
  const found = new Map<string, EventInstance>();
  for (const list of occurrencesByDay([event], addDays(from, -2), addDays(to, 2)).values()) {
    for (const instance of list) {
      const original = instance.occurrence?.originalDate ?? '';
      if (original >= from && original <= to && !found.has(original)) found.set(original, instance);
    }
  }
  return [...found.values()].map((i) => `${i.occurrence?.originalDate}: ${i.date} ${i.startTime} – ${i.endDate} ${i.endTime}`);
}

/** A row's expected occurrence: its original date and its start and end instants. */
function expectedRow(original: string, startUtc: string, endUtc: string): string {
  return `${original}: ${tokyo(startUtc)} – ${tokyo(endUtc)}`;
}

/** The same rule in a shape the arithmetic does not take, so that the rule library works it out. */
function viaLibrary(lines: readonly string[], startTime: string): string[] {
  return lines.map((line) => (line.startsWith('RRULE:') ? `${line};BYHOUR=${Number(startTime.slice(0, 2))}` : line));
}

type ClockRow = [zone: string, date: string, time: string, utc: string];

// Times inside the skipped and repeated hours of every change of 2025 and 2026, and the
// edges of those hours.
const clockRows: ClockRow[] = [
  ['America/New_York', '2025-03-09', '02:30', '2025-03-09T07:30:00Z'], // skipped: read at UTC−5, shown 03:30 there
  ['America/New_York', '2025-03-09', '01:59', '2025-03-09T06:59:00Z'],
  ['America/New_York', '2025-03-09', '03:00', '2025-03-09T07:00:00Z'],
  ['America/New_York', '2025-11-02', '01:30', '2025-11-02T05:30:00Z'], // twice: the first, at UTC−4
  ['America/New_York', '2025-11-02', '02:00', '2025-11-02T07:00:00Z'],
  ['America/New_York', '2026-03-08', '02:15', '2026-03-08T07:15:00Z'],
  ['America/New_York', '2026-11-01', '01:45', '2026-11-01T05:45:00Z'],
  ['Europe/Berlin', '2025-03-30', '02:30', '2025-03-30T01:30:00Z'], // skipped: read at UTC+1
  ['Europe/Berlin', '2025-10-26', '02:30', '2025-10-26T00:30:00Z'], // twice: the first, at UTC+2
  ['Europe/Berlin', '2025-10-26', '03:00', '2025-10-26T02:00:00Z'],
  ['Europe/Berlin', '2026-03-29', '02:00', '2026-03-29T01:00:00Z'],
  ['Europe/Berlin', '2026-10-25', '02:59', '2026-10-25T00:59:00Z'],
  ['Europe/London', '2025-03-30', '01:30', '2025-03-30T01:30:00Z'], // skipped: read at UTC+0
  ['Europe/London', '2025-10-26', '01:30', '2025-10-26T00:30:00Z'], // twice: the first, at UTC+1
  ['Europe/London', '2026-03-29', '01:00', '2026-03-29T01:00:00Z'],
  ['Europe/London', '2026-10-25', '01:15', '2026-10-25T00:15:00Z'],
  ['Australia/Lord_Howe', '2025-04-06', '01:45', '2025-04-05T14:45:00Z'], // twice (01:30–02:00): the first, at UTC+11
  ['Australia/Lord_Howe', '2025-10-05', '02:15', '2025-10-04T15:45:00Z'], // skipped (02:00–02:30): read at UTC+10:30
  ['Australia/Lord_Howe', '2026-04-05', '01:30', '2026-04-04T14:30:00Z'],
  ['Australia/Lord_Howe', '2026-10-04', '02:00', '2026-10-03T15:30:00Z'],
  ['Asia/Tokyo', '2025-03-09', '02:30', '2025-03-08T17:30:00Z'],
  ['Asia/Tokyo', '2026-11-01', '01:30', '2026-10-31T16:30:00Z'],
];

describe('a local time on a clock-change day', () => {
  test.each(clockRows)('%s %s %s is %s', (zone, date, time, utc) => {
    expect(new Date(instantOfClock(date, time, zone) as number).toISOString()).toBe(new Date(utc).toISOString());
  });

  // A daily series at that time from the day before, through the arithmetic, the rule
  // library, and an extra date written in the series' zone.
  test.each(clockRows)('%s %s %s: every path shows it at the moment it names, and reminds then', (zone, date, time, utc) => {
    const series = (id: string, lines: string[]) =>
      makeEvent({
        id,
        date: addDays(date, -1),
        startTime: time,
        endTime: '',
        recurrence: googleRule(lines, zone),
        reminders: { useGoogleDefault: false, popupMinutes: [0], emailMinutes: [] },
      });
    const rule = ['RRULE:FREQ=DAILY;COUNT=3'];
    const extra = ['RRULE:FREQ=DAILY;COUNT=1', `RDATE;TZID=${zone}:${date.replaceAll('-', '')}T${time.replace(':', '')}00`];
    for (const event of [series('a', rule), series('l', viaLibrary(rule, time)), series('r', extra)]) {
      const [start] = shown(event, date, date);
      expect(start, event.id).toBe(`${date}: ${tokyo(utc)} – ${tokyo(utc).slice(0, 10)} `);
      // The page reminds at the moment it shows, whatever the machine's own zone; a series
      // on the page's own clock is reminded by the machine's clock like every local event.
      if (zone === 'Asia/Tokyo') continue;
      const key = `${event.id}:${date}:0`;
      const remindedAt = (ms: number) => dueReminders([event], new Date(ms)).filter((r) => r.key === key);
      expect(remindedAt(Date.parse(utc) - 30_000), event.id).toEqual([]);
      expect(remindedAt(Date.parse(utc) + 30_000).map((r) => r.startsAt.toISOString()), event.id).toEqual([new Date(utc).toISOString()]);
    }
  });
});

describe('offsets kept a day at a time', () => {
  const HOUR = 3_600_000;
  // Each change as the zone's rules give it: the instant, and the offset before and after.
  test.each([
    ['America/New_York', '2025-03-09T07:00:00Z', -5 * HOUR, -4 * HOUR],
    ['Europe/Berlin', '2025-10-26T01:00:00Z', 2 * HOUR, 1 * HOUR],
    ['Australia/Lord_Howe', '2025-04-05T15:00:00Z', 11 * HOUR, 10.5 * HOUR],
    ['Pacific/Apia', '2011-12-30T10:00:00Z', -10 * HOUR, 14 * HOUR], // the day Samoa skipped
    ['Asia/Tokyo', '1887-12-31T15:00:00Z', (9 * 3600 + 18 * 60 + 59) * 1000, 9 * HOUR], // local mean time to JST
  ])('%s changes at %s to the second', (zone, change, before, after) => {
    const at = Date.parse(change);
    for (let t = at - 30 * HOUR; t <= at + 30 * HOUR; t += 61_007) {
      expect(wallClockIn(t, zone) - t, new Date(t).toISOString()).toBe(t < at ? before : after);
    }
    for (const t of [at - 1001, at - 1, at, at + 999]) expect(wallClockIn(t, zone) - t).toBe(t < at ? before : after);
  });
});

describe('what was found wrong, answered as RFC 5545 reads it', () => {
  type Finding = [
    name: string,
    zone: string,
    fields: { date: string; startTime: string; endTime: string },
    lines: string[],
    range: [string, string],
    expected: [original: string, startUtc: string, endUtc: string][],
  ];
  const findings: Finding[] = [
    ['a skipped start is read before the change; an end before the start keeps the length', 'America/New_York', { date: '2025-03-08', startTime: '02:30', endTime: '03:00' }, ['RRULE:FREQ=DAILY;COUNT=3'], ['2025-03-07', '2025-03-11'], [
      ['2025-03-08', '2025-03-08T07:30:00Z', '2025-03-08T08:00:00Z'],
      ['2025-03-09', '2025-03-09T07:30:00Z', '2025-03-09T08:00:00Z'], // 03:00 EDT would be 07:00Z, before the start
      ['2025-03-10', '2025-03-10T06:30:00Z', '2025-03-10T07:00:00Z'],
    ]],
    ['Berlin 02:30–03:00 on the spring night', 'Europe/Berlin', { date: '2025-03-30', startTime: '02:30', endTime: '03:00' }, ['RRULE:FREQ=DAILY;COUNT=1'], ['2025-03-29', '2025-03-31'], [
      ['2025-03-30', '2025-03-30T01:30:00Z', '2025-03-30T02:00:00Z'],
    ]],
    ['an hour that starts as the clocks skip keeps its hour, not none', 'Europe/Berlin', { date: '2026-03-29', startTime: '02:00', endTime: '03:00' }, ['RRULE:FREQ=DAILY;COUNT=1'], ['2026-03-28', '2026-03-30'], [
      ['2026-03-29', '2026-03-29T01:00:00Z', '2026-03-29T02:00:00Z'], // 03:00 CEST is 01:00Z too
    ]],
    ['Berlin 02:30 on the autumn night is the first 02:30', 'Europe/Berlin', { date: '2025-10-26', startTime: '02:30', endTime: '03:30' }, ['RRULE:FREQ=DAILY;COUNT=1'], ['2025-10-25', '2025-10-27'], [
      ['2025-10-26', '2025-10-26T00:30:00Z', '2025-10-26T02:30:00Z'],
    ]],
    ['London 01:30 on the autumn night is the first 01:30', 'Europe/London', { date: '2025-10-26', startTime: '01:30', endTime: '02:30' }, ['RRULE:FREQ=DAILY;COUNT=1'], ['2025-10-25', '2025-10-27'], [
      ['2025-10-26', '2025-10-26T00:30:00Z', '2025-10-26T02:30:00Z'],
    ]],
    ['Lord Howe on Sundays at 01:45 across its half-hour change', 'Australia/Lord_Howe', { date: '2026-03-29', startTime: '01:45', endTime: '02:45' }, ['RRULE:FREQ=WEEKLY;BYDAY=SU;COUNT=2'], ['2026-03-28', '2026-04-13'], [
      ['2026-03-29', '2026-03-28T14:45:00Z', '2026-03-28T15:45:00Z'],
      ['2026-04-05', '2026-04-04T14:45:00Z', '2026-04-04T16:15:00Z'], // 02:45 is after the change, at UTC+10:30
    ]],
    ['an end in UTC between the two 01:30s keeps the first', 'America/New_York', { date: '2026-10-30', startTime: '01:30', endTime: '02:00' }, ['RRULE:FREQ=DAILY;UNTIL=20261101T061500Z'], ['2026-10-29', '2026-11-04'], [
      ['2026-10-30', '2026-10-30T05:30:00Z', '2026-10-30T06:00:00Z'],
      ['2026-10-31', '2026-10-31T05:30:00Z', '2026-10-31T06:00:00Z'],
      ['2026-11-01', '2026-11-01T05:30:00Z', '2026-11-01T07:00:00Z'],
    ]],
    ['an exclusion of the second 01:30 removes nothing', 'America/New_York', { date: '2026-10-25', startTime: '01:30', endTime: '02:00' }, ['RRULE:FREQ=DAILY;COUNT=10', 'EXDATE:20261101T063000Z'], ['2026-10-31', '2026-11-05'], [
      ['2026-10-31', '2026-10-31T05:30:00Z', '2026-10-31T06:00:00Z'],
      ['2026-11-01', '2026-11-01T05:30:00Z', '2026-11-01T07:00:00Z'],
      ['2026-11-02', '2026-11-02T06:30:00Z', '2026-11-02T07:00:00Z'],
      ['2026-11-03', '2026-11-03T06:30:00Z', '2026-11-03T07:00:00Z'],
    ]],
    ['an exclusion of a skipped 02:30 read before the change removes it', 'America/New_York', { date: '2026-03-06', startTime: '02:30', endTime: '03:00' }, ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE:20260308T073000Z'], ['2026-03-05', '2026-03-11'], [
      ['2026-03-06', '2026-03-06T07:30:00Z', '2026-03-06T08:00:00Z'],
      ['2026-03-07', '2026-03-07T07:30:00Z', '2026-03-07T08:00:00Z'],
      ['2026-03-09', '2026-03-09T06:30:00Z', '2026-03-09T07:00:00Z'],
    ]],
    ["an exclusion at London's first 01:30 removes the New York evening at that moment", 'America/New_York', { date: '2026-10-24', startTime: '20:30', endTime: '21:00' }, ['RRULE:FREQ=DAILY;COUNT=5', 'EXDATE;TZID=Europe/London:20261025T013000'], ['2026-10-23', '2026-10-30'], [
      ['2026-10-25', '2026-10-26T00:30:00Z', '2026-10-26T01:00:00Z'],
      ['2026-10-26', '2026-10-27T00:30:00Z', '2026-10-27T01:00:00Z'],
      ['2026-10-27', '2026-10-28T00:30:00Z', '2026-10-28T01:00:00Z'],
      ['2026-10-28', '2026-10-29T00:30:00Z', '2026-10-29T01:00:00Z'],
    ]],
    ['extra dates: one at its own time, one without a time at the series time', 'Europe/London', { date: '2026-03-20', startTime: '15:30', endTime: '16:30' }, ['RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=2', 'RDATE:20260322T053000Z', 'RDATE;VALUE=DATE:20260401'], ['2026-03-19', '2026-04-02'], [
      ['2026-03-20', '2026-03-20T15:30:00Z', '2026-03-20T16:30:00Z'],
      ['2026-03-22', '2026-03-22T05:30:00Z', '2026-03-22T06:30:00Z'],
      ['2026-03-27', '2026-03-27T15:30:00Z', '2026-03-27T16:30:00Z'],
      ['2026-04-01', '2026-04-01T14:30:00Z', '2026-04-01T15:30:00Z'], // 15:30 BST
    ]],
    ["extra dates of a series on the page's own clock", 'Asia/Tokyo', { date: '2026-03-20', startTime: '15:30', endTime: '16:30' }, ['RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=2', 'RDATE:20260322T143000Z', 'RDATE;VALUE=DATE:20260325'], ['2026-03-19', '2026-03-30'], [
      ['2026-03-20', '2026-03-20T06:30:00Z', '2026-03-20T07:30:00Z'],
      ['2026-03-22', '2026-03-22T14:30:00Z', '2026-03-22T15:30:00Z'], // 23:30 to 00:30 the next day
      ['2026-03-25', '2026-03-25T06:30:00Z', '2026-03-25T07:30:00Z'],
      ['2026-03-27', '2026-03-27T06:30:00Z', '2026-03-27T07:30:00Z'],
    ]],
  ];

  test.each(findings)('%s', (_name, zone, fields, lines, [from, to], expected) => {
    const rows = expected.map(([original, start, end]) => expectedRow(original, start, end));
    const event = makeEvent({ id: 'f', ...fields, endDate: fields.date, recurrence: googleRule(lines, zone) });
    expect(shown(event, from, to)).toEqual(rows);
    const library = makeEvent({ ...event, recurrence: googleRule(viaLibrary(lines, fields.startTime), zone) });
    expect(shown(library, from, to)).toEqual(rows);
  });

  test('an occurrence at a time of its own shows on every day it covers', () => {
    const event = makeEvent({
      id: 'late',
      date: '2026-03-20',
      startTime: '15:30',
      endTime: '16:30',
      recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=1', 'RDATE:20260322T143000Z']),
    });
    const days = occurrencesByDay([event], '2026-03-22', '2026-03-24');
    const listed = (key: string) => days.get(key)?.map((i) => `${i.date} ${i.startTime}–${i.endDate} ${i.endTime}`);
    expect([listed('2026-03-22'), listed('2026-03-23'), listed('2026-03-24')]).toEqual([
      ['2026-03-22 23:30–2026-03-23 00:30'],
      ['2026-03-22 23:30–2026-03-23 00:30'],
      [],
    ]);
    // A window that begins on the second day still finds it.
    expect(occurrencesByDay([event], '2026-03-23', '2026-03-23').get('2026-03-23')?.map((i) => i.startTime)).toEqual(['23:30']);
  });

  test('a long extra date from another zone shows on every day it covers, whichever day a window starts on', () => {
    // 23:00 to 12:00 the next day in New York (13 hours, as the series runs 10:00–23:00):
    // 04:00Z on the 9th to 17:00Z, Tokyo 13:00 on the 9th to 02:00 on the 10th.
    const event = makeEvent({
      id: 'ny',
      date: '2025-01-06',
      startTime: '10:00',
      endTime: '23:00',
      recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=4', 'RDATE;TZID=America/New_York:20250108T230000'], 'America/New_York'),
    });
    const extra = '2025-01-09 13:00–2025-01-10 02:00 (2025-01-08)';
    const listed = (list: EventInstance[] | undefined) =>
      list?.map((i) => `${i.date} ${i.startTime}–${i.endDate} ${i.endTime} (${i.occurrence?.originalDate})`);
    for (const first of ['2025-01-08', '2025-01-09', '2025-01-10']) {
      const days = occurrencesByDay([event], first, '2025-01-11');
      expect(listed(days.get('2025-01-10')), first).toEqual([extra]);
      if (first <= '2025-01-09') expect(listed(days.get('2025-01-09')), first).toEqual([extra]);
    }
    // The days a view expands first are kept and asked one by one.
    const events = [event];
    expandDays(events, '2025-01-10', '2025-01-16');
    expect(listed(occurrencesOn(events, '2025-01-10'))).toEqual([extra]);
  });
});

describe('the cost of exclusions', () => {
  // Daily series with an exclusion in their own zone every other day, each series at a time
  // of its own, over March 2031 (New York changes its clocks on the 9th).
  const excludingSeries = (zone: string, first: number) =>
    Array.from({ length: 40 }, (_, i) => {
      const time = `${String(8 + Math.floor((first + i) / 60)).padStart(2, '0')}:${String((first + i) % 60).padStart(2, '0')}`;
      const exclusions = Array.from({ length: 30 }, (_, k) => `EXDATE;TZID=${zone}:${addDays('2031-02-20', 2 * k).replaceAll('-', '')}T${time.replace(':', '')}00`);
      return makeEvent({ id: `x${first + i}`, date: '2031-02-01', startTime: time, endTime: '', recurrence: googleRule(['RRULE:FREQ=DAILY', ...exclusions], zone) });
    });

  test.each(['Asia/Tokyo', 'America/New_York'])('%s: the zone data are read a few times a day, not for every occurrence', (zone) => {
    const formatted = vi.spyOn(Intl.DateTimeFormat.prototype, 'formatToParts');
    try {
      const first = occurrencesByDay(excludingSeries(zone, 0), '2031-03-01', '2031-03-31');
      const firstCalls = formatted.mock.calls.length;
      // Over a hundred days of offsets (the months around the window) and one clock change.
      expect(firstCalls).toBeLessThan(150);
      // Other series over the same days need next to none (a day at the edge at most).
      formatted.mockClear();
      occurrencesByDay(excludingSeries(zone, 40), '2031-03-01', '2031-03-31');
      expect(formatted.mock.calls.length).toBeLessThanOrEqual(2);
      // Every other day of each series is excluded.
      expect([first.get('2031-03-10')?.length, first.get('2031-03-11')?.length]).toEqual([0, 40]);
    } finally {
      formatted.mockRestore();
    }
  });
});
