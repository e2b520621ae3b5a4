// Settings as stored: default targets only among sync-enabled accounts, and no event or
// tombstone pointing at an account that is no longer connected.
import { applySettingsChange } from '../logic/operations.ts';
import type { AppData, AppSettings } from '../logic/types.ts';

export function withSettings(data: AppData, settings: AppSettings): AppData {
  return applySettingsChange(data, settings).data;
}
