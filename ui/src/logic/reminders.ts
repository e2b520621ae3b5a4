// Reminder scheduling: which popup reminders are due now, the store that keeps a
// reminder from firing twice (also across reloads), and the lead-time rules the
// event editor builds its reminder rows from.
import { foreignSeriesZone, homeZone, instanceName, upcomingEvents } from './recurrence.ts';
import { instantOfWallClock } from './zoneClock.ts';
import { failureText } from './failure.ts';
import type { CalendarEvent, EventInstance, EventReminders } from './types.ts';

/** 28 days: the longest lead time the editor accepts. */
export const maxReminderMinutes = 40_320;
/** A reminder is due for this long after its moment; a check every 15 s sees it several times. */
export const reminderDueWindowMs = 120_000;
/** With lead times of at most 28 days, looking 28 days ahead finds every reminder due today. */
export const reminderLookAheadDays = 28;
/** How long a fired reminder is remembered: longer than any lead time plus the window. */
export const firedReminderRetentionMs = 35 * 24 * 60 * 60 * 1000;
export const reminderCheckIntervalMs = 15_000;
export const firedRemindersStorageKey = 'vellarin-fired-notifications-v1';

export interface DueReminder {
  /**
   * "{event id}:{date in the series}:{minutes}"; no time of day, so moving an event within
   * its day keeps it. An exception event takes its series' id, so that it names the same
   * reminder as the occurrence it was made from.
   */
  key: string;
  event: EventInstance;
  startsAt: Date;
  reminderMinutes: number;
}

export interface ReminderPreset {
  minutes: number;
  label: string;
}

export const reminderPresets: readonly ReminderPreset[] = [
  { minutes: 10, label: '10分前' },
  { minutes: 30, label: '30分前' },
  { minutes: 60, label: '1時間前' },
  { minutes: 180, label: '3時間前' },
  { minutes: 360, label: '6時間前' },
  { minutes: 720, label: '12時間前' },
  { minutes: 1440, label: '1日前' },
];

export type ReminderUnit = 'minutes' | 'hours' | 'days';

export interface ReminderAmount {
  amount: number;
  unit: ReminderUnit;
}

const unitFactors: Record<ReminderUnit, number> = { minutes: 1, hours: 60, days: 1440 };

/** The most reminders (popup and email together) an event may carry. */
export const maxRemindersPerEvent = 5;

const dateForm = /^(\d{4})-(\d{2})-(\d{2})$/;
const timeForm = /^(\d{2}):(\d{2})$/;

type StartFields = Pick<CalendarEvent, 'date' | 'allDay' | 'startTime'> &
  Partial<Pick<EventInstance, 'occurrence' | 'recurrence' | 'recurrenceException'>>;

/**
 * Local start of an instance (00:00 for an all-day event), or null when its date or time is
 * malformed. An occurrence of a series kept in another zone is shown on the page's clock,
 * and its start is the moment that clock shows.
 */
export function eventStartInstant(instance: StartFields): Date | null {
  const dateMatch = dateForm.exec(instance.date);
  if (!dateMatch) return null;
  const [year, month, day] = dateMatch.slice(1).map(Number);
  let hours = 0;
  let minutes = 0;
  if (!instance.allDay) {
    const timeMatch = timeForm.exec(instance.startTime);
    if (!timeMatch) return null;
    [hours, minutes] = timeMatch.slice(1).map(Number);
    if (hours > 23 || minutes > 59) return null;
  }
  // The calendar date is checked in UTC, where no clock change can shift it.
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  if (utc.getUTCFullYear() !== year || utc.getUTCMonth() !== month - 1 || utc.getUTCDate() !== day) return null;
  if (instance.occurrence && instance.recurrence && foreignSeriesZone(instance as CalendarEvent)) {
    return new Date(instantOfWallClock(utc.getTime() + (hours * 60 + minutes) * 60_000, homeZone));
  }
  const local = new Date(0);
  local.setFullYear(year, month - 1, day);
  local.setHours(hours, minutes, 0, 0);
  return local;
}

/**
 * The occurrence a reminder belongs to: the series' id and the date in the series for an
 * occurrence and for an exception event alike. Saving one occurrence on its own makes an
 * exception event with an id of its own, and each further save of the exception may do so
 * again; the reminder the user answered for the occurrence must stay answered.
 */
export function reminderOccurrenceName(instance: EventInstance): string {
  const exception = instance.recurrenceException;
  return exception ? `${exception.masterId}:${exception.originalDate}` : instanceName(instance);
}

/**
 * The key an exception's reminder was stored under before it took its series' id; still
 * honoured so that reminders answered then do not ring again. Null for other events.
 */
export function legacyReminderKey(reminder: DueReminder): string | null {
  const { event } = reminder;
  return event.recurrenceException ? `${instanceName(event)}:${reminder.reminderMinutes}` : null;
}

/**
 * The popup reminders whose moment is in (now − window, now], sorted by start.
 * The scan starts today: an event lying wholly on an earlier day is not found.
 */
