// Turns whatever calendar document the page receives into a complete current document
// within the limits the page relies on.
//
// The normalised document is later sent back as the state a save expects to find, and the
// back end refuses a save whose expected state differs in value from what it stores. So
// every document the back end itself writes must come out of here unchanged in value; the
// limits below are the back end's own load-time limits for that reason.
import { defaultAppData, newAppData, newYearlyRule } from './events.ts';
import { maxRemindersPerEvent } from './reminders.ts';
import { soundIds } from './types.ts';
import type {
  AppData,
  CalendarEvent,
  CustomNotificationSound,
  DeletedCalendarEvent,
  EventRecurrence,
  GoogleAccount,
  SoundId,
} from './types.ts';

type Loose = Record<string, unknown>;

const MAX_REMINDER_MINUTES = 40320;
const MAX_GOOGLE_ACCOUNTS = 3;

function isObject(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function asObject(value: unknown): Loose {
  return isObject(value) ? value : {};
}

function storedOr<T>(value: unknown, fallback: T): T {
  return value === undefined || value === null ? fallback : (value as T);
}

/** Number value of a stored setting, rounded (halves upwards) and held within [min, max]. */
function wholeNumberWithin(value: unknown, fallback: number, min: number, max: number, step = 1): number {
  if (value === undefined || value === null) return fallback;
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n / step) * step));
}

export function normalizeMinutes(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  // Most records hold no minutes or one: those need neither the set nor the sort.
  if (value.length === 0) return [];
  if (value.length === 1) {
    const n = Number(value[0]);
    // `+ 0` turns -0 into 0, as the set below does.
    return Number.isInteger(n) && n >= 0 && n <= MAX_REMINDER_MINUTES ? [n + 0] : [];
  }
  const kept = new Set<number>();
  for (const entry of value) {
    const n = Number(entry);
    if (Number.isInteger(n) && n >= 0 && n <= MAX_REMINDER_MINUTES) kept.add(n);
  }
  return [...kept].sort((a, b) => a - b).slice(0, maxRemindersPerEvent);
}

export function normalizeRecurrence(entry: unknown): EventRecurrence | null {
  const stored = asObject(entry);
  const recurrence = stored.recurrence;
  if (isObject(recurrence) && recurrence.kind === 'google') {
    const timeZone = recurrence.timeZone;
    return {
      ...recurrence,
      kind: 'google',
      lines: Array.isArray(recurrence.lines) ? recurrence.lines.filter((line): line is string => typeof line === 'string') : [],
      // An empty zone is kept as stored (the back end stores it so, and replacing it would
      // make the document differ from the stored one); expansion reads it as Asia/Tokyo.
      timeZone: typeof timeZone === 'string' ? timeZone : 'Asia/Tokyo',
      excludedDates: Array.isArray(recurrence.excludedDates) ? recurrence.excludedDates : [],
    };
  }
  if (isObject(recurrence) && recurrence.kind === 'simple') {
    const interval = recurrence.interval;
    const usable = typeof interval === 'number' && Number.isFinite(interval) && interval !== 0 ? interval : 1;
    return {
      ...(recurrence as unknown as EventRecurrence & { kind: 'simple' }),
      interval: Math.max(1, usable),
      weekDays: Array.isArray(recurrence.weekDays)
        ? recurrence.weekDays.filter((day): day is number => Number.isInteger(day) && day >= 0 && day <= 6)
        : [],
      excludedDates: Array.isArray(recurrence.excludedDates) ? recurrence.excludedDates : [],
    };
  }
  // Older documents marked a yearly event only with `annual`; it becomes a yearly series.
  return stored.annual === true ? newYearlyRule() : null;
}

