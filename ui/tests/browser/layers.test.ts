// Open layers hold the keyboard, and no success text outlives a save that stored nothing:
// in Debian's Chromium against the built page, mostly through the bridge harness with the
// real back end, whose data file another process keeps locked when a save must fail.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { newAppData } from '../../src/logic/events.ts';
import { makeEvent } from '../../src/testing/test-support.ts';
import type { AppData } from '../../src/logic/types.ts';
import { backEndTool } from '../../src/testing/backend.ts';
import { animationsFinished, buildPage, harnessTool, launchChromium, listeningUrl, newPage, startHarness, uiRoot, type Harness } from './appPage.ts';
import { serveFolder } from './staticServer.ts';

// Pictures for a person to look at, when asked for.
const screenshotDir = process.env.VELLARIN_SCREENSHOTS;
const fakeGoogleTool = backEndTool('vellarin-fake-google', 'VELLARIN_FAKE_GOOGLE');
const fakeBrowserTool = backEndTool('vellarin-fake-browser', 'VELLARIN_FAKE_BROWSER');

let outDir: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vellarin-layers-page-'));
  await buildPage('production', outDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

async function openPage(url: string, init?: (page: Page) => Promise<unknown>) {
  const page = await newPage(browser, { viewport: { width: 1100, height: 860 }, locale: 'ja-JP' });
  await init?.(page);
  await page.goto(url);
  await page.getByRole('button', { name: '次の月' }).waitFor();
  return page;
}

async function picture(page: Page, name: string) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  await animationsFinished(page);
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

const writeCalendar = (folder: string, document: AppData) =>
  writeFileSync(join(folder, 'calendar-data.json'), JSON.stringify(document, null, 2));
const calendarText = (harness: Harness) => readFileSync(join(harness.dataDir, 'calendar-data.json'), 'utf8');
const focusedInside = (page: Page, selector: string) =>
  page.evaluate((inside) => Boolean(document.activeElement?.closest(inside)), selector);
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? '');

/**
 * Another process holding the data folder's lock, as a second window saving would: the
 * back end waits for it and then refuses. Ends when released.
 */
async function holdDataLock(harness: Harness): Promise<{ release(): Promise<void> }> {
  const holder: ChildProcess = spawn('flock', ['--exclusive', join(harness.dataDir, 'calendar-data.lock'), 'sh', '-c', 'echo locked; exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise<void>((held, failed) => {
    createInterface({ input: holder.stdout! }).once('line', () => held());
    holder.once('exit', (code) => failed(new Error(`flock ended with ${code}`)));
  });
  return {
    release: () =>
      new Promise<void>((done) => {
        holder.once('exit', () => done());
        holder.stdin!.end();
      }),
  };
}

