// The calendar document as the back end stores and sends it. Field order follows the
// order the back end writes, which keeps these types easy to hold against a saved file.

/** A calendar date as text, YYYY-MM-DD. Keys compare as text in date order. */
export type DateKey = string;
/** A time of day as text, HH:MM (24-hour). Times compare as text. */
export type TimeOfDay = string;

export type Frequency = 'daily' | 'weekly' | 'monthly' | 'yearly';
export type MonthlyMode = 'day-of-month' | 'weekday-of-month';

export type RecurrenceEnd =
  | { type: 'never' }
  | { type: 'until'; date: DateKey }
  | { type: 'count'; count: number };

export interface SimpleRecurrence {
  kind: 'simple';
  /** Any text survives a load; only the four frequencies produce occurrences. */
  frequency: Frequency | (string & {});
  interval: number;
  /** 0 = Sunday … 6 = Saturday; empty means the weekday of the event's own date. */
  weekDays: number[];
  /** Anything other than "weekday-of-month" behaves as "day-of-month". */
  monthlyMode: MonthlyMode | (string & {});
  end: RecurrenceEnd;
  excludedDates: DateKey[];
}

export interface GoogleRecurrence {
  kind: 'google';
  /** RFC 5545 content lines exactly as received (RRULE, EXDATE, …). */
  lines: string[];
  timeZone: string;
  excludedDates: DateKey[];
}

export type EventRecurrence = SimpleRecurrence | GoogleRecurrence;

export interface RecurrenceException {
  masterId: string;
  originalDate: DateKey;
}

export interface EventReminders {
  useGoogleDefault: boolean;
  popupMinutes: number[];
  emailMinutes: number[];
}

export interface EventStyle {
  color: string;
}

export type EventOrigin = { kind: 'local' } | { kind: 'google'; accountId: string };

export interface GoogleEventLink {
  accountId: string;
  calendarId: string;
  eventId: string;
  etag: string;
  googleUpdatedAt: string;
  localUpdatedAt: string;
  recurringEventId: string | null;
  originalStart: string | null;
}

export interface SyncConflict {
  accountId: string;
  detectedAt: string;
  reason: 'both-edited' | 'deleted-on-google' | (string & {});
  message: string;
}

export interface CalendarEvent {
  id: string;
  title: string;
  date: DateKey;
  endDate: DateKey;
  annual: boolean;
  recurrence: EventRecurrence | null;
  recurrenceException: RecurrenceException | null;
  allDay: boolean;
  startTime: TimeOfDay;
  endTime: TimeOfDay;
  location: string;
  notes: string;
  reminders: EventReminders;
  style: EventStyle;
  origin: EventOrigin;
  syncTargets: string[];
  googleLinks: GoogleEventLink[];
  syncConflict: SyncConflict | null;
  createdAt: string;
  updatedAt: string;
}

export interface DeletedCalendarEvent extends CalendarEvent {
  deletedAt: string;
}

/** Names one occurrence of a series; exists only on the page, never stored. */
export interface Occurrence {
  masterId: string;
  originalDate: DateKey;
}

/** An event as one day shows it: a stored event, or a generated occurrence of a series. */
export interface EventInstance extends CalendarEvent {
  occurrence?: Occurrence;
}

export const soundIds = [
  'gentle-chimes',
  'deep-drop',
  'small-bell',
  'gentle-piano',
  'quiet-kalimba',
  'custom',
  'silent',
] as const;
export type SoundId = (typeof soundIds)[number];
export type BuiltInSoundId = Exclude<SoundId, 'custom' | 'silent'>;

export interface CustomNotificationSound {
  displayName: string;
  storedFileName: string;
  mimeType: string;
  kind: 'audio' | 'midi';
}

export interface NotificationSettings {
  soundId: SoundId;
  volume: number;
  soundDurationSeconds: number;
  customSound: CustomNotificationSound | null;
}

export type WindowDisplayMode = 'taskbar' | 'tray' | 'both';

export interface GoogleOAuthClient {
  clientId: string;
  clientSecret: string;
  projectId: string;
}

export interface GoogleAccount {
  id: string;
  email: string;
  displayName: string;
  calendarId: string;
  calendarName: string;
  syncEnabled: boolean;
  syncToken: string;
  connectedAt: string;
  lastSyncAt: string;
  lastError: string;
  needsReauth: boolean;
}

export interface GoogleIntegrationSettings {
  enabled: boolean;
  client: GoogleOAuthClient | null;
  accounts: GoogleAccount[];
  defaultSyncTargets: string[];
}

export interface AppSettings {
  theme: string;
  sidebarCollapsed: boolean;
  uiScalePercent: number;
  windowDisplayMode: WindowDisplayMode;
  notifications: NotificationSettings;
  google: GoogleIntegrationSettings;
}

export interface AppData {
  version: number;
  events: CalendarEvent[];
  deletedEvents: DeletedCalendarEvent[];
  settings: AppSettings;
}
