// Which events a day shows: single and multi-day events, simple series and series that
// carry Google's RFC 5545 rules. Every view and the reminder check go through
// `occurrencesOn`, so a rule means the same thing everywhere on the page.
import { rrulestr, type RRuleSet } from 'rrule';
import {
  addDays,
  coversDate,
  dayNumber,
  daysBetween,
  keyOfDayNumber,
  keyParts,
  monthsBetween,
  sameWeekdayOfMonth,
  toDateKey,
  weekdayOfKey,
} from './dates.ts';
import type {
  CalendarEvent,
  DateKey,
  EventInstance,
  EventRecurrence,
  GoogleRecurrence,
  SimpleRecurrence,
} from './types.ts';

const HOURS_36 = 36 * 3_600_000;

const titleCollator = new Intl.Collator('ja');

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Display order: date, all-day first, start time, then title in Japanese collation. */
export function sortEvents<T extends CalendarEvent>(events: readonly T[]): T[] {
  return [...events].sort((a, b) => {
    if (a.date !== b.date) return compareText(a.date, b.date);
    if (a.allDay !== b.allDay) return a.allDay ? -1 : 1;
    if (a.startTime !== b.startTime) return compareText(a.startTime, b.startTime);
    return titleCollator.compare(a.title, b.title);
  });
}

function ruleInterval(rule: SimpleRecurrence): number {
  const interval = Number(rule.interval);
  return Number.isFinite(interval) ? Math.max(1, interval) : 1;
}

function usedWeekdays(start: DateKey, rule: SimpleRecurrence): number[] {
  return rule.weekDays.length > 0 ? rule.weekDays : [weekdayOfKey(start)];
}

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function matchesSimplePattern(start: DateKey, candidate: DateKey, rule: SimpleRecurrence): boolean {
  if (candidate < start) return false;
  const interval = ruleInterval(rule);
  switch (rule.frequency) {
    case 'daily':
      return (dayNumber(candidate) - dayNumber(start)) % interval === 0;
    case 'weekly': {
      const sundayOfStart = dayNumber(start) - weekdayOfKey(start);
      const sundayOfCandidate = dayNumber(candidate) - weekdayOfKey(candidate);
      const weekIndex = (sundayOfCandidate - sundayOfStart) / 7;
      return (
        weekIndex >= 0 &&
        weekIndex % interval === 0 &&
        usedWeekdays(start, rule).includes(weekdayOfKey(candidate))
      );
    }
    case 'monthly': {
      const monthIndex = monthsBetween(start, candidate);
      if (monthIndex < 0 || monthIndex % interval !== 0) return false;
      if (rule.monthlyMode === 'weekday-of-month') return sameWeekdayOfMonth(start, candidate);
      return keyParts(candidate)[2] === keyParts(start)[2];
    }
    case 'yearly': {
      const [ys, ms, ds] = keyParts(start);
      const [yc, mc, dc] = keyParts(candidate);
      return (yc - ys) % interval === 0 && mc === ms && dc === ds;
    }
    default:
      return false;
  }
}

