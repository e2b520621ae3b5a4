// The occurrences of the rule shapes calendars use most (every n days, weeks on given
// weekdays, a day or an nth weekday of the month, a day of given months), worked out by
// arithmetic on day numbers. The general library builds day masks for every period it
// passes, which costs a few tenths of a millisecond per rule even over a single month, and
// a calendar with hundreds of series pays that for every rule before its first month can
// be drawn.
//
// The answers are the library's own for these shapes: times are wall-clock times held in
// the UTC fields of a time value (the library's reading of a rule without zones), and the
// first occurrence is the first the rule yields at or after the start. Exclusions and extra
// dates are not read here: the series applies them itself, as instants where they name one,
// to whichever of the two worked out the rule. Any other rule text is left to the library.
import { civilFromDays, daysFromCivil, monthLength } from './dates.ts';

const DAY = 86_400_000;
/** Weekday codes in the library's numbering: Monday is 0. */
const WEEKDAY_CODES = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];

type Frequency = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY';

export interface ArithmeticRule {
  /** The start as a time value; its time of day is every occurrence's. */
  start: number;
  frequency: Frequency;
  interval: number;
  count: number | null;
  until: number | null;
  /** The weekday weeks begin on (Monday is 0). */
  weekStart: number;
  /** Plain weekdays (Monday is 0); for weekly rules always given. */
  weekdays: readonly number[] | null;
  /** A monthly rule's one nth weekday: [nth from the start (negative: from the end), weekday]. */
  nthWeekday: readonly [number, number] | null;
  /** Days of the month; negative ones count from the month's end. */
  monthDays: readonly number[] | null;
  /** Months of a yearly rule, 1 to 12. */
  months: readonly number[] | null;
}

const DATE_VALUE = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})Z?)?$/;

/** A date value as the library reads one: its fields taken as UTC, out-of-range ones carried over. */
function dateValue(text: string): number | null {
  const match = DATE_VALUE.exec(text);
  if (!match) return null;
  const [, y, mo, d, h, mi, s] = match;
  return Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h ?? 0), Number(mi ?? 0), Number(s ?? 0));
}

function numberList(text: string, form: RegExp): number[] | null {
  const values = text.split(',');
  if (!values.every((value) => form.test(value))) return null;
  return [...new Set(values.map(Number))].sort((a, b) => a - b);
}

const PART_FORMS: Record<string, RegExp> = {
  FREQ: /^(DAILY|WEEKLY|MONTHLY|YEARLY)$/,
  INTERVAL: /^[1-9]\d{0,5}$/,
  COUNT: /^[1-9]\d{0,8}$/,
  UNTIL: DATE_VALUE,
  WKST: /^(MO|TU|WE|TH|FR|SA|SU)$/,
  BYDAY: /^([+-]?[1-5])?(MO|TU|WE|TH|FR|SA|SU)(,([+-]?[1-5])?(MO|TU|WE|TH|FR|SA|SU))*$/,
  BYMONTHDAY: /^.+$/,
  BYMONTH: /^.+$/,
};

/**
 * The rule, when its lines (the start already a wall-clock time of one zone, no zone named)
 * are one start and one rule of a shape worked out here; null for any other text.
 */
