import { describe, expect, test } from 'vitest';
import { makeGoogleAccount } from '../testing/test-support.ts';
import type { GoogleAccount, GoogleIntegrationSettings } from '../logic/types.ts';
import {
  calendarChange,
  calendarOptions,
  shouldDropOtherCredential,
  toggledTarget,
  withAccountChange,
  withConnectedAccount,
  withoutAccount,
  withReauthorizedAccount,
} from './googleAccounts.ts';

const account = (id: string, fields: Partial<GoogleAccount> = {}) =>
  makeGoogleAccount(id, { syncToken: 'token', lastSyncAt: '2026-10-02T00:00:00Z', ...fields });

const google = (accounts: GoogleAccount[], defaultSyncTargets: string[] = []): GoogleIntegrationSettings => ({
  enabled: false,
  client: { clientId: 'id', clientSecret: '', projectId: 'p' },
  accounts,
  defaultSyncTargets,
});

describe('connecting and re-authorising', () => {
  test('a connected account replaces its entry and moves to the end; the integration turns on', () => {
    const fresh = account('a', { calendarId: 'new', syncToken: '', lastSyncAt: '' });
    const result = withConnectedAccount(google([account('a'), account('b')]), fresh);
    expect(result.enabled).toBe(true);
    expect(result.accounts.map((entry) => entry.id)).toEqual(['b', 'a']);
    expect(result.accounts[1]).toBe(fresh);
  });

  test('a re-authorised account keeps its place and calendar and starts its listing afresh', () => {
    const answer = account('b', { calendarId: 'primary', calendarName: 'メイン', lastSyncAt: '', needsReauth: false });
    const before = google([account('a'), account('b', { needsReauth: true, lastError: '失効' }), account('c')]);
    const result = withReauthorizedAccount(before, 'b', answer);
    expect(result.accounts.map((entry) => entry.id)).toEqual(['a', 'b', 'c']);
    expect(result.accounts[1]).toEqual({ ...answer, calendarId: 'b@example.com', calendarName: 'bの予定', syncToken: '' });
    expect(before.accounts[1].needsReauth).toBe(true);
  });

  test.each([
    ['an account not listed here', 'x', true],
    // Its credential is the one its own connection uses: dropping it would cut that connection.
    ['another listed account', 'c', false],
  ])('the credential just stored for %s is dropped: %s', (_name, otherId, dropped) => {
    expect(shouldDropOtherCredential(google([account('a'), account('c')]), otherId)).toBe(dropped);
  });
});

describe('account changes', () => {
  const before = google([account('a'), account('b'), account('c', { syncEnabled: false })], ['a', 'b']);

  test('switching synchronisation off drops the account from the default targets in the same change', () => {
    const result = withAccountChange(before, 'b', { syncEnabled: false });
    expect(result.accounts[1].syncEnabled).toBe(false);
    expect(result.defaultSyncTargets).toEqual(['a']);
  });

  test('switching it on again does not add it back', () => {
    const off = withAccountChange(before, 'b', { syncEnabled: false });
    expect(withAccountChange(off, 'b', { syncEnabled: true }).defaultSyncTargets).toEqual(['a']);
  });

  test('a calendar choice takes the name from the loaded list, else the option text, and empties the sync token', () => {
    const list = [{ id: 'work', name: '仕事', primary: false }];
    expect(calendarChange('work', '仕事（メイン）', list)).toEqual({ calendarId: 'work', calendarName: '仕事', syncToken: '' });
    expect(calendarChange('own', 'own label', undefined)).toEqual({ calendarId: 'own', calendarName: 'own label', syncToken: '' });
    const changed = withAccountChange(before, 'a', calendarChange('work', '', list));
    expect(changed.accounts[0]).toMatchObject({ calendarId: 'work', calendarName: '仕事', syncToken: '' });
    expect(changed.defaultSyncTargets).toEqual(['a', 'b']);
  });

  test('disconnecting removes the account and its default target', () => {
    const result = withoutAccount(before, 'a');
    expect(result.accounts.map((entry) => entry.id)).toEqual(['b', 'c']);
    expect(result.defaultSyncTargets).toEqual(['b']);
  });

  test.each([
    [['a'], 'b', true, ['a', 'b']],
    [['a', 'b'], 'a', true, ['a', 'b']],
    [['a', 'b'], 'a', false, ['b']],
    [[], 'a', false, []],
  ])('targets %j with %s set to %s give %j', (targets, id, checked, expected) => {
    expect(toggledTarget(targets, id, checked)).toEqual(expected);
  });
});

describe('calendar options', () => {
  test.each([
    ['no list loaded: only the current calendar, by name', undefined, {}, [['a@example.com', 'aの予定']]],
    ['no list and no name: the id', undefined, { calendarName: '' }, [['a@example.com', 'a@example.com']]],
    [
      'a list with the current calendar: the list only, primary marked',
      [
        { id: 'a@example.com', name: 'A', primary: true },
        { id: 'w', name: '仕事', primary: false },
      ],
      {},
      [
        ['a@example.com', 'A（メイン）'],
        ['w', '仕事'],
      ],
    ],
    [
      'a list without it: the current calendar first',
      [{ id: 'w', name: '仕事', primary: false }],
      {},
      [
        ['a@example.com', 'aの予定'],
        ['w', '仕事'],
      ],
    ],
  ])('%s', (_name, list, fields, expected) => {
    expect(calendarOptions(account('a', fields), list).map((option) => [option.id, option.label])).toEqual(expected);
  });
});
