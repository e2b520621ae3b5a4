// One wrapper per command the page sends. In a plain browser each answers by itself and
// never loads the bridge; in the application it sends exactly the listed argument keys.
import { loadPreviewData, savePreviewData } from '../store/preview.ts';
import type {
  AppData,
  CustomNotificationSound,
  GoogleAccount,
  GoogleOAuthClient,
  WindowDisplayMode,
} from '../logic/types.ts';
import { isDesktopApp, sendCommand, takeFirstLoad } from './desktop.ts';
import { receiveDataWithDirectory, receivedDocument, type DataWithDirectory } from './folderTag.ts';

export interface StorageInfo {
  directory: string;
  defaultDirectory: string;
  available: boolean;
}

export interface StorageSwitchPreview {
  token: string;
  sourceDirectory: string;
  targetDirectory: string;
  sourceEventCount: number | null;
  targetEventCount: number | null;
}

export type StorageSwitchMode = 'copyCurrent' | 'useExisting';

export interface CredentialStatus {
  accountId: string;
  available: boolean;
}

export interface CalendarChoice {
  id: string;
  name: string;
  primary: boolean;
  accessRole: string;
}

export interface ConnectAccountResult {
  account: GoogleAccount;
  calendars: CalendarChoice[];
}

export interface DisconnectResult {
  revoked: boolean;
  message: string;
}

export interface SyncSummary {
  accountsSynced: number;
  pulled: number;
  pushed: number;
  deleted: number;
  conflicts: number;
  warnings: string[];
}

export interface SyncAllResult {
  directory?: string;
  data: AppData;
  summary: SyncSummary;
}

export interface AutoBackup {
  version?: number;
  enabled: boolean;
  directory: string;
  frequency: 'daily' | 'weekly' | 'monthly' | (string & {});
  generations: number;
  series?: string;
  lastPeriod?: string;
  lastSource?: string;
  lastSuccess: string;
  lastError: string;
  owned?: { name: string; sha256: string }[];
  [key: string]: unknown;
}

export interface RestorePreview {
  token: string;
  createdAt: string;
  eventCount: number;
  deletedEventCount: number;
  soundCount: number;
  googleAccountCount: number;
  targetDirectory: string;
}

const storageSwitchRefusal = '保存先の変更はWindowsアプリ版で利用できます';

/** A failure the page raises itself in the preview. */
function refuse(message: string): Promise<never> {
  return Promise.reject(new Error(message));
}

/** Commands that exist only in the application: the backup panel shows its own notice instead. */
function desktopOnly(cmd: string): Promise<never> {
  return refuse(`${cmd} はWindowsアプリ版でのみ利用できます`);
}

export async function loadAppData(): Promise<AppData> {
  if (!isDesktopApp()) return loadPreviewData();
  const answer = (takeFirstLoad() as Promise<DataWithDirectory> | undefined) ?? sendCommand<DataWithDirectory>('load_app_data');
  return receiveDataWithDirectory(await answer);
}

/**
 * Sends one save attempt. `expected` is the document the store reloaded just before;
 * the back end receives it exactly as it answered it. In the preview `expected` is the
 * base of the merge.
 */
export async function saveAppData(data: AppData, expected: AppData, expectedDirectory: string): Promise<AppData> {
  if (!isDesktopApp()) return savePreviewData(data, expected);
  const answer = await sendCommand<DataWithDirectory>('save_app_data', {
    data,
    expected: receivedDocument(expected),
    expectedDirectory,
  });
  return receiveDataWithDirectory(answer);
}

export async function getStorageInfo(): Promise<StorageInfo> {
  if (!isDesktopApp()) return { directory: 'Webプレビュー: このブラウザーのlocalStorage', defaultDirectory: '', available: true };
  return sendCommand<StorageInfo>('get_storage_info');
}

export async function chooseStorageDirectory(): Promise<string | null> {
  if (!isDesktopApp()) return refuse(storageSwitchRefusal);
  return sendCommand<string | null>('choose_storage_directory');
}

export async function previewStorageDirectory(directory: string): Promise<StorageSwitchPreview> {
  if (!isDesktopApp()) return refuse(storageSwitchRefusal);
  return sendCommand<StorageSwitchPreview>('preview_storage_directory', { directory });
}

export async function applyStorageDirectory(token: string, mode: StorageSwitchMode): Promise<AppData> {
  if (!isDesktopApp()) return refuse(storageSwitchRefusal);
  return receiveDataWithDirectory(await sendCommand<DataWithDirectory>('apply_storage_directory', { token, mode }));
}

/** Reading an enabled start-up registration also refreshes it. */
export async function getAutoStartState(): Promise<boolean | null> {
  if (!isDesktopApp()) return null;
  const enabled = await sendCommand<boolean>('get_auto_start_state');
  if (enabled === true) {
    try {
      await sendCommand('repair_auto_start');
    } catch (failure) {
      console.warn('自動起動の耐障害設定を更新できませんでした', failure);
    }
  }
  return enabled;
}

