// The settings dialog in the built page, served by the bridge harness with the real back
// end: opening it, and one step of the display-size slider (a preview only: nothing is
// saved, the whole page lays out again at the new size), and as its floor the same step
// with nothing but the dialog laid out. Each on a calendar of 10,000 events (500 of them
// series) and on an empty calendar, in the same run. The page's clock
// stands still on one night, so every run shows the same month and no reminder is due.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { newAppData } from '../../src/logic/events.ts';
import { syntheticCalendar } from '../../src/testing/test-calendar.ts';
import { buildPage, harnessTool, launchChromium, startHarness, type Harness } from '../../tests/browser/appPage.ts';
import { freezeClock, frozenNow, median, ms } from './figures.ts';

const opens = 24;
const steps = 48;
const rounds = 3;

let pageDir: string;
let full: Harness;
let empty: Harness;
let browser: Browser;

beforeAll(async () => {
  if (!harnessTool) throw new Error('build vellarin-bridge-harness first (build/release)');
  pageDir = mkdtempSync(join(tmpdir(), 'vellarin-bench-settings-'));
  await buildPage('production', pageDir);
  full = await startHarness(pageDir);
  writeFileSync(join(full.dataDir, 'calendar-data.json'), JSON.stringify({ ...newAppData(), events: syntheticCalendar(10_000) }, null, 2));
  empty = await startHarness(pageDir);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  full?.close();
  empty?.close();
  if (pageDir) rmSync(pageDir, { recursive: true, force: true });
});

/**
 * Steps of the display-size slider, run in the page: from the input event until the
 * new size is set on the document, until the page is restyled and laid out at it, and
 * until the next frame.
 */
const slide = async (count: number) => {
  const commits: number[] = [];
  const frames: number[] = [];
  const renders: number[] = [];
  const slider = document.getElementById('ui-scale') as HTMLInputElement;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const root = document.documentElement;
  for (let i = 0; i < count; i += 1) {
    await new Promise((done) => setTimeout(done, 30));
    const restyled = new Promise<void>((done) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        done();
      });
      observer.observe(root, { attributes: true, attributeFilter: ['style'] });
    });
    const t0 = performance.now();
    setValue.call(slider, i % 2 === 0 ? '105' : '100');
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    await restyled;
    const restyledAt = performance.now();
    void document.body.offsetHeight;
    const t1 = performance.now();
    renders.push(restyledAt - t0);
    await new Promise((done) => requestAnimationFrame(done));
    commits.push(t1 - t0);
    frames.push(performance.now() - t0);
  }
  return { commits, frames, renders };
};

/** Times of opening the dialog and of one slider step, with and without the next frame. */
async function measure(harness: Harness, opens: number, steps: number) {
  const page: Page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(freezeClock, frozenNow);
  await page.goto(harness.url);
  // The calendar is shown, and nothing (a reminder's popup, say) lies over it.
  await page.waitForSelector('.month-grid');
  await page.waitForTimeout(500);
  if (await page.locator('.notification-popup').count()) throw new Error('a reminder popup covers the calendar');
  // The change poll reloads the whole calendar every 2 s on the page's thread; it skips
  // while the document is hidden, so it stays out of the figures.
  await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
  const open = await page.evaluate(async (count) => {
    const commits: number[] = [];
    const frames: number[] = [];
    const settingsButton = document.querySelector('[aria-label="表示と起動の設定"]') as HTMLButtonElement;
    for (let i = 0; i < count; i += 1) {
      await new Promise((done) => setTimeout(done, 30));
      const t0 = performance.now();
      settingsButton.click();
      while (!document.querySelector('.settings-dialog')) await Promise.resolve();
      void document.body.offsetHeight;
      const t1 = performance.now();
      await new Promise((done) => requestAnimationFrame(done));
      commits.push(t1 - t0);
      frames.push(performance.now() - t0);
      const done = [...document.querySelectorAll('.dialog-footer button')].find((b) => b.textContent === '完了') as HTMLButtonElement;
      done.click();
      while (document.querySelector('.settings-dialog')) await new Promise((next) => setTimeout(next, 0));
    }
    return { commits, frames };
  }, opens);

  await page.getByRole('button', { name: '表示と起動の設定' }).click();
  const step = await page.evaluate(slide, steps);
  // The floor of a step: the same steps with nothing but the dialog laid out.
  await page.addStyleTag({ content: '.app-shell > :not(.modal-backdrop) { display: none; }' });
  const dialogStep = await page.evaluate(slide, steps);
  await page.close();
  return { open, step, dialogStep };
}

type Figures = Awaited<ReturnType<typeof measure>>;
type Steps = Figures['step'];
const joinedSteps = (steps: Steps[]): Steps => ({
  commits: steps.flatMap((s) => s.commits),
  frames: steps.flatMap((s) => s.frames),
  renders: steps.flatMap((s) => s.renders),
});
const joined = (runs: Figures[]) => ({
  open: { commits: runs.flatMap((r) => r.open.commits), frames: runs.flatMap((r) => r.open.frames) },
  step: joinedSteps(runs.map((r) => r.step)),
  dialogStep: joinedSteps(runs.map((r) => r.dialogStep)),
});

test('settings dialog', async () => {
  // The two calendars take turns, a third of the openings and steps at a time, so that a
  // busy spell of the machine falls on both alike.
  const baseRuns: Figures[] = [];
  const largeRuns: Figures[] = [];
  for (let round = 0; round < rounds; round += 1) {
    baseRuns.push(await measure(empty, opens / rounds, steps / rounds));
    largeRuns.push(await measure(full, opens / rounds, steps / rounds));
  }
  const base = joined(baseRuns);
  const large = joined(largeRuns);
  const row = (label: string, big: number[], small: number[]) =>
    `  ${label}: ${ms(median(big))} vs ${ms(median(small))} empty (${(median(big) / median(small)).toFixed(2)}×)`;
  console.log(
    [
      `settings dialog, 10,000 events against an empty calendar, medians of ${opens} opens and ${steps} slider steps:`,
      row('open, click to commit with layout', large.open.commits, base.open.commits),
      row('open, click to next frame        ', large.open.frames, base.open.frames),
      row('slider step, React until --ui-scale is set', large.step.renders, base.step.renders),
      row('slider step, to restyle and layout', large.step.commits, base.step.commits),
      row('slider step, to next frame        ', large.step.frames, base.step.frames),
      row('slider step, dialog alone, to restyle and layout', large.dialogStep.commits, base.dialogStep.commits),
    ].join('\n'),
  );
});
