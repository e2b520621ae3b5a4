import { afterEach, describe, expect, test } from 'vitest';
import { newAppData } from '../logic/events.ts';
import type { ContextMenuState, ContextMenuTarget, DragState } from '../logic/operations.ts';
import { makeEvent, simpleRule } from '../testing/test-support.ts';
import type { AppData, CalendarEvent, EventInstance } from '../logic/types.ts';
import { allByRole, byRole, click, render, type Rendered } from '../testing/dom.ts';
import CalendarScreen, { type CalendarActions, type CalendarScreenProps } from './CalendarScreen.tsx';

let current: Rendered | null = null;
afterEach(() => {
  current?.unmount();
  current = null;
});

type Call = [string, ...unknown[]];

function recordingActions(calls: Call[]): CalendarActions {
  return new Proxy({} as CalendarActions, {
    get: (_target, name: string) => (...args: unknown[]) => calls.push([name, ...args]),
  });
}

function data(events: CalendarEvent[]): AppData {
  return { ...newAppData(), events };
}

function show(events: CalendarEvent[], props: Partial<CalendarScreenProps> = {}) {
  const calls: Call[] = [];
  current = render(
    <CalendarScreen
      data={data(events)}
      today={new Date(2025, 4, 15, 12)}
      displayMonth={new Date(2025, 4, 1)}
      selectedDate="2025-05-15"
      syncKey=""
      syncBusy={false}
      editorTarget={null}
      saveError=""
      copiedContent={null}
      contextMenu={null}
      dragState={null}
      dateLabel={(date) => `label ${date}`}
      actions={recordingActions(calls)}
      {...props}
    />,
  );
  const host = current.host;
  const cell = (month: number, day: number) => byRole(host, 'button', `${month}月${day}日を選択`).closest('.day-cell') as HTMLElement;
  return { calls, host, cell };
}

const chips = (cell: Element) => [...cell.querySelectorAll('.event-chip')].map((chip) => chip.textContent);

