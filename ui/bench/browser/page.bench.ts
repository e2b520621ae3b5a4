// Two figures of the built page, served by the bridge harness with the real back end
// and a calendar of 10,000 events (500 of them series):
// 1. a month switch: from the click on "›" to the commit with layout forced, and to the
//    next frame; median of 48 switches, with the same work of the calendar logic alone
//    (Node, same generator) beside it;
// 2. page start to the first painted month, against an empty calendar, a blank page and
//    the floor (a blank page that fetches and parses the same answer from the same
//    harness, then draws a frame) served the same way, alternately in the same run.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { buildPage, harnessTool, launchChromium, startHarness, type Harness } from '../../tests/browser/appPage.ts';
import { freezeClock, frozenNow, median, ms } from './figures.ts';
import { addMonths, buildMonthGrid, holidayNamesBetween } from '../../src/logic/dates.ts';
import { newAppData } from '../../src/logic/events.ts';
import { occurrencesOn } from '../../src/logic/recurrence.ts';
import { syntheticCalendar } from '../../src/testing/test-calendar.ts';

const switches = 48;
const starts = 10;
const firstMonth = new Date(2025, 0, 1);

let pageDir: string;
let harness: Harness;
let browser: Browser;

beforeAll(async () => {
  if (!harnessTool) throw new Error('build vellarin-bridge-harness first (build/release)');
  pageDir = mkdtempSync(join(tmpdir(), 'vellarin-bench-page-'));
  await buildPage('production', pageDir);
  writeFileSync(join(pageDir, 'empty.html'), '<!doctype html><html lang="ja"><head><meta charset="UTF-8"><title>empty</title></head><body></body></html>');
  writeFileSync(join(pageDir, 'floor.html'), floorPage);
  harness = await startHarness(pageDir);
  writeFileSync(join(harness.dataDir, 'calendar-data.json'), JSON.stringify({ ...newAppData(), events: syntheticCalendar(10_000) }, null, 2));
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  harness?.close();
  if (pageDir) rmSync(pageDir, { recursive: true, force: true });
});

/**
 * The least any page must do to show the calendar: ask for it as the bridge does, parse the
 * answer and draw a frame (the element "answered" appears once the answer is parsed).
 */
const floorPage = `<!doctype html><html lang="ja"><head><meta charset="UTF-8"><title>floor</title><script>
fetch('/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ cmd: 'load_app_data', args: {} }) })
  .then((response) => response.json())
  .then((envelope) => {
    const answered = document.createElement('p');
    answered.id = 'answered';
    answered.textContent = String(envelope.ok.data.events.length);
    document.body.append(answered);
  });
</script></head><body></body></html>`;

/**
 * Records, in the page, when the first frame after `selector` exists has been drawn: the
 * frame's callback, then a message that runs once that frame's style, layout and paint are
 * done. Reported on the console, so nothing of the benchmark runs in the page meanwhile.
 */
const markFirstPaint = (selector: string) => {
  const check = () => {
    if (!document.querySelector(selector)) return false;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => console.log(`painted ${performance.now()}`);
      channel.port2.postMessage(null);
    });
    return true;
  };
  const observer = new MutationObserver(() => {
    if (check()) observer.disconnect();
  });
  observer.observe(document, { subtree: true, childList: true });
};

/** Steps back with "‹" until the month title reads `target`. */
const goToMonth = (page: Page, target: string) =>
  page.evaluate(async (title) => {
    const shown = () => document.querySelector('.month-nav h2')!.textContent;
    while (shown() !== title) {
      (document.querySelector('[aria-label="前の月"]') as HTMLButtonElement).click();
      await new Promise((done) => requestAnimationFrame(done));
    }
  }, target);

/** Holds the 2 s change poll back (it skips while the document is hidden) and lets a running one end. */
const holdChangePoll = (page: Page) =>
  page.evaluate(async () => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await new Promise((done) => setTimeout(done, 3_000));
  });

