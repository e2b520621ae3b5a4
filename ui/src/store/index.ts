// The page's one way to load and save the calendar document. In the application a save
// reloads first, refuses when the folder changed, merges the change into what is stored
// and names the reloaded document as the state it replaces; another writer in between
// makes the back end refuse, and the save starts again from the reload, three times.
import { dataFolderOf, isDesktopApp, loadAppData, saveAppData } from '../bridge/index.ts';
import { mergeAppData } from '../logic/merge.ts';
import type { AppData } from '../logic/types.ts';
import { savePreviewData } from './preview.ts';

export { previewStorageKey, legacyPreviewStorageKey, previewUnreadableMessage } from './preview.ts';

export const folderChangedMessage =
  '保存先が別の画面で変更されました。入力を控えて編集を閉じ、最新の保存先を確認してください。';
export const saveContendedMessage =
  '別の画面で保存が続いています。入力を残していますので、少し待ってもう一度保存してください。';

const saveAttempts = 3;

export function loadCalendarData(): Promise<AppData> {
  return loadAppData();
}

/**
 * Saves `data`, built from `base`: the very document the caller last received from the
 * store, a synchronisation, a switch or a restore. Answers the stored document.
 */
export async function saveCalendarData(data: AppData, base: AppData): Promise<AppData> {
  if (!isDesktopApp()) return savePreviewData(data, base);
  for (let attempt = 1; attempt <= saveAttempts; attempt += 1) {
    const stored = await loadAppData();
    const baseFolder = dataFolderOf(base);
    const storedFolder = dataFolderOf(stored);
    if (baseFolder === undefined || baseFolder !== storedFolder) throw new Error(folderChangedMessage);
    const merged = mergeAppData(base, data, stored);
    try {
      return await saveAppData(merged, stored, storedFolder);
    } catch (failure) {
      if (!String(failure).startsWith('DATA_CHANGED:')) throw failure;
    }
  }
  throw new Error(saveContendedMessage);
}
