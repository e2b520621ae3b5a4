// Which events a day shows: single and multi-day events, simple series and series that
// carry Google's RFC 5545 rules. Every view and the reminder check go through
// `occurrencesOn`, so a rule means the same thing everywhere on the page.
import { rrulestr, type RRuleSet } from 'rrule';
import {
  addDays,
  civilFromDays,
  dayNumber,
  daysBetween,
  keyOfDayNumber,
  keyParts,
  monthLength,
  toDateKey,
  weekdayOfKey,
} from './dates.ts';
import { arithmeticBetween, arithmeticRule, type ArithmeticRule } from './ruleArithmetic.ts';
import { instantOfWallClock, wallClockIn, wallClockOf, wallTime, zoneFormat } from './zoneClock.ts';
import type {
  CalendarEvent,
  DateKey,
  EventInstance,
  EventRecurrence,
  GoogleRecurrence,
  RecurrenceEnd,
  SimpleRecurrence,
} from './types.ts';

const titleCollator = new Intl.Collator('ja');

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function compareByTimes(a: CalendarEvent, b: CalendarEvent): number {
  if (a.date !== b.date) return compareText(a.date, b.date);
  if (a.allDay !== b.allDay) return a.allDay ? -1 : 1;
  return compareText(a.startTime, b.startTime);
}

function compareTitles(a: CalendarEvent, b: CalendarEvent): number {
  return a.title === b.title ? 0 : titleCollator.compare(a.title, b.title);
}

/**
 * Sorts in place in display order. The collator is slow next to comparing texts, so the
 * list is first put in order of date, kind and start time, and only runs that tie there
 * are ordered by title; both sorts are stable, so the result is the single stable sort.
 */
function sortInPlace<T extends CalendarEvent>(list: T[]): T[] {
  list.sort(compareByTimes);
  for (let start = 0; start < list.length; ) {
    let end = start + 1;
    while (end < list.length && compareByTimes(list[start], list[end]) === 0) end += 1;
    if (end - start > 1) {
      const run = list.slice(start, end).sort(compareTitles);
      for (let i = 0; i < run.length; i += 1) list[start + i] = run[i];
    }
    start = end;
  }
  return list;
}

/** Display order: date, all-day first, start time, then title in Japanese collation. */
export function sortEvents<T extends CalendarEvent>(events: readonly T[]): T[] {
  return sortInPlace([...events]);
}

function ruleInterval(rule: SimpleRecurrence): number {
  const interval = Number(rule.interval);
  return Number.isFinite(interval) ? Math.max(1, interval) : 1;
}

function usedWeekdays(start: DateKey, rule: SimpleRecurrence): number[] {
  return rule.weekDays.length > 0 ? rule.weekDays : [weekdayOfKey(start)];
}

function weekdayOfDay(day: number): number {
  return (((day + 4) % 7) + 7) % 7;
}

/**
 * The pattern of a simple rule started on `start`, as a test of day numbers, with
 * everything about the start worked out once (no end, no exclusions, no test that the
 * day is not before the start).
 */
function simplePattern(start: DateKey, rule: SimpleRecurrence): (day: number) => boolean {
  const interval = ruleInterval(rule);
  const startDay = dayNumber(start);
  const startWeekday = weekdayOfDay(startDay);
  const [startYear, startMonth, startDate] = keyParts(start);
  switch (rule.frequency) {
    case 'daily':
      return (day) => (day - startDay) % interval === 0;
    case 'weekly': {
      // Weeks run from Sunday to Saturday.
      const weekdays = new Set(usedWeekdays(start, rule));
      const startSunday = startDay - startWeekday;
      return (day) => {
        const weekday = weekdayOfDay(day);
        const weekIndex = (day - weekday - startSunday) / 7;
        return weekIndex >= 0 && weekIndex % interval === 0 && weekdays.has(weekday);
      };
    }
    case 'monthly': {
      const byWeekday = rule.monthlyMode === 'weekday-of-month';
      const startBlock = Math.floor((startDate - 1) / 7);
      return (day) => {
        const [y, m, d] = civilFromDays(day);
        const monthIndex = (y - startYear) * 12 + m - startMonth;
        if (monthIndex < 0 || monthIndex % interval !== 0) return false;
        if (!byWeekday) return d === startDate;
        return weekdayOfDay(day) === startWeekday && Math.floor((d - 1) / 7) === startBlock;
      };
    }
    case 'yearly':
      return (day) => {
        const [y, m, d] = civilFromDays(day);
        return (y - startYear) % interval === 0 && m === startMonth && d === startDate;
      };
    default:
      return () => false;
  }
}

export function matchesSimplePattern(start: DateKey, candidate: DateKey, rule: SimpleRecurrence): boolean {
  return candidate >= start && simplePattern(start, rule)(dayNumber(candidate));
}

