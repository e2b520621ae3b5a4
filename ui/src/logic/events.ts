// The page's event model: new events and documents, the fixed lists offered to the user,
// validity of a date and time range, and the ways an event is turned into another.
// Every operation builds new records and leaves the ones it is given untouched.
import { addDays, dayNumber, daysBetween, keyParts } from './dates.ts';
import { convertWallClock, foreignSeriesZone, homeZone, type WallClock } from './recurrence.ts';
import type {
  AppData,
  CalendarEvent,
  DateKey,
  EventInstance,
  EventRecurrence,
  EventReminders,
  EventStyle,
  SimpleRecurrence,
  TimeOfDay,
} from './types.ts';

export interface ThemeOption {
  id: string;
  name: string;
  description: string;
  colors: readonly [string, string, string];
}

export const themeOptions: readonly ThemeOption[] = [
  { id: 'morning-mist', name: '朝もや', description: '淡い空色と若葉色', colors: ['#e9f2f1', '#dbeae4', '#87ab9d'] },
  { id: 'forest-breath', name: '森の息吹', description: '深呼吸したくなる緑', colors: ['#e8efe6', '#d2e0d0', '#6f9173'] },
  { id: 'lavender-dusk', name: '藤の夕暮れ', description: 'やわらかな藤色', colors: ['#f0edf5', '#e2dced', '#8e80a6'] },
  { id: 'warm-sand', name: '陽だまり', description: '穏やかな砂色と杏色', colors: ['#f6f0e5', '#eee1cf', '#b38b64'] },
  { id: 'moon-water', name: '月夜の水面', description: '静かな藍と月明かり', colors: ['#202d3a', '#293c4b', '#89aeb5'] },
  { id: 'sky-breeze', name: '空のそよ風', description: '澄んだ空と薄雲の青', colors: ['#e8f1f7', '#d8e8f3', '#739bb7'] },
  { id: 'sakura-haze', name: '桜かすみ', description: 'やさしい桜色と白', colors: ['#f7edef', '#f1dfe3', '#b9838e'] },
  { id: 'birch-morning', name: '白樺の朝', description: '清らかな白と淡い木肌', colors: ['#f3f2ed', '#e6e2d7', '#9a927e'] },
];

export const eventColors: readonly string[] = ['#78a88f', '#83a9c2', '#b49ac7', '#d2a36f', '#d7867f', '#92a86c'];

export const weekdayLabels: readonly string[] = ['日', '月', '火', '水', '木', '金', '土'];

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export const defaultEventStyle: Readonly<EventStyle> = deepFreeze({ color: '#78a88f' });

export const defaultYearlyRule: Readonly<SimpleRecurrence> = deepFreeze<SimpleRecurrence>({
  kind: 'simple',
  frequency: 'yearly',
  interval: 1,
  weekDays: [],
  monthlyMode: 'day-of-month',
  end: { type: 'never' },
  excludedDates: [],
});

export const defaultAppData: Readonly<AppData> = deepFreeze<AppData>({
  version: 5,
  events: [],
  deletedEvents: [],
  settings: {
    theme: 'morning-mist',
    sidebarCollapsed: false,
    uiScalePercent: 100,
    windowDisplayMode: 'taskbar',
    notifications: { soundId: 'gentle-chimes', volume: 35, soundDurationSeconds: 12, customSound: null },
    google: { enabled: false, client: null, accounts: [], defaultSyncTargets: [] },
  },
});

/** A fresh, changeable copy of the default yearly rule. */
export function newYearlyRule(): SimpleRecurrence {
  return structuredClone(defaultYearlyRule) as SimpleRecurrence;
}

/** A fresh, changeable copy of the document of a new or unreadable store. */
export function newAppData(): AppData {
  return structuredClone(defaultAppData) as AppData;
}

/** What "copy" keeps of an event: its content without identity, dates or Google state. */
export interface CopiedEventContent {
  title: string;
  durationDays: number;
  /**
   * Days from the date the content was shown on to its own start date: not 0 only for an
   * occurrence of a series kept in another zone, whose own date can be the day before or
   * after the one the page shows it on.
   */
  startDayShift: number;
  annual: boolean;
  recurrence: EventRecurrence | null;
  allDay: boolean;
  startTime: TimeOfDay;
  endTime: TimeOfDay;
  location: string;
  notes: string;
  reminders: EventReminders;
  style: EventStyle;
}

/** "{month}/{day}" of a key, without leading zeros. */
function monthDay(key: DateKey): string {
  const [, month, day] = keyParts(key);
  return `${month}/${day}`;
}

export function timeRangeLabel(event: CalendarEvent): string {
  if (event.endDate > event.date) {
    const start = monthDay(event.date);
    const end = monthDay(event.endDate);
    return event.allDay ? `${start}～${end}・終日` : `${start} ${event.startTime}～${end} ${event.endTime}`;
  }
  return event.allDay ? '終日' : `${event.startTime}～${event.endTime}`;
}

/**
 * The start and end of an occurrence of a series kept in another zone, on that zone's
 * clock: the content keeps the series' rule and zone, and a pasted series must be read on
 * the same clock to show at the times it was copied at. Null for any other event, whose
 * times are the page's own.
 */
