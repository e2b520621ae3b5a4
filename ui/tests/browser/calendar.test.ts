// The calendar screen tried as a new user would, in Debian's Chromium against the built
// page: once in the browser preview (data in local storage) and once through
// vellarin-bridge-harness with the real back end (data in a folder of its own).
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { AppData } from '../../src/logic/types.ts';
import { buildPage, harnessTool, invokeTool, launchChromium, startHarness } from './appPage.ts';
import { serveFolder, type StaticServer } from './staticServer.ts';

// Wednesday 11 March 2026, 10:00 in Tokyo.
const now = new Date('2026-03-11T10:00:00+09:00');

let outDir: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vellarin-calendar-page-'));
  await buildPage('production', outDir);
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

async function openPage(url: string, timezoneId = 'Asia/Tokyo'): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({ timezoneId, locale: 'ja-JP', viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  // A step that cannot happen fails on its own line instead of at the test's time-out.
  page.setDefaultTimeout(8_000);
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.setFixedTime(now);
  await page.goto(url);
  await page.getByRole('button', { name: '次の月' }).waitFor();
  return { context, page, errors };
}

function cell(page: Page, month: number, day: number): Locator {
  return page.locator('.day-cell', { has: page.getByRole('button', { name: `${month}月${day}日を選択`, exact: true }) });
}

async function chipTexts(page: Page, month: number, day: number): Promise<string[]> {
  return cell(page, month, day).locator('.event-chip').allTextContents();
}

async function expectToast(page: Page, text: string) {
  await expect.poll(() => page.locator('.toast').textContent()).toBe(text);
}

/** Presses a button of the editor and waits until the editor has closed with the save. */
async function saveEditor(page: Page, button: string, toast: string) {
  await page.getByRole('dialog').getByRole('button', { name: button, exact: true }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await expectToast(page, toast);
}

/** The editor's fields, found by their labels. */
function editor(page: Page) {
  const dialog = page.getByRole('dialog');
  return {
    dialog,
    title: dialog.getByRole('textbox', { name: /予定名/ }),
    startDate: dialog.getByLabel('開始日'),
    endDate: dialog.getByLabel('終了日'),
    startTime: dialog.getByLabel('開始', { exact: true }),
    allDaySwitch: dialog.locator('label.toggle-field'),
    frequency: dialog.getByRole('combobox', { name: '繰り返し周期' }),
  };
}

/** Creates a timed event, a three-day all-day event and a weekly series; edits one occurrence; moves and deletes the timed event. */
async function useTheCalendar(page: Page) {
  await cell(page, 3, 12).getByRole('button', { name: '3月12日に予定を追加' }).click();
  let form = editor(page);
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('例：定例ミーティング');
  await form.title.fill('打ち合わせ');
  await form.startTime.fill('14:00');
  await saveEditor(page, '予定を追加', '予定を追加しました');
  expect(await chipTexts(page, 3, 12)).toEqual(['14:00打ち合わせ']);

  await cell(page, 3, 16).getByRole('button', { name: '3月16日に予定を追加' }).click();
  form = editor(page);
  await form.title.fill('研修');
  await form.allDaySwitch.click();
  await form.endDate.fill('2026-03-18');
  await saveEditor(page, '予定を追加', '予定を追加しました');
  for (const day of [16, 17, 18]) expect(await chipTexts(page, 3, day)).toEqual(['研修']);

  await cell(page, 3, 9).getByRole('button', { name: '3月9日に予定を追加' }).click();
  form = editor(page);
  await form.title.fill('定例');
  await form.frequency.selectOption('weekly');
  await saveEditor(page, '予定を追加', '予定を追加しました');
  expect(await chipTexts(page, 3, 23)).toEqual(['↻09:00定例']);

  // One occurrence changed on its own.
  await cell(page, 3, 16).locator('.event-chip', { hasText: '定例' }).click();
  form = editor(page);
  await expect(form.dialog.getByRole('radio', { name: 'この予定のみ' }).isChecked()).resolves.toBe(true);
  await form.title.fill('定例（会議室B）');
  await saveEditor(page, '変更を保存', '予定を追加しました');
  expect(await chipTexts(page, 3, 16)).toEqual(['研修', '09:00定例（会議室B）']);

  // The timed event dragged to the next day.
  await cell(page, 3, 12).locator('.event-chip').dragTo(cell(page, 3, 13));
  await expectToast(page, '「打ち合わせ」を3月13日（金）へ移動しました');
  await expect.poll(() => chipTexts(page, 3, 12)).toEqual([]);
  expect(await chipTexts(page, 3, 13)).toEqual(['14:00打ち合わせ']);

  const asked: string[] = [];
  page.once('dialog', (dialog) => {
    asked.push(dialog.message());
    void dialog.accept();
  });
  await cell(page, 3, 13).locator('.event-chip').click();
  await saveEditor(page, '削除', '予定を削除しました');
  expect(asked).toEqual(['「打ち合わせ」を削除しますか？\n削除した予定はデータ内に保管されます。']);
  expect(await chipTexts(page, 3, 13)).toEqual([]);
}

function expectStored(data: AppData) {
  expect(data.events).toHaveLength(3);
  const series = data.events.find((event) => event.title === '定例')!;
  const allDay = data.events.find((event) => event.title === '研修')!;
  const exception = data.events.find((event) => event.title === '定例（会議室B）')!;
  expect(allDay).toMatchObject({ date: '2026-03-16', endDate: '2026-03-18', allDay: true, recurrence: null });
  expect(series).toMatchObject({ date: '2026-03-09', recurrence: { kind: 'simple', frequency: 'weekly', weekDays: [1], excludedDates: [] } });
  expect(exception).toMatchObject({ date: '2026-03-16', recurrence: null, recurrenceException: { masterId: series.id, originalDate: '2026-03-16' } });
  expect(exception.id).not.toBe(series.id);
  expect(data.deletedEvents).toHaveLength(1);
  expect(data.deletedEvents[0]).toMatchObject({ title: '打ち合わせ', date: '2026-03-13', startTime: '14:00', endTime: '15:00' });
  expect(data.deletedEvents[0].deletedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
}

/** After a reload the grid is the same and a further save is taken. */
async function reloadAndSaveAgain(page: Page, before: string[][]) {
  await page.reload();
  await page.getByRole('button', { name: '次の月' }).waitFor();
  await expect.poll(() => Promise.all([16, 17, 18, 23].map((day) => chipTexts(page, 3, day)))).toEqual(before);
  await cell(page, 3, 17).locator('.event-chip').click();
  await editor(page).dialog.getByRole('textbox', { name: /場所/ }).fill('本社');
  await saveEditor(page, '変更を保存', '予定を更新しました');
}

describe('the calendar screen', () => {
  it('works end to end in the browser preview', { timeout: 60_000 }, async () => {
    const server: StaticServer = await serveFolder(outDir);
    const { context, page, errors } = await openPage(server.url);
    try {
      await useTheCalendar(page);
      const stored = await page.evaluate(() => localStorage.getItem('vellarin-preview-data-v1'));
      expectStored(JSON.parse(stored!) as AppData);
      const grid = await Promise.all([16, 17, 18, 23].map((day) => chipTexts(page, 3, day)));
      await reloadAndSaveAgain(page, grid);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it.skipIf(!harnessTool || !invokeTool)('works end to end against the real back end', { timeout: 60_000 }, async () => {
    const harness = await startHarness(outDir);
    try {
      const { context, page, errors } = await openPage(harness.url);
      try {
        await useTheCalendar(page);
        const where = spawnSync(invokeTool!, ['get_data_directory', '{}'], { env: harness.env, encoding: 'utf8' });
        expect(where.status).toBe(0);
        const folder = JSON.parse(where.stdout) as string;
        expect(folder).toBe(harness.dataDir);
        expectStored(JSON.parse(await readFile(join(folder, 'calendar-data.json'), 'utf8')) as AppData);
        const grid = await Promise.all([16, 17, 18, 23].map((day) => chipTexts(page, 3, day)));
        await reloadAndSaveAgain(page, grid);
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    } finally {
      harness.close();
    }
  });
});