function keyOf(year: number, month: number, day: number): DateKey {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/**
 * Counts the pattern's hits from `start` up to a day, both included. Whole intervals
 * visit only the weeks, months or years the interval selects (weekly rules in closed
 * form) instead of every day; the count is the same as walking day by day, which is what
 * the rare fractional interval still does.
 */
function hitCounter(start: DateKey, rule: SimpleRecurrence): (day: number) => number {
  const interval = ruleInterval(rule);
  const startDay = dayNumber(start);
  if (rule.frequency === 'daily') return (day) => Math.floor((day - startDay) / interval) + 1;
  if (!Number.isInteger(interval)) {
    const pattern = simplePattern(start, rule);
    return (day) => {
      let count = 0;
      for (let n = startDay; n <= day; n += 1) if (pattern(n)) count += 1;
      return count;
    };
  }
  const startWeekday = weekdayOfDay(startDay);
  const [startYear, startMonth, startDate] = keyParts(start);
  switch (rule.frequency) {
    case 'weekly': {
      // Every selected week holds all used weekdays, except that the first week loses
      // those before the start and the last week those after the day.
      const used = [...new Set(usedWeekdays(start, rule))].filter((w) => w >= 0 && w <= 6);
      const lostInFirstWeek = used.filter((w) => w < startWeekday).length;
      const startSunday = startDay - startWeekday;
      return (day) => {
        if (day < startDay) return 0;
        const weekday = weekdayOfDay(day);
        const weekIndex = (day - weekday - startSunday) / 7;
        const selectedWeeks = Math.floor(weekIndex / interval) + 1;
        let count = selectedWeeks * used.length - lostInFirstWeek;
        if ((selectedWeeks - 1) * interval === weekIndex) count -= used.filter((w) => w > weekday).length;
        return count;
      };
    }
    case 'monthly': {
      const byWeekday = rule.monthlyMode === 'weekday-of-month';
      const block = Math.floor((startDate - 1) / 7);
      return (day) => {
        let count = 0;
        const [y, m] = civilFromDays(day);
        const months = (y - startYear) * 12 + m - startMonth;
        for (let k = 0; k <= months; k += interval) {
          const year = startYear + Math.floor((startMonth - 1 + k) / 12);
          const month = ((startMonth - 1 + k) % 12) + 1;
          const hit = byWeekday
            ? 1 + ((startWeekday - weekdayOfKey(keyOf(year, month, 1)) + 7) % 7) + 7 * block
            : startDate;
          if (hit > monthLength(year, month)) continue;
          const n = dayNumber(keyOf(year, month, hit));
          if (n >= startDay && n <= day) count += 1;
        }
        return count;
      };
    }
    case 'yearly':
      return (day) => {
        let count = 0;
        const lastYear = civilFromDays(day)[0];
        for (let y = startYear; y <= lastYear; y += interval) {
          if (startDate > monthLength(y, startMonth)) continue;
          const n = dayNumber(keyOf(y, startMonth, startDate));
          if (n >= startDay && n <= day) count += 1;
        }
        return count;
      };
    default:
      return () => 0;
  }
}

/** The 1-based number of `candidate` among the pattern's hits from `start`, excluded dates included. */
export function occurrenceNumber(start: DateKey, candidate: DateKey, rule: SimpleRecurrence): number {
  return hitCounter(start, rule)(dayNumber(candidate));
}

/**
 * Asks whether an occurrence starts on a day, given both as its key and its day number.
 * A tester is built once per series and then asked about many consecutive days.
 */
type OccurrenceTester = (key: DateKey, day: number) => boolean;

function simpleTester(event: CalendarEvent, rule: SimpleRecurrence): OccurrenceTester {
  const start = event.date;
  const excluded = new Set(rule.excludedDates);
  const pattern = simplePattern(start, rule);
  // Normalisation passes the end through as stored; one that is missing or null (a
  // hand-edited preview store) means no end rather than a page that cannot draw.
  const end = rule.end as RecurrenceEnd | null | undefined;
  const countHits = end?.type === 'count' ? hitCounter(start, rule) : null;
  return (key, day) => {
    if (excluded.has(key) || key < start || !pattern(day)) return false;
    if (end?.type === 'until' && key > end.date) return false;
    if (countHits && countHits(day) > (end as { count: number }).count) return false;
    return true;
  };
}

export function occursOnSimple(event: CalendarEvent, key: DateKey, rule: SimpleRecurrence): boolean {
  return simpleTester(event, rule)(key, dayNumber(key));
}

// ---- Google rules -------------------------------------------------------------------

function utcDateKey(ms: number): DateKey {
  return keyOfDayNumber(Math.floor(ms / 86_400_000));
}

function googleRuleText(event: CalendarEvent, rule: GoogleRecurrence, zone: string): string {
  // Compared by character: a series may carry thousands of exclusion lines.
  const hasStart = rule.lines.some((line) => startsWithName(line, 'DTSTART'));
  if (hasStart) return rule.lines.join('\n');
  const day = event.date.replaceAll('-', '');
  const start = event.allDay
    ? `DTSTART:${day}T000000Z`
    : `DTSTART;TZID=${zone}:${day}T${event.startTime ? event.startTime.replace(':', '') : '0000'}00`;
  return `${start}\n${rule.lines.join('\n')}`;
}

/**
 * A parsed rule set whose dates are wall-clock times in `ruleZone` (the zone of its start,
 * as the library picks it), or true UTC instants when `ruleZone` is null.
 *
 * The library would otherwise convert every occurrence since the series began between
 * that zone and the machine's zone through the runtime's date formatting, which makes a
 * series a few years old cost tens of milliseconds. The zone parameters are taken off the
 * start and the rule, and the wall-clock times are worked with directly.
 *
 * Exclusions, extra dates and an end given as instants (in UTC or with a zone) name
 * moments, and a wall clock names a moment only through the zone's clock changes, where it
 * may be skipped or shown twice. So they are not handed to the library as wall clocks:
 * the set handed over holds the start and the rules alone, and the page applies the
 * exclusions and extra dates itself, comparing moments with moments.
 */
interface FloatingRule {
  /** The start and rule lines, with the zones taken off their dates. */
  text: string;
  /** The parsed set; a rule that can be started later is parsed only when it must be. */
  set: RRuleSet | null;
  ruleZone: string | null;
  /** The rule worked out by arithmetic, for the shapes that can be; the library is not asked then. */
  arithmetic: ArithmeticRule | null;
  /** How to start the rule later without changing its occurrences; null when it cannot be. */
  shift: ShiftPlan | null;
  /** The rule's end as an instant, applied here; the set is given a later end to stop its walk. */
  until: number | null;
  /** Exclusions written as wall clocks in the rule's zone (floating times and dates). */
  excludedWalls: ReadonlySet<number>;
  /** Exclusions written as instants, in order. */
  excludedInstants: Float64Array;
  /** Extra dates, in wall-clock order. */
  extra: readonly ExtraDate[];
}

/** An extra date: its wall clock in the rule's zone and its instant. */
interface ExtraDate {
  wall: number;
  instant: number;
  /** A date without a time stands at the start's time and is shown as the series is. */
  ownTime: boolean;
}

/**
 * A rule whose pattern repeats every `interval` periods from its start can begin any whole
 * number of periods later and still produce the same occurrences from there on, so a
 * window years after the start need not be reached by walking every earlier occurrence.
 * Only rules whose periods are all alike qualify: rule parts that pick days within a
 * period, a start whose day exists in every month (or year) it moves to, and a count only
 * when every period holds exactly one occurrence, so the skipped ones can be counted.
 */
interface ShiftPlan {
  /** The start's wall-clock time as UTC fields. */
  start: number;
  startForm: 'date' | 'local' | 'utc';
  frequency: 'YEARLY' | 'MONTHLY' | 'WEEKLY' | 'DAILY';
  interval: number;
  count: number | null;
  /**
   * The later start is the first day of its month (or year) rather than the start's own
   * day: for rules whose parts name the day, so the one occurrence of that period is never
   * before the later start.
   */
  fromPeriodStart: boolean;
  /** Whether the start's own period holds an occurrence (those before the start do not count). */
  firstPeriodCounts: boolean;
  /** The rule line's parts other than COUNT, in their order. */
  parts: string[];
  /** Every line but the start and the rule. */
  others: string[];
}

const SHIFTABLE_PARTS = new Set(['FREQ', 'INTERVAL', 'UNTIL', 'COUNT', 'WKST', 'BYDAY', 'BYMONTHDAY', 'BYMONTH']);
const RULE_WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

/** The day of the month of the nth (from the end when negative) weekday of a month. */
function nthWeekdayOfMonth(year: number, month: number, weekday: number, nth: number): number {
  const first = new Date(Date.UTC(2000, month, 1));
  first.setUTCFullYear(year);
  const length = new Date(Date.UTC(first.getUTCFullYear(), month + 1, 0)).getUTCDate();
  if (nth > 0) return 1 + ((weekday - first.getUTCDay() + 7) % 7) + (nth - 1) * 7;
  const lastWeekday = (first.getUTCDay() + length - 1) % 7;
  return length - ((lastWeekday - weekday + 7) % 7) + (nth + 1) * 7;
}

/**
 * For rules with exactly one occurrence in every period: the day (month and day of month)
 * that occurrence falls on in the start's period; null for every other rule.
 */
function onlyOccurrenceInFirstPeriod(frequency: string, fields: Map<string, string>, start: Date): [number, number] | null {
  const named = [...fields.keys()].filter((key) => key.startsWith('BY')).sort().join(',');
  const year = start.getUTCFullYear();
  if (named === '') return [start.getUTCMonth(), start.getUTCDate()];
  if (frequency === 'MONTHLY' && named === 'BYDAY') {
    const match = /^([+-]?[1-4])(SU|MO|TU|WE|TH|FR|SA)$/i.exec(fields.get('BYDAY') ?? '');
    if (!match) return null;
    const weekday = RULE_WEEKDAYS.indexOf(match[2].toUpperCase());
    return [start.getUTCMonth(), nthWeekdayOfMonth(year, start.getUTCMonth(), weekday, Number(match[1]))];
  }
  const day = /^\+?([1-9]|1\d|2[0-8])$/.exec(fields.get('BYMONTHDAY') ?? '');
  if (frequency === 'MONTHLY' && named === 'BYMONTHDAY' && day) return [start.getUTCMonth(), Number(day[1])];
  const month = /^\+?([1-9]|1[0-2])$/.exec(fields.get('BYMONTH') ?? '');
  if (frequency === 'YEARLY' && named === 'BYMONTH,BYMONTHDAY' && day && month) return [Number(month[1]) - 1, Number(day[1])];
  return null;
}

function shiftPlan(lines: readonly string[]): ShiftPlan | null {
  const starts = lines.filter((line) => /^DTSTART[;:]/i.test(line));
  const rules = lines.filter((line) => /^RRULE:/i.test(line));
  if (starts.length !== 1 || rules.length !== 1 || lines.some((line) => /^EXRULE/i.test(line))) return null;
  const start = /^DTSTART(;VALUE=DATE)?:(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/i.exec(starts[0]);
  if (!start) return null;
  const [, valueDate, y, mo, d, h, mi, sec, z] = start;
  const startDate = new Date(Date.UTC(2000, Number(mo) - 1, Number(d), Number(h ?? 0), Number(mi ?? 0), Number(sec ?? 0)));
  startDate.setUTCFullYear(Number(y));
  const parts = rules[0].slice(6).split(';');
  const fields = new Map<string, string>();
  for (const part of parts) {
    const [name, value] = part.split('=');
    const key = name.toUpperCase();
    if (!SHIFTABLE_PARTS.has(key) || value === undefined || fields.has(key)) return null;
    fields.set(key, value);
  }
  const frequency = fields.get('FREQ')?.toUpperCase();
  if (frequency !== 'YEARLY' && frequency !== 'MONTHLY' && frequency !== 'WEEKLY' && frequency !== 'DAILY') return null;
  const interval = fields.has('INTERVAL') ? Number(fields.get('INTERVAL')) : 1;
  if (!Number.isInteger(interval) || interval < 1) return null;
  const only = frequency === 'WEEKLY' || frequency === 'DAILY' ? null : onlyOccurrenceInFirstPeriod(frequency, fields, startDate);
  const plain = ![...fields.keys()].some((key) => key.startsWith('BY'));
  const fromPeriodStart = only !== null && !plain;
  let count: number | null = null;
  if (fields.has('COUNT')) {
    count = Number(fields.get('COUNT'));
    if (!Number.isInteger(count) || count < 1 || !(plain || fromPeriodStart)) return null;
  }
  const day = startDate.getUTCDate();
  if (!fromPeriodStart && frequency === 'MONTHLY' && day > 28) return null;
  if (!fromPeriodStart && frequency === 'YEARLY' && startDate.getUTCMonth() === 1 && day === 29) return null;
  const firstPeriodCounts =
    only === null || only[0] > startDate.getUTCMonth() || (only[0] === startDate.getUTCMonth() && only[1] >= day);
  return {
    start: startDate.getTime(),
    startForm: valueDate || h === undefined ? 'date' : z ? 'utc' : 'local',
    frequency,
    interval,
    count,
    fromPeriodStart,
    firstPeriodCounts,
    parts: parts.filter((part) => part.split('=')[0].toUpperCase() !== 'COUNT'),
    others: lines.filter((line) => line !== starts[0] && line !== rules[0]),
  };
}

function startLine(plan: ShiftPlan, start: Date): string {
  const digits = (n: number, width: number) => String(n).padStart(width, '0');
  const date = `${digits(start.getUTCFullYear(), 4)}${digits(start.getUTCMonth() + 1, 2)}${digits(start.getUTCDate(), 2)}`;
  if (plan.startForm === 'date') return `DTSTART;VALUE=DATE:${date}`;
  const time = `${digits(start.getUTCHours(), 2)}${digits(start.getUTCMinutes(), 2)}${digits(start.getUTCSeconds(), 2)}`;
  return `DTSTART:${date}T${time}${plan.startForm === 'utc' ? 'Z' : ''}`;
}

function wholeSet(rule: FloatingRule): RRuleSet {
  rule.set ??= rrulestr(rule.text, { forceset: true }) as RRuleSet;
  return rule.set;
}

/** Rule text for the library, and whether it is read as a set. */
interface RuleText {
  text: string;
  forceset: boolean;
}

/**
 * The rule's text for questions about instants at or after `from` (in the rule's
 * wall-clock time): started as many whole periods later as leave at least one period
 * before `from`, so the occurrences from `from` on are exactly the original's.
 */
function textFrom(rule: FloatingRule, from: number): RuleText {
  const whole = { text: rule.text, forceset: true };
  const plan = rule.shift;
  if (!plan || from <= plan.start) return whole;
  const begin = new Date(plan.start);
  const until = new Date(from);
  let periods: number;
  if (plan.frequency === 'DAILY' || plan.frequency === 'WEEKLY') {
    const days = Math.floor((from - plan.start) / 86_400_000);
    periods = Math.floor(days / (plan.frequency === 'DAILY' ? 1 : 7) / plan.interval) - 1;
  } else {
    const months = (until.getUTCFullYear() - begin.getUTCFullYear()) * 12 + until.getUTCMonth() - begin.getUTCMonth();
    periods = Math.floor((plan.frequency === 'MONTHLY' ? months : Math.floor(months / 12)) / plan.interval) - 1;
  }
  // With a count, the periods skipped hold one occurrence each, but for a first period
  // whose occurrence came before the start.
  const skipped = periods - (plan.firstPeriodCounts ? 0 : 1);
  if (periods < 1 || (plan.count !== null && skipped >= plan.count)) return whole;
  const steps = periods * plan.interval;
  const moved = new Date(plan.start);
  if (plan.fromPeriodStart) moved.setUTCDate(1);
  if (plan.fromPeriodStart && plan.frequency === 'YEARLY') moved.setUTCMonth(0);
  if (plan.frequency === 'DAILY') moved.setUTCDate(moved.getUTCDate() + steps);
  else if (plan.frequency === 'WEEKLY') moved.setUTCDate(moved.getUTCDate() + 7 * steps);
  else if (plan.frequency === 'MONTHLY') moved.setUTCMonth(moved.getUTCMonth() + steps);
  else moved.setUTCFullYear(moved.getUTCFullYear() + steps);
  const parts = plan.count === null ? plan.parts : [...plan.parts, `COUNT=${plan.count - skipped}`];
  // A lone rule is expanded without the set around it, which costs the set's bookkeeping
  // for every occurrence and changes none.
  return { text: [startLine(plan, moved), `RRULE:${parts.join(';')}`, ...plan.others].join('\n'), forceset: plan.others.length > 0 };
}

// The library walks a rule period by period until it finds an occurrence past the window
// or reaches the end of the year 9999, whichever comes first: a rule that never occurs
// again (a 30 February every day, an end long passed) is walked to 9999 for every window,
// seconds for a daily rule. So the rule is asked about the window where that walk is short:
// as many years later as lands the window in the last years before 10000, on years whose
// calendars are the same, year by year (leap years alike, each 1 January on the same
// weekday), so every day and weekday the rule names falls as it does in the window.
const LAST_WALKED_YEAR = 9999;
// From 9901 on, the years run in a cycle of 28 without a century year to break it.
const FIRST_LATE_YEAR = 9901;

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function newYearWeekday(year: number): number {
  return weekdayOfKey(keyOf(year, 1, 1));
}

const lateShifts = new Map<string, number>();

/**
 * How many years later the years `first` to `last` have the same calendars, as late as
 * possible before the library's last year; 0 when there is no such place.
 */
function lateYearShift(first: number, last: number): number {
  const key = `${first}:${last}`;
  let shift = lateShifts.get(key);
  if (shift !== undefined) return shift;
  shift = 0;
  const span = last - first;
  const weekday = newYearWeekday(first);
  for (let target = LAST_WALKED_YEAR - span; target >= FIRST_LATE_YEAR && target > last; target -= 1) {
    if (newYearWeekday(target) !== weekday) continue;
    let same = true;
    for (let i = 0; i <= span && same; i += 1) same = isLeapYear(first + i) === isLeapYear(target + i);
    if (same) {
      shift = target - first;
      break;
    }
  }
  if (lateShifts.size >= 1000) lateShifts.clear();
  lateShifts.set(key, shift);
  return shift;
}

/** A wall-clock time value the given number of years later, at the same month, day and time. */
function yearsLater(wall: number, years: number): number {
  const date = new Date(wall);
  date.setUTCFullYear(date.getUTCFullYear() + years);
  return date.getTime();
}

/**
 * Rule text with its start and ends the given number of years later; an end past the
 * library's last year is put at its end, which the window never reaches.
 */
function textYearsLater(text: string, years: number): string | null {
  let readable = true;
  const later = (value: string) => {
    const year = Number(value.slice(0, 4)) + years;
    if (!/^\d{8}/.test(value)) readable = false;
    if (year > LAST_WALKED_YEAR) return value.length > 8 ? `${LAST_WALKED_YEAR}1231T235959` : `${LAST_WALKED_YEAR}1231`;
    return `${String(year).padStart(4, '0')}${value.slice(4)}`;
  };
  const lines = text.split('\n').map((line) => {
    if (/^DTSTART/i.test(line)) {
      const colon = line.indexOf(':');
      return `${line.slice(0, colon + 1)}${later(line.slice(colon + 1))}`;
    }
    return line.replace(/(^(?:RRULE|EXRULE):|;)(UNTIL=)([^;]*)/i, (_all, lead: string, name: string, value: string) => `${lead}${name}${later(value)}`);
  });
  return readable ? lines.join('\n') : null;
}

/**
 * A daily rule with days of its own (days of the month or year, weekdays, weeks) picks the
 * same days walked year by year, and the library then passes a year at a time rather than
 * a day: a daily rule on a day that never comes costs it a year's walk, not 365.
 */
function walkedByYear(line: string): string {
  const parts = line.slice(line.indexOf(':') + 1).toUpperCase().split(';');
  const names = parts.map((part) => part.slice(0, part.indexOf('=')));
  if (!parts.includes('FREQ=DAILY') || names.includes('BYSETPOS') || (names.includes('INTERVAL') && !parts.includes('INTERVAL=1'))) return line;
  if (!names.some((name) => name === 'BYMONTHDAY' || name === 'BYYEARDAY' || name === 'BYDAY' || name === 'BYWEEKNO')) return line;
  // An nth weekday means a weekday in a daily rule and the nth of the year in a yearly one.
  if (parts.some((part) => part.startsWith('BYDAY=') && /\d/.test(part))) return line;
  return line.replace(/FREQ=DAILY/i, 'FREQ=YEARLY');
}

/** The wall-clock times of the rule's occurrences from `low` to `high`, both included. */
function libraryBetween(rule: FloatingRule, low: number, high: number): number[] {
  const window = textFrom(rule, low);
  const forceset = window.forceset;
  const text = window.text
    .split('\n')
    .map((line) => (/^(RRULE|EXRULE):/i.test(line) ? walkedByYear(line) : line))
    .join('\n');
  const start = /^DTSTART[^:\n]*:(\d{4})/im.exec(text);
  const first = start ? Math.min(Number(start[1]), new Date(low).getUTCFullYear()) : 0;
  const years = start ? lateYearShift(first, new Date(high).getUTCFullYear()) : 0;
  const late = years > 0 && !/BYEASTER/i.test(text) ? textYearsLater(text, years) : null;
  if (late === null) {
    const set = text === rule.text ? wholeSet(rule) : rrulestr(text, { forceset });
    return set.between(new Date(low), new Date(high), true).map((date) => date.getTime());
  }
  return rrulestr(late, { forceset })
    .between(new Date(yearsLater(low, years)), new Date(yearsLater(high, years)), true)
    .map((date) => yearsLater(date.getTime(), -years));
}

type DateProperty = 'DTSTART' | 'RDATE' | 'EXDATE';

/**
 * The date property a line is of: DTSTART, RDATE or EXDATE in any case, followed by its
 * parameters (each begun by ";"), a colon and its values; null for any other line. Read by
 * character rather than by pattern, and without copying: a calendar's series carry
 * thousands of exclusion lines.
 */
function dateProperty(line: string): DateProperty | null {
  const first = line.charCodeAt(0) | 0x20;
  const property = first === 0x64 ? 'DTSTART' : first === 0x72 ? 'RDATE' : first === 0x65 ? 'EXDATE' : null;
  if (!property || !startsWithName(line, property)) return null;
  // The name ends at its parameters, its values or the line's end; a longer name is another property.
  const next = line.charCodeAt(property.length);
  return line.length === property.length || next === 0x3b || next === 0x3a ? property : null;
}

/** Whether a line begins with a name (of upper-case letters), in any case. */
function startsWithName(line: string, name: string): boolean {
  if (line.length < name.length) return false;
  // ORing 0x20 makes an upper-case letter lower case and leaves a lower-case one.
  for (let i = 0; i < name.length; i += 1) if ((line.charCodeAt(i) | 0x20) !== (name.charCodeAt(i) | 0x20)) return false;
  return true;
}

/**
 * Where the parameter value that begins at `from` ends: at the ";" or ":" after it, past
 * a value in double quotes, which may hold either; −1 for a quote that is never closed.
 */
function parameterValueEnd(text: string, from: number): number {
  let i = from;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      const close = text.indexOf('"', i + 1);
      if (close < 0) return -1;
      i = close + 1;
    } else if (c === 0x3b || c === 0x3a) {
      return i;
    } else {
      i += 1;
    }
  }
  return i;
}

