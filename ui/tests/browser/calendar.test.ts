// The calendar screen tried as a new user would, in Debian's Chromium against the built
// page: once in the browser preview (data in local storage) and once through
// vellarin-bridge-harness with the real back end (data in a folder of its own).
import { spawnSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newAppData } from '../../src/logic/events.ts';
import { makeEvent, simpleRule } from '../../src/testing/test-support.ts';
import type { AppData } from '../../src/logic/types.ts';
import { buildPage, harnessTool, invokeTool, launchChromium, newContext, recordToasts, shownToasts, startHarness } from './appPage.ts';
import { serveFolder, type StaticServer } from './staticServer.ts';

// Wednesday 11 March 2026, 10:00 in Tokyo.
const now = new Date('2026-03-11T10:00:00+09:00');

let outDir: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vellarin-calendar-page-'));
  await buildPage('production', outDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

async function openPage(url: string, timezoneId = 'Asia/Tokyo', stored?: AppData): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await newContext(browser, { timezoneId, locale: 'ja-JP', viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.setFixedTime(now);
  await context.addInitScript(recordToasts);
  if (stored) {
    await context.addInitScript((text) => {
      if (!localStorage.getItem('vellarin-preview-data-v1')) localStorage.setItem('vellarin-preview-data-v1', text);
    }, JSON.stringify(stored));
  }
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
  await expect.poll(() => shownToasts(page).then((shown) => shown.at(-1))).toBe(text);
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
  it('works end to end in the browser preview', async () => {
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

  it.skipIf(!harnessTool || !invokeTool)('works end to end against the real back end', async () => {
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

describe('the month grid in the browser', () => {
  let server: StaticServer;
  beforeAll(async () => {
    server = await serveFolder(outDir);
  });
  afterAll(() => server?.close());

  const seeded = (): AppData => ({
    ...newAppData(),
    events: [
      makeEvent({ id: 'p', title: '面談', date: '2026-03-12', startTime: '15:00', endTime: '16:00' }),
      makeEvent({ id: 'bd', title: '誕生日', date: '2020-03-19', annual: true, allDay: true, recurrence: simpleRule({ frequency: 'yearly' }) }),
      makeEvent({ id: 't', title: '出張', date: '2026-03-02', endDate: '2026-03-04', allDay: true }),
    ],
  });

  /** Fires one drag event the way the browser would, and answers what the page made of it. */
  async function fire(type: string, target: Locator, init: { ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; relatedTo?: Locator } = {}) {
    return target.evaluate(
      (element, [kind, options, related]) => {
        const holder = window as unknown as { dragData?: DataTransfer };
        if (!holder.dragData) {
          // Outside a real drag the browser ignores effects set on a data transfer; these
          // two keep what the page sets so that it can be read back.
          holder.dragData = new DataTransfer();
          const kept: Record<string, string> = { dropEffect: 'none', effectAllowed: 'uninitialized' };
          for (const name of Object.keys(kept)) {
            Object.defineProperty(holder.dragData, name, { get: () => kept[name], set: (value: string) => (kept[name] = value) });
          }
        }
        const event = new DragEvent(kind as string, {
          bubbles: true,
          cancelable: true,
          dataTransfer: holder.dragData,
          relatedTarget: (related as Element | null) ?? null,
          ...(options as object),
        });
        element.dispatchEvent(event);
        return { prevented: event.defaultPrevented, dropEffect: holder.dragData.dropEffect, allowed: holder.dragData.effectAllowed };
      },
      [type, { ctrlKey: init.ctrlKey, metaKey: init.metaKey, altKey: init.altKey }, init.relatedTo ? await init.relatedTo.elementHandle() : null] as const,
    );
  }

  it('drops only its own drags, marks targets, copies with Ctrl alone and moves from any day of an event', async () => {
    const { context, page, errors } = await openPage(server.url, 'Asia/Tokyo', seeded());
    try {
      const target = cell(page, 3, 13);
      // A drag the page did not start is left to the web view.
      expect((await fire('dragover', target)).prevented).toBe(false);

      const chip = cell(page, 3, 12).locator('.event-chip');
      expect(await fire('dragstart', chip)).toMatchObject({ allowed: 'copyMove' });
      await expect.poll(() => page.locator('.drag-instruction').textContent()).toBe('移動先の日付へドロップ（Ctrlを押すとコピー）');
      await expect.poll(() => chip.getAttribute('class')).toBe('event-chip dragging');
      expect(await fire('dragover', cell(page, 3, 12))).toMatchObject({ prevented: true, dropEffect: 'none' });
      for (const key of [{ metaKey: true }, { altKey: true }]) {
        expect(await fire('dragover', target, key)).toMatchObject({ prevented: true, dropEffect: 'move' });
      }
      await expect.poll(() => target.getAttribute('class')).toBe('day-cell drop-target drop-move-target');
      expect(await fire('dragover', target, { ctrlKey: true })).toMatchObject({ dropEffect: 'copy' });
      await expect.poll(() => target.getAttribute('data-drop-label')).toBe('コピー');
      await expect.poll(() => page.locator('.drag-instruction').textContent()).toBe('コピー先の日付へドロップ（Ctrlを離すと移動）');
      // Leaving for a child of the cell keeps it the target; leaving for another cell does not.
      await fire('dragleave', target, { relatedTo: target.getByRole('button', { name: '3月13日を選択' }) });
      await expect.poll(() => target.getAttribute('data-drop-label')).toBe('コピー');
      await fire('dragleave', target, { relatedTo: cell(page, 3, 14) });
      await expect.poll(() => target.getAttribute('data-drop-label')).toBeNull();
      await fire('drop', cell(page, 3, 14), { ctrlKey: true });
      await fire('dragend', chip);
      await expectToast(page, '「面談」を3月14日（土）へコピーしました');
      await expect.poll(() => page.locator('.drag-instruction').count()).toBe(0);
      expect(await chipTexts(page, 3, 12)).toEqual(['15:00面談']);
      await expect.poll(() => chipTexts(page, 3, 14)).toEqual(['15:00面談']);

      // A Ctrl copy of a yearly occurrence is one plain event; the series stays.
      await fire('dragstart', cell(page, 3, 19).locator('.event-chip'));
      await fire('drop', cell(page, 3, 20), { ctrlKey: true });
      await expectToast(page, '「誕生日」を3月20日（金）へコピーしました');
      // A three-day event dragged by its last day starts on the drop date.
      await fire('dragstart', cell(page, 3, 4).locator('.event-chip'));
      await fire('drop', cell(page, 3, 5));
      await expectToast(page, '「出張」を3月5日（木）へ移動しました');
      await expect.poll(() => Promise.all([4, 5, 6, 7, 8].map((day) => chipTexts(page, 3, day)))).toEqual([[], ['出張'], ['出張'], ['出張'], []]);

      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('vellarin-preview-data-v1')))!) as AppData;
      const copy = stored.events.find((event) => event.title === '誕生日' && event.id !== 'bd')!;
      expect(copy).toMatchObject({ date: '2026-03-20', annual: false, recurrence: null, recurrenceException: null, googleLinks: [] });
      expect(stored.events.find((event) => event.id === 'bd')).toEqual(seeded().events[1]);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('opens menus from the keyboard at the element and gives the focus back; an input method\'s Escape keeps the editor', async () => {
    const { context, page, errors } = await openPage(server.url, 'Asia/Tokyo', seeded());
    try {
      const chip = cell(page, 3, 12).locator('.event-chip');
      await chip.focus();
      await page.keyboard.press('Shift+F10');
      const menu = page.getByRole('menu');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('内容をコピー');
      const [chipBox, menuBox] = [await chip.boundingBox(), await menu.boundingBox()];
      expect(menuBox!.x).toBeCloseTo(chipBox!.x, 0);
      expect(menuBox!.y).toBeCloseTo(chipBox!.y + chipBox!.height, 0);
      await page.keyboard.press('ArrowDown');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('編集');
      await page.keyboard.press('Escape');
      await expect.poll(() => menu.count()).toBe(0);
      await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe('event-chip');

      // A right click near the corner keeps the menu inside the window.
      await cell(page, 4, 11).click({ button: 'right', position: { x: 100, y: 90 } });
      const box = (await menu.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(1280 - 8);
      expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['コピーした予定はありません', '予定を追加']);
      await page.mouse.click(5, 5);
      await expect.poll(() => menu.count()).toBe(0);

      // The day dialog opened from the keyboard takes the focus and gives it back.
      const dateButton = cell(page, 3, 12).getByRole('button', { name: '3月12日を選択' });
      await dateButton.focus();
      await page.keyboard.press('Enter');
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('閉じる');
      expect(await page.getByRole('dialog').locator('h2').textContent()).toBe('3月12日（木）の予定');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('3月12日を選択');

      await chip.click();
      const title = page.getByRole('dialog').getByRole('textbox', { name: /予定名/ });
      await title.fill('面談（下書き）');
      await title.dispatchEvent('keydown', { key: 'Escape', isComposing: true });
      await title.evaluate((input) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 229, bubbles: true })));
      expect(await title.inputValue()).toBe('面談（下書き）');
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
      await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe('event-chip');
      expect(await chipTexts(page, 3, 12)).toEqual(['15:00面談']);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it.each(['Asia/Tokyo', 'America/New_York'])('marks holidays and weekends in %s', async (zone) => {
    const { context, page } = await openPage(server.url, zone, newAppData());
    try {
      await page.getByRole('button', { name: '次の月' }).click();
      await page.getByRole('button', { name: '次の月' }).click();
      await expect.poll(() => page.locator('.calendar-panel').getAttribute('aria-label')).toBe('2026年 5月のカレンダー');
      const classes = await Promise.all([2, 3, 4, 5, 6, 9, 10].map((day) => cell(page, 5, day).getAttribute('class')));
      expect(classes).toEqual([
        'day-cell saturday-day',
        'day-cell holiday',
        'day-cell holiday',
        'day-cell holiday',
        'day-cell holiday',
        'day-cell saturday-day',
        'day-cell holiday',
      ]);
      expect(await cell(page, 5, 6).locator('.holiday-name').textContent()).toBe('こどもの日 振替休日');
    } finally {
      await context.close();
    }
  });
});
