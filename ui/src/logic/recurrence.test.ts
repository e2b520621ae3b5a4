import { rrulestr, type RRuleSet } from 'rrule';
import { describe, expect, test, vi } from 'vitest';
import { addDays, dayNumber } from './dates.ts';
import {
  clearGoogleRuleCache,
  expandDays,
  matchesSimplePattern,
  occurrenceNumber,
  occurrencesByDay,
  occurrencesOn,
  occursOn,
  recurrenceLabel,
  sortEvents,
  timeLabel,
  upcomingEvents,
} from './recurrence.ts';
import { syntheticCalendar } from '../testing/test-calendar.ts';
import { googleRule, makeEvent, simpleRule } from '../testing/test-support.ts';
import type { CalendarEvent, GoogleRecurrence, SimpleRecurrence } from './types.ts';

/** The days of [from, to] on which the event has an occurrence starting. */
function hits(event: CalendarEvent, from: string, to: string): string[] {
  const days: string[] = [];
  for (let key = from; key <= to; key = addDays(key, 1)) if (occursOn(event, key)) days.push(key);
  return days;
}

describe('simple rules', () => {
  test('weekly every second week on Monday and Wednesday, started on a Wednesday', () => {
    const event = makeEvent({ id: 'w', date: '2025-01-08', recurrence: simpleRule({ frequency: 'weekly', interval: 2, weekDays: [1, 3] }) });
    expect(hits(event, '2025-01-05', '2025-01-25')).toEqual(['2025-01-08', '2025-01-20', '2025-01-22']);
  });

  test('weekly without weekdays uses the weekday of the start', () => {
    const event = makeEvent({ id: 'w', date: '2025-01-02', recurrence: simpleRule({ frequency: 'weekly' }) });
    expect(hits(event, '2025-01-01', '2025-01-20')).toEqual(['2025-01-02', '2025-01-09', '2025-01-16']);
  });

  test('monthly on the same weekday of the month, and only where a fifth one exists', () => {
    const second = makeEvent({ id: 'm', date: '2025-01-14', recurrence: simpleRule({ frequency: 'monthly', monthlyMode: 'weekday-of-month' }) });
    expect(hits(second, '2025-01-01', '2025-04-30')).toEqual(['2025-01-14', '2025-02-11', '2025-03-11', '2025-04-08']);
    const fifth = makeEvent({ id: 'm5', date: '2025-01-29', recurrence: simpleRule({ frequency: 'monthly', monthlyMode: 'weekday-of-month' }) });
    expect(hits(fifth, '2025-01-01', '2025-07-31')).toEqual(['2025-01-29', '2025-04-30', '2025-07-30']);
  });

  test('the 31st skips short months and 29 February waits for leap years', () => {
    const monthly = makeEvent({ id: 'm', date: '2025-01-31', recurrence: simpleRule({ frequency: 'monthly' }) });
    expect(hits(monthly, '2025-01-01', '2025-05-31')).toEqual(['2025-01-31', '2025-03-31', '2025-05-31']);
    const yearly = makeEvent({ id: 'y', date: '2024-02-29', recurrence: simpleRule({ frequency: 'yearly' }) });
    expect(['2025-02-28', '2025-03-01', '2028-02-29'].map((key) => occursOn(yearly, key))).toEqual([false, false, true]);
  });

  test('ends: until includes its own date, an excluded occurrence still counts', () => {
    const until = makeEvent({ id: 'u', date: '2025-01-01', recurrence: simpleRule({ end: { type: 'until', date: '2025-01-03' } }) });
    expect(hits(until, '2024-12-30', '2025-01-10')).toEqual(['2025-01-01', '2025-01-02', '2025-01-03']);
    const counted = makeEvent({
      id: 'c',
      date: '2025-01-06',
      recurrence: simpleRule({ frequency: 'weekly', end: { type: 'count', count: 3 }, excludedDates: ['2025-01-13'] }),
    });
    expect(hits(counted, '2025-01-01', '2025-03-01')).toEqual(['2025-01-06', '2025-01-20']);
  });

  test('an unknown frequency shows the event on no day at all', () => {
    const event = makeEvent({ id: 'x', date: '2025-01-01', recurrence: simpleRule({ frequency: 'hourly' }) });
    expect(hits(event, '2024-12-01', '2025-02-01')).toEqual([]);
  });

  test('a rule whose end is missing or null runs without an end', () => {
    for (const end of [undefined, null]) {
      const event = makeEvent({ id: 'n', date: '2025-01-01', recurrence: simpleRule({ end: end as unknown as SimpleRecurrence['end'] }) });
      expect(hits(event, '2024-12-31', '2025-01-03')).toEqual(['2025-01-01', '2025-01-02', '2025-01-03']);
      expect(occurrencesOn([event], '2025-01-02').map((i) => i.date)).toEqual(['2025-01-02']);
    }
  });

  // The count walks units instead of days; it must agree with counting day by day.
  test.each<[string, Partial<SimpleRecurrence>]>([
    ['2024-02-29', { frequency: 'yearly', interval: 1 }],
    ['2023-03-15', { frequency: 'yearly', interval: 2 }],
    ['2024-01-31', { frequency: 'monthly', interval: 1 }],
    ['2024-01-29', { frequency: 'monthly', interval: 2, monthlyMode: 'weekday-of-month' }],
    ['2024-03-12', { frequency: 'monthly', interval: 3, monthlyMode: 'weekday-of-month' }],
    ['2024-01-10', { frequency: 'weekly', interval: 3, weekDays: [0, 1, 3, 6, 3] }],
    ['2024-01-13', { frequency: 'weekly', interval: 1 }],
    ['2024-01-01', { frequency: 'daily', interval: 4 }],
    ['2024-01-03', { frequency: 'weekly', interval: 1.5, weekDays: [3, 5] }],
    ['2024-01-31', { frequency: 'monthly', interval: 1.5 }],
  ])('occurrence numbers from %s agree with a day-by-day count (%o)', (start, fields) => {
    const rule = simpleRule(fields);
    let count = 0;
    for (let n = dayNumber(start); n <= dayNumber(start) + 4000; n += 1) {
      const key = addDays(start, n - dayNumber(start));
      if (!matchesSimplePattern(start, key, rule)) continue;
      count += 1;
      expect(occurrenceNumber(start, key, rule)).toBe(count);
    }
    expect(count).toBeGreaterThan(2);
  });
});