/**
 * The colon that ends a date line's name and parameters (each begun by ";", a quoted value
 * read whole); −1 when the line has none, or when its values hold a line break.
 */
function dateLineColon(line: string, property: DateProperty): number {
  let i = property.length;
  while (line.charCodeAt(i) === 0x3b) {
    i = parameterValueEnd(line, i + 1);
    if (i < 0) return -1;
  }
  if (line.charCodeAt(i) !== 0x3a) return -1;
  if (line.indexOf('\r', i) >= 0 || line.indexOf('\u2028', i) >= 0 || line.indexOf('\u2029', i) >= 0) return -1;
  return i;
}

const DATE_TIME_VALUE = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})(Z?)$/i;
const DAY_MS = 86_400_000;

/** The UTC fields of a date value as a time value; out-of-range fields carry over as the library's do. */
function fieldsValue(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): number {
  // Date.UTC reads the years 0 to 99 as 1900 to 1999; a calendar's years are later.
  if (y >= 100) return Date.UTC(y, mo - 1, d, h, mi, s);
  const fields = new Date(Date.UTC(2000, mo - 1, d, h, mi, s));
  fields.setUTCFullYear(y);
  return fields.getTime();
}

function valueFields(y: string, mo: string, d: string, h = '0', mi = '0', s = '0'): number {
  return fieldsValue(Number(y), Number(mo), Number(d), Number(h), Number(mi), Number(s));
}

