// The data folder each calendar document came from, kept beside the document by its
// identity. A copy of a document (a spread, a merge, an edit) has no folder until it
// has itself come back in an answer.
import { normalizeAppData } from '../logic/normalize.ts';
import type { AppData } from '../logic/types.ts';

const folders = new WeakMap<AppData, string>();
const received = new WeakMap<AppData, unknown>();

export interface DataWithDirectory {
  data: unknown;
  directory: string;
}

/** Normalises an answer's document and tags the new object with the answer's folder. */
export function receiveDataWithDirectory(answer: DataWithDirectory): AppData {
  const data = normalizeAppData(answer.data);
  folders.set(data, answer.directory);
  received.set(data, answer.data);
  return data;
}

export function dataFolderOf(data: AppData): string | undefined {
  return folders.get(data);
}

/** Two documents come from the same folder when their tags are equal, absent tags included. */
export function sameDataFolder(a: AppData, b: AppData): boolean {
  return folders.get(a) === folders.get(b);
}

/**
 * The document exactly as the back end answered it, before normalisation. A save must
 * name this as the state it replaces: the back end compares against what it stores,
 * which keeps values normalisation would change.
 */
export function receivedDocument(data: AppData): unknown {
  return received.has(data) ? received.get(data) : data;
}