export function dueReminders(
  events: readonly CalendarEvent[],
  now: Date = new Date(),
  windowMs: number = reminderDueWindowMs,
): DueReminder[] {
  const nowMs = now.getTime();
  const due: DueReminder[] = [];
  // Today and the next 28 days, each occurrence once (a multi-day event reminds from its first day).
  for (const instance of upcomingEvents(events, now, reminderLookAheadDays)) {
    const startsAt = eventStartInstant(instance);
    if (!startsAt) continue;
    const name = reminderOccurrenceName(instance);
    for (const minutes of instance.reminders.popupMinutes) {
      const dueAt = startsAt.getTime() - minutes * 60_000;
      if (dueAt <= nowMs && dueAt > nowMs - windowMs) {
        due.push({ key: `${name}:${minutes}`, event: instance, startsAt, reminderMinutes: minutes });
      }
    }
  }
  // Array.prototype.sort is stable: equal starts keep the order they were found in.
  return due.sort((a, b) => a.startsAt.getTime() - b.startsAt.getTime());
}

/** Where the fired-reminder store lives; the page passes the web view's local storage. */
export type ReminderStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** Reads the fired-reminder store, dropping entries older than 35 days and any that are not times. */
export function readFiredReminders(storage: ReminderStorage, nowMs: number): Map<string, number> {
  const fired = new Map<string, number>();
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(firedRemindersStorageKey) ?? '{}');
  } catch {
    // Unreadable: start afresh; the next write replaces it.
    return fired;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return fired;
  const oldest = nowMs - firedReminderRetentionMs;
  for (const [key, value] of Object.entries(parsed)) {
    if (typeof value === 'number' && Number.isFinite(value) && value >= oldest) fired.set(key, value);
  }
  return fired;
}

export function writeFiredReminders(storage: ReminderStorage, fired: ReadonlyMap<string, number>): void {
  try {
    storage.setItem(firedRemindersStorageKey, JSON.stringify(Object.fromEntries(fired)));
  } catch {
    // A full or disabled storage must not stop the reminder from showing; the page's
    // queue still keeps it from being queued twice while the page runs.
  }
}

/**
 * One reminder check's bookkeeping: prunes the store, finds the reminders due now
 * that have not fired, records them as fired at `now` and writes the store back
 * (also when nothing is due). Returns the reminders to show, in order.
 */
export function claimDueReminders(
  events: readonly CalendarEvent[],
  storage: ReminderStorage,
  now: Date = new Date(),
): DueReminder[] {
  const nowMs = now.getTime();
  const fired = readFiredReminders(storage, nowMs);
  const fresh: DueReminder[] = [];
  for (const reminder of dueReminders(events, now, reminderDueWindowMs)) {
    const legacy = legacyReminderKey(reminder);
    if (fired.has(reminder.key) || (legacy !== null && fired.has(legacy))) continue;
    fired.set(reminder.key, nowMs);
    fresh.push(reminder);
  }
  writeFiredReminders(storage, fired);
  return fresh;
}

/** The toast for a failure to bring the main window to the front for a reminder. */
export function showWindowFailureMessage(error: unknown): string {
  return `通知画面を表示できませんでした: ${failureText(error)}`;
}

/** Appends reminders to the popup queue, skipping any whose key is already queued. */
export function enqueueReminders(queue: readonly DueReminder[], reminders: readonly DueReminder[]): DueReminder[] {
  const queued = new Set(queue.map((reminder) => reminder.key));
  const next = [...queue];
  for (const reminder of reminders) {
    if (queued.has(reminder.key)) continue;
    queued.add(reminder.key);
    next.push(reminder);
  }
  return next;
}

export function reminderLabel(minutes: number): string {
  if (minutes === 0) return '開始時刻';
  if (minutes % 10080 === 0) return `${minutes / 10080}週間前`;
  if (minutes % 1440 === 0) return `${minutes / 1440}日前`;
  if (minutes % 60 === 0) return `${minutes / 60}時間前`;
  return `${minutes}分前`;
}

function wholeNumber(value: unknown): number {
  return typeof value === 'number' && !Number.isNaN(value) ? Math.round(value) : 0;
}

function clampMinutes(minutes: number): number {
  return Math.min(maxReminderMinutes, Math.max(0, minutes));
}

/** Splits a lead time into the largest editor unit that divides it; weeks are not an editor unit. */
export function splitReminderMinutes(minutes: number): ReminderAmount {
  const m = clampMinutes(wholeNumber(minutes));
  if (m > 0 && m % 1440 === 0) return { amount: m / 1440, unit: 'days' };
  if (m > 0 && m % 60 === 0) return { amount: m / 60, unit: 'hours' };
  return { amount: m, unit: 'minutes' };
}

export function toReminderMinutes(amount: number, unit: ReminderUnit): number {
  return clampMinutes(wholeNumber(amount) * unitFactors[unit]);
}

export function maxReminderAmount(unit: ReminderUnit): number {
  return Math.floor(maxReminderMinutes / unitFactors[unit]);
}

/** Any change to the popup reminders turns Google's default reminders off for the event. */
export function setPopupMinutes(reminders: EventReminders, minutes: readonly number[]): EventReminders {
  return { ...reminders, popupMinutes: [...minutes], useGoogleDefault: false };
}

/** Removes a preset that is present, else adds it (sorted) unless the event already has five reminders. */
export function togglePresetMinutes(reminders: EventReminders, minutes: number): EventReminders {
  if (reminders.popupMinutes.includes(minutes)) {
    return setPopupMinutes(
      reminders,
      reminders.popupMinutes.filter((m) => m !== minutes),
    );
  }
  if (reminders.popupMinutes.length + reminders.emailMinutes.length >= maxRemindersPerEvent) return reminders;
  return setPopupMinutes(
    reminders,
    [...reminders.popupMinutes, minutes].sort((a, b) => a - b),
  );
}
