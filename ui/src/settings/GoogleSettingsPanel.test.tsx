// The Google accounts panel in the browser preview, where every account lacks a
// credential and connecting is refused, but a client file and disconnecting work.
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { makeGoogleAccount } from '../testing/test-support.ts';
import type { GoogleAccount, GoogleIntegrationSettings } from '../logic/types.ts';
import { recordingBridge, type Answer, type RecordingBridge } from '../testing/recordingBridge.ts';
import { button, click, fire, pickFiles, render, setValue, settle, waitUntil, type Rendered } from '../testing/domAsync.ts';
import GoogleSettingsPanel from './GoogleSettingsPanel.tsx';

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
  delete window.__vellarinBridge;
});

const account = (id: string, fields: Partial<GoogleAccount> = {}) =>
  makeGoogleAccount(id, { displayName: `${id.toUpperCase()}さん`, ...fields });

/**
 * Renders the panel with a host that keeps every saved change as the new settings, or,
 * given `failure`, stores nothing and answers that text as the save's failure.
 */
async function panel(google: GoogleIntegrationSettings, failure?: string) {
  const saved: GoogleIntegrationSettings[] = [];
  function Host() {
    const [current, setCurrent] = useState(google);
    return (
      <GoogleSettingsPanel
        google={current}
        onChange={async (next) => {
          if (failure !== undefined) return { saved: false, failure };
          saved.push(next);
          setCurrent(next);
          return { saved: true };
        }}
        onSync={() => {}}
        syncBusy={false}
      />
    );
  }
  view = await render(<Host />);
  await settle();
  return { page: view.host, saved };
}

const status = (page: HTMLElement) => page.querySelector('.settings-status')?.textContent;

test('off shows only the switch; a client file turns it on and is read again when picked twice', async () => {
  const { page, saved } = await panel({ enabled: false, client: null, accounts: [], defaultSyncTargets: [] });
  expect(page.querySelector('.google-settings-content')).toBeNull();
  expect(page.textContent).toContain('予定と認証情報をZ-UNOへ送信することはありません。');
  await click(page.querySelector('[role="switch"]')!);
  expect(saved.at(-1)!.enabled).toBe(true);
  expect(button(page, '＋ アカウントを接続').disabled).toBe(true);
  expect(page.querySelector('.google-account-heading small')!.textContent).toBe('0/3件');

  const input = page.querySelector<HTMLInputElement>('.file-button input')!;
  const file = new File([JSON.stringify({ installed: { client_id: ' id ', client_secret: 's', project_id: 'vellarin-test' } })], 'c.json');
  await pickFiles(input, [file]);
  await settle();
  expect(saved.at(-1)!.client).toEqual({ clientId: 'id', clientSecret: 's', projectId: 'vellarin-test' });
  expect(page.querySelector('.oauth-client-card small')!.textContent).toBe('設定済み（vellarin-test）');
  expect(status(page)).toBe('OAuthクライアント設定を読み込みました。続けてGoogleアカウントを接続してください。');

  await pickFiles(input, [new File([JSON.stringify({ web: { client_id: 'id' } })], 'web.json')]);
  await settle();
  expect(status(page)).toBe('Error: デスクトップアプリ用のOAuthクライアントIDが見つかりません');
  expect(saved).toHaveLength(2);
});