export function normalizeEvent<T extends CalendarEvent | DeletedCalendarEvent>(entry: unknown): T {
  const stored = asObject(entry);
  const recurrence = normalizeRecurrence(stored);
  const date = storedOr<string>(stored.date, '');
  const storedEnd = stored.endDate;
  const endDate = typeof storedEnd === 'string' && storedEnd !== '' && storedEnd >= date ? storedEnd : date;
  const reminders = asObject(stored.reminders);
  const emailMinutes = normalizeMinutes(reminders.emailMinutes);
  const popupRoom = maxRemindersPerEvent - emailMinutes.length;
  const popupMinutes = popupRoom > 0 ? normalizeMinutes(reminders.popupMinutes).slice(0, popupRoom) : [];
  // A yearly simple rule is what makes an event annual. A Google rule keeps the flag the
  // synchronisation stored with it (it marks rules that repeat yearly): clearing it here
  // would make every such document differ from the stored one and refuse every save.
  const annual =
    recurrence?.kind === 'google'
      ? stored.annual === true
      : recurrence?.kind === 'simple' && recurrence.frequency === 'yearly';
  return {
    ...stored,
    date,
    endDate,
    annual,
    recurrence,
    recurrenceException: storedOr(stored.recurrenceException, null),
    reminders: {
      useGoogleDefault: typeof reminders.useGoogleDefault === 'boolean' ? reminders.useGoogleDefault : true,
      popupMinutes,
      emailMinutes,
    },
    origin: storedOr(stored.origin, { kind: 'local' }),
    syncTargets: Array.isArray(stored.syncTargets) ? stored.syncTargets : [],
    googleLinks: Array.isArray(stored.googleLinks) ? stored.googleLinks : [],
    syncConflict: storedOr(stored.syncConflict, null),
  } as unknown as T;
}

function normalizeCustomSound(value: unknown): CustomNotificationSound | null {
  if (
    isObject(value) &&
    typeof value.displayName === 'string' &&
    typeof value.storedFileName === 'string' &&
    typeof value.mimeType === 'string' &&
    (value.kind === 'audio' || value.kind === 'midi')
  ) {
    return value as unknown as CustomNotificationSound;
  }
  return null;
}

export function normalizeAppData(value: unknown): AppData {
  if (!isObject(value) || ![1, 2, 3, 4, 5].includes(value.version as number) || !Array.isArray(value.events)) {
    return newAppData();
  }
  const settings = asObject(value.settings);
  const notifications = asObject(settings.notifications);
  const google = asObject(settings.google);

  const accounts = (Array.isArray(google.accounts) ? google.accounts.slice(0, MAX_GOOGLE_ACCOUNTS) : []) as GoogleAccount[];
  const syncEnabledIds = new Set(accounts.filter((a) => isObject(a) && a.syncEnabled === true).map((a) => a.id));
  const defaultSyncTargets = Array.isArray(google.defaultSyncTargets)
    ? [...new Set(google.defaultSyncTargets.filter((id): id is string => typeof id === 'string' && syncEnabledIds.has(id)))]
    : [];

  const customSound = normalizeCustomSound(notifications.customSound);
  const storedSound = notifications.soundId;
  const soundId: SoundId =
    (soundIds as readonly unknown[]).includes(storedSound) && (storedSound !== 'custom' || customSound !== null)
      ? (storedSound as SoundId)
      : 'gentle-chimes';

  const defaults = defaultAppData.settings;
  return {
    version: 5,
    events: value.events.map((entry) => normalizeEvent<CalendarEvent>(entry)),
    deletedEvents: Array.isArray(value.deletedEvents)
      ? value.deletedEvents.map((entry) => ({
          ...normalizeEvent<DeletedCalendarEvent>(entry),
          deletedAt: asObject(entry).deletedAt as string,
        }))
      : [],
    settings: {
      theme: storedOr(settings.theme, defaults.theme),
      sidebarCollapsed: storedOr(settings.sidebarCollapsed, defaults.sidebarCollapsed),
      uiScalePercent: wholeNumberWithin(settings.uiScalePercent, 100, 80, 130, 5),
      windowDisplayMode: storedOr(settings.windowDisplayMode, defaults.windowDisplayMode),
      notifications: {
        soundId,
        volume: wholeNumberWithin(notifications.volume, 35, 0, 100),
        soundDurationSeconds: wholeNumberWithin(notifications.soundDurationSeconds, 12, 3, 60),
        customSound,
      },
      google: {
        enabled: storedOr(google.enabled, false),
        client: storedOr(google.client, null),
        accounts,
        defaultSyncTargets,
      },
    },
  };
}
