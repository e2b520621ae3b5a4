// The data half of every change the calendar screen makes to events and settings.
//
// Each operation takes the current document, its arguments, one timestamp and an id maker,
// and answers a new document with the text to show on success, or a refusal to show
// instead. The input is never changed: the store merges a save against the untouched
// document as its base, and the day expansions are cached by the identity of the event
// list, so an operation that changes events always builds a new list.
import { addDays, dayNumber, daysBetween } from './dates.ts';
import {
  duplicateEvent,
  moveEvent,
  newEvent,
  pasteEventContent,
  withoutOccurrence,
  type CopiedEventContent,
} from './events.ts';
import { convertWallClock, foreignSeriesZone, homeZone, instanceName, shownOccurrence, type WallClock } from './recurrence.ts';
import { shiftedRecurrence } from './ruleShift.ts';
import { wallClockOf, wallDate, wallTime } from './zoneClock.ts';
import type {
  AppData,
  AppSettings,
  CalendarEvent,
  DateKey,
  DeletedCalendarEvent,
  EventInstance,
  GoogleAccount,
  GoogleEventLink,
  RecurrenceException,
} from './types.ts';

export type EditScope = 'occurrence' | 'series';

/** A change ready to be saved, with the text shown once it is stored. */
export interface Change {
  data: AppData;
  message: string;
}

/** An operation that changes nothing and only tells the user why. */
export interface Refusal {
  refusal: string;
}

export type ChangeOrRefusal = Change | Refusal;

export function isRefusal<T extends object>(result: T | Refusal): result is Refusal {
  return 'refusal' in result;
}

/** The timestamp and id maker one operation uses throughout. */
export interface Stamp {
  now: string;
  makeId: () => string;
}

/** The series occurrence an instance stands for: a generated occurrence or a stored exception. */
export function occurrenceRef(instance: EventInstance): RecurrenceException | null {
  if (instance.occurrence) return { ...instance.occurrence };
  if (instance.recurrenceException) return { ...instance.recurrenceException };
  return null;
}

export function isSeriesMember(instance: EventInstance): boolean {
  return Boolean(instance.occurrence || instance.recurrenceException);
}

function findEvent(data: AppData, id: string): CalendarEvent | undefined {
  return data.events.find((event) => event.id === id);
}

/** The stored series event of an occurrence or exception event. */
export function seriesEventOf(events: readonly CalendarEvent[], instance: EventInstance): CalendarEvent | undefined {
  const ref = occurrenceRef(instance);
  return ref ? events.find((event) => event.id === ref.masterId) : undefined;
}

/** Links for a new exception event: each names the series' Google event it breaks out of. */
function detachedLinks(series: CalendarEvent, originalDate: DateKey, now: string): GoogleEventLink[] {
  return series.googleLinks.map((link) => ({
    ...link,
    eventId: '',
    etag: '',
    googleUpdatedAt: '',
    localUpdatedAt: now,
    recurringEventId: link.eventId,
    originalStart: originalDate,
  }));
}

function replaceOrAppend(events: readonly CalendarEvent[], record: CalendarEvent): CalendarEvent[] {
  let found = false;
  const next = events.map((event) => {
    if (event.id !== record.id) return event;
    found = true;
    return record;
  });
  if (!found) next.push(record);
  return next;
}

/**
 * A series kept in another zone than the page's gets the times the user saw and edited
 * (the page's clock, on the date of the occurrence opened) back in its own zone's clock,
 * so that it keeps its zone and, when they were left alone, its times.
 */
function inSeriesZone(series: CalendarEvent, draft: EventInstance): CalendarEvent {
  const zone = foreignSeriesZone(series);
  const start = zone ? convertWallClock(draft.date, draft.startTime, homeZone, zone) : null;
  if (!zone || !start) return series;
  const end = convertWallClock(draft.endDate, draft.endTime, homeZone, zone);
  const span = end ? daysBetween(start.date, end.date) : daysBetween(draft.date, draft.endDate);
  return { ...series, startTime: start.time, endTime: end ? end.time : series.endTime, endDate: addDays(series.date, span) };
}

/** A time the series gets: its clock time and how many days after the series' date it falls. */
interface SeriesClock {
  time: string;
  day: number;
}

