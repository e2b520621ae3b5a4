// The Google accounts panel in the browser preview, where every account lacks a
// credential and connecting is refused, but a client file and disconnecting work.
import { useState } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import type { GoogleAccount, GoogleIntegrationSettings } from '../logic/types.ts';
import { button, click, pickFiles, render, settle, type Rendered } from './domTesting.ts';
import GoogleSettingsPanel from './GoogleSettingsPanel.tsx';

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  vi.restoreAllMocks();
});

const account = (id: string, fields: Partial<GoogleAccount> = {}): GoogleAccount => ({
  id,
  email: `${id}@example.com`,
  displayName: `${id.toUpperCase()}さん`,
  calendarId: `${id}@example.com`,
  calendarName: `${id}の予定`,
  syncEnabled: true,
  syncToken: '',
  connectedAt: '2026-10-01T00:00:00Z',
  lastSyncAt: '',
  lastError: '',
  needsReauth: false,
  ...fields,
});

/** Renders the panel with a host that keeps every saved change as the new settings. */
async function panel(google: GoogleIntegrationSettings) {
  const saved: GoogleIntegrationSettings[] = [];
  function Host() {
    const [current, setCurrent] = useState(google);
    return (
      <GoogleSettingsPanel
        google={current}
        onChange={async (next) => {
          saved.push(next);
          setCurrent(next);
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