describe('day cells', () => {
  test('chips, overflow and holiday names follow the day and its events', () => {
    const events = [
      ...['a', 'b', 'c'].map((id) => makeEvent({ id, date: '2025-05-14', startTime: `0${id.charCodeAt(0) - 90}:00` })),
      ...['d', 'e'].map((id) => makeEvent({ id, date: '2025-05-13' })),
      ...['f', 'g'].map((id) => makeEvent({ id, date: '2025-05-05' })),
      makeEvent({ id: 'h', date: '2025-05-06', allDay: true }),
    ];
    const { cell } = show(events);
    expect(chips(cell(5, 14))).toEqual(['07:00a']);
    expect(cell(5, 14).querySelector('.more-events')?.textContent).toBe('ほか2件');
    expect(chips(cell(5, 13))).toEqual(['09:00d', '09:00e']);
    expect(cell(5, 13).querySelector('.more-events')).toBeNull();
    expect(cell(5, 5).querySelector('.holiday-name')?.textContent).toBe('こどもの日');
    expect(chips(cell(5, 5))).toEqual(['09:00f']);
    expect(cell(5, 5).querySelector('.more-events')?.textContent).toBe('ほか1件');
    expect(chips(cell(5, 6))).toEqual(['h']);
  });

  test.each([
    [5, 3, 'day-cell holiday'], // a national holiday on a Saturday
    [5, 11, 'day-cell holiday'], // a plain Sunday
    [5, 10, 'day-cell saturday-day'],
    [5, 15, 'day-cell today selected'],
    [4, 27, 'day-cell outside holiday'],
    [6, 7, 'day-cell outside saturday-day'],
  ])('%i/%i is classed %s', (month, day, className) => {
    const { cell } = show([]);
    expect(cell(month, day).className).toBe(className);
    expect(cell(month, day).querySelector('.holiday-name')?.textContent ?? null).toBe(
      month === 5 && day === 3 ? '憲法記念日' : null,
    );
  });

  test('a night event shows its start time in both cells; a multi-day event a chip on each day', () => {
    const { cell } = show([
      makeEvent({ id: 'n', title: '夜勤', date: '2025-05-20', endDate: '2025-05-21', startTime: '22:00', endTime: '01:00' }),
      makeEvent({ id: 't', title: '旅行', date: '2025-05-27', endDate: '2025-05-29', allDay: true }),
    ]);
    expect(chips(cell(5, 20))).toEqual(['22:00夜勤']);
    expect(chips(cell(5, 21))).toEqual(['22:00夜勤']);
    expect([27, 28, 29, 30].map((day) => chips(cell(5, day)))).toEqual([['旅行'], ['旅行'], ['旅行'], []]);
  });

  test('a recurring chip is marked, described and titled; cells and chips call their own actions only', () => {
    const series = makeEvent({ id: 's', title: '定例', date: '2025-05-01', recurrence: simpleRule({ frequency: 'weekly', weekDays: [4] }) });
    const { calls, cell } = show([series]);
    const chip = byRole<HTMLButtonElement>(cell(5, 8), 'button', /^繰り返し予定\s*09:00\s*定例$/);
    expect(chip.title).toBe('毎週 09:00～10:00 定例\nドラッグで移動 / Ctrl＋ドラッグでコピー');
    expect(chip.getAttribute('aria-describedby')).toBe('calendar-drag-help');
    expect(chip.draggable).toBe(true);

    click(chip);
    click(byRole(cell(5, 8), 'button', '5月8日に予定を追加'));
    click(byRole(cell(4, 30), 'button', '4月30日を選択'));
    click(cell(5, 9));
    expect(calls.map(([name, arg]) => [name, (arg as EventInstance)?.occurrence ?? arg])).toEqual([
      ['openEvent', { masterId: 's', originalDate: '2025-05-08' }],
      ['openNewEvent', '2025-05-08'],
      ['selectDay', '2025-04-30'],
      ['selectDay', '2025-05-09'],
    ]);
  });

  test('the drop target and the dragged chip are marked while a drag runs', () => {
    const event = makeEvent({ id: 'x', date: '2025-05-12' });
    const drag: DragState = { eventId: 'x', event, sourceDate: '2025-05-12', targetDate: '2025-05-14', copy: true };
    const { cell, host } = show([event], { dragState: drag });
    expect(cell(5, 14).className).toBe('day-cell drop-target drop-copy-target');
    expect(cell(5, 14).dataset.dropLabel).toBe('コピー');
    expect(cell(5, 13).dataset.dropLabel).toBeUndefined();
    expect(cell(5, 12).querySelector('.event-chip')?.className).toBe('event-chip dragging');
    expect(byRole(host, 'status').textContent).toBe('コピー先の日付へドロップ（Ctrlを離すと移動）');
  });
});

describe('top bar and sidebar', () => {
  test('labels, month title and the buttons the user can press', () => {
    const { host, calls } = show([makeEvent({ id: 'today', title: '今日の予定', date: '2025-05-15' })]);
    expect(byRole(host, 'navigation', '月の移動').querySelector('h2')?.textContent).toBe('2025年 5月');
    expect(allByRole(host, 'button', 'Googleカレンダーと同期')).toEqual([]);
    expect(byRole(host, 'region', '2025年 5月のカレンダー')).toBeTruthy();
    click(byRole(host, 'button', '次の月'));
    click(byRole(host, 'button', '予定を追加'));
    click(byRole(host, 'button', 'サイドバーを折りたたむ'));
    click(byRole(host, 'button', '森の息吹に変更'));
    expect(calls[0]).toEqual(['showMonth', new Date(2025, 5, 1)]);
    expect(calls[1]).toEqual(['openNewEvent', '2025-05-15']);
    expect(calls[2][1]).toMatchObject({ sidebarCollapsed: true, theme: 'morning-mist' });
    expect(calls[3][1]).toMatchObject({ sidebarCollapsed: false, theme: 'forest-breath' });

    expect(host.querySelector('.today-heading h2')?.textContent).not.toContain('15日');
    expect(host.querySelector('.today-heading h2')?.textContent).toContain('・');
    expect(host.querySelector('.today-heading p')?.textContent).toBe('1件の予定');
    expect(byRole(host, 'button', '今日の予定を追加').textContent).toBe('今日の予定を追加 ＋');
    expect(host.querySelector('.upcoming-item')?.textContent).toBe('5/15今日の予定09:00～10:00');
    expect(host.querySelector('.theme-shortcut h2')?.textContent).toBe('朝もや');
  });

  test('a long 7-day list draws its first 40 entries at once and the rest after that frame, in order', async () => {
    const events = Array.from({ length: 45 }, (_, i) =>
      makeEvent({ id: `e${i}`, title: `予定${i}`, date: '2025-05-16', startTime: `${String(8 + Math.floor(i / 6)).padStart(2, '0')}:${i % 6}0` }),
    );
    const { host } = show(events);
    const titles = () => [...host.querySelectorAll('.upcoming-item strong')].map((title) => title.textContent);
    expect(host.querySelector('.section-title-row span')?.textContent).toBe('45件');
    expect(titles()).toEqual(events.slice(0, 40).map((event) => event.title));
    await expect.poll(titles).toEqual(events.map((event) => event.title));
  });

  test('the sync button shows for a sync key and spins while busy', () => {
    const { host } = show([], { syncKey: 'acc:primary', syncBusy: true });
    const sync = byRole<HTMLButtonElement>(host, 'button', 'Googleカレンダーと同期');
    expect(sync.disabled).toBe(true);
    expect(sync.querySelector('.sync-icon')?.className).toBe('sync-icon spinning');
    expect(host.querySelector('.empty-upcoming')?.textContent).toBe('○直近の予定はありません');
    expect(host.querySelector('.today-heading p')?.textContent).toBe('ゆとりのある一日です');
  });
});

