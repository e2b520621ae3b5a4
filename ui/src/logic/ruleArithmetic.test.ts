// @vitest-environment node
import { rrulestr } from 'rrule';
import { describe, expect, test } from 'vitest';
import { arithmeticBetween, arithmeticRule } from './ruleArithmetic.ts';

/** What the library gives for the same lines and window. */
function libraryBetween(lines: string[], low: number, high: number): number[] {
  return rrulestr(lines.join('\n'), { forceset: true })
    .between(new Date(low), new Date(high), true)
    .map((date) => date.getTime());
}

function arithmetic(lines: string[], low: number, high: number): number[] {
  const rule = arithmeticRule(lines);
  if (!rule) throw new Error(`not worked out by arithmetic: ${lines.join(' | ')}`);
  return arithmeticBetween(rule, low, high);
}

const at = (text: string) => Date.parse(text);
const iso = (values: number[]) => values.map((value) => new Date(value).toISOString().slice(0, 16));

describe('rules worked out by arithmetic', () => {
  test.each<[string, string[], string, string]>([
    ['until exactly on an occurrence', ['DTSTART:20110103T090000', 'RRULE:FREQ=WEEKLY;UNTIL=20260309T090000Z;BYDAY=MO'], '2026-02-20', '2026-03-20'],
    ['the first occurrence in the window, long after the start', ['DTSTART:20120102T100000', 'RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO'], '2026-01-01', '2026-02-28'],
    ['a leap day, yearly', ['DTSTART:20040229T000000Z', 'RRULE:FREQ=YEARLY'], '2026-01-01', '2033-01-01'],
    ['the 31st, monthly, counted across short months', ['DTSTART:20250131T120000', 'RRULE:FREQ=MONTHLY;COUNT=7'], '2025-01-01', '2026-12-31'],
    ['the last day and the 15th', ['DTSTART:20240110T080000', 'RRULE:FREQ=MONTHLY;BYMONTHDAY=-1,15,31'], '2024-01-01', '2024-07-01'],
    ['a fifth Friday exists only in some months', ['DTSTART:20250101T183000', 'RRULE:FREQ=MONTHLY;BYDAY=5FR;COUNT=6'], '2025-01-01', '2027-01-01'],
    ['the second Tuesday, counted, started after it', ['DTSTART:20210120T093000', 'RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=60'], '2025-06-01', '2026-03-01'],
    ['every second week from Sunday-started weeks', ['DTSTART:20250305T070000', 'RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=SU,WE,SA'], '2025-03-01', '2025-05-01'],
    ['weekdays only, daily', ['DTSTART:20250301T070000', 'RRULE:FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=30'], '2025-03-01', '2025-05-01'],
  ])('%s', (_name, lines, from, to) => {
    const low = at(`${from}T00:00:00Z`);
    const high = at(`${to}T00:00:00Z`);
    const expected = libraryBetween(lines, low, high);
    expect(iso(arithmetic(lines, low, high))).toEqual(iso(expected));
    expect(expected.length).toBeGreaterThan(0);
  });

  test('random rules of every shape agree with the library over random windows', () => {
    let state = 4242;
    const next = () => {
      state = (state * 1664525 + 1013904223) >>> 0;
      return state / 0x1_0000_0000;
    };
    const pick = <T,>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
    const whole = (low: number, high: number) => low + Math.floor(next() * (high - low + 1));
    const days = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
    const stamp = (value: number) => new Date(value).toISOString().replace(/[-:]/g, '').slice(0, 15);
    for (let i = 0; i < 250; i += 1) {
      const frequency = pick(['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'] as const);
      const parts = [`FREQ=${frequency}`];
      if (next() < 0.4) parts.push(`INTERVAL=${whole(2, 4)}`);
      if (next() < 0.3) parts.push(`WKST=${pick(days)}`);
      const shape = next();
      if ((frequency === 'WEEKLY' || frequency === 'DAILY') && shape < 0.6) {
        parts.push(`BYDAY=${Array.from({ length: whole(1, 3) }, () => pick(days)).join(',')}`);
      }
      if (frequency === 'MONTHLY' && shape < 0.35) parts.push(`BYDAY=${pick(['1', '2', '3', '4', '5', '-1', '-2', '-5', '+2'])}${pick(days)}`);
      if (frequency === 'MONTHLY' && shape >= 0.35 && shape < 0.7) {
        parts.push(`BYMONTHDAY=${Array.from({ length: whole(1, 3) }, () => pick([1, 5, 15, 28, 29, 30, 31, -1, -2, -31])).join(',')}`);
      }
      if (frequency === 'YEARLY' && shape < 0.5) {
        parts.push(`BYMONTH=${Array.from({ length: whole(1, 2) }, () => whole(1, 12)).join(',')}`);
        if (next() < 0.6) parts.push(`BYMONTHDAY=${pick(['1', '29', '31', '-1', '10,20'])}`);
      }
      const start = Date.UTC(whole(2015, 2026), whole(0, 11), whole(1, 31), whole(0, 23), pick([0, 30, 45]));
      if (next() < 0.35) parts.push(`COUNT=${whole(1, frequency === 'DAILY' ? 3000 : 300)}`);
      if (next() < 0.25) parts.push(`UNTIL=${stamp(start + whole(0, 4000) * 86_400_000)}Z`);
      const lines = [`DTSTART:${stamp(start)}`, `RRULE:${parts.join(';')}`];
      const low = Math.max(Date.UTC(2015, 0, 1), start + whole(-60, 3650) * 86_400_000);
      const high = low + whole(1, 400) * 86_400_000;
      expect(iso(arithmetic(lines, low, high)), lines.join(' | ')).toEqual(iso(libraryBetween(lines, low, high)));
    }
  }, 60_000);

  test.each([
    ['a position within the set', ['DTSTART:20250101T090000', 'RRULE:FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=-1']],
    ['hours', ['DTSTART:20250101T090000', 'RRULE:FREQ=HOURLY;INTERVAL=5']],
    ['plain weekdays of a month', ['DTSTART:20250101T090000', 'RRULE:FREQ=MONTHLY;BYDAY=MO']],
    ['an nth weekday of a year', ['DTSTART:20250101T090000', 'RRULE:FREQ=YEARLY;BYDAY=20MO']],
    ['days of the month in every month of a year', ['DTSTART:20250101T090000', 'RRULE:FREQ=YEARLY;BYMONTHDAY=5']],
    ['lower-case text', ['DTSTART:20250101T090000', 'RRULE:freq=DAILY']],
    ['a start with parameters', ['DTSTART;VALUE=DATE:20250101', 'RRULE:FREQ=DAILY']],
    ['two rules', ['DTSTART:20250101T090000', 'RRULE:FREQ=DAILY', 'RRULE:FREQ=WEEKLY']],
    ['an excluding rule', ['DTSTART:20250101T090000', 'RRULE:FREQ=DAILY', 'EXRULE:FREQ=WEEKLY']],
    ['an empty line', ['DTSTART:20250101T090000', '', 'RRULE:FREQ=DAILY']],
    // The series applies these itself, as instants where they name one.
    ['an exclusion', ['DTSTART:20250101T090000', 'RRULE:FREQ=DAILY', 'EXDATE:20250102T090000']],
    ['an extra date', ['DTSTART:20250101T090000', 'RRULE:FREQ=DAILY', 'RDATE:20250102T120000']],
    ['no start', ['RRULE:FREQ=DAILY']],
    ['a count of zero', ['DTSTART:20250101T090000', 'RRULE:FREQ=DAILY;COUNT=0']],
  ])('%s is left to the library', (_name, lines) => {
    expect(arithmeticRule(lines)).toBeNull();
  });
});