function keyOf(year: number, month: number, day: number): DateKey {
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

/**
 * The 1-based number of `candidate` among the pattern's hits from `start`. Counting
 * visits only the units the interval selects (weeks, months, years) instead of every
 * day, which gives the same count at a fraction of the cost for long-running series.
 */
export function occurrenceNumber(start: DateKey, candidate: DateKey, rule: SimpleRecurrence): number {
  const interval = ruleInterval(rule);
  const s = dayNumber(start);
  const d = dayNumber(candidate);
  if (rule.frequency === 'daily') return Math.floor((d - s) / interval) + 1;
  if (d < s) return 0;
  let count = 0;
  switch (rule.frequency) {
    case 'weekly': {
      const weekdays = new Set(usedWeekdays(start, rule).filter((w) => w >= 0 && w <= 6));
      const sunday = s - weekdayOfKey(start);
      // A fractional interval never divides a whole week index, except week 0.
      const step = Number.isInteger(interval) ? interval * 7 : Infinity;
      for (let weekStart = sunday; weekStart <= d; weekStart += step) {
        for (const w of weekdays) {
          const day = weekStart + w;
          if (day >= s && day <= d) count += 1;
        }
      }
      return count;
    }
    case 'monthly': {
      const [ys, ms, ds] = keyParts(start);
      const months = monthsBetween(start, candidate);
      const block = Math.floor((ds - 1) / 7);
      const weekday = weekdayOfKey(start);
      const step = Number.isInteger(interval) ? interval : Infinity;
      for (let m = 0; m <= months; m += step) {
        const year = ys + Math.floor((ms - 1 + m) / 12);
        const month = ((ms - 1 + m) % 12) + 1;
        const length = monthLength(year, month);
        let day: number;
        if (rule.monthlyMode === 'weekday-of-month') {
          const firstWeekday = weekdayOfKey(keyOf(year, month, 1));
          day = 1 + ((weekday - firstWeekday + 7) % 7) + 7 * block;
        } else {
          day = ds;
        }
        if (day > length) continue;
        const n = dayNumber(keyOf(year, month, day));
        if (n >= s && n <= d) count += 1;
      }
      return count;
    }
    case 'yearly': {
      const [ys, ms, ds] = keyParts(start);
      const yc = keyParts(candidate)[0];
      const step = Number.isInteger(interval) ? interval : Infinity;
      for (let y = ys; y <= yc; y += step) {
        if (ds > monthLength(y, ms)) continue;
        const n = dayNumber(keyOf(y, ms, ds));
        if (n >= s && n <= d) count += 1;
      }
      return count;
    }
    default:
      return 0;
  }
}

function monthLength(year: number, month: number): number {
  return [31, isLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

export function occursOnSimple(event: CalendarEvent, key: DateKey, rule: SimpleRecurrence): boolean {
  if (rule.excludedDates.includes(key)) return false;
  if (!matchesSimplePattern(event.date, key, rule)) return false;
  const end = rule.end;
  if (end.type === 'until' && key > end.date) return false;
  if (end.type === 'count' && occurrenceNumber(event.date, key, rule) > end.count) return false;
  return true;
}

// ---- Google rules -------------------------------------------------------------------

const zoneFormats = new Map<string, Intl.DateTimeFormat>();

function zoneFormat(zone: string): Intl.DateTimeFormat {
  let format = zoneFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
    });
    zoneFormats.set(zone, format);
  }
  return format;
}

function dateKeyInZone(instant: Date, zone: string): DateKey {
  let year = '';
  let month = '';
  let day = '';
  for (const part of zoneFormat(zone).formatToParts(instant)) {
    if (part.type === 'year') year = part.value.padStart(4, '0');
    else if (part.type === 'month') month = part.value;
    else if (part.type === 'day') day = part.value;
  }
  return `${year}-${month}-${day}`;
}

// With a TZID on its start, the library works in "floating" dates: the UTC fields of the
// Dates it takes and gives carry the wall-clock time of the machine's own zone. These two
// helpers move between real instants and that form.
function toFloating(instant: Date): Date {
  const f = new Date(
    Date.UTC(2000, instant.getMonth(), instant.getDate(), instant.getHours(), instant.getMinutes(), instant.getSeconds(), instant.getMilliseconds()),
  );
  f.setUTCFullYear(instant.getFullYear());
  return f;
}

function fromFloating(floating: Date): Date {
  const d = new Date(
    2000,
    floating.getUTCMonth(),
    floating.getUTCDate(),
    floating.getUTCHours(),
    floating.getUTCMinutes(),
    floating.getUTCSeconds(),
    floating.getUTCMilliseconds(),
  );
  d.setFullYear(floating.getUTCFullYear());
  return d;
}

function googleRuleText(event: CalendarEvent, rule: GoogleRecurrence, zone: string): string {
  const hasStart = rule.lines.some((line) => line.slice(0, 7).toUpperCase() === 'DTSTART');
  if (hasStart) return rule.lines.join('\n');
  const day = event.date.replaceAll('-', '');
  const start = event.allDay
    ? `DTSTART:${day}T000000Z`
    : `DTSTART;TZID=${zone}:${day}T${event.startTime ? event.startTime.replace(':', '') : '0000'}00`;
  return [start, ...rule.lines].join('\n');
}

