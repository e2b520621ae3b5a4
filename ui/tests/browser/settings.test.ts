// The settings dialog and its panels in the page as built, in headless Chromium: in the
// browser preview, and in the application against the real back end through the bridge
// harness (whose dialogs answer from the test stand-in variables).
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { newAppData } from '../../src/logic/events.ts';
import { makeEvent, makeGoogleAccount } from '../../src/testing/test-support.ts';
import type { AppData } from '../../src/logic/types.ts';
import { backEndTool } from '../../src/testing/backend.ts';
import { animationsFinished, buildPage, harnessTool, launchChromium, listeningUrl, newPage, recordToasts, shownToasts, startHarness, uiRoot } from './appPage.ts';
import { serveFolder, type StaticServer } from './staticServer.ts';

// Screenshots for a person to look at, when asked for.
const screenshotDir = process.env.VELLARIN_SCREENSHOTS;
const switchedToast = '予定データの保存先を切り替えました。元のデータは残しています';
const settingsSavedToast = '設定を保存しました';
const fakeGoogleTool = backEndTool('vellarin-fake-google', 'VELLARIN_FAKE_GOOGLE');
const fakeBrowserTool = backEndTool('vellarin-fake-browser', 'VELLARIN_FAKE_BROWSER');

let outDir: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vellarin-settings-page-'));
  await buildPage('production', outDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

/** Counts how often the dialog's footer has started reporting a data operation. */
function watchBusyNotice() {
  const seen = { count: 0 };
  (window as unknown as { busyNotices: typeof seen }).busyNotices = seen;
  let shown = false;
  new MutationObserver(() => {
    const now = document.querySelector('.dialog-footer [role="status"]')?.textContent === 'データ操作を処理中…';
    if (now && !shown) seen.count += 1;
    shown = now;
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

const busyNotices = (page: Page) => page.evaluate(() => (window as unknown as { busyNotices: { count: number } }).busyNotices.count);

async function openPage(url: string, init?: (page: Page) => Promise<unknown>) {
  const page = await newPage(browser, { viewport: { width: 1100, height: 900 } });
  await page.addInitScript(watchBusyNotice);
  // A toast can be replaced at once (the harness has no window, so the failures of the
  // window commands follow a switch's toast): tests read what was shown.
  await page.addInitScript(recordToasts);
  await init?.(page);
  await page.goto(url);
  return page;
}

async function openSettings(page: Page) {
  await page.getByRole('button', { name: '表示と起動の設定' }).click();
  await page.getByRole('dialog', { name: '表示・通知・起動の設定' }).waitFor();
}

const section = (page: Page, heading: string) =>
  page.locator('section.settings-section', { has: page.getByRole('heading', { name: heading, exact: true }) });
const previewData = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('vellarin-preview-data-v1') ?? 'null') as AppData | null);

/** Photographs the dialog from its top to its bottom. */
async function screenshots(page: Page, name: string) {
  mkdirSync(screenshotDir!, { recursive: true });
  await animationsFinished(page);
  const body = page.locator('.settings-body');
  const height = await body.evaluate((element) => element.scrollHeight);
  const step = await body.evaluate((element) => element.clientHeight);
  for (let top = 0, index = 0; top < height; top += step, index += 1) {
    await body.evaluate((element, y) => element.scrollTo(0, y), top);
    await page.screenshot({ path: join(screenshotDir!, `settings-${name}-${index}.png`) });
  }
  await body.evaluate((element) => element.scrollTo(0, 0));
}

/** Preview data with the integration on and two accounts, one of them synchronised before. */
function withGoogleAccounts(): AppData {
  const data = newAppData();
  data.settings.google = {
    enabled: true,
    client: { clientId: 'cid', clientSecret: '', projectId: 'vellarin-preview' },
    accounts: [
      makeGoogleAccount('hanako', { displayName: '山田花子', lastSyncAt: '2026-10-02T01:02:03Z', lastError: 'Googleの認証が無効になりました' }),
      makeGoogleAccount('work', { calendarName: '', syncEnabled: false }),
    ],
    defaultSyncTargets: ['hanako'],
  };
  return data;
}

function seedPreview(text: string) {
  localStorage.setItem('vellarin-preview-data-v1', text);
}

describe('in the browser preview', () => {
  let server: StaticServer;
  beforeAll(async () => {
    server = await serveFolder(outDir);
  });
  afterAll(async () => server?.close());

  test('every panel answers as the preview does', async () => {
    const page = await openPage(server.url);
    await openSettings(page);
    const storage = section(page, '予定データの保存先');
    await expect.poll(() => storage.locator('code').textContent()).toBe('Webプレビュー: このブラウザーのlocalStorage');
    expect(await storage.locator('input').count()).toBe(0);
    expect(await storage.locator('button').count()).toBe(0);
    expect(await storage.textContent()).toContain('保存先の変更はWindowsアプリ版で利用できます。');

    const backup = section(page, 'ZIPバックアップ・復元');
    expect(await backup.locator('p').allTextContents()).toEqual([
      '予定・削除済み予定・外観設定・通知音を1つのZIPに保存します。再インストールや別PCへの引越しに利用できます。',
      'ZIPは暗号化されません。予定・アカウント情報が含まれるため、ご自身で管理してください。OAuthクライアント・ログイン用トークン・PC固有の保存先指定・自動バックアップ設定・過去の履歴ファイルは含みません。',
      'ZIP操作はWindowsアプリ版で利用できます。',
    ]);

    await page.getByRole('button', { name: '操作説明書を開く' }).click();
    await expect.poll(() => section(page, '操作説明書').getByRole('alert').textContent()).toBe('Error: 操作説明書はWindowsアプリから開いてください。');
    expect(await page.getByRole('switch', { name: 'Windows起動時に自動起動' }).isDisabled()).toBe(true);
    expect(await page.textContent('.settings-body')).toContain('Webプレビューでは変更できません。Windowsアプリ版で設定してください。');

    // The Google panel: a client file is read and saved into the preview's data.
    await page.getByRole('switch', { name: 'Googleカレンダー連携' }).click();
    await page.locator('.oauth-client-card input[type="file"]').setInputFiles({
      name: 'client.json',
      mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ installed: { client_id: 'cid', client_secret: 'sec', project_id: 'vellarin-preview' } })),
    });
    await expect.poll(() => page.locator('.oauth-client-card small').textContent()).toBe('設定済み（vellarin-preview）');
    expect((await previewData(page))!.settings.google).toMatchObject({ enabled: true, client: { clientId: 'cid', projectId: 'vellarin-preview' } });

    await page.locator('.custom-sound-row input[type="file"]').setInputFiles({ name: 'a.ogg', mimeType: 'audio/ogg', buffer: Buffer.from('OggS') });
    await expect.poll(() => page.locator('.settings-body > .settings-status').textContent()).toBe(
      'カスタム通知音を設定できませんでした: Error: カスタム通知音はWindowsアプリ版で設定してください',
    );
    await page.close();
  });

  test('the scale slider previews while it moves and saves once on release; a theme card re-themes the page', async () => {
    const page = await openPage(server.url, (fresh) => fresh.addInitScript(seedPreview, JSON.stringify(withGoogleAccounts())));
    await openSettings(page);
    const scale = page.locator('#ui-scale');
    await scale.focus();
    await page.keyboard.down('ArrowRight');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale'))).toBe('1.05');
    expect((await previewData(page))!.settings.uiScalePercent).toBe(100);
    await page.keyboard.up('ArrowRight');
    await expect.poll(() => shownToasts(page)).toContain(settingsSavedToast);
    expect((await previewData(page))!.settings.uiScalePercent).toBe(105);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe('16.8px');

    await page.locator('.theme-card', { hasText: '月夜の水面' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('moon-water');
    if (screenshotDir) await screenshots(page, 'dark');
    await page.locator('.theme-card', { hasText: '朝もや' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('morning-mist');
    if (screenshotDir) await screenshots(page, 'light');

    // Moved again but never released: closing saves it, then the preview ends.
    await scale.focus();
    await page.keyboard.down('ArrowLeft');
    await page.keyboard.down('ArrowLeft');
    await page.getByRole('button', { name: '完了' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    expect((await previewData(page))!.settings.uiScalePercent).toBe(95);
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale'))).toBe('0.95');
    await page.close();
  });
});

function calendarWith(ids: string[]): AppData {
  const data = newAppData();
  data.events = ids.map((id, index) => makeEvent({ id, date: `2026-10-${String(index + 10)}` }));
  return data;
}

const writeCalendar = (folder: string, document: unknown) =>
  writeFileSync(join(folder, 'calendar-data.json'), JSON.stringify(document, null, 2));
const readCalendar = (folder: string) => JSON.parse(readFileSync(join(folder, 'calendar-data.json'), 'utf8')) as AppData;
const invoke = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    ([name, values]) =>
      (window as unknown as { __vellarinBridge: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__vellarinBridge
        .invoke(name, values)
        .then(
          (ok) => ({ ok }),
          (error: unknown) => ({ error: String(error) }),
        ),
    [cmd, args] as const,
  );
const keptDataNote =
  ' 元のデータは削除していません。現在の保存先を確認してください。コピー途中のファイルが残った場合は別の空フォルダーを選んでください。';

describe.skipIf(!harnessTool)('in the application, against the real back end', () => {
  test('the data folder is copied into an empty folder picked in the dialog and stays switched after a reload', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-switch-'));
    const target = join(scratch, 'empty');
    mkdirSync(target);
    const harness = await startHarness(outDir, { VELLARIN_TEST_FOLDER_DIALOG: target });
    try {
      writeCalendar(harness.dataDir, calendarWith(['one', 'two']));
      const page = await openPage(harness.url);
      await openSettings(page);
      const storage = section(page, '予定データの保存先');
      await expect.poll(() => storage.locator('code').first().textContent()).toBe(harness.dataDir);
      await storage.getByRole('button', { name: 'フォルダーを選択' }).click();
      await storage.locator('.storage-preview').waitFor();
      if (screenshotDir) await screenshots(page, 'desktop');
      expect(await storage.locator('input').inputValue()).toBe(target);
      expect(await storage.locator('.storage-preview code').textContent()).toBe(target);
      expect(await storage.locator('.storage-preview p').first().textContent()).toBe('現在の予定：2件 ／ 選択先：新規の空フォルダー');
      expect(await storage.getByRole('button', { name: '選択先の既存データを使う' }).count()).toBe(0);

      await storage.getByRole('button', { name: '現在のデータをコピーして切り替える' }).click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await expect.poll(() => shownToasts(page)).toContain(switchedToast);
      expect(await busyNotices(page)).toBe(2);

      await page.reload();
      await openSettings(page);
      await expect.poll(() => section(page, '予定データの保存先').locator('code').first().textContent()).toBe(target);
      const loaded = (await invoke(page, 'load_app_data')) as { ok: { data: AppData; directory: string } };
      expect(loaded.ok.directory).toBe(target);
      expect(loaded.ok.data.events.map((event) => event.id)).toEqual(['one', 'two']);

      // Changes made now land in the new folder; the old one keeps its file as it was.
      await page.locator('.theme-card', { hasText: '森の息吹' }).click();
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('forest-breath');
      expect(readCalendar(target).settings.theme).toBe('forest-breath');
      const current = (await invoke(page, 'load_app_data')) as { ok: { data: AppData } };
      const added = { ...current.ok.data, events: [...current.ok.data.events, makeEvent({ id: 'three', date: '2026-11-01' })] };
      expect(await invoke(page, 'save_app_data', { data: added, expected: current.ok.data, expectedDirectory: target })).toHaveProperty('ok');
      expect(readCalendar(target).events.map((event) => event.id)).toEqual(['one', 'two', 'three']);
      const old = readCalendar(harness.dataDir);
      expect(old.events.map((event) => event.id)).toEqual(['one', 'two']);
      expect(old.settings.theme).toBe('morning-mist');
      await page.close();
    } finally {
      harness.close();
      await rm(scratch, { recursive: true, force: true });
    }
  });

  test('a typed folder with data is adopted; a relative path is refused and a cancelled dialog changes nothing', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-switch-'));
    const harness = await startHarness(outDir, { VELLARIN_TEST_FOLDER_DIALOG: 'cancel' });
    try {
      writeCalendar(harness.dataDir, calendarWith(['one', 'two']));
      const existing = join(scratch, 'existing');
      mkdirSync(existing);
      writeCalendar(existing, calendarWith(['other']));
      const page = await openPage(harness.url);
      await openSettings(page);
      const storage = section(page, '予定データの保存先');
      const path = storage.locator('input');
      expect(await path.getAttribute('placeholder')).toBe('例：G:\\マイドライブ\\Vellarin\\data');
      const check = storage.getByRole('button', { name: 'このフォルダーを確認' });
      await path.fill('   ');
      expect(await check.isDisabled()).toBe(true);

      await path.fill('relative/data');
      await check.click();
      const refusal = (await invoke(page, 'preview_storage_directory', { directory: 'relative/data' })) as { error: string };
      await expect.poll(() => storage.getByRole('alert').textContent()).toBe(refusal.error + keptDataNote);

      await path.fill(`  ${existing}/  `);
      await check.click();
      await storage.locator('.storage-preview').waitFor();
      expect(await path.inputValue()).toBe(existing);
      expect(await storage.getByRole('alert').count()).toBe(0);
      expect(await storage.locator('.storage-preview p').first().textContent()).toBe('現在の予定：2件 ／ 選択先：1件');
      expect(await storage.getByRole('button', { name: '現在のデータをコピーして切り替える' }).count()).toBe(0);

      // A cancelled dialog shows the busy notice once and leaves path and preview alone.
      const before = await busyNotices(page);
      await storage.getByRole('button', { name: 'フォルダーを選択' }).click();
      await expect.poll(() => busyNotices(page)).toBe(before + 1);
      await expect.poll(() => page.locator('.dialog-footer [role="status"]').textContent()).toBe('');
      expect(await path.inputValue()).toBe(existing);
      expect(await storage.locator('.storage-preview').count()).toBe(1);

      await path.press('End');
      await path.press('x');
      expect(await storage.locator('.storage-preview').count()).toBe(0);
      await path.press('Backspace');
      await check.click();
      await storage.getByRole('button', { name: '選択先の既存データを使う' }).click();
      await expect.poll(() => shownToasts(page)).toContain(switchedToast);
      expect(await page.getByRole('dialog').count()).toBe(0);
      const loaded = (await invoke(page, 'load_app_data')) as { ok: { data: AppData; directory: string } };
      expect(loaded.ok.directory).toBe(existing);
      expect(readCalendar(harness.dataDir).events).toHaveLength(2);
      await page.close();
    } finally {
      harness.close();
      await rm(scratch, { recursive: true, force: true });
    }
  });

  test('the load-failure screen switches to a folder with data through the same panel', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-switch-'));
    const harness = await startHarness(outDir);
    try {
      writeCalendar(harness.dataDir, { ...calendarWith(['one']), version: 99 });
      const existing = join(scratch, 'existing');
      mkdirSync(existing);
      writeCalendar(existing, calendarWith(['kept', 'other']));
      const page = await openPage(harness.url);
      const screen = page.locator('main.fatal-state');
      await screen.waitFor();
      const storage = screen.locator('section.data-location').first();
      await expect.poll(() => storage.locator('code').textContent()).toBe(harness.dataDir);
      await storage.locator('input').fill(existing);
      await storage.getByRole('button', { name: 'このフォルダーを確認' }).click();
      await expect.poll(() => storage.locator('.storage-preview p').first().textContent()).toBe('現在の予定：利用できません ／ 選択先：2件');
      await storage.getByRole('button', { name: '選択先の既存データを使う' }).click();
      await expect.poll(() => shownToasts(page)).toContain(switchedToast);
      expect(await screen.count()).toBe(0);
      expect(((await invoke(page, 'load_app_data')) as { ok: { directory: string } }).ok.directory).toBe(existing);
      expect(readCalendar(harness.dataDir).version).toBe(99);
      await page.close();
    } finally {
      harness.close();
      await rm(scratch, { recursive: true, force: true });
    }
  });

  test('start at sign-in, a custom sound with its preview and the manual answer from the back end', async () => {
    const harness = await startHarness(outDir);
    try {
      const page = await openPage(harness.url, (fresh) => fresh.addInitScript(countPlayedAudio));
      await openSettings(page);
      const status = page.locator('.settings-body > .settings-status');
      const autoStart = page.getByRole('switch', { name: 'Windows起動時に自動起動' });
      await expect.poll(() => autoStart.isEnabled()).toBe(true);
      expect(await autoStart.getAttribute('aria-checked')).toBe('false');
      await autoStart.click();
      await expect.poll(() => status.textContent()).toBe('Windows起動時の自動起動を有効にしました。');
      expect(await invoke(page, 'get_auto_start_state')).toEqual({ ok: true });
      await page.getByRole('button', { name: '完了' }).click();
      await openSettings(page);
      await expect.poll(() => autoStart.getAttribute('aria-checked')).toBe('true');

      await page.locator('.custom-sound-row input[type="file"]').setInputFiles({
        name: '小さな鈴.ogg',
        mimeType: 'audio/ogg',
        buffer: readFileSync(join(uiRoot, 'src/assets/sounds/small-bell.ogg')),
      });
      await expect.poll(() => status.textContent()).toBe('「小さな鈴.ogg」をカスタム通知音に設定しました。');
      const stored = readCalendar(harness.dataDir).settings.notifications;
      expect(stored).toMatchObject({ soundId: 'custom', customSound: { displayName: '小さな鈴.ogg', kind: 'audio' } });
      expect(readFileSync(join(harness.dataDir, 'notification-sounds', stored.customSound!.storedFileName))).toEqual(
        readFileSync(join(uiRoot, 'src/assets/sounds/small-bell.ogg')),
      );
      expect(await page.locator('.custom-sound-row small').textContent()).toBe('小さな鈴.ogg');
      expect(await page.getByRole('button', { name: 'この音を選択' }).getAttribute('class')).toContain('active');

      await page.getByRole('button', { name: '選択中の音を試聴' }).click();
      await expect.poll(() => status.textContent()).toBe('通知音を試聴しています。「試聴を停止」で止められます。');
      expect(await page.evaluate(() => (window as unknown as { played: string[] }).played)).toEqual([expect.stringMatching(/^blob:/)]);
      await page.getByRole('button', { name: '試聴を停止' }).click();
      await page.getByRole('button', { name: '選択中の音を試聴' }).waitFor();

      const manual = (await invoke(page, 'open_user_manual')) as { error?: string };
      await page.getByRole('button', { name: '操作説明書を開く' }).click();
      if (manual.error) await expect.poll(() => section(page, '操作説明書').getByRole('alert').textContent()).toBe(manual.error);
      await page.close();
    } finally {
      harness.close();
    }
  });

  test('a backup is exported to a typed path, restored into an empty folder, and made automatically', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-backup-'));
    const harness = await startHarness(outDir);
    try {
      writeCalendar(harness.dataDir, calendarWith(['one', 'two']));
      const page = await openPage(harness.url);
      await openSettings(page);
      const backup = section(page, 'ZIPバックアップ・復元');
      const field = (label: string) => backup.locator('label.field', { hasText: label }).locator('input, select');
      const zip = join(scratch, 'vellarin-backup.zip');
      await field('保存するZIPのパス').fill(`  ${zip} `);
      await backup.getByRole('button', { name: 'ZIPを保存する' }).click();
      await expect.poll(() => backup.locator('.backup-status').textContent()).toBe(`ZIPを保存・照合しました：${zip}`);

      const target = join(scratch, 'restored');
      mkdirSync(target);
      await field('復元するZIPのパス').fill(zip);
      await field('復元先の空フォルダー').fill(target);
      await backup.getByRole('button', { name: 'ZIPの内容を確認' }).click();
      const preview = backup.locator('.storage-preview');
      await preview.waitFor();
      expect(await preview.locator('p').first().textContent()).toMatch(
        /^作成日時：\d{4}\/\d+\/\d+ \d+:\d\d:\d\d予定 2件 ／ 削除済み 0件 ／ 通知音 0件 ／ Googleアカウント 0件$/,
      );
      expect(await preview.locator('code').textContent()).toBe(target);
      await backup.getByRole('button', { name: '確認したZIPを復元して切り替える' }).click();
      await expect.poll(() => shownToasts(page)).toContain(switchedToast);
      expect(await page.getByRole('dialog').count()).toBe(0);
      const restored = (await invoke(page, 'load_app_data')) as { ok: { data: AppData; directory: string } };
      expect(restored.ok.directory).toBe(target);
      expect(restored.ok.data.events.map((event) => event.id)).toEqual(['one', 'two']);

      await openSettings(page);
      const autoFolder = join(scratch, 'automatic');
      mkdirSync(autoFolder);
      await backup.getByRole('checkbox', { name: '自動バックアップを有効にする' }).check();
      await field('自動バックアップ先フォルダー').fill(autoFolder);
      await field('残す世代数（1～100）').fill('');
      await backup.getByRole('button', { name: '自動バックアップ設定を保存' }).click();
      await expect.poll(() => backup.locator('.backup-feedback [role="alert"]').textContent()).toBe(
        '残す世代数は1～100で指定してください 元の予定データは削除していません。',
      );
      await field('残す世代数（1～100）').fill('3');
      await backup.getByRole('button', { name: '自動バックアップ設定を保存' }).click();
      await expect.poll(() => backup.locator('.backup-status').textContent()).toBe(
        '自動バックアップ設定を保存しました。対象期間のバックアップを確認しました。',
      );
      expect(await backup.textContent()).toMatch(/最終成功：\d{4}\/\d+\/\d+ \d+:\d\d:\d\d/);
      expect(readdirSync(autoFolder).filter((name) => name.endsWith('.zip'))).toHaveLength(1);
      if (screenshotDir) await screenshots(page, 'backup');
      await page.close();
    } finally {
      harness.close();
      await rm(scratch, { recursive: true, force: true });
    }
  });
});

describe.skipIf(!harnessTool || !fakeGoogleTool || !fakeBrowserTool)('Google accounts against a fake Google', () => {
  const seed = {
    clientId: 'cid',
    clientSecret: '',
    authorizeAs: 'hanako-id',
    users: [
      {
        id: 'hanako-id',
        email: 'hanako@example.com',
        name: '山田花子',
        calendarList: [
          { id: 'hanako@example.com', summary: '山田花子', primary: true, accessRole: 'owner' },
          { id: 'family@group.calendar.google.com', summary: '家族', accessRole: 'writer' },
          { id: 'ja.japanese#holiday@group.v.calendar.google.com', summary: '日本の祝日', accessRole: 'reader' },
        ],
      },
    ],
  };

  test('an account is connected, given a calendar and a default target, and disconnected', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-google-'));
    writeFileSync(join(scratch, 'seed.json'), JSON.stringify(seed));
    const fake = spawn(fakeGoogleTool!, ['--port', '0', '--seed', join(scratch, 'seed.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const base = (await listeningUrl(fake, 'fake Google')).replace(/\/$/, '');
    const harness = await startHarness(
      outDir,
      {
        VELLARIN_GOOGLE_ACCOUNTS_URL: base,
        VELLARIN_GOOGLE_OAUTH2_URL: base,
        VELLARIN_GOOGLE_API_URL: base,
        VELLARIN_TEST_BROWSER: fakeBrowserTool!,
      },
      { keyring: true },
    );
    try {
      const page = await openPage(harness.url);
      await openSettings(page);
      const panel = page.locator('section.google-settings');
      const status = panel.locator('.settings-status');
      await page.getByRole('switch', { name: 'Googleカレンダー連携' }).click();
      await panel.locator('.oauth-client-card input[type="file"]').setInputFiles({
        name: 'client_secret.json',
        mimeType: 'application/json',
        buffer: Buffer.from(JSON.stringify({ installed: { client_id: 'cid', client_secret: '', project_id: 'vellarin-e2e' } })),
      });
      await expect.poll(() => panel.locator('.oauth-client-card small').textContent()).toBe('設定済み（vellarin-e2e）');

      await panel.getByRole('button', { name: '＋ アカウントを接続' }).click();
      await expect.poll(() => status.textContent()).toBe('hanako@example.com を接続しました。');
      expect(readCalendar(harness.dataDir).settings.google.accounts.map((account) => account.email)).toEqual(['hanako@example.com']);
      const card = panel.locator('.google-account-card');
      await expect.poll(() => card.locator('.connection-badge').textContent()).toBe('接続済み');
      expect(await panel.locator('.google-account-heading small').textContent()).toBe('1/3件');

      const calendar = card.locator('select');
      await calendar.focus();
      await expect.poll(() => calendar.locator('option').allTextContents()).toEqual(['山田花子（メイン）', '家族']);
      // The list shows a choice only once its save has answered: until then it keeps the stored one.
      await calendar.selectOption('family@group.calendar.google.com');
      await expect.poll(() => calendar.locator('option:checked').textContent()).toBe('家族');
      expect(readCalendar(harness.dataDir).settings.google.accounts[0].calendarName).toBe('家族');
      await panel.getByRole('button', { name: 'すべて選択' }).click();
      await expect.poll(() => panel.locator('.default-sync-list input').isChecked()).toBe(true);
      expect(readCalendar(harness.dataDir).settings.google.defaultSyncTargets).toEqual(['hanako-id']);

      const question = new Promise<string>((done) =>
        page.once('dialog', (dialog) => {
          done(dialog.message());
          void dialog.accept();
        }),
      );
      await card.getByRole('button', { name: '接続解除' }).click();
      expect(await question).toBe('hanako@example.com との接続を解除しますか？\n取り込んだ予定はVellarinのローカル予定として残します。');
      await expect.poll(() => status.textContent()).toBe('Googleとの接続を解除しました');
      expect(readCalendar(harness.dataDir).settings.google).toMatchObject({ accounts: [], defaultSyncTargets: [] });
      expect(await invoke(page, 'google_credential_statuses', { accountIds: ['hanako-id'] })).toEqual({
        ok: [{ accountId: 'hanako-id', available: false }],
      });
      await page.close();
    } finally {
      harness.close();
      fake.kill();
      await rm(scratch, { recursive: true, force: true });
    }
  });
});

/** Records the source of every audio element that starts playing. */
function countPlayedAudio() {
  const played: string[] = [];
  (window as unknown as { played: string[] }).played = played;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    played.push(this.currentSrc || this.src);
    return play.call(this);
  };
}

