import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { dataFolderOf, receiveDataWithDirectory } from '../bridge/index.ts';
import { newAppData } from '../logic/events.ts';
import { MERGE_CONFLICT_MESSAGE } from '../logic/merge.ts';
import { makeEvent, simpleRule } from '../testing/test-support.ts';
import type { AppData } from '../logic/types.ts';
import { invokeTool, startBackend, type TestBackend } from '../testing/backend.ts';
import {
  legacyPreviewStorageKey,
  loadCalendarData,
  previewStorageKey,
  saveCalendarData,
} from './index.ts';

const withEvent = (data: AppData, id: string, title = id): AppData => ({
  ...data,
  events: [...data.events, makeEvent({ id, date: '2026-05-03', title })],
});

afterEach(() => {
  delete window.__vellarinBridge;
  localStorage.clear();
});

describe('in a plain browser', () => {
  test('starts from the defaults without writing them; the first save creates the entry', async () => {
    const data = await loadCalendarData();
    expect(data).toEqual(newAppData());
    expect(localStorage.length).toBe(0);
    const saved = await saveCalendarData(withEvent(data, 'a'), data);
    expect(JSON.parse(localStorage.getItem(previewStorageKey)!)).toEqual(saved);
    expect(localStorage.getItem(previewStorageKey)).not.toContain('\n');
  });

  test('reads the older entry, writes only the new one and leaves the older in place', async () => {
    const old = JSON.stringify({ version: 4, events: [makeEvent({ id: 'old', date: '2026-01-01' })] });
    localStorage.setItem(legacyPreviewStorageKey, old);
    const data = await loadCalendarData();
    expect(data.events.map((e) => e.id)).toEqual(['old']);
    await saveCalendarData(withEvent(data, 'new'), data);
    expect(localStorage.getItem(legacyPreviewStorageKey)).toBe(old);
    expect((await loadCalendarData()).events.map((e) => e.id)).toEqual(['old', 'new']);
  });

  test.each([
    ['version 6', '{"version":6,"events":[]}'],
    ['no events', '{"version":5}'],
    ['not JSON', '{'],
    ['not an object', '[1]'],
  ])('refuses a stored entry with %s and leaves it untouched', async (_name, text) => {
    localStorage.setItem(previewStorageKey, text);
    const failure = await loadCalendarData().then(() => null, (error: unknown) => error);
    expect(String(failure)).toBe(
      'Error: 保存データを読み込めません。元のデータを保護するため、空のカレンダーでの開始を停止しました。',
    );
    expect(localStorage.getItem(previewStorageKey)).toBe(text);
  });

  test('merges a change with what another tab stored meanwhile', async () => {
    const base = await loadCalendarData();
    await saveCalendarData(withEvent(base, 'tab2'), base);
    const saved = await saveCalendarData(withEvent(base, 'mine'), base);
    expect(saved.events.map((e) => e.id).sort()).toEqual(['mine', 'tab2']);
  });
});

