// Moving a series by whole days: its start date moves, and a rule that names weekdays or
// days of the month must name the days moved with it, or the series would land on other
// days than its occurrences moved to. Only moves that give exactly the same occurrences,
// each so many days later, are made; every other rule is refused (null), never guessed.
import { addDays, keyParts, weekdayOfKey } from './dates.ts';
import type { DateKey, EventRecurrence, GoogleRecurrence } from './types.ts';

const RULE_WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

function weekdayMoved(weekday: number, days: number): number {
  return (((weekday + days) % 7) + 7) % 7;
}

/**
 * Whether weeks taken every `interval` stay the same weeks: with an interval above one,
 * every weekday used, and the start's, must stay within its week or all leave it alike
 * (`weekStart` is the weekday weeks begin on).
 */
function weeksKept(weekdays: readonly number[], startWeekday: number, days: number, interval: number, weekStart: number): boolean {
  if (interval <= 1) return true;
  const week = (weekday: number) => Math.floor((((weekday - weekStart + 7) % 7) + days) / 7);
  return weekdays.every((weekday) => week(weekday) === week(startWeekday));
}

/** A day of the month that every month has, before and after the move. */
function dayKept(day: number, days: number): boolean {
  return day >= 1 && day <= 28 && day + days >= 1 && day + days <= 28;
}

/** A date or date-time value some days later, written in the same form; null for any other text. */
function shiftedValue(value: string, days: number): string | null {
  const match = /^(\d{4})(\d{2})(\d{2})(T\d{6}Z?)?$/i.exec(value);
  if (!match) return null;
  const [, y, mo, d, time] = match;
  return `${addDays(`${y}-${mo}-${d}`, days).replaceAll('-', '')}${time ?? ''}`;
}

function shiftedRuleLine(line: string, start: DateKey, days: number): string | null {
  const parts = new Map<string, string>();
  for (const part of line.slice('RRULE:'.length).split(';')) {
    const equals = part.indexOf('=');
    const name = part.slice(0, equals).toUpperCase();
    if (equals < 1 || parts.has(name)) return null;
    parts.set(name, part.slice(equals + 1));
  }
  const known = ['FREQ', 'INTERVAL', 'COUNT', 'UNTIL', 'WKST', 'BYDAY', 'BYMONTHDAY', 'BYMONTH'];
  if ([...parts.keys()].some((name) => !known.includes(name))) return null;
  const frequency = parts.get('FREQ')?.toUpperCase();
  const interval = parts.has('INTERVAL') ? Number(parts.get('INTERVAL')) : 1;
  if (!Number.isInteger(interval) || interval < 1) return null;
  const weekStart = parts.has('WKST') ? RULE_WEEKDAYS.indexOf((parts.get('WKST') as string).toUpperCase()) : 1;
  if (weekStart < 0) return null;

  // Plain weekdays only: an nth weekday of a month or year is not moved by moving its day.
  let weekdays: number[] | null = null;
  if (parts.has('BYDAY')) {
    weekdays = (parts.get('BYDAY') as string).split(',').map((code) => RULE_WEEKDAYS.indexOf(code.toUpperCase()));
    if (weekdays.some((weekday) => weekday < 0)) return null;
  }
  let monthDays: number[] | null = null;
  if (parts.has('BYMONTHDAY')) {
    monthDays = (parts.get('BYMONTHDAY') as string).split(',').map((text) => (/^\+?\d{1,2}$/.test(text) ? Number(text) : NaN));
    if (monthDays.some((day) => !dayKept(day, days))) return null;
  }
  const months = parts.has('BYMONTH');
  const startDay = keyParts(start)[2];
  switch (frequency) {
    case 'DAILY':
    case 'WEEKLY': {
      // Days of the month picked out of days or weeks would leave their months.
      const weeksMoved = frequency === 'WEEKLY' && weekdays && !weeksKept(weekdays, weekdayOfKey(start), days, interval, weekStart);
      if (monthDays || months || weeksMoved) return null;
      break;
    }
    case 'MONTHLY':
      if (months || (weekdays && (monthDays || interval > 1))) return null;
      if (!weekdays && !monthDays && !dayKept(startDay, days)) return null;
      break;
    case 'YEARLY':
      // Days of the month come with their months; without either, the start's day is the one.
      if (weekdays || (monthDays && !months)) return null;
      if (!monthDays && !dayKept(startDay, days)) return null;
      break;
    default:
      return null;
  }

  const written: string[] = [];
  for (const part of line.slice('RRULE:'.length).split(';')) {
    const equals = part.indexOf('=');
    const name = part.slice(0, equals).toUpperCase();
    let value: string | null = part.slice(equals + 1);
    if (name === 'UNTIL') value = shiftedValue(value, days);
    if (name === 'BYDAY') value = (weekdays as number[]).map((weekday) => RULE_WEEKDAYS[weekdayMoved(weekday, days)]).join(',');
    if (name === 'BYMONTHDAY') value = (monthDays as number[]).map((day) => day + days).join(',');
    if (value === null) return null;
    written.push(`${part.slice(0, equals)}=${value}`);
  }
  return `RRULE:${written.join(';')}`;
}

function shiftedGoogle(rule: GoogleRecurrence, start: DateKey, days: number): GoogleRecurrence | null {
  const lines: string[] = [];
  for (const line of rule.lines) {
    if (/^RRULE:/i.test(line)) {
      const moved = shiftedRuleLine(line, start, days);
      if (moved === null) return null;
      lines.push(moved);
    } else if (/^EXDATE[;:]/i.test(line)) {
      // Exclusions name the moments of occurrences, which a change of time moves anyway.
      lines.push(line);
    } else {
      // A start, an extra date or an exclusion rule of its own: not moved here.
      return null;
    }
  }
  return { ...rule, lines, excludedDates: rule.excludedDates.map((date) => addDays(date, days)) };
}

/**
 * The rule of a series started on `start`, for the series started `days` later, with
 * every occurrence the same number of days later; null when the rule cannot say that.
 */
export function shiftedRecurrence(rule: EventRecurrence, start: DateKey, days: number): EventRecurrence | null {
  if (days === 0) return rule;
  // The page's own repetitions are kept on the page's clock, where a time typed for a day
  // stays on that day; only a rule kept on another zone's clock is ever moved.
  return rule.kind === 'google' ? shiftedGoogle(rule, start, days) : null;
}
