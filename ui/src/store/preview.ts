// The calendar document of the page in a plain browser, kept in its local storage.
import { mergeAppData } from '../logic/merge.ts';
import { newAppData } from '../logic/events.ts';
import { normalizeAppData } from '../logic/normalize.ts';
import type { AppData } from '../logic/types.ts';

export const previewStorageKey = 'vellarin-preview-data-v1';
/** Read when the current entry is absent; never written and never removed. */
export const legacyPreviewStorageKey = 'zuno-calendar-preview-data-v1';

export const previewUnreadableMessage =
  '保存データを読み込めません。元のデータを保護するため、空のカレンダーでの開始を停止しました。';

export async function loadPreviewData(): Promise<AppData> {
  const text = localStorage.getItem(previewStorageKey) ?? localStorage.getItem(legacyPreviewStorageKey);
  // Nothing stored yet: the defaults, written only by the first save.
  if (text === null) return newAppData();
  try {
    const value: unknown = JSON.parse(text);
    const record = value as { version?: unknown; events?: unknown } | null;
    if (
      typeof value !== 'object' ||
      record === null ||
      Array.isArray(value) ||
      ![1, 2, 3, 4, 5].includes(record.version as number) ||
      !Array.isArray(record.events)
    ) {
      throw new Error('unreadable');
    }
    return normalizeAppData(value);
  } catch {
    // The stored text stays as it is; the page must not start empty over it.
    throw new Error(previewUnreadableMessage);
  }
}

export async function savePreviewData(data: AppData, base: AppData): Promise<AppData> {
  const stored = await loadPreviewData();
  const merged = mergeAppData(base, data, stored);
  localStorage.setItem(previewStorageKey, JSON.stringify(merged));
  return merged;
}
