// Calendar arithmetic on date keys (YYYY-MM-DD) and local dates.
//
// Date keys are plain local calendar dates: arithmetic on them runs on day numbers, so
// no daylight-saving jump can move a key by a day. Local Date objects appear only where
// the page talks about "today" or lays out the grid.
import { holidayNames } from './holidayNames.ts';
import type { DateKey } from './types.ts';

export interface DayCell {
  date: Date;
  dateKey: DateKey;
  isCurrentMonth: boolean;
  isToday: boolean;
}

export interface TodayInfo {
  date: Date;
  dateKey: DateKey;
  displayMonth: Date;
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

function pad4(n: number): string {
  return String(n).padStart(4, '0');
}

/** Year, month (1–12) and day of a key. Keys are fixed-width, so slicing is enough. */
export function keyParts(key: DateKey): [number, number, number] {
  return [Number(key.slice(0, 4)), Number(key.slice(5, 7)), Number(key.slice(8, 10))];
}

/**
 * Days from 1970-01-01 to a proleptic Gregorian date, by integer arithmetic: the page does
 * this for every cell and every event, and building Date objects for it is much slower.
 * Days beyond the month's end carry over, as they would in Date.UTC.
 */
export function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month > 2 ? month - 3 : month + 9) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** The number of days of a month (1–12). */
export function monthLength(year: number, month: number): number {
  return [31, isLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/** Year, month (1–12) and day of a day number (days from 1970-01-01). */
export function civilFromDays(days: number): [number, number, number] {
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const dayOfEra = z - era * 146097;
  const yearOfEra = Math.floor((dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36524) - Math.floor(dayOfEra / 146096)) / 365);
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const mp = Math.floor((5 * dayOfYear + 2) / 153);
  const day = dayOfYear - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  return [yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day];
}

export function toDateKey(date: Date): DateKey {
  return `${pad4(date.getFullYear())}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function parseDateKey(key: DateKey): Date {
  const [y, m, d] = keyParts(key);
  const date = new Date(2000, m - 1, d);
  date.setFullYear(y);
  return date;
}

export function dayNumber(key: DateKey): number {
  const [y, m, d] = keyParts(key);
  return daysFromCivil(y, m, d);
}

/** The key of a day number (days since 1970-01-01). */
export function keyOfDayNumber(n: number): DateKey {
  const [y, m, d] = civilFromDays(n);
  return `${pad4(y)}-${pad2(m)}-${pad2(d)}`;
}

/** Weekday of a key, 0 = Sunday … 6 = Saturday (1970-01-01 was a Thursday). */
export function weekdayOfKey(key: DateKey): number {
  return (((dayNumber(key) + 4) % 7) + 7) % 7;
}

export function addDays(key: DateKey, n: number): DateKey {
  return keyOfDayNumber(dayNumber(key) + n);
}

export function daysBetween(a: DateKey, b: DateKey): number {
  return Math.max(0, dayNumber(b) - dayNumber(a));
}

export function coversDate(event: { date: DateKey; endDate: DateKey }, key: DateKey): boolean {
  return event.date <= key && key <= event.endDate;
}

export function monthsBetween(a: DateKey, b: DateKey): number {
  const [ya, ma] = keyParts(a);
  const [yb, mb] = keyParts(b);
  return (yb - ya) * 12 + mb - ma;
}

export function sameWeekdayOfMonth(a: DateKey, b: DateKey): boolean {
  return (
    weekdayOfKey(a) === weekdayOfKey(b) &&
    Math.floor((keyParts(a)[2] - 1) / 7) === Math.floor((keyParts(b)[2] - 1) / 7)
  );
}

export function monthTitle(date: Date): string {
  return `${date.getFullYear()}年 ${date.getMonth() + 1}月`;
}

const longDayFormat = new Intl.DateTimeFormat('ja-JP', {
  month: 'long',
  day: 'numeric',
  weekday: 'long',
});

export function longDayLabel(date: Date): string {
  return longDayFormat.format(date);
}

export function todayInfo(moment: Date = new Date()): TodayInfo {
  return {
    date: moment,
    dateKey: toDateKey(moment),
    displayMonth: new Date(moment.getFullYear(), moment.getMonth(), 1),
  };
}

export function firstOfMonth(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

export function addMonths(date: Date, n: number): Date {
  return new Date(date.getFullYear(), date.getMonth() + n, 1);
}

export function buildMonthGrid(displayMonth: Date, today: Date = new Date()): DayCell[] {
  const year = displayMonth.getFullYear();
  const month = displayMonth.getMonth();
  const first = new Date(year, month, 1);
  const lead = first.getDay();
  const todayKey = toDateKey(today);
  const cells: DayCell[] = [];
  for (let i = 0; i < 42; i += 1) {
    // Built from the day number rather than by adding 24 h, which a DST change would break.
    const date = new Date(year, month, 1 - lead + i);
    const dateKey = toDateKey(date);
    cells.push({
      date,
      dateKey,
      isCurrentMonth: date.getMonth() === month && date.getFullYear() === year,
      isToday: dateKey === todayKey,
    });
  }
  return cells;
}

// The table is keyed by its own date text, never by a Date (which would stand at UTC
// midnight, the previous evening west of Greenwich), and sorted for halving.
const holidayTable: ReadonlyArray<readonly [DateKey, string]> = Object.entries(holidayNames).sort((a, b) =>
  a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0,
);

function lowerBound(key: DateKey): number {
  let lo = 0;
  let hi = holidayTable.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (holidayTable[mid][0] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function holidayNamesBetween(first: Date, last: Date): Record<DateKey, string> {
  const from = toDateKey(first);
  const to = toDateKey(last);
  const names: Record<DateKey, string> = {};
  for (let i = lowerBound(from); i < holidayTable.length && holidayTable[i][0] <= to; i += 1) {
    names[holidayTable[i][0]] = holidayTable[i][1];
  }
  return names;
}
