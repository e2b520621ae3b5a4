// The application's page in Chromium: as a preview in a plain browser, and through the
// bridge harness against the real back end with a data folder of its own.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { addDays } from '../../src/logic/dates.ts';
import { newAppData } from '../../src/logic/events.ts';
import { makeEvent } from '../../src/testing/test-support.ts';
import type { AppData, CalendarEvent } from '../../src/logic/types.ts';
import { buildPage, harnessTool, invokeTool, launchChromium, newPage, startHarness, type Harness } from './appPage.ts';
import { serveFolder, type StaticServer } from './staticServer.ts';

const themes = ['morning-mist', 'forest-breath', 'lavender-dusk', 'warm-sand', 'moon-water', 'sky-breeze', 'sakura-haze', 'birch-morning'];
const D = 'default';
// Each property's value per theme, in the order above.
const themeTable: Record<string, string[]> = {
  '--bg-start': ['#e9f2f1', '#e8efe6', '#f0edf5', '#f6f0e5', '#202d3a', '#e8f1f7', '#f7edef', '#f3f2ed'],
  '--bg-end': ['#dbeae4', '#d2e0d0', '#e2dced', '#eee1cf', '#293c4b', '#d8e8f3', '#f1dfe3', '#e6e2d7'],
  '--bg-orb': ['#78a88f33', '#597e5b2e', '#8e80a62e', '#b38b642b', '#89aeb529', '#5b8bab29', '#b9838e29', '#9a927e26'],
  '--surface': ['#fbfdfceb', '#fafcf8eb', '#fdfbffeb', '#fffdf8ed', '#22313df0', '#fbfdffed', '#fffcfded', '#fffffced'],
  '--surface-solid': ['#fbfdfc', '#fafcf8', '#fdfbff', '#fffdf8', '#253744', '#fbfdff', '#fffdfd', '#fffefa'],
  '--surface-soft': ['#eef5f1e0', '#e8f0e5e6', '#f1edf7e6', '#f7efe1e8', '#2d414eeb', '#e8f2f8e6', '#f8ecefe8', '#f1efe7e8'],
  '--surface-hover': ['#edf5f1', '#ebf3e8', '#f2eef7', '#f8f0e3', '#354b59', '#eaf3f8', '#f9eef1', '#f4f2ea'],
  '--text': ['#20352e', '#263b29', '#383143', '#44382c', '#edf4f3', '#273944', '#473438', '#3c3932'],
  '--text-soft': ['#61736c', '#687a68', '#746b80', '#7a6b5c', '#b5c5c6', '#667984', '#7e686d', '#726e63'],
  '--text-faint': ['#8a9994', '#91a08f', '#9a92a3', '#a39687', '#83999d', '#8fa0aa', '#a28f93', '#9b968a'],
  '--border': ['#375b4c21', '#3f5c3e24', '#5b4b7221', '#70543721', '#c2dbdc1f', '#3d5b6d21', '#75485221', '#5b544521'],
  '--border-strong': ['#375b4c3d', '#3f5c3e40', '#5b4b723d', '#7054373d', '#c2dbdc3d', '#3d5b6d3d', '#7548523d', '#5b54453d'],
  '--accent': ['#557d6b', '#65836a', '#807398', '#987451', '#7ca6aa', '#638ba4', '#a66f7b', '#817a69'],
  '--accent-strong': ['#3f6655', '#4c6a51', '#67597f', '#7d5b3e', '#96bcc0', '#4b728c', '#895662', '#666052'],
  '--accent-soft': ['#dceae2', '#dce8da', '#e7e1ef', '#f0e2cf', '#3b5660', '#dcebf3', '#f2dfe4', '#e8e4d9'],
  '--accent-text': ['#fff', D, D, D, '#172932', D, D, D],
  '--event-text': ['#17382b', D, D, D, '#edf4f3', D, D, D],
  '--today-ring': ['#4f7d68', '#5b805f', '#7d6c98', '#9d734e', '#a8ced0', '#5c87a2', '#a36875', '#7c7462'],
  '--danger': ['#b95850', D, D, D, '#ef9188', D, D, D],
  '--shadow-color': ['#2a463b1a', D, '#46365b1c', '#61472c1a', '#07101738', '#2f52681a', '#643a441a', '#4b45381a'],
};