describe('context menu', () => {
  const plain = makeEvent({ id: 'p', title: '歯医者', date: '2025-05-14' });
  const menuAt = (target: ContextMenuTarget): ContextMenuState => ({ ...target, x: 40, y: 50 } as ContextMenuState);

  test('a day menu without a copy offers a disabled paste and focuses the first usable item', () => {
    const { host, calls } = show([], { contextMenu: menuAt({ kind: 'day', date: '2025-05-14' }) });
    const menu = byRole(host, 'menu');
    expect(menu.style.left).toBe('40px');
    expect(menu.querySelector('.context-menu-title')?.textContent).toBe('label 2025-05-14');
    const items = allByRole(menu, 'menuitem') as HTMLButtonElement[];
    expect(items.map((item) => [item.textContent, item.disabled])).toEqual([
      ['コピーした予定はありません', true],
      ['予定を追加', false],
    ]);
    expect(document.activeElement).toBe(items[1]);
    click(items[1]);
    expect(calls).toEqual([['closeContextMenu'], ['openNewEvent', '2025-05-14']]);
  });

  test.each([
    ['a plain event', plain, [['内容をコピー'], ['編集'], ['削除', 'series']]],
    ['an occurrence', { ...plain, occurrence: { masterId: 'p', originalDate: '2025-05-14' } }, [['内容をコピー'], ['編集'], ['この予定のみ削除', 'occurrence'], ['シリーズ全体を削除', 'series']]],
  ] as const)('%s has its own items', (_name, event, expected) => {
    const { host, calls } = show([], { contextMenu: menuAt({ kind: 'event', event }) });
    const menu = byRole(host, 'menu');
    expect(menu.querySelector('.context-menu-title')?.getAttribute('title')).toBe('歯医者');
    const items = allByRole(menu, 'menuitem');
    expect(items.map((item) => item.textContent)).toEqual(expected.map(([text]) => text));
    expect(document.activeElement).toBe(items[0]);
    for (const item of items.slice(2)) click(item);
    expect(calls.filter(([name]) => name === 'deleteEvent').map(([, , scope]) => scope)).toEqual(expected.slice(2).map(([, scope]) => scope));
  });

  test('Shift+F10 on a chip opens the menu at the chip; the menu key on a date button opens the day menu', () => {
    const { host, calls, cell } = show([plain]);
    const chip = cell(5, 14).querySelector<HTMLButtonElement>('.event-chip')!;
    chip.getBoundingClientRect = () => ({ left: 300, bottom: 220, top: 200, right: 400, width: 100, height: 20, x: 300, y: 200, toJSON: () => ({}) });
    chip.focus();
    chip.dispatchEvent(new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true }));
    byRole(cell(5, 14), 'button', '5月14日を選択').dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true }));
    expect(calls.map(([name, at, target]) => [name, at, (target as ContextMenuTarget).kind])).toEqual([
      ['openContextMenu', { x: 300, y: 220 }, 'event'],
      ['openContextMenu', { x: 0, y: 0 }, 'day'],
    ]);
    expect(host.querySelector('[role="menu"]')).toBeNull();
  });
});