/**
 * The zone-local dates of a rule's instants in one calendar year, or null when the rule
 * cannot be read. The page asks the same rule about every day of a month, so the
 * expansion is done once per rule text and year; any instant whose date in the zone falls
 * in that year lies within the year widened by 36 hours on each side, which makes the
 * answers the same as expanding each day's own window.
 */
type YearDates = Set<DateKey> | null;
const yearCache = new Map<string, YearDates>();
const YEAR_CACHE_LIMIT = 4096;

function occurrenceDatesInYear(text: string, zone: string, year: number): YearDates {
  const cacheKey = `${zone}\u0000${year}\u0000${text}`;
  const cached = yearCache.get(cacheKey);
  if (cached !== undefined) return cached;
  let result: YearDates;
  try {
    const set = rrulestr(text, { forceset: true }) as RRuleSet;
    const after = new Date(Date.UTC(2000, 0, 1));
    after.setUTCFullYear(year);
    const before = new Date(Date.UTC(2000, 0, 1));
    before.setUTCFullYear(year + 1);
    const low = new Date(after.getTime() - HOURS_36);
    const high = new Date(before.getTime() + HOURS_36);
    const floating = Boolean(set.tzid());
    const instants = set
      .between(floating ? toFloating(low) : low, floating ? toFloating(high) : high, true)
      .map((d) => (floating ? fromFloating(d) : d));
    const prefix = `${String(year).padStart(4, '0')}-`;
    result = new Set();
    for (const instant of instants) {
      const key = dateKeyInZone(instant, zone);
      if (key.startsWith(prefix)) result.add(key);
    }
  } catch {
    result = null;
  }
  if (yearCache.size >= YEAR_CACHE_LIMIT) yearCache.clear();
  yearCache.set(cacheKey, result);
  return result;
}

export function occursOnGoogle(event: CalendarEvent, key: DateKey, rule: GoogleRecurrence): boolean {
  if (key < event.date || rule.excludedDates.includes(key) || rule.lines.length === 0) return false;
  const zone = event.allDay ? 'UTC' : rule.timeZone || 'Asia/Tokyo';
  const dates = occurrenceDatesInYear(googleRuleText(event, rule, zone), zone, keyParts(key)[0]);
  // A rule that cannot be read leaves the event on its own start date and nowhere else.
  if (dates === null) return key === event.date;
  return dates.has(key);
}

// ---- Events and days ------------------------------------------------------------------

export function isRecurring(event: CalendarEvent): boolean {
  return event.recurrence != null;
}

export function occursOn(event: CalendarEvent, key: DateKey): boolean {
  const rule = event.recurrence;
  if (!rule) return key === event.date;
  if (rule.kind === 'simple') return occursOnSimple(event, key, rule);
  return occursOnGoogle(event, key, rule);
}

export function occurrenceKey(masterId: string, originalDate: DateKey): string {
  return `${masterId}:${originalDate}`;
}

export function occurrencesOn(events: readonly CalendarEvent[], key: DateKey): EventInstance[] {
  const exceptions = new Set<string>();
  for (const event of events) {
    if (event.recurrenceException) {
      exceptions.add(occurrenceKey(event.recurrenceException.masterId, event.recurrenceException.originalDate));
    }
  }
  const day = dayNumber(key);
  const found: EventInstance[] = [];
  for (const event of events) {
    if (event.recurrenceException || !event.recurrence) {
      if (coversDate(event, key)) found.push(event);
      continue;
    }
    const span = daysBetween(event.date, event.endDate);
    for (let k = 0; k <= span; k += 1) {
      const start = k === 0 ? key : keyOfDayNumber(day - k);
      if (start < event.date) break;
      if (exceptions.has(occurrenceKey(event.id, start)) || !occursOn(event, start)) continue;
      found.push({
        ...event,
        date: start,
        endDate: addDays(start, span),
        occurrence: { masterId: event.id, originalDate: start },
      });
    }
  }
  return sortEvents(found);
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
  for (let i = 0; i <= days; i += 1) {
    for (const instance of occurrencesOn(events, addDays(first, i))) {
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
