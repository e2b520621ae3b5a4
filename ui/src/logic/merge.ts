// Value equality of JSON documents and the three-way merge that lets a save keep what
// another window or the Google synchronisation stored since the user's edit began.
import type { AppData, AppSettings, CalendarEvent, DeletedCalendarEvent } from './types.ts';

export const MERGE_CONFLICT_MESSAGE =
  '別の画面で同じ予定または設定が変更されています。入力は保存せず残しています。内容を控えて編集画面を閉じると、最新データを読み込みます。';

/**
 * Compact JSON with object keys sorted and keys holding undefined left out. Keys are
 * sorted by UTF-16 code units: a locale-aware order can differ between machines and
 * locales, and only a fixed order matters for comparing two texts.
 */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, unknown>;
    const parts: string[] = [];
    for (const key of Object.keys(record).sort()) {
      if (record[key] !== undefined) parts.push(`${JSON.stringify(key)}:${canonicalJson(record[key])}`);
    }
    return `{${parts.join(',')}}`;
  }
  return JSON.stringify(value) ?? 'undefined';
}

export function sameJson(a: unknown, b: unknown): boolean {
  return canonicalJson(a) === canonicalJson(b);
}

/** Three-way choice for one merge unit; absent values are undefined. */
export function mergeValue<T>(base: T | undefined, mine: T | undefined, theirs: T | undefined): T | undefined {
  const b = canonicalJson(base);
  const m = canonicalJson(mine);
  if (m === b) return theirs;
  const t = canonicalJson(theirs);
  if (t === b || m === t) return mine;
  throw new Error(MERGE_CONFLICT_MESSAGE);
}

export interface SeriesGroup {
  events: CalendarEvent[];
  deletedEvents: DeletedCalendarEvent[];
}

/** A series event, its changed occurrences and their tombstones share one key. */
export function seriesKey(entry: CalendarEvent): string {
  return entry.recurrenceException ? entry.recurrenceException.masterId : entry.id;
}

export function groupBySeries(data: AppData): Map<string, SeriesGroup> {
  const groups = new Map<string, SeriesGroup>();
  const groupOf = (key: string): SeriesGroup => {
    let group = groups.get(key);
    if (!group) {
      group = { events: [], deletedEvents: [] };
      groups.set(key, group);
    }
    return group;
  };
  for (const event of data.events) groupOf(seriesKey(event)).events.push(event);
  for (const tombstone of data.deletedEvents) groupOf(seriesKey(tombstone)).deletedEvents.push(tombstone);
  return groups;
}

export function mergeAppData(base: AppData, mine: AppData, theirs: AppData): AppData {
  const baseGroups = groupBySeries(base);
  const mineGroups = groupBySeries(mine);
  const theirGroups = groupBySeries(theirs);

  const keys = [...theirGroups.keys()];
  for (const key of mineGroups.keys()) if (!theirGroups.has(key)) keys.push(key);
  for (const key of baseGroups.keys()) if (!theirGroups.has(key) && !mineGroups.has(key)) keys.push(key);

  const events: CalendarEvent[] = [];
  const deletedEvents: DeletedCalendarEvent[] = [];
  for (const key of keys) {
    const group = mergeValue(baseGroups.get(key), mineGroups.get(key), theirGroups.get(key));
    if (!group) continue;
    events.push(...group.events);
    deletedEvents.push(...group.deletedEvents);
  }

  const settings = { ...theirs.settings } as Record<string, unknown>;
  const baseSettings = (base.settings ?? {}) as unknown as Record<string, unknown>;
  const mineSettings = (mine.settings ?? {}) as unknown as Record<string, unknown>;
  for (const key of Object.keys(settings)) {
    settings[key] = mergeValue(baseSettings[key], mineSettings[key], settings[key]);
  }

  return { ...theirs, events, deletedEvents, settings: settings as unknown as AppSettings };
}
