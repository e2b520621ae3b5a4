// The changes the Google accounts panel makes to the Google settings, as pure functions:
// each builds a new settings value and leaves the one it is given untouched.
import type { GoogleAccount, GoogleIntegrationSettings } from '../logic/types.ts';

export interface CalendarChoice {
  id: string;
  name: string;
  primary: boolean;
}

export const maxGoogleAccounts = 3;

export const accountLabel = (account: GoogleAccount) => account.displayName || account.email;

/** A newly connected account replaces an entry with its id and goes to the end of the list. */
export function withConnectedAccount(google: GoogleIntegrationSettings, account: GoogleAccount): GoogleIntegrationSettings {
  return { ...google, enabled: true, accounts: [...google.accounts.filter((entry) => entry.id !== account.id), account] };
}

/**
 * A re-authorised account takes the answer's fields in place but keeps its chosen calendar;
 * its sync token is emptied so that the next synchronisation lists the calendar in full.
 */
export function withReauthorizedAccount(
  google: GoogleIntegrationSettings,
  id: string,
  answer: GoogleAccount,
): GoogleIntegrationSettings {
  return {
    ...google,
    enabled: true,
    accounts: google.accounts.map((entry) =>
      entry.id === id ? { ...answer, calendarId: entry.calendarId, calendarName: entry.calendarName, syncToken: '' } : entry,
    ),
  };
}

/**
 * When the browser signed in another account than the one being re-authorised, the
 * credential the back end just stored for it is dropped again, unless that account is
 * itself connected here: dropping it then would cut that account's working connection.
 */
export function shouldDropOtherCredential(google: GoogleIntegrationSettings, otherId: string): boolean {
  return !google.accounts.some((entry) => entry.id === otherId);
}

/** Changes fields of one account; switching its synchronisation off also drops it from the default targets. */
export function withAccountChange(
  google: GoogleIntegrationSettings,
  id: string,
  fields: Partial<GoogleAccount>,
): GoogleIntegrationSettings {
  const turnedOff = fields.syncEnabled === false;
  return {
    ...google,
    accounts: google.accounts.map((entry) => (entry.id === id ? { ...entry, ...fields } : entry)),
    defaultSyncTargets: turnedOff ? google.defaultSyncTargets.filter((target) => target !== id) : google.defaultSyncTargets,
  };
}

export function withoutAccount(google: GoogleIntegrationSettings, id: string): GoogleIntegrationSettings {
  return {
    ...google,
    accounts: google.accounts.filter((entry) => entry.id !== id),
    defaultSyncTargets: google.defaultSyncTargets.filter((target) => target !== id),
  };
}

/** The fields a calendar choice sets: the name from the loaded list, else the option's own text. */
export function calendarChange(value: string, optionText: string, list: readonly CalendarChoice[] | undefined): Partial<GoogleAccount> {
  const name = list?.find((choice) => choice.id === value)?.name ?? optionText;
  return { calendarId: value, calendarName: name, syncToken: '' };
}

/** The options of an account's calendar selection: its own calendar first while the list lacks it. */
export function calendarOptions(account: GoogleAccount, list: readonly CalendarChoice[] | undefined): { id: string; label: string }[] {
  const options = (list ?? []).map((choice) => ({ id: choice.id, label: choice.primary ? `${choice.name}（メイン）` : choice.name }));
  if (!list?.some((choice) => choice.id === account.calendarId)) {
    options.unshift({ id: account.calendarId, label: account.calendarName || account.calendarId });
  }
  return options;
}

/** A default-target checkbox: adds the id once, or removes it. */
export function toggledTarget(targets: readonly string[], id: string, checked: boolean): string[] {
  if (!checked) return targets.filter((target) => target !== id);
  return targets.includes(id) ? [...targets] : [...targets, id];
}
