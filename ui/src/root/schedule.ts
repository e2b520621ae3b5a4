// Small rules of the root's timers and document settings.
import type { AppData } from '../logic/types.ts';

export const changePollMs = 2_000;
export const dueBackupMs = 60_000;
export const syncDelayMs = 800;
export const syncIntervalMs = 60_000;
export const syncAfterEditMs = 80;
export const reminderCheckMs = 15_000;
export const toastMs = 2_600;

/** When the midnight timer fires next: just after the next local midnight, never sooner than 1 s. */
export function midnightDelayMs(now: Date): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return Math.max(1_000, next.getTime() - now.getTime() + 250);
}

/** The accounts and calendars a synchronisation covers; empty when none would run. */
export function syncKeyOf(data: AppData | null): string {
  const google = data?.settings.google;
  if (!google?.enabled || !google.client) return '';
  return google.accounts
    .filter((account) => account.syncEnabled)
    .map((account) => `${account.id}:${account.calendarId}`)
    .join('|');
}

/** The value of --ui-scale for a percentage: 100 gives "1", 85 gives "0.85". */
export function uiScaleValue(percent: number): string {
  return String(Math.round(percent) / 100);
}