function valueText(wall: number): string {
  const date = new Date(wall);
  const digits = (n: number, width = 2) => String(n).padStart(width, '0');
  return (
    `${digits(date.getUTCFullYear(), 4)}${digits(date.getUTCMonth() + 1)}${digits(date.getUTCDate())}` +
    `T${digits(date.getUTCHours())}${digits(date.getUTCMinutes())}${digits(date.getUTCSeconds())}`
  );
}

// The latest end the rule engines read: a later one would need a year of five digits. An
// end stored as the last moment of 9999 may lie past it on an eastern zone's clock, and
// nothing the page shows comes near it.
const LAST_ENGINE_END = Date.UTC(9999, 11, 31, 23, 59, 59);

/** An end as handed to the rule engines: never past the last they can read. */
function engineEnd(wall: number): number {
  return Math.min(wall, LAST_ENGINE_END);
}

/** The instant a wall clock of the rule's zone names (a rule without a zone keeps UTC times). */
function ruleInstant(wall: number, ruleZone: string | null): number {
  return ruleZone === null ? wall : instantOfWallClock(wall, ruleZone);
}

/** The wall clock of the rule's zone at an instant. */
function ruleWall(instant: number, ruleZone: string | null): number {
  return ruleZone === null ? instant : wallClockIn(instant, ruleZone);
}

/** A date value as written: its fields, and whether it names a moment (in UTC or with a zone of its own). */
interface DateValue {
  wall: number;
  /** The zone the value is given in: "UTC" for a value with Z, null for a floating one. */
  zone: string | null;
  dateOnly: boolean;
}

/**
 * Reads a date value of a line given in `lineZone`. Throws for a value that cannot be read,
 * which makes the whole rule unreadable, as the library would.
 */
function readDateValue(text: string, from: number, to: number, lineZone: string | null): DateValue {
  const read = dateValueAt(text, from, to, lineZone);
  if (read) return read;
  throw new Error(`unreadable date value ${text.slice(from, to)}`);
}

/** A date value of a line given in `lineZone`; null for a value that cannot be read. */
function dateValueAt(text: string, from: number, to: number, lineZone: string | null): DateValue | null {
  // Read by character rather than by pattern: calendars carry thousands of exclusions.
  const length = to - from;
  const timed = (length === 15 || length === 16) && (text.charCodeAt(from + 8) | 0x20) === 0x74; // T or t
  const utc = length === 16 && (text.charCodeAt(from + 15) | 0x20) === 0x7a; // Z or z
  if ((length === 8 || timed) && (length !== 16 || utc)) {
    const y = digitsAt(text, from, 4);
    const mo = digitsAt(text, from + 4, 2);
    const d = digitsAt(text, from + 6, 2);
    if (!timed) {
      if (y >= 0 && mo >= 0 && d >= 0) return { wall: fieldsValue(y, mo, d), zone: null, dateOnly: true };
    } else {
      const h = digitsAt(text, from + 9, 2);
      const mi = digitsAt(text, from + 11, 2);
      const sec = digitsAt(text, from + 13, 2);
      if (y >= 0 && mo >= 0 && d >= 0 && h >= 0 && mi >= 0 && sec >= 0) {
        return { wall: fieldsValue(y, mo, d, h, mi, sec), zone: utc ? 'UTC' : lineZone, dateOnly: false };
      }
    }
  }
  return null;
}