export function arithmeticRule(lines: readonly string[]): ArithmeticRule | null {
  let start: number | null = null;
  let ruleText: string | null = null;
  for (const line of lines) {
    const dated = /^DTSTART(;VALUE=DATE(?:-TIME)?)?:(.*)$/.exec(line);
    if (dated) {
      const [, parameter, value] = dated;
      // The library finds no start in a line with parameters and starts from the clock.
      if (start !== null || parameter) return null;
      start = dateValue(value);
      if (start === null) return null;
      continue;
    }
    if (!line.startsWith('RRULE:') || ruleText !== null) return null;
    ruleText = line.slice(6);
  }
  if (start === null || ruleText === null || !Number.isFinite(start)) return null;

  const fields = new Map<string, string>();
  for (const part of ruleText.split(';')) {
    const equals = part.indexOf('=');
    const name = part.slice(0, equals);
    const value = part.slice(equals + 1);
    const form = PART_FORMS[name];
    if (equals < 1 || !form || !form.test(value) || fields.has(name)) return null;
    fields.set(name, value);
  }
  const frequency = fields.get('FREQ') as Frequency | undefined;
  if (!frequency) return null;

  let weekdays: number[] | null = null;
  let nthWeekday: [number, number] | null = null;
  const byDay = fields.get('BYDAY');
  if (byDay !== undefined) {
    const items = byDay.split(',').map((item) => /^([+-]?\d)?(\w\w)$/.exec(item) as RegExpExecArray);
    const ordinals = items.filter((item) => item[1] !== undefined);
    if (ordinals.length === 0) {
      weekdays = [...new Set(items.map((item) => WEEKDAY_CODES.indexOf(item[2])))].sort((a, b) => a - b);
    } else if (frequency === 'MONTHLY' && items.length === 1) {
      nthWeekday = [Number(ordinals[0][1]), WEEKDAY_CODES.indexOf(ordinals[0][2])];
    } else {
      return null;
    }
  }
  let monthDays: number[] | null = null;
  if (fields.has('BYMONTHDAY')) {
    monthDays = numberList(fields.get('BYMONTHDAY') as string, /^-?([1-9]|[12]\d|3[01])$/);
    if (!monthDays) return null;
  }
  let months: number[] | null = null;
  if (fields.has('BYMONTH')) {
    months = numberList(fields.get('BYMONTH') as string, /^([1-9]|1[0-2])$/);
    if (!months) return null;
  }

  const startDay = Math.floor(start / DAY);
  switch (frequency) {
    case 'DAILY':
      if (monthDays || months) return null;
      break;
    case 'WEEKLY':
      if (monthDays || months) return null;
      weekdays ??= [libraryWeekday(startDay)];
      break;
    case 'MONTHLY':
      if (months || (nthWeekday && monthDays) || weekdays) return null;
      if (!nthWeekday) monthDays ??= [civilFromDays(startDay)[2]];
      break;
    case 'YEARLY':
      // Days of the month without months would mean every month of the year.
      if (byDay !== undefined || (monthDays && !months)) return null;
      months ??= [civilFromDays(startDay)[1]];
      monthDays ??= [civilFromDays(startDay)[2]];
      break;
  }
  return {
    start,
    frequency,
    interval: fields.has('INTERVAL') ? Number(fields.get('INTERVAL')) : 1,
    count: fields.has('COUNT') ? Number(fields.get('COUNT')) : null,
    until: fields.has('UNTIL') ? dateValue(fields.get('UNTIL') as string) : null,
    weekStart: fields.has('WKST') ? WEEKDAY_CODES.indexOf(fields.get('WKST') as string) : 0,
    weekdays,
    nthWeekday,
    monthDays,
    months,
  };
}

function libraryWeekday(day: number): number {
  return (((day + 3) % 7) + 7) % 7;
}

/** Day numbers of the given days of a month that exist in it, in order. */
function daysOfMonth(year: number, month: number, monthDays: readonly number[], out: number[]): void {
  const first = daysFromCivil(year, month, 1);
  const length = monthLength(year, month);
  const found: number[] = [];
  for (const value of monthDays) {
    const day = value > 0 ? value : length + 1 + value;
    if (day >= 1 && day <= length && !found.includes(day)) found.push(day);
  }
  found.sort((a, b) => a - b);
  for (const day of found) out.push(first + day - 1);
}

/**
 * Walks a rule's periods: each call gives the day numbers of one period in order, and the
 * first day any later period can have.
 */
interface PeriodWalk {
  days: number[];
  nextFirstDay: number;
}

