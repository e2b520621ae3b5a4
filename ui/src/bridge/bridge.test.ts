import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { newAppData } from '../logic/events.ts';
import { normalizeAppData } from '../logic/normalize.ts';
import { startBackend, invokeTool, type TestBackend } from '../testing/backend.ts';
import * as bridge from './index.ts';

/** The script in index.html's head that sends the calendar's first load. */
const firstLoadScript = /<script>([\s\S]*?)<\/script>/.exec(readFileSync(join(import.meta.dirname, '../../index.html'), 'utf8'))![1];

afterEach(() => {
  delete window.__vellarinBridge;
  delete window.__vellarinFirstLoad;
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('in a plain browser', () => {
  test('every wrapper answers by itself, as a value or as a refusal', async () => {
    const file = new File([new Uint8Array([1, 2])], 'bell.wav');
    const refusals: [string, () => Promise<unknown>, string][] = [
      ['choose folder', () => bridge.chooseStorageDirectory(), '保存先の変更はWindowsアプリ版で利用できます'],
      ['preview folder', () => bridge.previewStorageDirectory('/x'), '保存先の変更はWindowsアプリ版で利用できます'],
      ['apply folder', () => bridge.applyStorageDirectory('t', 'copyCurrent'), '保存先の変更はWindowsアプリ版で利用できます'],
      ['save sound', () => bridge.saveCustomNotificationSound(file), 'カスタム通知音はWindowsアプリ版で設定してください'],
      ['load sound', () => bridge.loadCustomNotificationSound('a.ogg'), 'カスタム通知音はWindowsアプリ版で再生してください'],
      ['manual', () => bridge.openUserManual(), '操作説明書はWindowsアプリから開いてください。'],
      ['connect', () => bridge.googleConnectAccount({ clientId: 'c', clientSecret: '', projectId: '' }), 'Google連携はWindowsアプリ版で設定してください'],
    ];
    for (const [name, call, message] of refusals) {
      const failure = await call().then(() => null, (error: unknown) => error);
      expect(String(failure), name).toBe(`Error: ${message}`);
    }
    expect(await bridge.getStorageInfo()).toEqual({
      directory: 'Webプレビュー: このブラウザーのlocalStorage',
      defaultDirectory: '',
      available: true,
    });
    expect(await bridge.googleCredentialStatuses(['b', 'a'])).toEqual([
      { accountId: 'b', available: false },
      { accountId: 'a', available: false },
    ]);
    expect(await bridge.getAutoStartState()).toBeNull();
    expect(await bridge.googleListCalendars({ clientId: 'c', clientSecret: '', projectId: '' }, 'a')).toEqual([]);
    expect(await bridge.googleDisconnectAccount('a')).toEqual({ revoked: false, message: 'Webプレビューには認証情報がありません' });
    expect(await bridge.runDueBackup()).toBeNull();
    expect(await bridge.getAutoBackup()).toEqual({
      enabled: false,
      directory: '',
      frequency: 'daily',
      generations: 10,
      lastSuccess: '',
      lastError: '',
    });
    const sync = await bridge.googleSyncAll();
    expect(sync.summary).toEqual({ accountsSynced: 0, pulled: 0, pushed: 0, deleted: 0, conflicts: 0, warnings: [] });
    expect(sync.data).toEqual(newAppData());
    for (const quiet of [
      bridge.setSidebarWindowMode(true),
      bridge.setWindowDisplayMode('tray'),
      bridge.setAutoStartState(true),
      bridge.showMainWindowForNotification(),
    ]) {
      expect(await quiet).toBeUndefined();
    }
    expect(bridge.isDesktopApp()).toBe(false);
  });
});

describe('the data-folder tag', () => {
  test('follows the very object handed out, never a copy', () => {
    const tagged = bridge.receiveDataWithDirectory({ data: newAppData(), directory: '/data' });
    const copy = { ...tagged };
    expect(bridge.dataFolderOf(tagged)).toBe('/data');
    expect(bridge.dataFolderOf(copy)).toBeUndefined();
    expect(bridge.sameDataFolder(tagged, copy)).toBe(false);
    expect(bridge.sameDataFolder(copy, { ...copy })).toBe(true);
    expect(bridge.sameDataFolder(tagged, bridge.receiveDataWithDirectory({ data: {}, directory: '/data' }))).toBe(true);
  });
});

describe('the OAuth client file', () => {
  const first = 'Error: GoogleからダウンロードしたOAuthクライアントJSONを選択してください';
  const second = 'Error: デスクトップアプリ用のOAuthクライアントIDが見つかりません';
  test.each([
    ['not JSON', '{installed', first],
    ['no installed member', '{"web":{"client_id":"x"}}', second],
    ['blank id', '{"installed":{"client_id":"  "}}', second],
    ['not an object', '"text"', second],
    ['installed not an object', '{"installed":[1]}', second],
  ])('%s is refused', (_name, text, message) => {
    expect(() => bridge.readOAuthClientJson(text)).toThrow();
    try {
      bridge.readOAuthClientJson(text);
    } catch (failure) {
      expect(String(failure)).toBe(message);
    }
  });

  test('trims the three values and takes a non-text secret as empty', () => {
    expect(
      bridge.readOAuthClientJson('{"installed":{"client_id":" id.apps ","client_secret":5,"project_id":"\\tp "}}'),
    ).toEqual({ clientId: 'id.apps', clientSecret: '', projectId: 'p' });
  });
});

describe.skipIf(!invokeTool)('in the application, against the real back end', () => {
  let backend: TestBackend;
  beforeEach(() => {
    backend = startBackend();
    window.__vellarinBridge = backend.bridge;
  });
  afterEach(() => backend.close());

  test('load sends no arguments and answers the normalised document tagged with its folder', async () => {
    const data = await bridge.loadAppData();
    expect(backend.sent).toEqual([{ cmd: 'load_app_data', args: {} }]);
    expect(data.version).toBe(5);
    expect(bridge.dataFolderOf(data)).toBe(backend.dataDir);
  });

  test('the first load index.html sends is taken once; every later load is sent afresh', async () => {
    new Function(firstLoadScript)();
    expect(backend.sent).toEqual([{ cmd: 'load_app_data', args: {} }]);
    const first = await bridge.loadAppData();
    expect(backend.sent).toHaveLength(1);
    expect(bridge.dataFolderOf(first)).toBe(backend.dataDir);
    const second = await bridge.loadAppData();
    expect(backend.sent).toHaveLength(2);
    expect(second).toEqual(first);
    expect(second).not.toBe(first);
  });

  test('a failed first load reaches the page when it asks, and the next load is sent anew', async () => {
    let calls = 0;
    window.__vellarinBridge = {
      invoke: (cmd, args) => (calls++ === 0 ? Promise.reject('保存先を利用できません') : backend.bridge.invoke(cmd, args)),
    };
    new Function(firstLoadScript)();
    // Rejected before the page asks: nothing is reported as unhandled meanwhile. Node reports
    // a rejection nobody handles once the microtasks have run, before the next turn.
    await new Promise((done) => setImmediate(done));
    expect(await bridge.loadAppData().then(() => null, (failure: unknown) => failure)).toBe('保存先を利用できません');
    expect(bridge.dataFolderOf(await bridge.loadAppData())).toBe(backend.dataDir);
    expect(calls).toBe(2);
  });

  test('in a plain browser index.html sends nothing', () => {
    delete window.__vellarinBridge;
    new Function(firstLoadScript)();
    expect(window.__vellarinFirstLoad).toBeUndefined();
  });

  test('a rejection reaches the caller as the bare message', async () => {
    const failure = await bridge.previewStorageDirectory('relative').then(() => null, (error: unknown) => error);
    expect(typeof failure).toBe('string');
    expect(String(failure)).not.toMatch(/^Error: /);
  });

  test('a custom sound of zero bytes is sent as an empty list', async () => {
    await bridge.saveCustomNotificationSound(new File([], 'quiet.wav')).catch(() => undefined);
    expect(backend.sent.at(-1)).toEqual({ cmd: 'save_custom_notification_sound', args: { fileName: 'quiet.wav', bytes: [] } });
  });

  test('reading an enabled start-up registration refreshes it, and a failing refresh still answers', async () => {
    const answers: Record<string, unknown> = { get_auto_start_state: true };
    window.__vellarinBridge = {
      invoke: async (cmd, args) => {
        backend.sent.push({ cmd, args });
        if (cmd === 'repair_auto_start') throw 'repair failed';
        return answers[cmd];
      },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await bridge.getAutoStartState()).toBe(true);
    expect(backend.sent.map((c) => c.cmd)).toEqual(['get_auto_start_state', 'repair_auto_start']);
    expect(warn).toHaveBeenCalledWith('自動起動の耐障害設定を更新できませんでした', 'repair failed');
    backend.sent.length = 0;
    answers.get_auto_start_state = false;
    expect(await bridge.getAutoStartState()).toBe(false);
    expect(backend.sent.map((c) => c.cmd)).toEqual(['get_auto_start_state']);
  });

  test('the sync answer keeps folder and summary and carries the normalised, tagged document', async () => {
    const raw = { ...newAppData(), settings: { ...newAppData().settings, uiScalePercent: 87 } };
    window.__vellarinBridge = {
      invoke: async () => ({ directory: '/d', data: raw, summary: { accountsSynced: 1, pulled: 2, pushed: 0, deleted: 0, conflicts: 0, warnings: [] } }),
    };
    const answer = await bridge.googleSyncAll();
    expect(answer.directory).toBe('/d');
    expect(answer.summary.pulled).toBe(2);
    expect(answer.data.settings.uiScalePercent).toBe(85);
    expect(answer.data).toEqual(normalizeAppData(raw));
    expect(bridge.dataFolderOf(answer.data)).toBe('/d');
  });
});