describe.skipIf(!invokeTool)('in the application, against the real back end', () => {
  let backend: TestBackend;
  beforeEach(() => {
    backend = startBackend();
    window.__vellarinBridge = backend.bridge;
  });
  afterEach(() => backend.close());

  /** Another window adds an event of its own between the page's reload and its save. */
  function otherWriterBeforeSaves(times: number) {
    let count = 0;
    backend.beforeSend = ({ cmd }) => {
      if (cmd !== 'save_app_data' || count >= times) return;
      count += 1;
      const current = backend.runElsewhere('load_app_data') as { data: AppData; directory: string };
      backend.runElsewhere('save_app_data', {
        data: withEvent(current.data, `other-${count}`),
        expected: current.data,
        expectedDirectory: current.directory,
      });
    };
  }

  test('saves through a reload and answers the stored document with its folder', async () => {
    const base = await loadCalendarData();
    backend.sent.length = 0;
    const saved = await saveCalendarData(withEvent(base, 'mine'), base);
    expect(backend.sent.map((c) => c.cmd)).toEqual(['load_app_data', 'save_app_data']);
    expect(saved.events.map((e) => e.id)).toEqual(['mine']);
    expect(dataFolderOf(saved)).toBe(backend.dataDir);
  });

  test('another writer winning once: the second attempt keeps both changes', async () => {
    const base = await loadCalendarData();
    otherWriterBeforeSaves(1);
    const saved = await saveCalendarData(withEvent(base, 'mine'), base);
    expect(saved.events.map((e) => e.id).sort()).toEqual(['mine', 'other-1']);
    expect(backend.sent.filter((c) => c.cmd === 'save_app_data')).toHaveLength(2);
  });

  test('another writer winning three times: three reloads and saves, then the final message', async () => {
    const base = await loadCalendarData();
    backend.sent.length = 0;
    otherWriterBeforeSaves(3);
    const failure = await saveCalendarData(withEvent(base, 'mine'), base).then(() => null, (e: unknown) => e);
    expect(String(failure)).toBe(
      'Error: 別の画面で保存が続いています。入力を残していますので、少し待ってもう一度保存してください。',
    );
    expect(backend.sent.map((c) => c.cmd)).toEqual([
      'load_app_data',
      'save_app_data',
      'load_app_data',
      'save_app_data',
      'load_app_data',
      'save_app_data',
    ]);
  });

  test.each([
    ['a copy made by the page', (data: AppData) => ({ ...data })],
    ['a document from another folder', (data: AppData) => receiveDataWithDirectory({ data, directory: '/elsewhere' })],
  ])('refuses %s as base without sending a save', async (_name, makeBase) => {
    const base = makeBase(await loadCalendarData());
    const failure = await saveCalendarData(withEvent(base, 'mine'), base).then(() => null, (e: unknown) => e);
    expect(String(failure)).toBe(
      'Error: 保存先が別の画面で変更されました。入力を控えて編集を閉じ、最新の保存先を確認してください。',
    );
    expect(backend.sent.some((c) => c.cmd === 'save_app_data')).toBe(false);
  });

  test('the same series changed elsewhere ends with the merge conflict', async () => {
    const first = await loadCalendarData();
    const base = await saveCalendarData(withEvent(first, 'shared', 'before'), first);
    const current = backend.runElsewhere('load_app_data') as { data: AppData; directory: string };
    backend.runElsewhere('save_app_data', {
      data: { ...current.data, events: current.data.events.map((e) => ({ ...e, title: 'theirs' })) },
      expected: current.data,
      expectedDirectory: current.directory,
    });
    const mine = { ...base, events: base.events.map((e) => ({ ...e, title: 'mine' })) };
    const failure = await saveCalendarData(mine, base).then(() => null, (e: unknown) => e);
    expect(String(failure)).toBe(`Error: ${MERGE_CONFLICT_MESSAGE}`);
  });

  test('a file holding values the page normalises still saves', async () => {
    const stored = { ...newAppData(), events: [makeEvent({ id: 's', date: '2026-05-01', recurrence: simpleRule({ interval: 0 }) })] };
    backend.writeCalendar(stored);
    const base = await loadCalendarData();
    const saved = await saveCalendarData(withEvent(base, 'mine'), base);
    expect(saved.events.map((e) => e.id)).toEqual(['s', 'mine']);
    const sentExpected = backend.sent.find((c) => c.cmd === 'save_app_data')!.args.expected as AppData;
    expect((sentExpected.events[0].recurrence as { interval: number }).interval).toBe(0);
  });

  test('a refusal of the back end shows as its bare message', async () => {
    const base = await loadCalendarData();
    const bad = { ...base, settings: { ...base.settings, uiScalePercent: 135 } };
    const failure = await saveCalendarData(bad, base).then(() => null, (e: unknown) => e);
    expect(failure).toBe('表示倍率は80～130%の5%刻みで設定してください');
  });
});