describe.skipIf(!harnessTool)('open layers against the real back end', () => {
  test('a reminder over an editor with typed text takes every key until OK, and the text survives', async () => {
    // 10:00 in the browser's zone; the event at 10:11 reminds 10 minutes before, at 10:01.
    const start = new Date(2026, 2, 11, 10, 0, 0);
    const data = newAppData();
    data.events = [
      makeEvent({ id: 'meeting', title: '定例会議', date: '2026-03-11', startTime: '10:11', endTime: '11:00', location: '第2会議室', reminders: { useGoogleDefault: false, popupMinutes: [10], emailMinutes: [] } }),
    ];
    const harness = await startHarness(outDir);
    try {
      writeCalendar(harness.dataDir, data);
      const page = await openPage(harness.url, (fresh) => fresh.clock.install({ time: start }));
      await page.locator('.day-cell', { has: page.getByRole('button', { name: '3月12日を選択', exact: true }) })
        .getByRole('button', { name: '3月12日に予定を追加' })
        .click();
      const editor = page.getByRole('dialog', { name: '予定を追加' });
      const title = editor.getByRole('textbox', { name: /予定名/ });
      await title.fill('書きかけの予定');

      // Tab cycles inside the editor; the top bar beneath cannot take the focus.
      await editor.getByRole('button', { name: '予定を追加', exact: true }).focus();
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('閉じる');
      await page.keyboard.press('Shift+Tab');
      expect(await focusedText(page)).toBe('予定を追加');
      expect(await page.locator('.today-button').evaluate((today: HTMLElement) => (today.focus(), document.activeElement === today))).toBe(false);
      await title.focus();

      await page.clock.fastForward(75_000);
      const popup = page.getByRole('alertdialog', { name: '定例会議' });
      await popup.waitFor();
      // The popup takes the focus in an effect after it is drawn.
      await expect.poll(() => focusedText(page)).toBe('OK（音を止める）');
      await page.keyboard.press('Escape');
      for (let i = 0; i < 3; i += 1) {
        await page.keyboard.press('Tab');
        expect(await focusedInside(page, '.notification-popup')).toBe(true);
      }
      await page.keyboard.press('Shift+Tab');
      expect(await focusedInside(page, '.notification-popup')).toBe(true);
      await page.keyboard.type('zz');
      // A press on the popup's backdrop neither answers it nor reaches the editor.
      await page.mouse.click(20, 400);
      expect(await popup.count()).toBe(1);
      expect(await editor.count()).toBe(1);
      await picture(page, 'popup-over-editor');

      await popup.getByRole('button', { name: 'OK（音を止める）' }).click();
      await popup.waitFor({ state: 'detached' });
      expect(await title.inputValue()).toBe('書きかけの予定');
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('例：定例ミーティング');
      await page.keyboard.press('Escape');
      await editor.waitFor({ state: 'detached' });
      await page.close();
    } finally {
      harness.close();
    }
  });

  test('a refused settings save shows its failure, claims nothing, and leaves the file as it was', async () => {
    const harness = await startHarness(outDir);
    try {
      writeCalendar(harness.dataDir, newAppData());
      const page = await openPage(harness.url);
      await page.getByRole('button', { name: '表示と起動の設定' }).click();
      const dialog = page.getByRole('dialog', { name: '表示・通知・起動の設定' });
      await dialog.waitFor();
      const before = calendarText(harness);

      // The sound file itself is stored; the settings naming it are refused.
      let lock: { release(): Promise<void> } | undefined;
      await page.route('**/invoke', async (route) => {
        const { cmd } = route.request().postDataJSON() as { cmd: string };
        if (cmd !== 'save_custom_notification_sound') return route.continue();
        const response = await route.fetch();
        lock = await holdDataLock(harness);
        await route.fulfill({ response });
      });
      await page.locator('.custom-sound-row input[type="file"]').setInputFiles({
        name: '小さな鈴.ogg',
        mimeType: 'audio/ogg',
        buffer: readFileSync(join(uiRoot, 'src/assets/sounds/small-bell.ogg')),
      });
      const status = dialog.locator('.settings-body > .settings-status');
      await expect.poll(() => status.textContent()).toMatch(/^カスタム通知音を設定できませんでした: ほかの画面が保存中/);
      const failure = (await status.textContent())!.replace('カスタム通知音を設定できませんでした: ', '');
      expect(await dialog.locator('.settings-body > .form-error').textContent()).toBe(`保存できませんでした: ${failure}`);
      expect(await dialog.textContent()).not.toContain('をカスタム通知音に設定しました');
      expect(await dialog.locator('.custom-sound-row small').textContent()).toBe('MP3 / M4A / AAC / WAV / OGG / Opus / FLAC / MIDI、15 MBまで');
      expect(calendarText(harness)).toBe(before);
      await picture(page, 'failed-save-top');
      await dialog.locator('.settings-body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
      await picture(page, 'failed-save');

      await lock!.release();
      await page.unroute('**/invoke');
      await dialog.locator('.theme-card', { hasText: '森の息吹' }).click();
      // The page takes the theme and clears the failure when the save's answer arrives, after
      // the file was written.
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('forest-breath');
      expect(await dialog.locator('.settings-body > .form-error').count()).toBe(0);
      expect((JSON.parse(calendarText(harness)) as AppData).settings.theme).toBe('forest-breath');
      await page.close();
    } finally {
      harness.close();
    }
  });
});

describe.skipIf(!harnessTool || !fakeGoogleTool || !fakeBrowserTool)('the Google panel when its saves are refused', () => {
  const seed = {
    clientId: 'cid',
    clientSecret: '',
    authorizeAs: 'hanako-id',
    users: [
      {
        id: 'hanako-id',
        email: 'hanako@example.com',
        name: '山田花子',
        calendarList: [{ id: 'hanako@example.com', summary: '山田花子', primary: true, accessRole: 'owner' }],
      },
    ],
  };
  const credential = (page: Page) =>
    page.evaluate(() =>
      (window as unknown as { __vellarinBridge: { invoke(cmd: string, args: unknown): Promise<{ available: boolean }[]> } }).__vellarinBridge
        .invoke('google_credential_statuses', { accountIds: ['hanako-id'] })
        .then((answer) => answer[0].available),
    );

  test('connect, default targets and disconnect show their failure texts; the list stays as stored', async () => {
    const scratch = await mkdtemp(join(tmpdir(), 'vellarin-google-'));
    writeFileSync(join(scratch, 'seed.json'), JSON.stringify(seed));
    const fake = spawn(fakeGoogleTool!, ['--port', '0', '--seed', join(scratch, 'seed.json')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const base = (await listeningUrl(fake, 'fake Google')).replace(/\/$/, '');
    const harness = await startHarness(
      outDir,
      { VELLARIN_GOOGLE_ACCOUNTS_URL: base, VELLARIN_GOOGLE_OAUTH2_URL: base, VELLARIN_GOOGLE_API_URL: base, VELLARIN_TEST_BROWSER: fakeBrowserTool! },
      { keyring: true },
    );
    try {
      const data = newAppData();
      data.settings.google = { enabled: true, client: { clientId: 'cid', clientSecret: '', projectId: 'vellarin-e2e' }, accounts: [], defaultSyncTargets: [] };
      writeCalendar(harness.dataDir, data);
      const page = await openPage(harness.url);
      await page.getByRole('button', { name: '表示と起動の設定' }).click();
      const panel = page.locator('section.google-settings');
      const status = panel.locator('.settings-status');
      const stored = () => (JSON.parse(calendarText(harness)) as AppData).settings.google;

      // A connection that cannot be listed keeps no credential on this PC.
      let lock = await holdDataLock(harness);
      await panel.getByRole('button', { name: '＋ アカウントを接続' }).click();
      await expect.poll(() => status.textContent()).toMatch(/^Googleアカウントを接続できませんでした: ほかの画面が保存中/);
      expect(await panel.locator('.google-account-heading small').textContent()).toBe('0/3件');
      expect(await credential(page)).toBe(false);
      expect(stored().accounts).toEqual([]);
      await lock.release();

      await panel.getByRole('button', { name: '＋ アカウントを接続' }).click();
      await expect.poll(() => status.textContent()).toBe('hanako@example.com を接続しました。');
      const listed = calendarText(harness);

      lock = await holdDataLock(harness);
      await panel.getByRole('button', { name: 'すべて選択' }).click();
      await expect.poll(() => status.textContent()).toMatch(/^既定の保存先を変更できませんでした: ほかの画面が保存中/);
      expect(await panel.locator('.default-sync-list input').isChecked()).toBe(false);

      page.once('dialog', (question) => void question.accept());
      await panel.getByRole('button', { name: '接続解除' }).click();
      await expect.poll(() => status.textContent()).toMatch(/^接続を解除できませんでした: ほかの画面が保存中/);
      expect(await panel.locator('.google-account-card').count()).toBe(1);
      expect(await panel.locator('.connection-badge').textContent()).toBe('再認証が必要');
      expect(calendarText(harness)).toBe(listed);
      await lock.release();
      await page.close();
    } finally {
      harness.close();
      fake.kill();
      await rm(scratch, { recursive: true, force: true });
    }
  });
});

describe('in the browser preview', () => {
  test('the folded sidebar is out of the tab order and the accessibility tree; the client file button shows focus', async () => {
    const server = await serveFolder(outDir);
    try {
      const page = await openPage(server.url);
      const sidebarAdd = page.getByRole('button', { name: '今日の予定を追加' });
      expect(await sidebarAdd.count()).toBe(1);
      await page.getByRole('button', { name: 'サイドバーを折りたたむ' }).click();
      await page.getByRole('button', { name: 'サイドバーを開く' }).waitFor();
      expect(await page.locator('body').ariaSnapshot()).not.toContain('今日の予定を追加');
      expect(await page.locator('.sidebar-add').evaluate((add: HTMLElement) => (add.focus(), document.activeElement === add))).toBe(false);
      // From the last button of the top bar Tab goes past the sidebar into the grid.
      await page.getByRole('button', { name: '予定を追加', exact: true }).focus();
      await page.keyboard.press('Tab');
      expect(await focusedInside(page, '.calendar-panel')).toBe(true);

      await page.getByRole('button', { name: '表示と起動の設定' }).click();
      await page.getByRole('switch', { name: 'Googleカレンダー連携' }).click();
      await page.locator('.oauth-client-card').waitFor();
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.type)).toBe('file');
      expect(await page.locator('.file-button').evaluate((label) => getComputedStyle(label).outlineStyle)).toBe('solid');
      await page.close();
    } finally {
      await server.close();
    }
  });
});