/** Times `count` clicks on "›": to the commit with layout forced, and to the next frame. */
const switchMonths = (page: Page, count = switches) =>
  page.evaluate(async (count) => {
    const commits: number[] = [];
    const frames: number[] = [];
    const next = document.querySelector('[aria-label="次の月"]') as HTMLButtonElement;
    const title = document.querySelector('.month-nav h2')!;
    for (let i = 0; i < count; i += 1) {
      await new Promise((done) => setTimeout(done, 30));
      const before = title.textContent;
      const t0 = performance.now();
      next.click();
      while (title.textContent === before) await Promise.resolve();
      document.body.getBoundingClientRect();
      void document.body.offsetHeight;
      const t1 = performance.now();
      await new Promise((done) => requestAnimationFrame(done));
      commits.push(t1 - t0);
      frames.push(performance.now() - t0);
    }
    return { commits, frames, chips: document.querySelectorAll('.event-chip').length };
  }, count);

test('month switch', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(harness.url);
  await page.waitForSelector('.month-grid');
  // Go back to January 2025 first, so the switches cross the months that hold events.
  await goToMonth(page, '2025年 1月');
  const figures = await switchMonths(page);
  // Again with the 2 s change poll held back (it skips while the document is hidden):
  // each poll parses, normalises and compares the whole calendar on the page's thread.
  await holdChangePoll(page);
  await goToMonth(page, '2025年 1月');
  const quiet = await switchMonths(page);
  await page.close();

  const events = syntheticCalendar(10_000);
  const logic: number[] = [];
  for (let i = 0; i < switches; i += 1) {
    const month = addMonths(firstMonth, i + 1);
    const t0 = performance.now();
    const grid = buildMonthGrid(month, new Date());
    holidayNamesBetween(grid[0].date, grid[41].date);
    for (const cell of grid) occurrencesOn(events, cell.dateKey);
    logic.push(performance.now() - t0);
  }
  console.log(
    [
      `month switch, 10,000 events, median of ${switches}:`,
      `  click to commit with layout: ${ms(median(figures.commits))} (max ${ms(Math.max(...figures.commits))})`,
      `  click to next frame:         ${ms(median(figures.frames))}`,
      `  same, change poll held back: ${ms(median(quiet.commits))} (next frame ${ms(median(quiet.frames))})`,
      `  calendar logic alone (Node): ${ms(median(logic))}`,
      `  chips in the last month: ${figures.chips}`,
    ].join('\n'),
  );
});