function periodWalker(rule: ArithmeticRule): (period: number) => PeriodWalk {
  const startDay = Math.floor(rule.start / DAY);
  const [startYear, startMonth] = civilFromDays(startDay);
  const step = rule.interval;
  switch (rule.frequency) {
    case 'DAILY': {
      const weekdays = rule.weekdays;
      return (period) => {
        const day = startDay + period * step;
        return { days: !weekdays || weekdays.includes(libraryWeekday(day)) ? [day] : [], nextFirstDay: day + step };
      };
    }
    case 'WEEKLY': {
      // The first week runs from the start to the day before the next week start.
      const firstWeek = startDay - ((libraryWeekday(startDay) - rule.weekStart + 7) % 7);
      const offsets = (rule.weekdays ?? []).map((w) => (w - rule.weekStart + 7) % 7).sort((a, b) => a - b);
      return (period) => {
        const week = firstWeek + 7 * step * period;
        return { days: offsets.map((offset) => week + offset), nextFirstDay: week + 7 * step };
      };
    }
    case 'MONTHLY': {
      const nth = rule.nthWeekday;
      return (period) => {
        const index = startYear * 12 + startMonth - 1 + period * step;
        const year = Math.floor(index / 12);
        const month = (index % 12) + 1;
        const days: number[] = [];
        if (nth) {
          const first = daysFromCivil(year, month, 1);
          const length = monthLength(year, month);
          const [n, weekday] = nth;
          const day =
            n > 0
              ? first + ((weekday - libraryWeekday(first) + 7) % 7) + (n - 1) * 7
              : first + length - 1 - ((libraryWeekday(first + length - 1) - weekday + 7) % 7) + (n + 1) * 7;
          if (day >= first && day < first + length) days.push(day);
        } else {
          daysOfMonth(year, month, rule.monthDays ?? [], days);
        }
        const next = index + step;
        return { days, nextFirstDay: daysFromCivil(Math.floor(next / 12), (next % 12) + 1, 1) };
      };
    }
    case 'YEARLY':
      return (period) => {
        const year = startYear + period * step;
        const days: number[] = [];
        for (const month of rule.months ?? []) daysOfMonth(year, month, rule.monthDays ?? [], days);
        return { days, nextFirstDay: daysFromCivil(year + step, 1, 1) };
      };
  }
}

/** A period that starts before any occurrence at or after `low` can (without a count only). */
function periodBefore(rule: ArithmeticRule, low: number): number {
  const startDay = Math.floor(rule.start / DAY);
  const lowDay = Math.floor(low / DAY);
  if (lowDay <= startDay) return 0;
  let units: number;
  if (rule.frequency === 'DAILY') units = lowDay - startDay;
  else if (rule.frequency === 'WEEKLY') units = Math.floor((lowDay - startDay) / 7);
  else {
    const [y0, m0] = civilFromDays(startDay);
    const [y1, m1] = civilFromDays(lowDay);
    const monthsApart = (y1 - y0) * 12 + m1 - m0;
    units = rule.frequency === 'MONTHLY' ? monthsApart : Math.floor(monthsApart / 12);
  }
  return Math.max(0, Math.floor(units / rule.interval) - 1);
}

/** The occurrences from `low` to `high`, both included, in order. */
export function arithmeticBetween(rule: ArithmeticRule, low: number, high: number): number[] {
  const found: number[] = [];
  const startDay = Math.floor(rule.start / DAY);
  const time = rule.start - startDay * DAY;
  const walk = periodWalker(rule);
  // Without a count nothing before the window matters, so the walk starts just before it.
  let left = rule.count ?? Infinity;
  walking: for (let period = rule.count === null ? periodBefore(rule, low) : 0; ; period += 1) {
    const { days, nextFirstDay } = walk(period);
    for (const day of days) {
      const value = day * DAY + time;
      if (rule.until !== null && value > rule.until) break walking;
      if (value < rule.start) continue;
      if (value > high) break walking;
      if (value >= low) found.push(value);
      left -= 1;
      if (left === 0) break walking;
    }
    if (nextFirstDay * DAY + time > high) break;
  }
  return found.sort((a, b) => a - b);
}