test('accounts without a credential need re-authorising, which the preview refuses; disconnecting asks first', async () => {
  const client = { clientId: 'id', clientSecret: '', projectId: '' };
  const { page, saved } = await panel({
    enabled: true,
    client,
    accounts: [account('a'), account('b', { lastSyncAt: '2026-10-02T03:04:05Z', lastError: '同期に失敗しました' }), account('c')],
    defaultSyncTargets: ['a', 'b'],
  });
  expect(page.querySelector('.google-account-heading small')!.textContent).toBe('3/3件');
  expect(button(page, '＋ アカウントを接続').disabled).toBe(true);
  expect([...page.querySelectorAll('.connection-badge')].map((badge) => badge.textContent)).toEqual(Array(3).fill('再認証が必要'));
  const second = page.querySelectorAll('.google-account-card')[1];
  expect(second.querySelector('select')!.disabled).toBe(true);
  expect(second.querySelector('.calendar-lock-note')).not.toBeNull();
  expect(second.querySelector('.last-sync')!.textContent).toMatch(/^最終同期: 2026\/10\/\d+ \d+:04:05$/);
  expect(second.querySelector('.google-error')!.textContent).toBe('同期に失敗しました');
  expect(button(page, 'すべて選択').disabled).toBe(false);

  await click(button(page.querySelectorAll('.google-account-card')[0] as HTMLElement, '再認証'));
  await settle();
  expect(status(page)).toBe('再認証できませんでした: Error: Google連携はWindowsアプリ版で設定してください');

  const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
  await click(button(page.querySelectorAll('.google-account-card')[0] as HTMLElement, '接続解除'));
  expect(saved).toEqual([]);
  await click(button(page.querySelectorAll('.google-account-card')[0] as HTMLElement, '接続解除'));
  await settle();
  expect(confirm).toHaveBeenLastCalledWith('a@example.com との接続を解除しますか？\n取り込んだ予定はVellarinのローカル予定として残します。');
  expect(saved.at(-1)!.accounts.map((entry) => entry.id)).toEqual(['b', 'c']);
  expect(saved.at(-1)!.defaultSyncTargets).toEqual(['b']);
  expect(status(page)).toBe('Webプレビューには認証情報がありません');
});

test('the sync checkbox and the default targets', async () => {
  const { page, saved } = await panel({
    enabled: true,
    client: null,
    accounts: [account('a'), account('b')],
    defaultSyncTargets: ['a', 'b'],
  });
  await click(button(page, 'すべて解除'));
  expect(saved.at(-1)!.defaultSyncTargets).toEqual([]);
  await click(button(page, 'すべて選択'));
  expect(saved.at(-1)!.defaultSyncTargets).toEqual(['a', 'b']);

  await click(page.querySelector('.google-account-card .toggle-field input')!);
  expect(saved.at(-1)!.accounts[0].syncEnabled).toBe(false);
  expect(saved.at(-1)!.defaultSyncTargets).toEqual(['b']);
  expect(page.querySelectorAll('.default-sync-list label')).toHaveLength(1);
});