let browser: Browser;
let pageDir: string;

beforeAll(async () => {
  pageDir = mkdtempSync(join(tmpdir(), 'vellarin-e2e-page-'));
  await buildPage('e2e', pageDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (pageDir) rmSync(pageDir, { recursive: true, force: true });
});

/** A timed event starting a few minutes from the browser's now, with a popup reminder due at once. */
function dueEvent(id: string, minutesAhead: number): CalendarEvent {
  const start = new Date(Date.now() + minutesAhead * 60_000);
  const pad = (n: number) => String(n).padStart(2, '0');
  const date = `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())}`;
  const time = `${pad(start.getHours())}:${pad(start.getMinutes())}`;
  return makeEvent({
    id,
    title: id,
    date,
    // Ending the next day keeps the end after the start at any time of day.
    endDate: addDays(date, 1),
    startTime: time,
    endTime: '00:30',
    reminders: { useGoogleDefault: false, popupMinutes: [minutesAhead], emailMinutes: [] },
    location: '会議室A',
  });
}

/** Every audio element the page starts, for the test to look at. */
const recordPlays = () => {
  const started: HTMLMediaElement[] = [];
  (window as unknown as { startedAudio: HTMLMediaElement[] }).startedAudio = started;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    started.push(this);
    return play.call(this);
  };
};