test('page start to first painted month, against an empty calendar in the same run', async () => {
  const emptyHarness = await startHarness(pageDir);
  const start = async (url: string, selector: string) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(freezeClock, frozenNow);
    await page.addInitScript(markFirstPaint, selector);
    const painted = new Promise<number>((done) =>
      page.on('console', (message) => {
        const match = /^painted (\S+)$/.exec(message.text());
        if (match) done(Number(match[1]));
      }),
    );
    await page.goto(url);
    const at = await painted;
    // The first load's request: when it was sent, its first byte (the back end's time
    // runs between the two) and its last.
    const load = await page.evaluate(() => {
      const entry = performance.getEntriesByType('resource').find((each) => each.name.endsWith('/invoke')) as PerformanceResourceTiming | undefined;
      return { sent: entry?.requestStart ?? 0, firstByte: entry?.responseStart ?? 0, answered: entry?.responseEnd ?? 0 };
    });
    await context.close();
    return { at, ...load };
  };
  const blank: number[] = [];
  const empty: number[] = [];
  const full: number[] = [];
  const floor: number[] = [];
  const loads: { sent: number; firstByte: number; answered: number }[] = [];
  const floorLoads: typeof loads = [];
  try {
    // Alternately, so that a busy spell of the machine falls on all alike.
    for (let i = 0; i < starts; i += 1) {
      blank.push((await start(harness.url + 'empty.html', 'body')).at);
      const bare = await start(harness.url + 'floor.html', '#answered');
      floor.push(bare.at);
      floorLoads.push(bare);
      empty.push((await start(emptyHarness.url, '.month-grid')).at);
      const large = await start(harness.url, '.month-grid');
      full.push(large.at);
      loads.push(large);
    }
  } finally {
    emptyHarness.close();
  }
  const of = (list: typeof loads, part: (load: (typeof loads)[number]) => number) => ms(median(list.map(part)));
  console.log(
    [
      `page start to the first month drawn (frame painted), median of ${starts}, clock fixed on ${new Date(frozenNow).toISOString()}:`,
      `  blank page:                ${ms(median(blank))}`,
      `  empty calendar:            ${ms(median(empty))}`,
      `  month of 10,000 events:    ${ms(median(full))} (goal ≤ 400 ms; ${(median(full) / median(empty)).toFixed(2)}× the empty calendar)`,
      `  floor, the same answer fetched and parsed by a blank page, then a frame: ${ms(median(floor))}`,
      `  month of 10,000 events over the floor: ${(median(full) / median(floor)).toFixed(2)}× (+${ms(median(full) - median(floor))})`,
      `  the load's request, page / floor (after page start):`,
      `    sent:             ${of(loads, (load) => load.sent)} / ${of(floorLoads, (load) => load.sent)}`,
      `    back end's time:  ${of(loads, (load) => load.firstByte - load.sent)} / ${of(floorLoads, (load) => load.firstByte - load.sent)} (sent to first byte)`,
      `    answered:         ${of(loads, (load) => load.answered)} / ${of(floorLoads, (load) => load.answered)} (last byte)`,
      `    answer to frame:  ${ms(median(full) - median(loads.map((load) => load.answered)))} / ${ms(median(floor) - median(floorLoads.map((load) => load.answered)))}`,
    ].join('\n'),
  );
});

/** Times `count` openings of the event editor by a click on `selector` (the first match in the month), closing it in between. */
const openEditor = (page: Page, selector: string, count: number) =>
  page.evaluate(
    async ([target, times]) => {
      const opens: number[] = [];
      for (let i = 0; i < times; i += 1) {
        await new Promise((done) => setTimeout(done, 30));
        const button = document.querySelector(target) as HTMLButtonElement;
        const t0 = performance.now();
        button.click();
        while (!document.querySelector('.event-dialog')) await Promise.resolve();
        void document.body.offsetHeight;
        opens.push(performance.now() - t0);
        (document.querySelector('.event-dialog .close-button') as HTMLButtonElement).click();
        while (document.querySelector('.event-dialog')) await Promise.resolve();
      }
      return opens;
    },
    [selector, count] as const,
  );

test('month switch and opening the editor, against an empty calendar in the same run', async () => {
  const emptyHarness = await startHarness(pageDir);
  const rows: string[] = [];
  try {
    const figures: Record<string, { commits: number[]; opens: number[] }> = {};
    for (const [name, url, opener] of [
      ['empty calendar', emptyHarness.url, '.cell-add'],
      ['10,000 events', harness.url, '.event-chip'],
    ] as const) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(url);
      await page.waitForSelector('.month-grid');
      await holdChangePoll(page);
      await goToMonth(page, '2025年 1月');
      const { commits } = await switchMonths(page);
      const opens = await openEditor(page, opener, 24);
      figures[name] = { commits, opens };
      await page.close();
    }
    const empty = figures['empty calendar'];
    const full = figures['10,000 events'];
    rows.push(
      `month switch (click on "›" to commit with layout, change poll held back), median of ${switches}:`,
      `  empty calendar: ${ms(median(empty.commits))}; 10,000 events: ${ms(median(full.commits))} (goal ≤ 16 ms)`,
      'opening the editor (click to the dialog laid out), median of 24:',
      `  empty calendar ("＋" of a day): ${ms(median(empty.opens))}; 10,000 events (a chip): ${ms(median(full.opens))}`,
      `  ratio: ${(median(full.opens) / median(empty.opens)).toFixed(2)} (goal ≤ 1.5)`,
    );
  } finally {
    emptyHarness.close();
  }
  console.log(rows.join('\n'));
});