/** Where a value of a date line that begins at `from` ends: at the next comma, or at the line's end. */
function valueEnd(line: string, from: number): number {
  const comma = line.indexOf(',', from);
  return comma < 0 ? line.length : comma;
}

/** The number written by `count` digits from `from`; −1 when one of them is no digit. */
function digitsAt(text: string, from: number, count: number): number {
  let value = 0;
  for (let i = from; i < from + count; i += 1) {
    const digit = text.charCodeAt(i) - 48;
    if (!(digit >= 0 && digit <= 9)) return -1;
    value = value * 10 + digit;
  }
  return value;
}

/** The moment a date value names: a floating one is a wall clock of the rule's zone. */
function valueInstant(value: DateValue, ruleZone: string | null): number {
  if (value.zone === 'UTC') return value.wall;
  return value.zone ? instantOfWallClock(value.wall, value.zone) : ruleInstant(value.wall, ruleZone);
}

// The parameters of the date lines read so far, with the zone each names: a calendar's
// lines carry the same few over and over.
const lineZones = new Map<string, string | null>();

/** The parameters of a date line (as `dateLineColon` finds them), each as its upper-case name and its value without quotes. */
function lineParameters(parameterText: string): [string, string][] {
  const found: [string, string][] = [];
  for (let i = 0; i < parameterText.length; ) {
    const end = parameterValueEnd(parameterText, i + 1);
    const parameter = parameterText.slice(i + 1, end < 0 ? parameterText.length : end);
    const equals = parameter.indexOf('=');
    const value = equals < 0 ? '' : parameter.slice(equals + 1);
    const quoted = value.length >= 2 && value.startsWith('"') && value.endsWith('"');
    found.push([(equals < 0 ? parameter : parameter.slice(0, equals)).toUpperCase(), quoted ? value.slice(1, -1) : value]);
    if (end < 0) break;
    i = end;
  }
  return found;
}

/**
 * The zone the parameters of a date line give its values in, if any. A value type other
 * than a date or a date and time, or a zone the runtime does not know, makes the line
 * unreadable; parameters that say nothing about the moment are passed over, as RFC 5545
 * lets a line carry any.
 */
function dateLineZone(parameterText: string): string | null {
  const known = lineZones.get(parameterText);
  if (known !== undefined) return known;
  let zone: string | null = null;
  for (const [name, value] of lineParameters(parameterText)) {
    if (name === 'TZID') {
      zoneFormat(value);
      zone = value;
    } else if (name === 'VALUE' && !/^DATE(-TIME)?$/i.test(value)) {
      throw new Error(`unsupported value type ${value}`);
    }
  }
  if (lineZones.size >= 1000) lineZones.clear();
  lineZones.set(parameterText, zone);
  return zone;
}

/**
 * The zone named by the first line of a date property that names one; an unknown zone
 * makes the rule unreadable. Only start and extra-date lines are asked, and only those
 * are read: a series may carry thousands of exclusion lines.
 */
function namedZone(lines: readonly string[], property: 'DTSTART' | 'RDATE'): string | null {
  for (const line of lines) {
    if (dateProperty(line) !== property) continue;
    const colon = dateLineColon(line, property);
    const zone = colon < 0 ? null : dateLineZone(line.slice(property.length, colon));
    if (zone) return zone;
  }
  return null;
}

function parseFloating(text: string): FloatingRule {
  // The set's zone is its start's, else that of the first extra-date line that names one.
  const lines = text.split('\n');
  const ruleZone = namedZone(lines, 'DTSTART') ?? namedZone(lines, 'RDATE');
  // A value written in the rule's own zone (or without one) stands as written, even at a
  // time the zone's clocks skip; one given in another zone or in UTC is its moment's clock.
  const wallOf = (read: DateValue) =>
    read.zone === null || read.zone === ruleZone || (read.zone === 'UTC' && ruleZone === null)
      ? read.wall
      : ruleWall(valueInstant(read, ruleZone), ruleZone);

  // The start's time of day, which an extra date without a time takes.
  let startTimeOfDay = 0;
  const kept: string[] = [];
  const excludedWalls = new Set<number>();
  const excludedInstants: number[] = [];
  const extra: ExtraDate[] = [];
  // Exclusion lines mostly repeat their parameters: the last ones are compared in place.
  let lastParameters = '';
  let lastZone: string | null = null;
  for (const line of lines) {
    const property = dateProperty(line);
    const colon = property ? dateLineColon(line, property) : -1;
    // An exclusion that cannot be read takes nothing away: the series and its other
    // exclusions stay as they are. Any other line is left for the library to judge.
    if (property === 'EXDATE' && colon < 0) continue;
    if (!property || colon < 0) {
      kept.push(line);
      continue;
    }
    const nameEnd = property.length;
    if (colon - nameEnd !== lastParameters.length || !line.startsWith(lastParameters, nameEnd)) {
      lastParameters = line.slice(nameEnd, colon);
      try {
        lastZone = dateLineZone(lastParameters);
      } catch (error) {
        lastParameters = '';
        if (property === 'EXDATE') continue;
        throw error;
      }
    }
    const zone = lastZone;
    if (property === 'EXDATE') {
      for (let from = colon + 1; from <= line.length; ) {
        const to = valueEnd(line, from);
        const read = dateValueAt(line, from, to, zone);
        if (read?.zone === null) excludedWalls.add(read.wall);
        else if (read) excludedInstants.push(valueInstant(read, ruleZone));
        from = to + 1;
      }
      continue;
    }
    const reads: DateValue[] = [];
    for (let from = colon + 1; from <= line.length; ) {
      const to = valueEnd(line, from);
      reads.push(readDateValue(line, from, to, zone));
      from = to + 1;
    }
    if (property === 'DTSTART') {
      // Written as the wall clock of the rule's zone, without a zone; a date stays a date.
      const name = line.slice(0, nameEnd);
      const valueType = lineParameters(lastParameters).find(([parameter]) => parameter === 'VALUE');
      const params = valueType ? `;VALUE=${valueType[1]}` : '';
      const [first] = reads;
      const wall = wallOf(first);
      startTimeOfDay = ((wall % DAY_MS) + DAY_MS) % DAY_MS;
      kept.push(`${name}${params}:${first.dateOnly ? line.slice(colon + 1) : valueText(wall)}`);
      continue;
    }
    for (const read of reads) {
      // A date without a time takes the start's time, once the start is known.
      extra.push(
        read.dateOnly
          ? { wall: read.wall, instant: NaN, ownTime: false }
          : { wall: wallOf(read), instant: valueInstant(read, ruleZone), ownTime: true },
      );
    }
  }

  // An end in UTC is applied to moments below; the set gets it two days later as a wall
  // clock, which no occurrence that ends before it can lie beyond, to stop its walk.
  let until: number | null = null;
  const ruleLines = kept.filter((line) => /^RRULE:/i.test(line)).length;
  const floatingLines = kept.map((line) => {
    if (!/^(RRULE|EXRULE):/i.test(line)) return line;
    return line.replace(/(^|[:;])(UNTIL=)([^;]*)/i, (all: string, lead: string, part: string, value: string) => {
      const utc = DATE_TIME_VALUE.exec(value);
      // A floating end and a date keep their meaning as wall clocks of the rule's zone.
      if (!utc || !utc[7]) return all;
      if (ruleZone === null) return `${lead}${part}${value.slice(0, -1)}`;
      const instant = valueFields(utc[1], utc[2], utc[3], utc[4], utc[5], utc[6]);
      // With several rules an end belongs to its own rule; only the one rule's end is exact.
      if (ruleLines === 1 && /^RRULE:/i.test(line)) {
        until = instant;
        return `${lead}${part}${valueText(engineEnd(wallClockIn(instant, ruleZone) + 2 * DAY_MS))}`;
      }
      return `${lead}${part}${valueText(engineEnd(wallClockIn(instant, ruleZone)))}`;
    });
  });

  for (const date of extra) {
    if (date.ownTime) continue;
    date.wall += startTimeOfDay;
    date.instant = ruleInstant(date.wall, ruleZone);
  }
  extra.sort((a, b) => a.wall - b.wall);
  const floatingText = floatingLines.join('\n');
  const arithmetic = arithmeticRule(floatingLines);
  const rule: FloatingRule = {
    text: floatingText,
    set: null,
    ruleZone,
    arithmetic,
    shift: arithmetic ? null : shiftPlan(floatingLines),
    until,
    excludedWalls,
    excludedInstants: Float64Array.from(excludedInstants).sort(),
    extra,
  };
  // A rule that cannot be read is found out here; one that can be started later is read
  // whole with its later start.
  if (!rule.arithmetic && !rule.shift) wholeSet(rule);
  return rule;
}