test('the production build has no test hook and keeps the bridge module apart', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vellarin-dist-'));
  try {
    await buildPage('production', dir);
    const scripts = readdirSync(join(dir, 'assets')).filter((name) => name.endsWith('.js'));
    const texts = scripts.map((name) => readFileSync(join(dir, 'assets', name), 'utf8'));
    expect(texts.some((text) => text.includes('__vellarinE2E'))).toBe(false);
    const core = scripts.find((name) => name.startsWith('core-'));
    expect(core).toBeDefined();
    expect(readFileSync(join(dir, 'assets', core!), 'utf8')).toContain('__vellarinBridge.invoke');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

describe('the preview in a plain browser', () => {
  let server: StaticServer;
  beforeAll(async () => {
    server = await serveFolder(pageDir);
  });
  afterAll(() => server?.close());

  async function open(stored: string | null, width = 1100): Promise<{ page: Page; requests: string[] }> {
    const page = await newPage(browser, { viewport: { width, height: 720 } });
    const requests: string[] = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    await page.addInitScript(recordPlays);
    if (stored !== null) {
      await page.addInitScript(
        ([key, text]) => {
          if (!sessionStorage.getItem('seeded')) {
            localStorage.setItem(key, text);
            sessionStorage.setItem('seeded', '1');
          }
        },
        ['vellarin-preview-data-v1', stored],
      );
    }
    await page.goto(server.url);
    return { page, requests };
  }

  test('starts with today\'s month, writes nothing and never fetches the bridge module', async () => {
    const { page, requests } = await open(null);
    await page.waitForSelector('.month-grid');
    const now = new Date();
    expect(await page.textContent('.month-nav h2')).toBe(`${now.getFullYear()}年 ${now.getMonth() + 1}月`);
    await page.click('[aria-label="次の月"]');
    expect(await page.evaluate(() => localStorage.getItem('vellarin-preview-data-v1'))).toBeNull();
    expect(requests.some((path) => /\/assets\/core-/.test(path))).toBe(false);
    await page.close();
  });

  test('an unreadable stored calendar shows the failure screen and stays as it was', async () => {
    const text = '{"version":6,"events":[]}';
    const { page } = await open(text);
    await page.waitForSelector('.fatal-state');
    expect(await page.textContent('[role="alert"]')).toBe(
      'Error: 保存データを読み込めません。元のデータを保護するため、空のカレンダーでの開始を停止しました。',
    );
    expect(await page.textContent('.fatal-state [role="status"]')).toBe('10秒後に自動で再読み込みします（残り3回）。');
    expect(await page.evaluate(() => localStorage.getItem('vellarin-preview-data-v1'))).toBe(text);
    await page.close();
  });

  test('each theme sets the table\'s properties; only "moon-water" is dark; scale 130 makes a 20.8px root', async () => {
    const data = newAppData();
    const { page } = await open(JSON.stringify(data));
    await page.waitForSelector('.month-grid');
    const rootSize = () => page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
    expect(await rootSize()).toBe('16px');
    const read = () =>
      page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return {
          props: Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()])),
          scheme: style.colorScheme,
          background: style.backgroundColor,
        };
      }, Object.keys(themeTable));
    for (const [index, theme] of [...themes, 'no-such-theme'].entries()) {
      await page.evaluate((id) => document.documentElement.setAttribute('data-theme', id), theme);
      const { props, scheme, background } = await read();
      for (const [name, values] of Object.entries(themeTable)) {
        const value = values[index] ?? values[0];
        expect(props[name], `${theme} ${name}`).toBe(value === D ? values[0] : value);
      }
      expect(scheme, theme).toBe(theme === 'moon-water' ? 'dark' : 'normal');
      expect(background, theme).toBe('rgb(233, 242, 241)');
    }
    await page.evaluate(() => {
      const data = JSON.parse(localStorage.getItem('vellarin-preview-data-v1')!);
      data.settings.uiScalePercent = 130;
      localStorage.setItem('vellarin-preview-data-v1', JSON.stringify(data));
    });
    await page.reload();
    await page.waitForFunction(() => getComputedStyle(document.documentElement).fontSize === '20.8px');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-scale'))).toBe('1.3');
    await page.close();
  });

  test('a due reminder pops up with its sound playing; OK stops it', async () => {
    const data = newAppData();
    data.events = [dueEvent('打合せ', 3)];
    const { page } = await open(JSON.stringify(data));
    await page.waitForSelector('.notification-popup');
    expect(await page.textContent('.notification-location')).toBe('場所：会議室A');
    // The popup takes the focus in an effect after it is drawn.
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('OK（音を止める）');
    const playing = await page.waitForFunction(() => {
      const audio = (window as unknown as { startedAudio: HTMLMediaElement[] }).startedAudio[0];
      return audio && !audio.paused && audio.currentTime > 0 ? { loop: audio.loop, volume: audio.volume } : null;
    });
    expect(await playing.jsonValue()).toEqual({ loop: true, volume: 0.35 });
    await page.click('text=OK（音を止める）');
    expect(await page.$('.notification-popup')).toBeNull();
    expect(
      await page.evaluate(() => (window as unknown as { startedAudio: HTMLMediaElement[] }).startedAudio[0].paused),
    ).toBe(true);
    await page.close();
  });
});