function seriesClockTimes(event: EventInstance): [WallClock, WallClock] | null {
  const zone = event.occurrence ? foreignSeriesZone(event) : null;
  if (!zone) return null;
  const start = convertWallClock(event.date, event.startTime, homeZone, zone);
  const end = convertWallClock(event.endDate, event.endTime, homeZone, zone);
  return start && end ? [start, end] : null;
}

/** The content of an event as the grid or the editor shows it. */
export function copyEventContent(event: EventInstance): CopiedEventContent {
  const [start, end] = seriesClockTimes(event) ?? [
    { date: event.date, time: event.startTime },
    { date: event.endDate, time: event.endTime },
  ];
  return {
    title: event.title,
    durationDays: daysBetween(start.date, end.date),
    startDayShift: dayNumber(start.date) - dayNumber(event.date),
    annual: event.annual,
    recurrence: event.recurrence ? structuredClone(event.recurrence) : null,
    allDay: event.allDay,
    startTime: start.time,
    endTime: end.time,
    location: event.location,
    notes: event.notes,
    reminders: structuredClone(event.reminders),
    style: { ...event.style },
  };
}

export function pasteEventContent<T extends CalendarEvent>(target: T, content: CopiedEventContent): T {
  const { durationDays, startDayShift, ...fields } = content;
  // Pasted on the day the user picked as the page shows it, on the content's own clock.
  const date = addDays(target.date, startDayShift);
  return {
    ...target,
    ...fields,
    date,
    // The pasted event must not share nested records with the held content, which can be
    // pasted again later.
    recurrence: fields.recurrence ? structuredClone(fields.recurrence) : null,
    reminders: structuredClone(fields.reminders),
    style: { ...fields.style },
    endDate: addDays(date, durationDays),
  };
}

/** The stored record of an instance: the instance without its `occurrence`. */
export function withoutOccurrence(event: EventInstance): CalendarEvent {
  const { occurrence: _occurrence, ...stored } = event;
  void _occurrence;
  return stored;
}

export function moveEvent(event: EventInstance, date: DateKey, timestamp: string): CalendarEvent {
  return {
    ...withoutOccurrence(event),
    date,
    endDate: addDays(date, daysBetween(event.date, event.endDate)),
    updatedAt: timestamp,
  };
}

export function duplicateEvent(event: EventInstance, date: DateKey, id: string, timestamp: string): CalendarEvent {
  const source = withoutOccurrence(event);
  return {
    ...structuredClone(source),
    id,
    date,
    endDate: addDays(date, daysBetween(event.date, event.endDate)),
    recurrenceException: null,
    googleLinks: [],
    syncConflict: null,
    origin: { kind: 'local' },
    style: { ...source.style },
    createdAt: timestamp,
    updatedAt: timestamp,
  };
}

export function isValidEventTime(event: Pick<CalendarEvent, 'date' | 'endDate' | 'allDay' | 'startTime' | 'endTime'>): boolean {
  if (!event.date || !event.endDate || event.endDate < event.date) return false;
  if (event.allDay || event.endDate > event.date) return true;
  return Boolean(event.startTime) && Boolean(event.endTime) && event.startTime < event.endTime;
}

export function defaultEndTime(startTime: TimeOfDay): TimeOfDay {
  const match = /^(\d\d):(\d\d)$/.exec(startTime);
  if (!match) return '';
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return '';
  const end = (hours * 60 + minutes + 60) % 1440;
  return `${String(Math.floor(end / 60)).padStart(2, '0')}:${String(end % 60).padStart(2, '0')}`;
}

export function newEvent(id: string, date: DateKey, timestamp: string, accountIds: readonly string[] = []): CalendarEvent {
  return {
    id,
    title: '',
    date,
    endDate: date,
    annual: false,
    recurrence: null,
    recurrenceException: null,
    allDay: false,
    startTime: '09:00',
    endTime: '10:00',
    location: '',
    notes: '',
    reminders: { useGoogleDefault: false, popupMinutes: [], emailMinutes: [] },
    style: { ...defaultEventStyle },
    origin: { kind: 'local' },
    syncTargets: [...new Set(accountIds)],
    googleLinks: [],
    syncConflict: null,
    createdAt: timestamp,
    updatedAt: timestamp,
  };
}

/** The current time as the page stamps records: ISO 8601 UTC with milliseconds and Z. */
export function nowTimestamp(now: Date = new Date()): string {
  return now.toISOString();
}

/**
 * A random version 4 UUID. `crypto.randomUUID` exists only in secure contexts; a preview
 * served over plain http (not from 127.0.0.1) has only `getRandomValues`.
 */
export function randomEventId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** What the editor starts from: a deep copy of the event it opens, or a new event on the date. */
export function editorDraft(
  date: DateKey,
  existing: EventInstance | null | undefined,
  accountIds: readonly string[] = [],
): EventInstance {
  if (existing) return structuredClone(existing);
  return newEvent(randomEventId(), date, nowTimestamp(), accountIds);
}