export async function setAutoStartState(enabled: boolean): Promise<void> {
  if (!isDesktopApp()) return;
  await sendCommand('set_auto_start_state', { enabled });
}

export async function setSidebarWindowMode(collapsed: boolean): Promise<void> {
  if (!isDesktopApp()) return;
  await sendCommand('set_sidebar_window_mode', { collapsed });
}

export async function setWindowDisplayMode(mode: WindowDisplayMode): Promise<void> {
  if (!isDesktopApp()) return;
  await sendCommand('set_window_display_mode', { mode });
}

/** Sends the chosen file's own name and its bytes as numbers 0 to 255. */
export async function saveCustomNotificationSound(file: File): Promise<CustomNotificationSound> {
  if (!isDesktopApp()) return refuse('カスタム通知音はWindowsアプリ版で設定してください');
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  return sendCommand<CustomNotificationSound>('save_custom_notification_sound', { fileName: file.name, bytes });
}

/** The stored custom sound's bytes; the loader the sound players are given. */
export async function loadCustomNotificationSound(storedFileName: string): Promise<Uint8Array> {
  if (!isDesktopApp()) return refuse('カスタム通知音はWindowsアプリ版で再生してください');
  return Uint8Array.from(await sendCommand<number[]>('load_custom_notification_sound', { storedFileName }));
}

export async function showMainWindowForNotification(): Promise<void> {
  if (!isDesktopApp()) return;
  await sendCommand('show_main_window_for_notification');
}

export async function openUserManual(): Promise<void> {
  if (!isDesktopApp()) return refuse('操作説明書はWindowsアプリから開いてください。');
  await sendCommand('open_user_manual');
}

export async function googleCredentialStatuses(accountIds: string[]): Promise<CredentialStatus[]> {
  if (!isDesktopApp()) return accountIds.map((accountId) => ({ accountId, available: false }));
  return sendCommand<CredentialStatus[]>('google_credential_statuses', { accountIds });
}

export async function googleConnectAccount(client: GoogleOAuthClient): Promise<ConnectAccountResult> {
  if (!isDesktopApp()) return refuse('Google連携はWindowsアプリ版で設定してください');
  return sendCommand<ConnectAccountResult>('google_connect_account', { client });
}

export async function googleListCalendars(client: GoogleOAuthClient, accountId: string): Promise<CalendarChoice[]> {
  if (!isDesktopApp()) return [];
  return sendCommand<CalendarChoice[]>('google_list_calendars', { client, accountId });
}

export async function googleDisconnectAccount(accountId: string): Promise<DisconnectResult> {
  if (!isDesktopApp()) return { revoked: false, message: 'Webプレビューには認証情報がありません' };
  return sendCommand<DisconnectResult>('google_disconnect_account', { accountId });
}

export async function googleSyncAll(): Promise<SyncAllResult> {
  if (!isDesktopApp()) {
    return {
      data: await loadPreviewData(),
      summary: { accountsSynced: 0, pulled: 0, pushed: 0, deleted: 0, conflicts: 0, warnings: [] },
    };
  }
  const answer = await sendCommand<SyncAllResult & { data: unknown; directory: string }>('google_sync_all');
  return { ...answer, data: receiveDataWithDirectory(answer) };
}

export async function getAutoBackup(): Promise<AutoBackup> {
  if (!isDesktopApp()) {
    return { enabled: false, directory: '', frequency: 'daily', generations: 10, lastSuccess: '', lastError: '' };
  }
  return sendCommand<AutoBackup>('get_auto_backup');
}

export async function configureAutoBackup(settings: AutoBackup): Promise<AutoBackup> {
  if (!isDesktopApp()) return desktopOnly('configure_auto_backup');
  return sendCommand<AutoBackup>('configure_auto_backup', { ...settings });
}

export async function runDueBackup(): Promise<string | null> {
  if (!isDesktopApp()) return null;
  return sendCommand<string | null>('run_due_backup');
}

export async function chooseBackupFile(save: boolean): Promise<string | null> {
  if (!isDesktopApp()) return desktopOnly('choose_backup_file');
  return sendCommand<string | null>('choose_backup_file', { save });
}

export async function exportBackup(destination: string): Promise<string> {
  if (!isDesktopApp()) return desktopOnly('export_backup');
  return sendCommand<string>('export_backup', { destination });
}

export async function previewBackupRestore(archive: string, target: string): Promise<RestorePreview> {
  if (!isDesktopApp()) return desktopOnly('preview_backup_restore');
  return sendCommand<RestorePreview>('preview_backup_restore', { archive, target });
}

export async function applyBackupRestore(token: string): Promise<AppData> {
  if (!isDesktopApp()) return desktopOnly('apply_backup_restore');
  return receiveDataWithDirectory(await sendCommand<DataWithDirectory>('apply_backup_restore', { token }));
}