describe.skipIf(!harnessTool || !invokeTool)('the application page against the real back end', () => {
  let harness: Harness;
  let page: Page;
  const file = () => join(harness.dataDir, 'calendar-data.json');
  const stored = () => JSON.parse(readFileSync(file(), 'utf8')) as AppData;

  beforeAll(async () => {
    harness = await startHarness(pageDir);
    page = await newPage(browser, { viewport: { width: 1100, height: 720 } });
    await page.goto(harness.url);
    await page.waitForSelector('.month-grid');
  });
  afterAll(async () => {
    await page?.close();
    harness?.close();
  });

  /** Saves the page's data with one more event, through the root's own save. */
  const saveFromPage = (id: string) =>
    page.evaluate(async (event) => {
      type Hook = { screen: import('../../src/shared/contract.ts').CalendarViewProps };
      const { data, saveData } = (window as unknown as { __vellarinE2E: Hook }).__vellarinE2E.screen;
      return saveData({ ...data, events: [...data.events, event] }, '予定を追加しました');
    }, makeEvent({ id, title: id, date: '2026-05-03' }));

  test('loads through the bridge; commands not built yet end in their failure toasts', async () => {
    // Every failure toast replaces the one before; the last of the start-up commands stays.
    const toast = await page.waitForSelector('.toast');
    // The window commands exist now, but the harness has no window for them.
    expect(await toast.textContent()).toMatch(/^(ウィンドウ幅を調整できませんでした|表示先を変更できませんでした): .+|^自動バックアップを完了できませんでした。/);
    expect(readdirSync(harness.dataDir)).toContain('calendar-data.json');
  });

  test('sends the first load once, before any other command', async () => {
    const second = await newPage(browser, { viewport: { width: 1100, height: 720 } });
    const commands: string[] = [];
    second.on('request', (request) => {
      if (request.url().endsWith('/invoke')) commands.push((request.postDataJSON() as { cmd: string }).cmd);
    });
    await second.goto(harness.url);
    await second.waitForSelector('.month-grid');
    await expect.poll(() => commands.some((cmd) => cmd !== 'load_app_data')).toBe(true);
    expect(commands.slice(0, commands.findIndex((cmd) => cmd !== 'load_app_data'))).toEqual(['load_app_data']);
    await second.close();
  });

  test('a save lands in the data file', async () => {
    expect(await saveFromPage('first')).toBe(true);
    expect(stored().events.map((e) => e.id)).toEqual(['first']);
    expect(readFileSync(file(), 'utf8').startsWith('{\n  "version": 5,')).toBe(true);
    await page.waitForSelector('text=予定を追加しました');
  });

  test('a save racing another process keeps both changes', async () => {
    let held: (() => Promise<void>) | undefined;
    let saves = 0;
    await page.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON() as { cmd: string };
      if (body.cmd === 'save_app_data' && saves++ === 0) {
        await new Promise<void>((release) => (held = async () => release()));
      }
      await route.continue();
    });
    const saving = saveFromPage('mine');
    await expect.poll(() => held !== undefined).toBe(true);
    // Another window saves its own event while the page's first attempt is held.
    const current = JSON.parse(
      spawnSync(invokeTool!, ['load_app_data', '{}'], { env: harness.env, encoding: 'utf8' }).stdout,
    ) as { data: AppData; directory: string };
    const theirs = makeEvent({ id: 'theirs', date: '2026-06-01' });
    const other = spawnSync(
      invokeTool!,
      ['save_app_data', JSON.stringify({ data: { ...current.data, events: [...current.data.events, theirs] }, expected: current.data, expectedDirectory: current.directory })],
      { env: harness.env, encoding: 'utf8' },
    );
    expect(other.status, other.stdout).toBe(0);
    await held!();
    expect(await saving).toBe(true);
    expect(saves).toBe(2);
    expect(stored().events.map((e) => e.id).sort()).toEqual(['first', 'mine', 'theirs']);
    await page.unroute('**/invoke');
  });

  test('a reminder due in the stored calendar pops up with its sound in a new window', async () => {
    const current = JSON.parse(
      spawnSync(invokeTool!, ['load_app_data', '{}'], { env: harness.env, encoding: 'utf8' }).stdout,
    ) as { data: AppData; directory: string };
    const saved = spawnSync(
      invokeTool!,
      ['save_app_data', JSON.stringify({ data: { ...current.data, events: [...current.data.events, dueEvent('報告会', 4)] }, expected: current.data, expectedDirectory: current.directory })],
      { env: harness.env, encoding: 'utf8' },
    );
    expect(saved.status, saved.stdout).toBe(0);
    const second = await newPage(browser, { viewport: { width: 1100, height: 720 } });
    await second.addInitScript(recordPlays);
    await second.goto(harness.url);
    await second.waitForSelector('.notification-popup');
    expect(await second.textContent('#notification-title')).toBe('報告会');
    await second.waitForFunction(() => {
      const audio = (window as unknown as { startedAudio: HTMLMediaElement[] }).startedAudio[0];
      return audio && !audio.paused && audio.currentTime > 0;
    });
    await second.close();
  });
});