describe('Google rules', () => {
  test('a 23:30 Tokyo series lands on the Tokyo date of each instant', () => {
    const event = makeEvent({
      id: 'g',
      date: '2025-01-06',
      startTime: '23:30',
      recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3']),
    });
    expect(hits(event, '2025-01-01', '2025-02-28')).toEqual(['2025-01-06', '2025-01-13', '2025-01-20']);
  });

  test('a series in New York at 21:00 stays on its New York dates across the DST change', () => {
    const event = makeEvent({
      id: 'ny',
      date: '2025-03-06',
      startTime: '21:00',
      recurrence: googleRule(['RRULE:FREQ=DAILY;INTERVAL=3', 'EXDATE;TZID=America/New_York:20250312T210000'], 'America/New_York'),
    });
    expect(hits(event, '2025-03-01', '2025-03-16')).toEqual(['2025-03-06', '2025-03-09', '2025-03-15']);
  });

  test('a series edited with its rule kept as it was follows its new start, time and kind', () => {
    // The end, 07:00 in New York on the 20th, falls between the two start times 06:00 and 08:00.
    const rule = googleRule(['RRULE:FREQ=WEEKLY;UNTIL=20250120T120000Z'], 'America/New_York');
    const series = makeEvent({ id: 'g', date: '2025-01-06', startTime: '08:00', recurrence: rule });
    const days = (event: CalendarEvent) => [
      ...new Set([...occurrencesByDay([event], '2024-12-29', '2025-02-08').values()].flat().map((i) => i.occurrence?.originalDate)),
    ];
    // Edits copy the record and keep the same rule object.
    expect(days(series)).toEqual(['2025-01-06', '2025-01-13']);
    expect(days({ ...series, date: '2025-01-08' })).toEqual(['2025-01-08', '2025-01-15']);
    expect(days({ ...series, startTime: '06:00' })).toEqual(['2025-01-06', '2025-01-13', '2025-01-20']);
    expect(days({ ...series, allDay: true })).toEqual(['2025-01-06', '2025-01-13', '2025-01-20']);
    expect(days(series)).toEqual(['2025-01-06', '2025-01-13']);
  });

  test('an all-day series is read in UTC whatever its zone says', () => {
    const event = makeEvent({
      id: 'a',
      date: '2025-01-01',
      allDay: true,
      recurrence: googleRule(['RRULE:FREQ=MONTHLY;BYMONTHDAY=1'], 'Pacific/Kiritimati'),
    });
    expect(hits(event, '2024-12-25', '2025-03-05')).toEqual(['2025-01-01', '2025-02-01', '2025-03-01']);
  });

  test('a start line in the rule itself is used as it stands', () => {
    const event = makeEvent({
      id: 's',
      date: '2025-01-01',
      recurrence: googleRule(['dtstart;TZID=Asia/Tokyo:20250102T080000', 'RRULE:FREQ=DAILY;COUNT=2']),
    });
    expect(hits(event, '2024-12-30', '2025-01-10')).toEqual(['2025-01-02', '2025-01-03']);
  });

  test.each([
    ['an unsupported property', ['RRULE:FREQ=DAILY', 'X-FOO:1'], 'Asia/Tokyo'],
    ['a malformed rule', ['RRULE:FREQ=SOMETIMES'], 'Asia/Tokyo'],
    ['an unknown zone', ['RRULE:FREQ=DAILY'], 'Nowhere/City'],
  ])('%s leaves the event on its own start date only', (_name, lines, zone) => {
    const event = makeEvent({ id: 'bad', date: '2025-01-03', recurrence: googleRule(lines, zone) });
    expect(hits(event, '2025-01-01', '2025-01-10')).toEqual(['2025-01-03']);
  });

  // The plain way to ask the library about one day: give it the rule with its zone, list
  // the instants of the day widened by 36 hours and read each instant's date in the zone.
  // Its Dates carry the machine's wall-clock time in their UTC fields.
  function referenceOccursOn(event: CalendarEvent, key: string): boolean {
    const rule = event.recurrence as GoogleRecurrence;
    if (key < event.date || rule.excludedDates.includes(key) || rule.lines.length === 0) return false;
    const zone = event.allDay ? 'UTC' : rule.timeZone || 'Asia/Tokyo';
    const day = event.date.replaceAll('-', '');
    const start = event.allDay ? `DTSTART:${day}T000000Z` : `DTSTART;TZID=${zone}:${day}T${event.startTime.replace(':', '')}00`;
    const hasStart = rule.lines.some((line) => /^dtstart/i.test(line));
    try {
      const set = rrulestr([...(hasStart ? [] : [start]), ...rule.lines].join('\n'), { forceset: true }) as RRuleSet;
      const local = (d: Date) => new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes());
      const floating = (d: Date) => new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()));
      const dayStart = Date.parse(`${key}T00:00:00Z`);
      const zoned = Boolean(set.tzid());
      const low = new Date(dayStart - 36 * 3_600_000);
      const high = new Date(dayStart + 60 * 3_600_000);
      const format = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
      return set
        .between(zoned ? floating(low) : low, zoned ? floating(high) : high, true)
        .some((d) => format.format(zoned ? local(d) : d) === key);
    } catch {
      return key === event.date;
    }
  }

  test.each<[string, Partial<CalendarEvent>, string[], string]>([
    ['weekly at 23:30 in Tokyo', { startTime: '23:30' }, ['RRULE:FREQ=WEEKLY;BYDAY=MO,TH'], 'Asia/Tokyo'],
    ['daily at 00:15 in New York', { startTime: '00:15' }, ['RRULE:FREQ=DAILY;INTERVAL=2', 'EXDATE;TZID=America/New_York:20250310T001500'], 'America/New_York'],
    ['monthly by weekday in Los Angeles', { startTime: '18:00' }, ['RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=20'], 'America/Los_Angeles'],
    ['hourly at the Tokyo date line', { startTime: '22:00' }, ['RRULE:FREQ=HOURLY;INTERVAL=5;COUNT=40'], 'Asia/Tokyo'],
    ['all-day yearly', { allDay: true }, ['RRULE:FREQ=YEARLY;BYMONTH=3,11;BYMONTHDAY=1,9'], 'Asia/Tokyo'],
    ['extra dates in Kolkata', { startTime: '06:00' }, ['RDATE;TZID=Asia/Kolkata:20250311T233000,20250320T010000', 'RRULE:FREQ=WEEKLY;COUNT=3'], 'Asia/Kolkata'],
    ['a start of its own in Berlin', {}, ['DTSTART;TZID=Europe/Berlin:20250301T233000', 'RRULE:FREQ=DAILY;INTERVAL=3'], 'Asia/Tokyo'],
    ['a start in UTC', {}, ['DTSTART:20250301T200000Z', 'RRULE:FREQ=DAILY;INTERVAL=4'], 'Asia/Tokyo'],
  ])('%s agrees with asking the library day by day', (_name, fields, lines, zone) => {
    const event = makeEvent({ id: 'r', date: '2025-03-01', ...fields, recurrence: googleRule(lines, zone) });
    const expected: string[] = [];
    for (let key = '2025-02-25'; key <= '2025-05-05'; key = addDays(key, 1)) if (referenceOccursOn(event, key)) expected.push(key);
    expect(hits(event, '2025-02-25', '2025-05-05')).toEqual(expected);
    expect(expected.length).toBeGreaterThan(1);
  });

  // Series that began years before the month asked for: the dates must be those the
  // library finds when it walks from the very start.
  // One walk over the whole window stands for asking day by day, which would walk from the
  // start once per day.
  function referenceDates(event: CalendarEvent, from: string, to: string): string[] {
    const rule = event.recurrence as GoogleRecurrence;
    const zone = event.allDay ? 'UTC' : rule.timeZone || 'Asia/Tokyo';
    const day = event.date.replaceAll('-', '');
    const start = event.allDay ? `DTSTART:${day}T000000Z` : `DTSTART;TZID=${zone}:${day}T${event.startTime.replace(':', '')}00`;
    const set = rrulestr([start, ...rule.lines].join('\n'), { forceset: true }) as RRuleSet;
    const local = (d: Date) => new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes());
    const floating = (d: Date) => new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()));
    const zoned = Boolean(set.tzid());
    const low = new Date(Date.parse(`${from}T00:00:00Z`) - 36 * 3_600_000);
    const high = new Date(Date.parse(`${to}T00:00:00Z`) + 60 * 3_600_000);
    const format = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
    const found = set.between(zoned ? floating(low) : low, zoned ? floating(high) : high, true).map((d) => format.format(zoned ? local(d) : d));
    return [...new Set(found)].filter((key) => key >= from && key <= to && key >= event.date && !rule.excludedDates.includes(key)).sort();
  }

  function agreesFarFromStart(event: CalendarEvent, from: string, to: string): void {
    expect(hits(event, from, to)).toEqual(referenceDates(event, from, to));
  }

  test.each<[string, Partial<CalendarEvent> & { date: string }, string[], string, string, string]>([
    ['daily since 2005', { date: '2005-01-01', startTime: '09:00' }, ['RRULE:FREQ=DAILY'], 'Asia/Tokyo', '2026-02-20', '2026-03-10'],
    ['weekly with excluded dates', { date: '2010-04-05', startTime: '10:00' }, ['RRULE:FREQ=WEEKLY;BYDAY=MO,TH', 'EXDATE;TZID=Asia/Tokyo:20260302T100000,20260305T100000'], 'Asia/Tokyo', '2026-02-25', '2026-03-12'],
    ['an excluded first occurrence in the window', { date: '2012-01-02', startTime: '10:00' }, ['RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO', 'EXDATE;TZID=Asia/Tokyo:20260105T100000'], 'Asia/Tokyo', '2026-01-01', '2026-02-28'],
    ['monthly on the last Friday', { date: '2008-01-25', startTime: '18:00' }, ['RRULE:FREQ=MONTHLY;BYDAY=-1FR'], 'Asia/Tokyo', '2026-01-01', '2026-04-30'],
    ['every third day counted', { date: '2006-03-01', startTime: '07:00' }, ['RRULE:FREQ=DAILY;INTERVAL=3;COUNT=2500'], 'Asia/Tokyo', '2026-06-01', '2026-07-31'],
    ['counted out just inside the window', { date: '2006-03-01', startTime: '07:00' }, ['RRULE:FREQ=DAILY;INTERVAL=3;COUNT=2470'], 'Asia/Tokyo', '2026-06-01', '2026-07-31'],
    ['weekly across the New York clock change', { date: '2009-11-01', startTime: '01:30' }, ['RRULE:FREQ=WEEKLY;BYDAY=SU'], 'America/New_York', '2026-02-25', '2026-03-20'],
    ['late evening in New York, daily', { date: '2007-05-05', startTime: '23:30' }, ['RRULE:FREQ=DAILY;INTERVAL=2'], 'America/New_York', '2026-10-25', '2026-11-05'],
    ['yearly from a leap day', { date: '2004-02-29', allDay: true }, ['RRULE:FREQ=YEARLY'], 'Asia/Tokyo', '2028-02-20', '2028-03-05'],
    ['monthly from the 31st', { date: '2005-01-31', startTime: '12:00' }, ['RRULE:FREQ=MONTHLY'], 'Asia/Tokyo', '2026-01-01', '2026-06-30'],
    ['until exactly an occurrence', { date: '2011-01-03', startTime: '09:00' }, ['RRULE:FREQ=WEEKLY;UNTIL=20260309T000000Z;BYDAY=MO'], 'UTC', '2026-02-20', '2026-03-20'],
    ['monthly on the second Tuesday, counted, started after it', { date: '2010-01-20', startTime: '09:30' }, ['RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=196'], 'Asia/Tokyo', '2025-12-01', '2026-06-30'],
    ['monthly on the 2nd from last Sunday, counted, started on it', { date: '2010-01-24', startTime: '09:30' }, ['RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=-2SU;COUNT=100'], 'America/New_York', '2025-12-01', '2026-06-30'],
    ['monthly on the 5th, counted, started on the 10th', { date: '2009-06-10', startTime: '08:00' }, ['RRULE:FREQ=MONTHLY;BYMONTHDAY=5;COUNT=204'], 'Asia/Tokyo', '2026-01-01', '2026-08-31'],
    ['yearly on 3 November, counted, started in December', { date: '2000-12-01', allDay: true }, ['RRULE:FREQ=YEARLY;BYMONTH=11;BYMONTHDAY=3;COUNT=27'], 'Asia/Tokyo', '2025-10-01', '2027-12-31'],
    // Shapes left to the library, which starts them later instead of walking from 2008.
    ['monthly on the first and third Monday', { date: '2008-01-07', startTime: '19:00' }, ['RRULE:FREQ=MONTHLY;BYDAY=1MO,3MO'], 'Asia/Tokyo', '2026-01-01', '2026-04-30'],
    ['every Wednesday of every other month', { date: '2008-01-02', startTime: '08:15' }, ['RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=WE'], 'America/New_York', '2026-02-20', '2026-05-10'],
    ['yearly on the first Monday of March', { date: '2008-03-03', allDay: true }, ['RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=1MO'], 'Asia/Tokyo', '2026-02-20', '2027-03-31'],
    ['all-day yearly in March and November', { date: '2005-03-01', allDay: true }, ['RRULE:FREQ=YEARLY;INTERVAL=2;BYMONTH=3,11;BYMONTHDAY=1,9'], 'Asia/Tokyo', '2025-02-25', '2027-11-30'],
    // Shapes whose days hang on the calendar of their years: leap days, weeks of the year,
    // days of the year, the last weekday of a month.
    ['daily on 29 February', { date: '2001-01-01', startTime: '09:00' }, ['RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29'], 'Asia/Tokyo', '2027-12-01', '2028-03-31'],
    ['Sundays of the ninth week', { date: '2004-02-29', startTime: '10:00' }, ['RRULE:FREQ=YEARLY;BYWEEKNO=9;BYDAY=SU'], 'Asia/Tokyo', '2026-01-01', '2028-12-31'],
    ['the 60th day of the year, counted', { date: '2003-03-01', allDay: true }, ['RRULE:FREQ=YEARLY;BYYEARDAY=60;COUNT=40'], 'Asia/Tokyo', '2027-02-20', '2029-03-10'],
    ['the last weekday of the month', { date: '2009-01-30', startTime: '17:00' }, ['RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1'], 'America/New_York', '2026-01-20', '2026-06-05'],
  ])('%s: the far window agrees with walking from the start', (_name, fields, lines, zone, from, to) => {
    agreesFarFromStart(makeEvent({ id: 'far', ...fields, recurrence: googleRule(lines, zone) }), from, to);
  }, 120_000);

  test('random long-running rules in many zones agree with walking from the start', () => {
    let state = 20261217;
    const next = () => {
      state = (state * 1664525 + 1013904223) >>> 0;
      return state / 0x1_0000_0000;
    };
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
    // Not "UTC": the library takes that zone name for true UTC times, which the walk above
    // would read as the machine's wall clock.
    const zones = ['Asia/Tokyo', 'America/New_York', 'Europe/London', 'Asia/Kolkata', 'Australia/Sydney', 'Europe/Berlin', 'America/Sao_Paulo', 'Pacific/Kiritimati', 'Pacific/Pago_Pago'];
    const days = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
    for (let i = 0; i < 12; i += 1) {
      const frequency = pick(['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY']);
      const parts = [`FREQ=${frequency}`];
      if (next() < 0.5) parts.push(`INTERVAL=${1 + Math.floor(next() * 4)}`);
      const shape = next();
      if (frequency === 'WEEKLY' && shape < 0.6) parts.push(`BYDAY=${pick(days)},${pick(days)}`);
      if (frequency === 'MONTHLY' && shape < 0.4) parts.push(`BYDAY=${pick(['1', '2', '-1'])}${pick(days)}`);
      if (frequency === 'MONTHLY' && shape >= 0.4 && shape < 0.7) parts.push(`BYMONTHDAY=${1 + Math.floor(next() * 28)}`);
      if (frequency === 'DAILY' && shape < 0.3) parts.push(`BYDAY=${pick(days)}`);
      if (next() < 0.3) parts.push(`COUNT=${30 + Math.floor(next() * (frequency === 'DAILY' ? 7000 : 400))}`);
      else if (next() < 0.2) parts.push('UNTIL=20270101T000000Z');
      const date = addDays('2005-01-01', Math.floor(next() * 3650));
      const allDay = next() < 0.2;
      const event = makeEvent({
        id: `r${i}`,
        date,
        allDay,
        startTime: `${String(Math.floor(next() * 24)).padStart(2, '0')}:${pick(['00', '30', '45'])}`,
        recurrence: googleRule([`RRULE:${parts.join(';')}`], pick(zones)),
      });
      const from = addDays('2026-01-01', Math.floor(next() * 300));
      agreesFarFromStart(event, from, addDays(from, 45));
    }
  }, 120_000);

  test('no lines and excluded dates produce no occurrence', () => {
    expect(hits(makeEvent({ id: 'e', date: '2025-01-03', recurrence: googleRule([]) }), '2025-01-01', '2025-01-10')).toEqual([]);
    const excluded = makeEvent({ id: 'x', date: '2025-01-03', recurrence: googleRule(['RRULE:FREQ=DAILY;COUNT=3'], 'Asia/Tokyo', ['2025-01-04']) });
    expect(hits(excluded, '2025-01-01', '2025-01-10')).toEqual(['2025-01-03', '2025-01-05']);
  });
});