/**
 * The start or end of the series moved by as much as the user moved the occurrence's: the
 * change is measured on the clock the occurrence was shown on and made to the series' own
 * time on its own clock. Untouched, it stays as stored; null when a time is no clock time.
 */
function movedClock(stored: WallClock, shown: WallClock, typed: WallClock, seriesDate: DateKey): SeriesClock | null {
  if (typed.date === shown.date && typed.time === shown.time) return { time: stored.time, day: dayNumber(stored.date) - dayNumber(seriesDate) };
  const from = wallClockOf(shown.date, shown.time);
  const to = wallClockOf(typed.date, typed.time);
  const base = wallClockOf(stored.date, stored.time);
  if (from === null || to === null || base === null) return null;
  const moved = base + (to - from);
  return { time: wallTime(moved), day: dayNumber(wallDate(moved)) - dayNumber(seriesDate) };
}

/** Whether two recurrences say the same: a rule the user left as it was. */
function sameRecurrence(a: CalendarEvent['recurrence'], b: CalendarEvent['recurrence']): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The series as saved from one of its occurrences takes the change the user made to the
 * occurrence's start and end, not the times as shown: an occurrence may be shown at other
 * times than the series' own (an extra date at a time of its own, a start in an hour that a
 * clock change skips, the page's clock for a series kept in another zone), and taking its
 * shown times back would give the series a start from one clock and an end from the other.
 * A time left alone stays exactly as stored. A series that the edit takes off its zone (a
 * repetition of the page's own, none, or all-day turned back into timed) is read on another
 * clock than it was kept on, so it takes the typed times themselves, put on its new clock.
 *
 * A start moved across midnight on the series' clock takes the series' days with it, and a
 * rule that names weekdays or days of the month moves the same way, so the series stays on
 * the days the user saw; the date the user typed is not the series' (it keeps its own).
 * Saved from a stored exception, whose times are its own, the series takes the times the
 * user sees, read back on the series' clock.
 */
function seriesTimes(edited: CalendarEvent, series: CalendarEvent, draft: EventInstance): CalendarEvent | Refusal {
  const opened = draft.occurrence;
  const shown = opened ? shownOccurrence(series, opened.originalDate) : null;
  if (!opened || !shown) return inSeriesZone(edited, draft);
  const typedDays = dayNumber(draft.date) - dayNumber(shown.date);
  const typedStart = { date: shown.date, time: draft.startTime };
  const typedEnd = { date: addDays(draft.endDate, -typedDays), time: draft.endTime };
  const zone = foreignSeriesZone(edited);
  let start: SeriesClock | null;
  let end: SeriesClock | null;
  if (zone === foreignSeriesZone(series)) {
    start = movedClock({ date: series.date, time: series.startTime }, { date: shown.date, time: shown.startTime }, typedStart, series.date);
    end = movedClock({ date: series.endDate, time: series.endTime }, { date: shown.endDate, time: shown.endTime }, typedEnd, series.date);
    if (!start || !end) return inSeriesZone(edited, draft);
  } else {
    const onClock = (typed: WallClock): SeriesClock => {
      const clock = (zone && convertWallClock(typed.date, typed.time, homeZone, zone)) || typed;
      return { time: clock.time, day: dayNumber(clock.date) - dayNumber(opened.originalDate) };
    };
    start = onClock(typedStart);
    end = onClock(typedEnd);
  }
  let recurrence = edited.recurrence;
  if (start.day !== 0 && recurrence && sameRecurrence(recurrence, series.recurrence)) {
    recurrence = shiftedRecurrence(recurrence, series.date, start.day);
    if (!recurrence) return { refusal: unmovableRuleText };
  }
  return {
    ...edited,
    recurrence,
    date: addDays(series.date, start.day),
    startTime: start.time,
    endTime: end.time,
    endDate: addDays(series.date, end.day),
  };
}

const unmovableRuleText =
  'この変更を繰り返し全体に当てはめると、繰り返しの基準の時刻では開始が別の日に移りますが、この繰り返し方では曜日や日付を同じだけ移せません。時刻を見直すか、「この予定のみ」で保存してください。';

const movedExceptionsText =
  'この変更を繰り返し全体に当てはめると、繰り返しの基準の時刻では開始が別の日に移りますが、個別に変更した回があるため移せません。時刻を見直すか、「この予定のみ」で保存してください。';

/**
 * Why the back end would refuse a series as saved; null when it would store it. The user's times may be in order while the series' are not: a change
 * made on a night whose clocks repeat an hour, where an occurrence is shown longer than
 * the series runs. The editor's own sentences speak of the times on screen, which are in
 * order here, so this one says that the series is what would end first.
 */
function unstorableTimes(event: CalendarEvent): string | null {
  const endsFirst = event.endDate < event.date || (!event.allDay && event.endDate === event.date && event.endTime < event.startTime);
  return endsFirst ? 'この変更を繰り返し全体に当てはめると、終了が開始より前になります。時刻を見直すか、「この予定のみ」で保存してください。' : null;
}

/**
 * Why saving the working copy for the whole series would be refused, or null; the editor
 * asks before it saves, so that the user keeps the working copy and learns why.
 */
export function seriesSaveRefusal(series: CalendarEvent, draft: EventInstance): string | null {
  const edit = seriesEdit(series, draft, '');
  return isRefusal(edit) ? edit.refusal : unstorableTimes(edit);
}

/** The series event as saved for the whole series from one of its members, or why it cannot be. */
function seriesEdit(series: CalendarEvent, draft: EventInstance, now: string): CalendarEvent | Refusal {
  const edited: CalendarEvent = {
    ...series,
    ...withoutOccurrence(draft),
    id: series.id,
    date: series.date,
    endDate: addDays(series.date, daysBetween(draft.date, draft.endDate)),
    recurrenceException: null,
    googleLinks: series.googleLinks,
    origin: series.origin,
    syncConflict: null,
    updatedAt: now,
  };
  return seriesTimes(edited, series, draft);
}

export function saveEventChange(data: AppData, draft: EventInstance, scope: EditScope, stamp: Stamp): ChangeOrRefusal {
  const { now } = stamp;
  const ref = occurrenceRef(draft);
  const series = ref ? findEvent(data, ref.masterId) : undefined;
  const stored = data.events.some((event) => event.id === draft.id);

  if (ref && series && scope === 'occurrence') {
    const existing = Boolean(draft.recurrenceException) && stored;
    const record: CalendarEvent = {
      ...withoutOccurrence(draft),
      id: existing ? draft.id : stamp.makeId(),
      annual: false,
      recurrence: null,
      recurrenceException: ref,
      syncConflict: null,
      origin: structuredClone(series.origin),
      syncTargets: [...series.syncTargets],
      googleLinks: existing ? draft.googleLinks : detachedLinks(series, ref.originalDate, now),
      updatedAt: now,
    };
    return {
      data: { ...data, events: replaceOrAppend(data.events, record) },
      message: existing ? '予定を更新しました' : '予定を追加しました',
    };
  }

  if (ref && series) {
    const seriesEvent = seriesEdit(series, draft, now);
    if (isRefusal(seriesEvent)) return seriesEvent;
    const refusal = unstorableTimes(seriesEvent);
    if (refusal) return { refusal };
    // An exception stands in for the occurrence on its date in the series; a series moved
    // to other days would show that occurrence again beside it.
    const hasExceptions = data.events.some((event) => event.recurrenceException?.masterId === series.id && event.id !== draft.id);
    if (seriesEvent.date !== series.date && hasExceptions) return { refusal: movedExceptionsText };
    const events = data.events
      // An exception edited for the whole series goes; the series' own occurrence returns.
      .filter((event) => event.id !== draft.id || event.id === series.id)
      .map((event) => {
        if (event.id === series.id) return seriesEvent;
        if (event.recurrenceException?.masterId === series.id) {
          return { ...event, syncTargets: [...seriesEvent.syncTargets] };
        }
        return event;
      });
    return { data: { ...data, events }, message: '予定を更新しました' };
  }

  const record: CalendarEvent = { ...withoutOccurrence(draft), syncConflict: null, updatedAt: now };
  return {
    data: { ...data, events: replaceOrAppend(data.events, record) },
    message: stored ? '予定を更新しました' : '予定を追加しました',
  };
}

function scopeWord(instance: EventInstance, scope: EditScope): string {
  if (!isSeriesMember(instance)) return '';
  return scope === 'occurrence' ? 'この回だけ' : 'シリーズごと';
}

/** The two lines the user confirms before anything is deleted. */
export function deleteConfirmText(instance: EventInstance, scope: EditScope): string {
  return `「${instance.title}」を${scopeWord(instance, scope)}削除しますか？\n削除した予定はデータ内に保管されます。`;
}

export function deleteEventChange(data: AppData, instance: EventInstance, scope: EditScope, stamp: Stamp): Change {
  const { now } = stamp;
  const ref = occurrenceRef(instance);
  const series = ref ? findEvent(data, ref.masterId) : undefined;
  let events: CalendarEvent[];
  let tombstone: CalendarEvent;

  if (ref && series && scope === 'occurrence') {
    const rule = series.recurrence;
    const seriesEvent: CalendarEvent = rule
      ? {
          ...series,
          recurrence: {
            ...rule,
            excludedDates: rule.excludedDates.includes(ref.originalDate)
              ? [...rule.excludedDates]
              : [...rule.excludedDates, ref.originalDate],
          },
        }
      : series;
    events = data.events
      .filter((event) => event.id !== instance.id || event.id === series.id)
      .map((event) => (event.id === series.id ? seriesEvent : event));
    tombstone = instance.occurrence
      ? {
          ...withoutOccurrence(instance),
          id: stamp.makeId(),
          annual: false,
          recurrence: null,
          recurrenceException: ref,
          googleLinks: series.googleLinks.map((link) => ({
            ...link,
            eventId: '',
            recurringEventId: link.eventId,
            originalStart: ref.originalDate,
          })),
        }
      : withoutOccurrence(instance);
  } else if (ref && series) {
    events = data.events.filter(
      (event) => event.id !== series.id && event.recurrenceException?.masterId !== series.id,
    );
    tombstone = series;
  } else {
    events = data.events.filter((event) => event.id !== instance.id);
    tombstone = withoutOccurrence(instance);
  }

  const deleted: DeletedCalendarEvent = { ...tombstone, deletedAt: now };
  return {
    data: { ...data, events, deletedEvents: [...data.deletedEvents, deleted] },
    message: '予定を削除しました',
  };
}

/** Accounts the editor offers as Google targets: those that sync, while Google is on. */
export function syncingAccounts(settings: AppSettings): GoogleAccount[] {
  return settings.google.enabled ? settings.google.accounts.filter((account) => account.syncEnabled) : [];
}

/** The default targets that name a syncing account; none while Google is off. */
export function activeDefaultTargets(settings: AppSettings): string[] {
  const syncing = new Set(syncingAccounts(settings).map((account) => account.id));
  return settings.google.defaultSyncTargets.filter((id) => syncing.has(id));
}

export function pasteEventChange(data: AppData, content: CopiedEventContent, date: DateKey, stamp: Stamp): ChangeOrRefusal {
  const target = newEvent(stamp.makeId(), date, stamp.now, activeDefaultTargets(data.settings));
  return saveEventChange(data, pasteEventContent(target, content), 'series', stamp);
}

export function copiedMessage(title: string): string {
  return `「${title.trim()}」の内容をコピーしました`;
}

export interface Drop {
  /** The dragged instance, or none when it could not be found. */
  source: EventInstance | undefined;
  date: DateKey;
  copy: boolean;
  /** How the drop date is named in the success text. */
  dateLabel: string;
}

export function dropEventChange(data: AppData, drop: Drop, stamp: Stamp): ChangeOrRefusal {
  const { source, date, copy, dateLabel } = drop;
  const { now } = stamp;
  if (!source) return { refusal: '移動する予定を確認できませんでした' };
  if (source.date === date) return { refusal: '別の日へドロップしてください' };

  let record: CalendarEvent;
  let events: CalendarEvent[];
  const ref = occurrenceRef(source);
  const storedSource = findEvent(data, source.id);
  if (copy) {
    // A copy is always one single local event, also when taken from a series.
    record = { ...duplicateEvent(source, date, stamp.makeId(), now), annual: false, recurrence: null };
    events = [...data.events, record];
  } else if (ref && storedSource?.recurrenceException) {
    record = moveEvent(storedSource, date, now);
    events = replaceOrAppend(data.events, record);
  } else if (ref && source.occurrence) {
    const series = findEvent(data, ref.masterId);
    if (!series) return { refusal: '繰り返し予定の元データを確認できませんでした' };
    record = {
      ...moveEvent(source, date, now),
      id: stamp.makeId(),
      annual: false,
      recurrence: null,
      recurrenceException: ref,
      googleLinks: detachedLinks(series, ref.originalDate, now),
      createdAt: now,
      updatedAt: now,
    };
    events = [...data.events, record];
  } else {
    if (!storedSource) return { refusal: '移動する予定を確認できませんでした' };
    record = moveEvent(storedSource, date, now);
    events = replaceOrAppend(data.events, record);
  }
  return {
    data: { ...data, events },
    message: `「${record.title}」を${dateLabel}へ${copy ? 'コピー' : '移動'}しました`,
  };
}

/** Drops every reference to an account that is no longer connected; unchanged records stay the same objects. */
function cleanAccounts<T extends CalendarEvent>(event: T, accounts: ReadonlySet<string>): T {
  const originGone = event.origin.kind === 'google' && !accounts.has(event.origin.accountId);
  const targets = event.syncTargets.filter((id) => accounts.has(id));
  const links = event.googleLinks.filter((link) => accounts.has(link.accountId));
  const conflictGone = event.syncConflict !== null && !accounts.has(event.syncConflict.accountId);
  if (
    !originGone &&
    !conflictGone &&
    targets.length === event.syncTargets.length &&
    links.length === event.googleLinks.length
  ) {
    return event;
  }
  return {
    ...event,
    origin: originGone ? { kind: 'local' } : event.origin,
    syncTargets: targets,
    googleLinks: links,
    syncConflict: conflictGone ? null : event.syncConflict,
  };
}

function cleanList<T extends CalendarEvent>(list: T[], accounts: ReadonlySet<string>): T[] {
  const cleaned = list.map((event) => cleanAccounts(event, accounts));
  return cleaned.every((event, i) => event === list[i]) ? list : cleaned;
}

export function applySettingsChange(data: AppData, settings: AppSettings): Change {
  const all = new Set(settings.google.accounts.map((account) => account.id));
  const syncing = new Set(settings.google.accounts.filter((account) => account.syncEnabled).map((account) => account.id));
  const targets = [...new Set(settings.google.defaultSyncTargets.filter((id) => syncing.has(id)))];
  return {
    data: {
      ...data,
      settings: { ...settings, google: { ...settings.google, defaultSyncTargets: targets } },
      events: cleanList(data.events, all),
      deletedEvents: cleanList(data.deletedEvents, all),
    },
    message: '設定を保存しました',
  };
}

export type ContextMenuTarget = { kind: 'event'; event: EventInstance } | { kind: 'day'; date: DateKey };

export type ContextMenuState = ContextMenuTarget & { x: number; y: number };

export const contextMenuWidth = 224;

/** The menu's top left corner: at the pointer, kept 8 px inside the viewport for its expected size. */
export function contextMenuPosition(
  target: ContextMenuTarget,
  pointer: { x: number; y: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  const height = target.kind === 'day' ? 142 : isSeriesMember(target.event) ? 220 : 165;
  return {
    x: Math.max(8, Math.min(pointer.x, viewport.width - contextMenuWidth - 8)),
    y: Math.max(8, Math.min(pointer.y, viewport.height - height - 8)),
  };
}

export interface DragState {
  eventId: string;
  event: EventInstance;
  sourceDate: DateKey;
  targetDate: DateKey | null;
  copy: boolean;
}

/** What the editor is opened for: a new event, or an instance of the grid and lists. */
export type EditorTarget = 'new' | EventInstance;

/** The editor is made anew whenever this changes, so its working copy never outlives its event. */
export function editorKey(target: EditorTarget, selectedDate: DateKey): string {
  return target === 'new' ? `new-${selectedDate}` : instanceName(target);
}