/**
 * Where an occurrence starts when it is not at the series' own time: an extra date with a
 * time of its own. Null stands for the series' start time.
 */
export interface OwnStart {
  /** The start on the clock of the zone the series' dates are read in. */
  wall: number;
  instant: number;
}

/** The dates of a month's occurrences, each with its start when that is not the series' own time. */
type MonthDates = Map<DateKey, OwnStart | null>;

/**
 * Adds an occurrence to its date. A date keeps one occurrence: one at the series' own time
 * when there is one, else the earliest.
 */
function addOccurrence(dates: MonthDates | undefined, key: DateKey, start: OwnStart | null): void {
  if (!dates) return;
  const known = dates.get(key);
  if (known === null) return;
  if (known === undefined || start === null || start.wall < known.wall) dates.set(key, start);
}

/** The first index of an ordered list whose value is not below `value`. */
function firstNotBefore(list: Float64Array, value: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The dates in `zone` of the rule's occurrences in each calendar month from `firstMonth` to
 * `lastMonth` (counted as year × 12 + month index). Any instant whose date in the zone
 * falls in a month lies in that month widened by 36 hours on each side, so the answers are
 * those of expanding each day's own window, while the month view's questions share one
 * expansion. The common rule shapes are worked out by arithmetic. For the others, the
 * library walks every occurrence from the series' start whatever window it is asked for, so
 * a rule that can be started later is, and the months on both sides are collected in the
 * same walk.
 */
function monthsOfDates(rule: FloatingRule, zone: string, firstMonth: number, lastMonth: number): Map<number, MonthDates> {
  const monthStart = (index: number) => {
    const date = new Date(Date.UTC(2000, index % 12, 1));
    date.setUTCFullYear(Math.floor(index / 12));
    return date.getTime();
  };
  const margin = 36 * 3_600_000;
  const months = new Map<number, MonthDates>();
  for (let month = firstMonth; month <= lastMonth; month += 1) months.set(month, new Map());
  const low = monthStart(firstMonth) - margin;
  const high = monthStart(lastMonth + 1) + margin;
  const found = rule.arithmetic
    ? arithmeticBetween(rule.arithmetic, low, high)
    : libraryBetween(rule, low, high);
  const { ruleZone, until } = rule;
  // The rule's dates are read in the zone asked for as they stand when the zones agree.
  const sameClock = ruleZone === zone || (ruleZone === null && zone === 'UTC');
  const { excludedWalls, excludedInstants } = rule;
  const excluded = (wall: number, instant: () => number): boolean => {
    if (excludedWalls.size > 0 && excludedWalls.has(wall)) return true;
    if (excludedInstants.length === 0) return false;
    // Only an exclusion within a day of the wall clock can be its moment; most are further.
    let i = firstNotBefore(excludedInstants, wall - DAY_MS);
    if (i === excludedInstants.length || excludedInstants[i] > wall + DAY_MS) return false;
    const at = instant();
    for (; i < excludedInstants.length && excludedInstants[i] <= at; i += 1) if (excludedInstants[i] === at) return true;
    return false;
  };
  for (const wall of found) {
    let instant: number | null = null;
    const instantOf = () => (instant ??= ruleInstant(wall, ruleZone));
    // Wall clocks and instants lie less than a day apart.
    if (until !== null && wall > until - DAY_MS && (wall > until + DAY_MS || instantOf() > until)) continue;
    if (excluded(wall, instantOf)) continue;
    const key = utcDateKey(sameClock ? wall : zone === 'UTC' ? instantOf() : wallClockIn(instantOf(), zone));
    addOccurrence(months.get(monthIndex(key)), key, null);
  }
  for (const date of rule.extra) {
    if (date.wall < low || date.wall > high || excluded(date.wall, () => date.instant)) continue;
    const wall = sameClock ? date.wall : zone === 'UTC' ? date.instant : wallClockIn(date.instant, zone);
    const key = utcDateKey(wall);
    addOccurrence(months.get(monthIndex(key)), key, date.ownTime ? { wall, instant: date.instant } : null);
  }
  return months;
}

function monthIndex(key: DateKey): number {
  return Number(key.slice(0, 4)) * 12 + Number(key.slice(5, 7)) - 1;
}

interface RuleCacheEntry {
  rule: FloatingRule | null;
  months: Map<number, MonthDates | null>;
}

// Keyed by the zone and the rule text, which the rule's meaning depends on alone, so the
// expansions survive a reload of the document that brings new but equal records.
const ruleCache = new Map<string, RuleCacheEntry>();
const RULE_CACHE_LIMIT = 5000;

// The entry each series found last, so that paging does not build and look up its rule
// text again; kept while the rule lines and what the text is made from stay the same.
interface SeriesEntry {
  lines: readonly string[];
  date: DateKey;
  allDay: boolean;
  startTime: string;
  zone: string;
  entry: RuleCacheEntry;
}
let seriesEntries = new WeakMap<GoogleRecurrence, SeriesEntry>();

/** Forgets every expanded Google rule; benchmarks use it to measure a cold start. */
export function clearGoogleRuleCache(): void {
  ruleCache.clear();
  seriesEntries = new WeakMap();
}

function ruleEntry(text: string, zone: string): RuleCacheEntry {
  const cacheKey = `${zone}\n${text}`;
  let entry = ruleCache.get(cacheKey);
  if (!entry) {
    let parsed: FloatingRule | null;
    try {
      zoneFormat(zone);
      parsed = parseFloating(text);
    } catch {
      parsed = null;
    }
    entry = { rule: parsed, months: new Map() };
    if (ruleCache.size >= RULE_CACHE_LIMIT) ruleCache.clear();
    ruleCache.set(cacheKey, entry);
  }
  return entry;
}

/** The first and last month (as `monthIndex` counts them) a caller is about to ask about. */
type MonthSpan = readonly [number, number];

function seriesEntry(event: CalendarEvent, rule: GoogleRecurrence, zone: string): RuleCacheEntry {
  const kept = seriesEntries.get(rule);
  if (
    kept &&
    kept.lines === rule.lines &&
    kept.date === event.date &&
    kept.allDay === event.allDay &&
    kept.startTime === event.startTime &&
    kept.zone === zone
  ) {
    return kept.entry;
  }
  const entry = ruleEntry(googleRuleText(event, rule, zone), zone);
  seriesEntries.set(rule, { lines: rule.lines, date: event.date, allDay: event.allDay, startTime: event.startTime, zone, entry });
  return entry;
}

function entryMonthDates(entry: RuleCacheEntry, zone: string, month: number, asked: MonthSpan | null): MonthDates | null {
  if (!entry.rule) return null;
  let dates = entry.months.get(month);
  if (dates === undefined) {
    // Every month the caller is about to ask about comes in one walk: a month grid reaches
    // into the months on both sides, and a single day brings its neighbours. A month next
    // to those already known means the user is paging, and a year each way then saves
    // walking the rule again at every page; a jump elsewhere wants only its own months.
    let [first, last] = asked && month >= asked[0] && month <= asked[1] ? asked : [month - 1, month + 1];
    if (entry.months.has(month - 1) || entry.months.has(month + 1)) {
      first = Math.min(first, month - 12);
      last = Math.max(last, month + 12);
    }
    try {
      for (const [m, found] of monthsOfDates(entry.rule, zone, first, last)) {
        if (!entry.months.has(m)) entry.months.set(m, found);
      }
      dates = entry.months.get(month) as MonthDates;
    } catch {
      dates = null;
      entry.months.set(month, dates);
    }
  }
  return dates;
}

/** A tester of a Google series, which also tells where an occurrence it has just found starts. */
type GoogleTester = OccurrenceTester & {
  /** The start of the occurrence on a day just answered true, when it is not the series' own time. */
  ownStart: (key: DateKey) => OwnStart | null;
};

function googleTester(event: CalendarEvent, rule: GoogleRecurrence, asked: MonthSpan | null): GoogleTester {
  if (rule.lines.length === 0) return Object.assign(() => false, { ownStart: () => null });
  const excluded = new Set(rule.excludedDates);
  const zone = event.allDay ? 'UTC' : rule.timeZone || 'Asia/Tokyo';
  let entry: RuleCacheEntry | null = null;
  // The month last asked about, as the day numbers of its first and last day.
  let monthFirst = NaN;
  let monthLast = NaN;
  let dates: MonthDates | null = null;
  const tester = (key: DateKey, day: number): boolean => {
    if (key < event.date || excluded.has(key)) return false;
    if (!(day >= monthFirst && day <= monthLast)) {
      entry ??= seriesEntry(event, rule, zone);
      const [year, month, date] = keyParts(key);
      monthFirst = day - date + 1;
      monthLast = monthFirst + monthLength(year, month) - 1;
      dates = entryMonthDates(entry, zone, year * 12 + month - 1, asked);
    }
    // A rule that cannot be read leaves the event on its own start date and nowhere else.
    if (dates === null) return key === event.date;
    return dates.has(key);
  };
  return Object.assign(tester, { ownStart: (key: DateKey) => (event.allDay ? null : (dates?.get(key) ?? null)) });
}

export function occursOnGoogle(event: CalendarEvent, key: DateKey, rule: GoogleRecurrence): boolean {
  return googleTester(event, rule, null)(key, dayNumber(key));
}

// ---- Series kept in another zone ------------------------------------------------------

/** The zone the page shows every time in, and keeps local and converted single events in. */
export const homeZone = 'Asia/Tokyo';

const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** A date and clock time in one zone. */
export interface WallClock {
  date: DateKey;
  time: string;
}

function clockOfWall(wall: number): WallClock {
  return { date: keyOfDayNumber(Math.floor(wall / DAY_MS)), time: wallTime(wall) };
}

/**
 * The date and clock time in `toZone` of the moment `fromZone` shows as the given date and
 * time (a skipped time read with the offset from before the change, a repeated time as its
 * first moment); null for a time that is no HH:MM or a zone the runtime does not know.
 */
export function convertWallClock(date: DateKey, time: string, fromZone: string, toZone: string): WallClock | null {
  const wall = wallClockOf(date, time);
  if (wall === null) return null;
  try {
    return clockOfWall(wallClockIn(instantOfWallClock(wall, fromZone), toZone));
  } catch {
    return null;
  }
}

/**
 * The zone of a timed Google series whose clock times are another zone's than the page's,
 * when the runtime knows it; null for every other event, whose times are shown as stored.
 * A stored exception is a single event on the page's clock, whatever rule it still holds.
 */
export function foreignSeriesZone(event: CalendarEvent): string | null {
  const rule = event.recurrence;
  if (!rule || rule.kind !== 'google' || event.allDay || event.recurrenceException) return null;
  const zone = rule.timeZone || homeZone;
  if (zone === homeZone) return null;
  try {
    zoneFormat(zone);
  } catch {
    return null;
  }
  return zone;
}

/**
 * How long an occurrence lasts by the series' clock: from its start time to its end time
 * `span` days later; null when the series has no end time.
 */
function clockLength(event: CalendarEvent, span: number): number | null {
  const start = wallClockOf('1970-01-01', event.startTime);
  const end = wallClockOf('1970-01-01', event.endTime);
  return start === null || end === null ? null : end + span * DAY_MS - start;
}

/** Where an occurrence lies on the page's clock: its start and its end. */
type HomePlace = [WallClock, WallClock];

/**
 * Places the occurrences of a series kept in `zone` on the page's clock, each by its day
 * in the series or by a start of its own that an extra date gives. The start is the series'
 * start time on that day in `zone`; the end is the series' length later by the zone's
 * clock, or, when a clock change would put that before the start (an occurrence that starts
 * in a skipped hour), the length later from the start. A series without an end time ends
 * on the start's date plus the span, at its end time as stored.
 */
function homePlacer(event: CalendarEvent, zone: string, span: number): (day: number, own: OwnStart | null) => HomePlace {
  const startOfDay = wallClockOf('1970-01-01', event.startTime) as number;
  const length = clockLength(event, span);
  return (day, own) => {
    const startWall = own ? own.wall : day * DAY_MS + startOfDay;
    const startInstant = own ? own.instant : instantOfWallClock(startWall, zone);
    const start = clockOfWall(wallClockIn(startInstant, homeZone));
    if (length === null) return [start, { date: addDays(start.date, span), time: event.endTime }];
    let endInstant = instantOfWallClock(startWall + length, zone);
    if (endInstant < startInstant || (endInstant === startInstant && length > 0)) endInstant = startInstant + Math.max(0, length);
    return [start, clockOfWall(wallClockIn(endInstant, homeZone))];
  };
}

/**
 * An occurrence of a series on the page's own clock that starts at a time of its own (an
 * extra date with a time): its start and, by the series' length, its end.
 */
function placeOwnStart(event: CalendarEvent, own: OwnStart, span: number): [WallClock, WallClock] {
  const start = clockOfWall(own.wall);
  const length = clockLength(event, span);
  if (length === null) return [start, { date: addDays(start.date, span), time: event.endTime }];
  return [start, clockOfWall(own.wall + Math.max(0, length))];
}

// ---- Events and days ------------------------------------------------------------------

export function isRecurring(event: CalendarEvent): boolean {
  return event.recurrence != null;
}

/** `asked`: the months of the days the tester is about to be asked about, when known. */
function occurrenceTester(event: CalendarEvent, asked: MonthSpan | null = null): OccurrenceTester {
  const rule = event.recurrence;
  if (!rule) return (key) => key === event.date;
  return rule.kind === 'simple' ? simpleTester(event, rule) : googleTester(event, rule, asked);
}

export function occursOn(event: CalendarEvent, key: DateKey): boolean {
  return occurrenceTester(event)(key, dayNumber(key));
}

export function occurrenceKey(masterId: string, originalDate: DateKey): string {
  return `${masterId}:${originalDate}`;
}

const eventKeys = new Set<string>([
  'id', 'title', 'date', 'endDate', 'annual', 'recurrence', 'recurrenceException', 'allDay', 'startTime', 'endTime',
  'location', 'notes', 'reminders', 'style', 'origin', 'syncTargets', 'googleLinks', 'syncConflict', 'createdAt', 'updatedAt',
]);

/**
 * A copy of a series event as one of its occurrences. Written out field by field: a
 * spread followed by the extra `occurrence` key costs ten times as much per instance, and
 * a month of daily series makes thousands of them. Keys beyond the record's own are
 * carried over as well.
 */
function makeInstance(
  event: CalendarEvent,
  date: DateKey,
  endDate: DateKey,
  extraKeys: readonly string[],
  originalDate: DateKey = date,
): EventInstance {
  const instance: EventInstance = {
    id: event.id,
    title: event.title,
    date,
    endDate,
    annual: event.annual,
    recurrence: event.recurrence,
    recurrenceException: event.recurrenceException,
    allDay: event.allDay,
    startTime: event.startTime,
    endTime: event.endTime,
    location: event.location,
    notes: event.notes,
    reminders: event.reminders,
    style: event.style,
    origin: event.origin,
    syncTargets: event.syncTargets,
    googleLinks: event.googleLinks,
    syncConflict: event.syncConflict,
    createdAt: event.createdAt,
    updatedAt: event.updatedAt,
    occurrence: { masterId: event.id, originalDate },
  };
  for (const key of extraKeys) (instance as unknown as Record<string, unknown>)[key] = (event as unknown as Record<string, unknown>)[key];
  return instance;
}

/** First index of a sorted key list whose key is not before `key` (text order). */
function firstAtOrAfter(keys: readonly DateKey[], key: DateKey): number {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The sorted instances of every day from `first` to `last`, each day's list the same as
 * `occurrencesOn` gives for it. The month view and the coming-events list need many
 * consecutive days, and one pass over the events serves all of them.
 */
export function occurrencesByDay(
  events: readonly CalendarEvent[],
  first: DateKey,
  last: DateKey,
): Map<DateKey, EventInstance[]> {
  const firstDay = dayNumber(first);
  const days: DateKey[] = [];
  for (let n = firstDay; n <= dayNumber(last); n += 1) days.push(keyOfDayNumber(n));
  const lists: EventInstance[][] = days.map(() => []);

  // The dates of each series that an exception record stands in for.
  const exceptions = new Map<string, Set<DateKey>>();
  for (const event of events) {
    const exception = event.recurrenceException;
    if (!exception) continue;
    let dates = exceptions.get(exception.masterId);
    if (!dates) exceptions.set(exception.masterId, (dates = new Set()));
    dates.add(exception.originalDate);
  }

  for (const event of events) {
    if (event.recurrenceException || !event.recurrence) {
      // The days an event covers are compared as text, as `coversDate` does.
      for (let i = firstAtOrAfter(days, event.date); i < days.length && days[i] <= event.endDate; i += 1) {
        lists[i].push(event);
      }
      continue;
    }
    const span = daysBetween(event.date, event.endDate);
    const extraKeys = Object.keys(event).filter((key) => !eventKeys.has(key));
    const replaced = exceptions.get(event.id);
    const zone = TIME_OF_DAY.test(event.startTime) ? foreignSeriesZone(event) : null;
    // How many days before the first day an occurrence that covers it may start (by its
    // date in the series). An occurrence at the series' times ends at most `span` days after
    // its start on the series' clock; one at a time of its own (only Google series have
    // them) may end a day later, and a series kept in another zone may be shown a day after
    // its own date.
    const google = event.recurrence.kind === 'google';
    const lead = span + (google ? 1 : 0) + (zone ? 1 : 0);
    const lastDay = firstDay + days.length - 1;
    const range: MonthSpan = [monthIndex(keyOfDayNumber(firstDay - lead)), monthIndex(keyOfDayNumber(lastDay + 1))];
    const occurs = occurrenceTester(event, range);
    const ownStart = google ? (occurs as GoogleTester).ownStart : null;
    const add = (instance: EventInstance, fromDay: number, toKey: DateKey) => {
      for (let i = Math.max(0, fromDay - firstDay); i < days.length && days[i] <= toKey; i += 1) lists[i].push(instance);
    };
    if (zone) {
      // The series runs on its own zone's dates; each occurrence is shown where its moments
      // fall on the page's clock, which is at most a day earlier or later.
      const place = homePlacer(event, zone, span);
      for (let n = firstDay - lead; n <= lastDay + 1; n += 1) {
        const original = n >= firstDay && n <= lastDay ? days[n - firstDay] : keyOfDayNumber(n);
        if (original < event.date || !occurs(original, n) || replaced?.has(original)) continue;
        const [start, end] = place(n, ownStart?.(original) ?? null);
        if (start.date > last || end.date < first) continue;
        const instance = makeInstance(event, start.date, end.date, extraKeys, original);
        instance.startTime = start.time;
        instance.endTime = end.time;
        add(instance, dayNumber(start.date), end.date);
      }
      continue;
    }
    for (let i = -lead; i < days.length; i += 1) {
      const start = i >= 0 ? days[i] : keyOfDayNumber(firstDay + i);
      if (start < event.date || !occurs(start, firstDay + i)) continue;
      if (replaced?.has(start)) continue;
      const own = ownStart?.(start) ?? null;
      if (own) {
        const [from, to] = placeOwnStart(event, own, span);
        if (to.date < first) continue;
        const instance = makeInstance(event, start, to.date, extraKeys);
        instance.startTime = from.time;
        instance.endTime = to.time;
        add(instance, firstDay + i, to.date);
        continue;
      }
      if (i + span < 0) continue;
      const end = i + span < days.length ? days[i + span] : keyOfDayNumber(firstDay + i + span);
      const instance = makeInstance(event, start, end, extraKeys);
      for (let k = Math.max(0, -i); k <= span && i + k < days.length; k += 1) lists[i + k].push(instance);
    }
  }

  for (const list of lists) sortInPlace(list);
  const byDay = new Map<DateKey, EventInstance[]>();
  days.forEach((day, i) => byDay.set(day, lists[i]));
  return byDay;
}

/**
 * The occurrence of a series that starts on `originalDate` in the series, as the days show
 * it (on the page's clock, at its own start); null when the series has none there.
 */
export function shownOccurrence(series: CalendarEvent, originalDate: DateKey): EventInstance | null {
  const span = daysBetween(series.date, series.endDate);
  const byDay = occurrencesByDay([series], addDays(originalDate, -1), addDays(originalDate, span + 1));
  for (const list of byDay.values()) {
    const found = list.find((instance) => instance.occurrence?.originalDate === originalDate);
    if (found) return found;
  }
  return null;
}

// Views ask about the days of one calendar one cell at a time. Days are expanded seven
// weeks at a time and kept with the event list they came from, so a month grid costs one
// pass over the events instead of 42. The page never changes an event list in place; a
// changed calendar is a new list, and the kept days go with the old one.
const keptDays = new WeakMap<readonly CalendarEvent[], Map<DateKey, EventInstance[]>>();
const KEPT_DAYS_LIMIT = 1000;

function keptDaysOf(events: readonly CalendarEvent[]): Map<DateKey, EventInstance[]> {
  let days = keptDays.get(events);
  if (!days) {
    days = new Map();
    keptDays.set(events, days);
  }
  return days;
}

/**
 * Expands the days from `firstDay` to `lastDay` (day numbers) in one pass and keeps them.
 * Days already kept at either end are left out: the month on screen, the coming days and
 * the reminder check ask about overlapping weeks.
 */
function keepDays(days: Map<DateKey, EventInstance[]>, events: readonly CalendarEvent[], firstDay: number, lastDay: number): void {
  if (days.size >= KEPT_DAYS_LIMIT) days.clear();
  while (firstDay <= lastDay && days.has(keyOfDayNumber(firstDay))) firstDay += 1;
  while (lastDay >= firstDay && days.has(keyOfDayNumber(lastDay))) lastDay -= 1;
  if (firstDay > lastDay) return;
  for (const [found, instances] of occurrencesByDay(events, keyOfDayNumber(firstDay), keyOfDayNumber(lastDay))) {
    if (!days.has(found)) days.set(found, instances);
  }
}

/**
 * Expands every day from `first` to `last` in one pass, for a caller that knows which
 * days the views are about to ask about: one pass over the events and one walk of each
 * rule serve them all. Meant for spans of weeks, not years.
 */
export function expandDays(events: readonly CalendarEvent[], first: DateKey, last: DateKey): void {
  keepDays(keptDaysOf(events), events, dayNumber(first), dayNumber(last));
}

export function occurrencesOn(events: readonly CalendarEvent[], key: DateKey): EventInstance[] {
  const days = keptDaysOf(events);
  let list = days.get(key);
  if (!list) {
    const day = dayNumber(key);
    keepDays(days, events, day - 7, day + 41);
    // A key that names no real day is expanded on its own.
    list = days.get(key) ?? occurrencesByDay(events, key, key).get(key) ?? [];
  }
  return [...list];
}

/** The name under which an instance is listed once: its series and its date in the series. */
export function instanceName(instance: EventInstance): string {
  const inSeries =
    instance.occurrence?.originalDate ?? instance.recurrenceException?.originalDate ?? instance.date;
  return `${instance.id}:${inSeries}`;
}

export function upcomingEvents(
  events: readonly CalendarEvent[],
  today: Date = new Date(),
  days = 7,
): EventInstance[] {
  const first = toDateKey(today);
  const seen = new Set<string>();
  const kept: EventInstance[] = [];
  // The days come from the kept expansions: the sidebar's list, the reminder check and the
  // month on screen mostly ask about the same weeks, which then cost one pass, not three.
  for (let day = first, n = 0; n <= days; day = addDays(day, 1), n += 1) {
    for (const instance of occurrencesOn(events, day)) {
      const name = instanceName(instance);
      if (seen.has(name)) continue;
      seen.add(name);
      kept.push(instance);
    }
  }
  return sortEvents(kept);
}

const frequencyUnits: Record<string, string> = {
  daily: '日',
  weekly: '週',
  monthly: 'か月',
  yearly: '年',
};

export function recurrenceLabel(recurrence: EventRecurrence | null | undefined): string {
  if (!recurrence) return '繰り返しなし';
  if (recurrence.kind === 'google') return 'Googleカレンダーの繰り返し';
  const unit = frequencyUnits[recurrence.frequency] ?? '';
  return recurrence.interval === 1 ? `毎${unit}` : `${recurrence.interval}${unit}ごと`;
}

export function timeLabel(event: CalendarEvent): string {
  return event.allDay ? '終日' : event.startTime;
}