describe('a rule that yields no occurrence', () => {
  // The library makes one Date.UTC call for every period its walk passes, so the count
  // stands for how far it walked. A rule with no occurrence left was walked to the year
  // 9999 for every window; it must cost about what the same rule with occurrences costs.
  function walk(rule: string): [number, number] {
    const event = makeEvent({ id: 'n', date: '2025-01-06', startTime: '09:00', recurrence: googleRule([`RRULE:${rule}`]) });
    clearGoogleRuleCache();
    const calls = vi.spyOn(Date, 'UTC');
    try {
      const days = occurrencesByDay([event], '2026-02-01', '2026-03-14');
      return [calls.mock.calls.length, [...days.values()].filter((list) => list.length > 0).length];
    } finally {
      calls.mockRestore();
    }
  }
  // Each rule beside the same rule on a day that comes (28 February 2026, or every day).
  test.each<[string, string, number]>([
    ['FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30', 'FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28', 1],
    ['FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30;UNTIL=99991231T235959Z', 'FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28;UNTIL=99991231T235959Z', 1],
    ['FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30;COUNT=3', 'FREQ=DAILY;BYMONTH=2;BYMONTHDAY=28;COUNT=3', 1],
    ['FREQ=DAILY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=30', 'FREQ=DAILY;INTERVAL=2;BYMONTH=2;BYMONTHDAY=28', 1],
    ['FREQ=WEEKLY;BYMONTH=2;BYMONTHDAY=30', 'FREQ=WEEKLY;BYMONTH=2;BYMONTHDAY=28', 1],
    ['FREQ=HOURLY;INTERVAL=5;BYMONTH=2;BYMONTHDAY=30', 'FREQ=HOURLY;INTERVAL=5;BYMONTH=2;BYMONTHDAY=28', 1],
    ['FREQ=DAILY;BYHOUR=9;UNTIL=20250301T000000Z', 'FREQ=DAILY;BYHOUR=9', 42],
  ])('%s is walked no further than a rule that occurs', (empty, occurring, occurringDays) => {
    const [emptyWork, emptyDays] = walk(empty);
    const [work, days] = walk(occurring);
    expect([emptyDays, days]).toEqual([0, occurringDays]);
    expect(emptyWork).toBeLessThanOrEqual(2 * work + 100);
  });
});

