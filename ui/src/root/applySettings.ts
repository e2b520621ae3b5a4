// Settings as stored: default targets only among sync-enabled accounts, and no event or
// tombstone pointing at an account that is no longer connected.
import type { AppData, AppSettings, CalendarEvent } from '../logic/types.ts';

function cleanEvent<T extends CalendarEvent>(event: T, accounts: ReadonlySet<string>): T {
  return {
    ...event,
    origin: event.origin.kind === 'google' && !accounts.has(event.origin.accountId) ? { kind: 'local' } : event.origin,
    syncTargets: event.syncTargets.filter((id) => accounts.has(id)),
    googleLinks: event.googleLinks.filter((link) => accounts.has(link.accountId)),
    syncConflict: event.syncConflict && accounts.has(event.syncConflict.accountId) ? event.syncConflict : null,
  };
}

export function withSettings(data: AppData, settings: AppSettings): AppData {
  const accounts = new Set(settings.google.accounts.map((account) => account.id));
  const syncing = new Set(settings.google.accounts.filter((account) => account.syncEnabled).map((account) => account.id));
  const targets = [...new Set(settings.google.defaultSyncTargets.filter((id) => syncing.has(id)))];
  return {
    ...data,
    events: data.events.map((event) => cleanEvent(event, accounts)),
    deletedEvents: data.deletedEvents.map((event) => cleanEvent(event, accounts)),
    settings: { ...settings, google: { ...settings.google, defaultSyncTargets: targets } },
  };
}