describe('in the application', () => {
  const client = { clientId: 'id', clientSecret: 's', projectId: 'p' };
  let bridge: RecordingBridge;
  async function desktopPanel(answers: Record<string, Answer>, google: GoogleIntegrationSettings, failure?: string) {
    bridge = recordingBridge(answers);
    window.__vellarinBridge = bridge;
    const shown = await panel(google, failure);
    await waitUntil(() => bridge.names().includes('google_credential_statuses') && shown.page.querySelector('.connection-badge.connected'));
    return shown;
  }
  const card = (page: HTMLElement, index: number) => page.querySelectorAll<HTMLElement>('.google-account-card')[index];
  // Credentials stored on this PC, as the back end keeps them: a connection stores one.
  let stored: Set<string>;
  beforeEach(() => {
    stored = new Set(['a']);
  });
  const statuses = (args: Record<string, unknown>) =>
    (args.accountIds as string[]).map((accountId) => ({ accountId, available: stored.has(accountId) }));

  test('a stored credential shows connected even when the account was marked for re-authorising', async () => {
    const { page } = await desktopPanel(
      { google_credential_statuses: statuses },
      { enabled: true, client, accounts: [account('a', { needsReauth: true, lastError: '認証が無効です' }), account('b')], defaultSyncTargets: [] },
    );
    expect(bridge.sent[0]).toEqual({ cmd: 'google_credential_statuses', args: { accountIds: ['a', 'b'] } });
    expect(card(page, 0).querySelector('.connection-badge')!.textContent).toBe('接続済み');
    expect(card(page, 0).textContent).not.toContain('再認証');
    expect(card(page, 0).querySelector('.google-error')!.textContent).toBe('認証が無効です');
    expect(card(page, 1).querySelector('.connection-badge')!.textContent).toBe('再認証が必要');
  });

  test.each([
    // The other account is connected here: its credential is its own connection's and stays.
    ['listed', 'a', []],
    ['not listed', 'x', [{ cmd: 'google_disconnect_account', args: { accountId: 'x' } }]],
  ])('re-authorising that signs in another account (%s) saves nothing', async (_name, otherId, dropped) => {
    const { page, saved } = await desktopPanel(
      {
        google_credential_statuses: statuses,
        google_connect_account: { account: account(otherId), calendars: [] },
        google_disconnect_account: { revoked: true, message: 'Googleとの接続を解除しました' },
      },
      { enabled: true, client, accounts: [account('a'), account('b')], defaultSyncTargets: [] },
    );
    await click(button(card(page, 1), '再認証'));
    await waitUntil(() => page.querySelector('.settings-status')?.textContent?.startsWith('別の'));
    expect(page.querySelector('.settings-status')!.textContent).toBe(
      `別のアカウント（${otherId}@example.com）が選択されました。b@example.com を選び直してください。`,
    );
    expect(bridge.sent.filter((command) => command.cmd === 'google_disconnect_account')).toEqual(dropped);
    expect(saved).toEqual([]);
  });

  test('connecting appends the account; re-authorising replaces it in place with its calendar kept', async () => {
    const fresh = account('c', { calendarId: 'c-main', calendarName: 'メイン' });
    const again = account('b', { calendarId: 'b-primary', calendarName: 'B', syncToken: 'x', lastSyncAt: '' });
    let next = fresh;
    const { page, saved } = await desktopPanel(
      {
        google_credential_statuses: statuses,
        google_connect_account: () => {
          stored.add(next.id);
          return { account: next, calendars: [{ id: next.calendarId, name: next.calendarName, primary: true, accessRole: 'owner' }] };
        },
      },
      { enabled: true, client, accounts: [account('a'), account('b', { lastSyncAt: '2026-10-02T00:00:00Z', syncToken: 't' })], defaultSyncTargets: [] },
    );
    await click(button(page, '＋ アカウントを接続'));
    await waitUntil(() => saved.length === 1);
    await settle();
    expect(saved[0].accounts.map((entry) => entry.id)).toEqual(['a', 'b', 'c']);
    expect(page.querySelector('.settings-status')!.textContent).toBe('c@example.com を接続しました。');
    expect(card(page, 2).querySelector('.connection-badge')!.textContent).toBe('接続済み');

    next = again;
    await click(button(card(page, 1), '再認証'));
    await waitUntil(() => saved.length === 2);
    await settle();
    expect(saved[1].accounts.map((entry) => entry.id)).toEqual(['a', 'b', 'c']);
    expect(saved[1].accounts[1]).toEqual({ ...again, calendarId: 'b@example.com', calendarName: 'bの予定', syncToken: '' });
    expect(page.querySelector('.settings-status')!.textContent).toBe('b@example.com を再認証しました。');
    expect(card(page, 1).querySelector('select')!.disabled).toBe(false);
  });

  test('the calendar list loads on focus, is retried after a failure, and a choice saves the calendar', async () => {
    let fail = true;
    const { page, saved } = await desktopPanel(
      {
        google_credential_statuses: statuses,
        google_list_calendars: () =>
          fail
            ? Promise.reject('このPCにはGoogleの認証情報がありません。再認証してください')
            : [
                { id: 'a@example.com', name: 'A', primary: true, accessRole: 'owner' },
                { id: 'work', name: '仕事', primary: false, accessRole: 'writer' },
              ],
      },
      { enabled: true, client, accounts: [account('a')], defaultSyncTargets: [] },
    );
    const select = card(page, 0).querySelector('select')!;
    expect([...select.options].map((option) => option.text)).toEqual(['aの予定']);
    await fire(select, new FocusEvent('focusin', { bubbles: true }));
    await waitUntil(() => page.querySelector('.settings-status'));
    expect(page.querySelector('.settings-status')!.textContent).toBe(
      'カレンダー一覧を取得できませんでした: このPCにはGoogleの認証情報がありません。再認証してください',
    );
    fail = false;
    await fire(select, new FocusEvent('focusin', { bubbles: true }));
    await waitUntil(() => select.options.length === 2);
    expect(bridge.sent.filter((command) => command.cmd === 'google_list_calendars')).toHaveLength(2);
    expect(bridge.sent.at(-1)!.args).toEqual({ client, accountId: 'a' });
    expect([...select.options].map((option) => option.text)).toEqual(['A（メイン）', '仕事']);
    await setValue(select, 'work');
    expect(saved.at(-1)!.accounts[0]).toMatchObject({ calendarId: 'work', calendarName: '仕事', syncToken: '' });
  });

  describe('when the save stores nothing', () => {
    const refused = 'ほかの画面が保存中、または保存先を利用できません。';
    const answers = () => ({
      google_credential_statuses: statuses,
      google_connect_account: () => {
        stored.add('c');
        return { account: account('c'), calendars: [] };
      },
      google_disconnect_account: (args: Record<string, unknown>) => {
        stored.delete(args.accountId as string);
        return { revoked: true, message: 'Googleとの接続を解除しました' };
      },
    });
    const start = (accounts: GoogleAccount[]) =>
      desktopPanel(answers(), { enabled: true, client, accounts, defaultSyncTargets: ['a'] }, refused);
    const disconnects = () => bridge.sent.filter((command) => command.cmd === 'google_disconnect_account').map((command) => command.args);
    const shownStatus = async (page: HTMLElement, text: string) => {
      await waitUntil(() => status(page) === text);
      await settle();
    };

    test.each([
      // A new account's credential is dropped again; a listed account keeps the one it now works with.
      ['a new account', [account('a')], [{ accountId: 'c' }], ['a']],
      ['an account already listed', [account('a'), account('c', { needsReauth: true })], [], ['a', 'c']],
    ])('connecting %s claims nothing and lists what is stored', async (_name, accounts, dropped, listed) => {
      const { page } = await start(accounts);
      await click(button(page, '＋ アカウントを接続'));
      await shownStatus(page, `Googleアカウントを接続できませんでした: ${refused}`);
      expect(disconnects()).toEqual(dropped);
      expect([...page.querySelectorAll('.google-account-card strong')].map((name) => name.textContent)).toEqual(
        listed.map((id) => `${id.toUpperCase()}さん`),
      );
      if (listed.includes('c')) expect(card(page, 1).querySelector('.connection-badge')!.textContent).toBe('接続済み');
    });

    test('disconnecting keeps the account listed, now without its credential', async () => {
      vi.spyOn(window, 'confirm').mockReturnValue(true);
      const { page } = await start([account('a')]);
      await click(button(card(page, 0), '接続解除'));
      await shownStatus(page, `接続を解除できませんでした: ${refused}`);
      expect(disconnects()).toEqual([{ accountId: 'a' }]);
      expect(card(page, 0).querySelector('.connection-badge')!.textContent).toBe('再認証が必要');
    });

    test('default targets and a client file show the failure instead of their success', async () => {
      const { page } = await start([account('a')]);
      await click(button(page, 'すべて解除'));
      await shownStatus(page, `既定の保存先を変更できませんでした: ${refused}`);
      expect(page.querySelector<HTMLInputElement>('.default-sync-list input')!.checked).toBe(true);

      const file = new File([JSON.stringify({ installed: { client_id: 'other' } })], 'c.json');
      await pickFiles(page.querySelector<HTMLInputElement>('.file-button input')!, [file]);
      await shownStatus(page, refused);
    });
  });
});