describe('ends, exclusions and extra dates given as instants', () => {
  // Every expected day is worked out by hand from the instant the value names: Tokyo is
  // UTC+9, Kolkata UTC+5:30, New York UTC−5 in winter and UTC−4 from 9 March to 2 November 2025.
  type Case = [name: string, zone: string, date: string, time: string, lines: string[], from: string, to: string, expected: string[]];
  const cases: Case[] = [
    // Tokyo
    ['Tokyo: the end as the last second of the 19th in Tokyo', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;UNTIL=20250119T145959Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18', '2025-01-19']],
    ['Tokyo: an end one second before the 19th at 20:00', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;UNTIL=20250119T105959Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18']],
    ['Tokyo: a year-end written as the back end writes it, 08:00', 'Asia/Tokyo', '2025-12-29', '08:00', ['RRULE:FREQ=DAILY;UNTIL=20251231T145959Z'], '2025-12-28', '2026-01-03', ['2025-12-29', '2025-12-30', '2025-12-31']],
    ['Tokyo: a year-end written as the back end writes it, 00:30', 'Asia/Tokyo', '2025-12-29', '00:30', ['RRULE:FREQ=DAILY;UNTIL=20251231T145959Z'], '2025-12-28', '2026-01-03', ['2025-12-29', '2025-12-30', '2025-12-31']],
    ['Tokyo: an exclusion in UTC', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE:20250116T110000Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-17', '2025-01-18']],
    ['Tokyo: an exclusion with TZID=UTC', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE;TZID=UTC:20250116T110000'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-17', '2025-01-18']],
    ['Tokyo: an exclusion in New York time', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE;TZID=America/New_York:20250117T060000'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-18']],
    ['Tokyo: extra dates in UTC land on their Tokyo days', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;COUNT=2', 'RDATE:20250120T030000Z,20250121T160000Z'], '2025-01-14', '2025-01-24', ['2025-01-15', '2025-01-16', '2025-01-20', '2025-01-22']],
    ['Tokyo: an extra date with TZID=UTC', 'Asia/Tokyo', '2025-01-15', '20:00', ['RRULE:FREQ=DAILY;COUNT=2', 'RDATE;TZID=UTC:20250121T160000'], '2025-01-14', '2025-01-24', ['2025-01-15', '2025-01-16', '2025-01-22']],
    // New York, with the clock changes of 9 March and 2 November 2025
    ['New York: an end at 12:00Z on the 20th', 'America/New_York', '2025-01-15', '08:00', ['RRULE:FREQ=DAILY;UNTIL=20250120T120000Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18', '2025-01-19']],
    ['New York: an end on the first summer morning at 08:00', 'America/New_York', '2025-03-07', '08:00', ['RRULE:FREQ=DAILY;UNTIL=20250310T120000Z'], '2025-03-06', '2025-03-12', ['2025-03-07', '2025-03-08', '2025-03-09', '2025-03-10']],
    ['New York: an end a second before it', 'America/New_York', '2025-03-07', '08:00', ['RRULE:FREQ=DAILY;UNTIL=20250310T115959Z'], '2025-03-06', '2025-03-12', ['2025-03-07', '2025-03-08', '2025-03-09']],
    ['New York: exclusions on both sides of the autumn change', 'America/New_York', '2025-10-31', '08:00', ['RRULE:FREQ=DAILY;COUNT=5', 'EXDATE:20251101T120000Z,20251102T130000Z'], '2025-10-30', '2025-11-06', ['2025-10-31', '2025-11-03', '2025-11-04']],
    ['New York: an exclusion in Tokyo time', 'America/New_York', '2025-01-15', '08:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE;TZID=Asia/Tokyo:20250117T220000'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-18']],
    ['New York: an extra date late in the UTC day lands on the day before', 'America/New_York', '2025-01-15', '08:00', ['RRULE:FREQ=DAILY;COUNT=1', 'RDATE:20250121T020000Z'], '2025-01-14', '2025-01-24', ['2025-01-15', '2025-01-20']],
    // UTC
    ['UTC: an end in UTC', 'UTC', '2025-01-15', '08:00', ['RRULE:FREQ=DAILY;UNTIL=20250118T080000Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18']],
    ['UTC: an exclusion in Tokyo time', 'UTC', '2025-01-15', '08:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE;TZID=Asia/Tokyo:20250116T170000'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-17', '2025-01-18']],
    // Kolkata
    ['Kolkata: an end in UTC', 'Asia/Kolkata', '2025-01-15', '09:00', ['RRULE:FREQ=DAILY;UNTIL=20250118T033000Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18']],
    ['Kolkata: an exclusion in UTC', 'Asia/Kolkata', '2025-01-15', '09:00', ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE:20250116T033000Z'], '2025-01-14', '2025-01-22', ['2025-01-15', '2025-01-17', '2025-01-18']],
    ['Kolkata: an extra date in Tokyo time', 'Asia/Kolkata', '2025-01-15', '09:00', ['RRULE:FREQ=DAILY;COUNT=1', 'RDATE;TZID=Asia/Tokyo:20250125T070000'], '2025-01-14', '2025-01-27', ['2025-01-15', '2025-01-25']],
    // An end at the last moment the back end stores, or near it, lies past the last end the
    // rule engines read on some zone's clock, and still ends nothing the page shows.
    ['New York: an end in the last second of 9999', 'America/New_York', '2025-01-06', '10:00', ['RRULE:FREQ=WEEKLY;UNTIL=99991231T235959Z'], '2025-01-05', '2025-02-04', ['2025-01-06', '2025-01-13', '2025-01-20', '2025-01-27', '2025-02-03']],
    ['Tokyo: an end on the last day but one of 9999', 'Asia/Tokyo', '2025-01-06', '10:00', ['RRULE:FREQ=WEEKLY;UNTIL=99991230T000000Z'], '2025-01-05', '2025-01-21', ['2025-01-06', '2025-01-13', '2025-01-20']],
    ['Tokyo: two rules ending in the last second of 9999', 'Asia/Tokyo', '2025-01-06', '10:00', ['RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=99991231T235959Z', 'RRULE:FREQ=WEEKLY;BYDAY=WE;UNTIL=99991231T235959Z'], '2025-01-05', '2025-01-16', ['2025-01-06', '2025-01-08', '2025-01-13', '2025-01-15']],
    // Dates without a time stay dates.
    ['all-day: an end, an exclusion and an extra date as plain dates', 'Asia/Tokyo', '2025-01-15', '', ['RRULE:FREQ=DAILY;UNTIL=20250118', 'EXDATE;VALUE=DATE:20250116', 'RDATE;VALUE=DATE:20250121'], '2025-01-14', '2025-01-24', ['2025-01-15', '2025-01-17', '2025-01-18', '2025-01-21']],
  ];

  test.each(cases)('%s', (_name, zone, date, time, lines, from, to, expected) => {
    const allDay = time === '';
    const event = makeEvent({ id: 'i', date, endDate: date, allDay, startTime: time, endTime: '', recurrence: googleRule(lines, zone) });
    expect(hits(event, from, to)).toEqual(expected);
    // The same rule in a form the arithmetic does not take is left to the library.
    const hour = allDay ? '0' : String(Number(time.slice(0, 2)));
    const libraryLines = lines.map((line) => (line.startsWith('RRULE:') ? `${line};BYHOUR=${hour}` : line));
    const viaLibrary = makeEvent({ ...event, id: 'l', recurrence: googleRule(libraryLines, zone) });
    expect(hits(viaLibrary, from, to)).toEqual(expected);
  });
});

describe('exclusion lines as calendars write them', () => {
  // A daily 09:00 Tokyo series from the 15th; every case also carries a plain exclusion of
  // the 19th, which must hold whatever the odd line beside it is.
  const days = ['2025-01-15', '2025-01-16', '2025-01-17', '2025-01-18', '2025-01-20', '2025-01-21'];
  const without = (...gone: string[]) => days.filter((day) => !gone.includes(day));
  test.each<[string, string, string[]]>([
    ['a quoted zone', 'EXDATE;TZID="Asia/Tokyo":20250117T090000', without('2025-01-17')],
    ['a quoted zone given in another zone', 'EXDATE;TZID="America/New_York":20250116T190000', without('2025-01-17')],
    ['a parameter before the zone', 'EXDATE;X-SOURCE=import;TZID=Asia/Tokyo:20250117T090000', without('2025-01-17')],
    ['a value type after the zone', 'EXDATE;TZID=Asia/Tokyo;VALUE=DATE-TIME:20250117T090000,20250118T090000', without('2025-01-17', '2025-01-18')],
    ['a quoted parameter holding a colon and a semicolon', 'EXDATE;X-NOTE="a:b;c";TZID=Asia/Tokyo:20250117T090000', without('2025-01-17')],
    ['a value that is no date', 'EXDATE;TZID=Asia/Tokyo:tomorrow', without()],
    ['a bad value among good ones', 'EXDATE;TZID=Asia/Tokyo:20250116T090000,2025-01-17,20250118T090000', without('2025-01-16', '2025-01-18')],
    ['a trailing comma', 'EXDATE;TZID=Asia/Tokyo:20250117T090000,', without('2025-01-17')],
    ['a trailing space', 'EXDATE;TZID=Asia/Tokyo:20250116T090000,20250117T090000 ', without('2025-01-16')],
    ['an unknown zone', 'EXDATE;TZID=Nowhere/City:20250117T090000', without()],
    ['a quote never closed', 'EXDATE;TZID="Asia/Tokyo:20250117T090000', without()],
    ['no values at all', 'EXDATE', without()],
    ['an unknown value type', 'EXDATE;VALUE=PERIOD:20250117T090000Z/PT1H', without()],
  ])('%s costs only itself', (_name, line, expected) => {
    for (const rule of ['RRULE:FREQ=DAILY', 'RRULE:FREQ=DAILY;BYHOUR=9']) {
      const lines = [rule, line, 'EXDATE;TZID=Asia/Tokyo:20250119T090000'];
      const event = makeEvent({ id: 'x', date: '2025-01-15', startTime: '09:00', recurrence: googleRule(lines) });
      expect(hits(event, '2025-01-14', '2025-01-21')).toEqual(expected);
    }
  });

  test('a quoted zone on the start and on an extra date is read as the zone', () => {
    const lines = ['DTSTART;TZID="America/New_York":20250115T190000', 'RRULE:FREQ=DAILY;COUNT=2', 'RDATE;X-A=1;TZID="America/New_York":20250120T190000'];
    const event = makeEvent({ id: 'q', date: '2025-01-15', recurrence: googleRule(lines, 'America/New_York') });
    expect(hits(event, '2025-01-14', '2025-01-22')).toEqual(['2025-01-15', '2025-01-16', '2025-01-20']);
  });
});

describe('a series kept in another zone', () => {
  test('an evening in New York is the next morning in Tokyo; exclusions and exceptions name New York dates', () => {
    // Fridays 19:00 to 20:00 in New York: Saturdays 09:00 to 10:00 in Tokyo.
    const series = makeEvent({
      id: 'f',
      date: '2025-01-10',
      startTime: '19:00',
      endTime: '20:00',
      recurrence: googleRule(['RRULE:FREQ=WEEKLY;BYDAY=FR'], 'America/New_York', ['2025-01-17']),
    });
    const moved = makeEvent({ id: 'x', date: '2025-01-26', startTime: '10:00', recurrenceException: { masterId: 'f', originalDate: '2025-01-24' } });
    const byDay = occurrencesByDay([series, moved], '2025-01-10', '2025-01-26');
    const listed = [...byDay].filter(([, list]) => list.length).map(([key, list]) => [key, list.map((i) => `${i.id} ${i.startTime} ${i.occurrence?.originalDate ?? ''}`)]);
    expect(listed).toEqual([
      ['2025-01-11', ['f 09:00 2025-01-10']],
      ['2025-01-26', ['x 10:00 ']],
    ]);
    // A window of one day still finds the occurrence that starts on the day before in New York.
    expect(occurrencesByDay([series], '2025-02-01', '2025-02-01').get('2025-02-01')?.map((i) => i.date)).toEqual(['2025-02-01']);
    // The series' own test is still on its own dates.
    expect(hits(series, '2025-01-09', '2025-01-12')).toEqual(['2025-01-10']);
  });

  test('a Tokyo series and an all-day series are shown as stored', () => {
    const tokyo = makeEvent({ id: 't', date: '2025-01-10', startTime: '19:00', recurrence: googleRule(['RRULE:FREQ=DAILY;COUNT=1']) });
    const allDay = makeEvent({ id: 'a', date: '2025-01-10', allDay: true, recurrence: googleRule(['RRULE:FREQ=DAILY;COUNT=1'], 'America/New_York') });
    expect(occurrencesOn([tokyo, allDay], '2025-01-10').map((i) => `${i.id} ${i.date} ${i.startTime}`)).toEqual(['a 2025-01-10 09:00', 't 2025-01-10 19:00']);
  });
});

describe('days and lists', () => {
  test('an exception hides the generated occurrence on every day it covers and shows on its own dates', () => {
    const series = makeEvent({ id: 's', date: '2025-01-06', endDate: '2025-01-08', recurrence: simpleRule({ frequency: 'weekly' }) });
    const moved = makeEvent({
      id: 'ex',
      date: '2025-01-17',
      endDate: '2025-01-17',
      recurrenceException: { masterId: 's', originalDate: '2025-01-13' },
      recurrence: simpleRule({ frequency: 'daily' }),
    });
    const ids = (key: string) => occurrencesOn([series, moved], key).map((i) => `${i.id}@${i.date}`);
    expect(['2025-01-06', '2025-01-07', '2025-01-08'].map(ids)).toEqual([['s@2025-01-06'], ['s@2025-01-06'], ['s@2025-01-06']]);
    expect(['2025-01-13', '2025-01-14', '2025-01-15', '2025-01-18'].map(ids)).toEqual([[], [], [], []]);
    expect(ids('2025-01-17')).toEqual(['ex@2025-01-17']);
    const third = occurrencesOn([series, moved], '2025-01-21')[0];
    expect(third).toMatchObject({ date: '2025-01-20', endDate: '2025-01-22', occurrence: { masterId: 's', originalDate: '2025-01-20' } });
    expect(series).not.toHaveProperty('occurrence');
  });

  test('an occurrence is a copy of its series with every key the series carries', () => {
    const series = { ...makeEvent({ id: 's', date: '2025-01-06', recurrence: simpleRule({ frequency: 'daily' }) }), addedLater: { x: 1 } };
    const [instance] = occurrencesOn([series], '2025-01-09');
    expect(instance).toEqual({ ...series, date: '2025-01-09', endDate: '2025-01-09', occurrence: { masterId: 's', originalDate: '2025-01-09' } });
  });

  test('a range of days lists each day exactly as that day alone does', () => {
    const events = syntheticCalendar(800, 7);
    const series = events.filter((e) => e.recurrence).slice(0, 12);
    // Changed occurrences for some series, moved into and out of the range.
    series.forEach((event, i) => {
      const originalDate = occurrencesByDay([event], '2025-06-01', '2025-07-31').values().next().value?.[0]?.date ?? event.date;
      events.push(makeEvent({ id: `${event.id}-x`, date: addDays(originalDate, i - 6), recurrenceException: { masterId: event.id, originalDate } }));
    });
    const byDay = occurrencesByDay(events, '2025-05-25', '2025-07-05');
    expect(byDay.size).toBe(42);
    // Days asked one by one, latest first, so that each is expanded in a different window.
    for (const [key, list] of [...byDay].reverse()) expect(occurrencesOn(events, key)).toEqual(list);
    for (const [key, list] of byDay) expect(occurrencesOn([...events], key)).toEqual(list);
    // Days expanded beforehand, then asked around: later windows leave the kept days out at both ends.
    const copy = [...events];
    expandDays(copy, '2025-06-10', '2025-06-20');
    for (const [key, list] of [...byDay].reverse()) expect(occurrencesOn(copy, key)).toEqual(list);
    expect([...byDay.values()].some((list) => list.some((i) => i.occurrence))).toBe(true);
  });

  test('a day asked again after its list was changed by the caller is unchanged', () => {
    const events = [makeEvent({ id: 'a', date: '2025-01-01' }), makeEvent({ id: 'b', date: '2025-01-01', startTime: '08:00' })];
    const first = occurrencesOn(events, '2025-01-01');
    first.reverse().pop();
    expect(occurrencesOn(events, '2025-01-01').map((e) => e.id)).toEqual(['b', 'a']);
    expect(occurrencesOn([...events, makeEvent({ id: 'c', date: '2025-01-01', allDay: true })], '2025-01-01').map((e) => e.id)).toEqual(['c', 'b', 'a']);
  });

  test('order: date, all-day before timed, start time before title, then Japanese title order', () => {
    const list = [
      makeEvent({ id: 'timed', date: '2025-01-01', startTime: '08:00', title: 'あ' }),
      makeEvent({ id: 'late', date: '2025-01-01', allDay: true, startTime: '10:00', title: 'あ' }),
      makeEvent({ id: 'early', date: '2025-01-01', allDay: true, startTime: '09:00', title: 'ん' }),
      makeEvent({ id: 'prev', date: '2024-12-31', startTime: '23:00' }),
      makeEvent({ id: 'ka', date: '2025-01-01', startTime: '08:00', title: 'か' }),
      makeEvent({ id: 'a2', date: '2025-01-01', startTime: '08:00', title: 'あ' }),
    ];
    expect(sortEvents(list).map((e) => e.id)).toEqual(['prev', 'early', 'late', 'timed', 'a2', 'ka']);
    expect(list[0].id).toBe('timed');
  });

  test('coming events run from today to the same weekday next week and list a long event once', () => {
    const events = [
      makeEvent({ id: 'week', date: '2025-01-05', endDate: '2025-01-09', allDay: true }),
      makeEvent({ id: 'daily', date: '2025-01-01', recurrence: simpleRule({ frequency: 'daily', interval: 4 }) }),
      makeEvent({ id: 'after', date: '2025-01-14' }),
    ];
    const list = upcomingEvents(events, new Date(2025, 0, 6, 18, 0));
    expect(list.map((i) => `${i.id}@${i.date}`)).toEqual([
      'week@2025-01-05',
      'daily@2025-01-09',
      'daily@2025-01-13',
    ]);
  });

  test('labels', () => {
    expect([
      recurrenceLabel(null),
      recurrenceLabel(googleRule(['RRULE:FREQ=DAILY'])),
      recurrenceLabel(simpleRule({ frequency: 'monthly' })),
      recurrenceLabel(simpleRule({ frequency: 'monthly', interval: 2 })),
      recurrenceLabel(simpleRule({ frequency: 'weekly', interval: 2 })),
      recurrenceLabel(simpleRule({ frequency: 'yearly' })),
      recurrenceLabel(simpleRule({ frequency: 'daily' })),
    ]).toEqual(['繰り返しなし', 'Googleカレンダーの繰り返し', '毎か月', '2か月ごと', '2週ごと', '毎年', '毎日']);
    expect(timeLabel(makeEvent({ id: 'a', date: '2025-01-01', allDay: true }))).toBe('終日');
    expect(timeLabel(makeEvent({ id: 'b', date: '2025-01-01', startTime: '07:45' }))).toBe('07:45');
  });
});
