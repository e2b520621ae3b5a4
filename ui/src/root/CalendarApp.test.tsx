import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { sendCommand } from '../bridge/desktop.ts';
import { toDateKey } from '../logic/dates.ts';
import { newAppData } from '../logic/events.ts';
import { makeEvent } from '../testing/test-support.ts';
import type { AppData, CalendarEvent } from '../logic/types.ts';
import { previewStorageKey } from '../store/index.ts';
import { recordingBridge, type RecordingBridge } from '../testing/recordingBridge.ts';
import { CalendarApp } from './CalendarApp.tsx';
import type { CalendarViewProps } from '../shared/contract.ts';

let latest: CalendarViewProps | undefined;
const root = () => latest!;

function mount() {
  latest = undefined;
  return render(<CalendarApp onScreen={(props) => (latest = props)} />);
}

/** Lets fake time pass and React finish what it started. */
async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function storePreview(data: AppData) {
  localStorage.setItem(previewStorageKey, JSON.stringify(data));
}

/** A timed event starting `minutes` from now with a reminder `lead` minutes before it. */
function eventIn(id: string, minutes: number, lead: number, fields: Partial<CalendarEvent> = {}): CalendarEvent {
  const start = new Date(Date.now() + minutes * 60_000);
  const time = `${String(start.getHours()).padStart(2, '0')}:${String(start.getMinutes()).padStart(2, '0')}`;
  return makeEvent({
    id,
    title: id,
    date: toDateKey(start),
    startTime: time,
    endTime: time === '23:59' ? '23:59' : `${String(start.getHours()).padStart(2, '0')}:59`,
    reminders: { useGoogleDefault: false, popupMinutes: [lead], emailMinutes: [] },
    ...fields,
  });
}

function googleOn(data: AppData): AppData {
  data.settings.google = {
    enabled: true,
    client: { clientId: 'id', clientSecret: '', projectId: '' },
    accounts: [
      {
        id: 'acc',
        email: 'a@example.com',
        displayName: 'a',
        calendarId: 'primary',
        calendarName: 'a',
        syncEnabled: true,
        syncToken: '',
        connectedAt: '',
        lastSyncAt: '',
        lastError: '',
        needsReauth: false,
      },
    ],
    defaultSyncTargets: [],
  };
  return data;
}

// The bridge module loads on the first command; load it before time is faked.
beforeAll(async () => {
  window.__vellarinBridge = recordingBridge({ warm: null });
  await sendCommand('warm');
  delete window.__vellarinBridge;
});

let plays: { resolve: () => void; paused: number }[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  // Mid-morning on a Wednesday, far from midnight.
  vi.setSystemTime(new Date(2026, 4, 13, 10, 0, 0));
  plays = [];
  // jsdom has no media playback: every play starts when the test says so.
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    const entry = { resolve: () => {}, paused: 0 };
    plays.push(entry);
    vi.spyOn(this, 'pause').mockImplementation(() => {
      entry.paused += 1;
    });
    return new Promise<void>((resolve) => (entry.resolve = resolve));
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  delete window.__vellarinBridge;
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.style.removeProperty('--ui-scale');
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
});

function desktop(data: AppData, extra: Record<string, unknown> = {}): RecordingBridge {
  const bridge = recordingBridge({
    load_app_data: () => ({ data: structuredClone(data), directory: '/data' }),
    run_due_backup: null,
    show_main_window_for_notification: null,
    set_sidebar_window_mode: null,
    set_window_display_mode: null,
    ...extra,
  });
  window.__vellarinBridge = bridge;
  return bridge;
}

describe('document settings', () => {
  test('scale and theme follow the data; before the load the defaults stand', async () => {
    const data = newAppData();
    data.settings.theme = 'moon-water';
    data.settings.uiScalePercent = 85;
    storePreview(data);
    mount();
    expect(document.documentElement.style.getPropertyValue('--ui-scale')).toBe('1');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await pass(0);
    expect(document.documentElement.getAttribute('data-theme')).toBe('moon-water');
    expect(document.documentElement.style.getPropertyValue('--ui-scale')).toBe('0.85');
  });

  test('a display-size preview stands over saves that end under it; closing or a switch of the data ends it', async () => {
    const data = newAppData();
    data.settings.uiScalePercent = 85;
    storePreview(data);
    mount();
    await pass(0);
    const scale = () => document.documentElement.style.getPropertyValue('--ui-scale');
    const moveSlider = (value: string) => fireEvent.change(document.getElementById('ui-scale')!, { target: { value } });

    act(() => root().openSettings());
    moveSlider('110');
    expect(scale()).toBe('1.1');
    await act(async () => void (await root().applySettings({ ...root().data.settings, uiScalePercent: 90 })));
    expect(root().data.settings.uiScalePercent).toBe(90);
    expect(scale()).toBe('1.1');
    // The switched data keep the saved size: nothing but the end of the preview changes it back.
    const switched = newAppData();
    switched.settings.uiScalePercent = 90;
    act(() => root().adoptStorageChange(switched));
    expect(root().settingsOpen).toBe(false);
    expect(scale()).toBe('0.9');

    act(() => root().openSettings());
    moveSlider('120');
    expect(scale()).toBe('1.2');
    fireEvent.click(screen.getByRole('button', { name: '完了' }));
    await pass(0);
    expect(root().settingsOpen).toBe(false);
    expect(root().data.settings.uiScalePercent).toBe(120);
    expect(scale()).toBe('1.2');
  });

  test('sidebar and display mode are sent at the first load even as defaults, then only on change', async () => {
    const data = newAppData();
    const bridge = desktop(data);
    mount();
    await pass(0);
    const modeCommands = () =>
      bridge.sent.filter((c) => c.cmd === 'set_sidebar_window_mode' || c.cmd === 'set_window_display_mode');
    expect(modeCommands()).toEqual([
      { cmd: 'set_sidebar_window_mode', args: { collapsed: false } },
      { cmd: 'set_window_display_mode', args: { mode: 'taskbar' } },
    ]);
    data.settings.theme = 'warm-sand';
    await pass(2_000);
    expect(document.documentElement.getAttribute('data-theme')).toBe('warm-sand');
    expect(modeCommands()).toHaveLength(2);
    data.settings.sidebarCollapsed = true;
    await pass(2_000);
    expect(modeCommands().slice(2)).toEqual([{ cmd: 'set_sidebar_window_mode', args: { collapsed: true } }]);
  });

  test('a refused sidebar command shows its toast with the bare message', async () => {
    const bridge = desktop(newAppData());
    delete bridge.answers.set_sidebar_window_mode;
    mount();
    await pass(0);
    expect(screen.getByRole('status').textContent).toBe(
      'ウィンドウ幅を調整できませんでした: unknown command: set_sidebar_window_mode',
    );
  });
});

describe('timers', () => {
  test('the change poll runs every 2 s, skips while hidden or a dialog is open, and reports a change', async () => {
    const data = newAppData();
    const bridge = desktop(data);
    mount();
    await pass(0);
    const loads = () => bridge.names().filter((name) => name === 'load_app_data').length;
    expect(loads()).toBe(1);
    await pass(2_000);
    expect(loads()).toBe(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await pass(6_000);
    expect(loads()).toBe(2);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    act(() => root().setDayDialogDate('2026-05-13'));
    await pass(6_000);
    expect(loads()).toBe(2);
    act(() => root().setDayDialogDate(null));
    data.events = [makeEvent({ id: 'elsewhere', date: '2026-05-20' })];
    await pass(2_000);
    expect(root().data.events.map((e) => e.id)).toEqual(['elsewhere']);
    expect(screen.getByRole('status').textContent).toBe('ほかの画面で変更された予定・設定を読み込みました');
  });

  test('a poll whose answer comes after a dialog opened discards it', async () => {
    const data = newAppData();
    let answer: ((value: unknown) => void) | undefined;
    const bridge = desktop(data);
    mount();
    await pass(0);
    bridge.answers.load_app_data = () =>
      new Promise((resolve) => (answer = () => resolve({ data: { ...data, events: [makeEvent({ id: 'late', date: '2026-05-20' })] }, directory: '/data' })));
    await pass(2_000);
    act(() => root().setEditorTarget('new'));
    await act(async () => answer!(undefined));
    expect(root().data.events).toEqual([]);
  });

  test('the due backup runs once data are there, then every 60 s, and a failure toasts', async () => {
    const bridge = desktop(newAppData());
    delete bridge.answers.run_due_backup;
    mount();
    await pass(0);
    expect(bridge.names().filter((n) => n === 'run_due_backup')).toHaveLength(1);
    expect(screen.getByRole('status').textContent).toBe(
      '自動バックアップを完了できませんでした。設定のZIPバックアップ欄で保存先とエラーを確認してください。',
    );
    await pass(60_000);
    expect(bridge.names().filter((n) => n === 'run_due_backup')).toHaveLength(2);
  });

  test('sync 800 ms after start and after the settings close, then every 60 s; a failure toasts', async () => {
    const bridge = desktop(googleOn(newAppData()));
    mount();
    await pass(0);
    const syncs = () => bridge.names().filter((n) => n === 'google_sync_all').length;
    await pass(799);
    expect(syncs()).toBe(0);
    await pass(1);
    expect(syncs()).toBe(1);
    expect(screen.getByRole('status').textContent).toBe('Googleカレンダーと同期できませんでした: unknown command: google_sync_all');
    await pass(60_000);
    expect(syncs()).toBe(2);
    act(() => root().openSettings());
    await pass(60_800);
    expect(syncs()).toBe(2);
    act(() => screen.getByRole('button', { name: '閉じる' }).click());
    await pass(800);
    expect(syncs()).toBe(3);
  });

  test('the toast stays 2.6 s from its last change; the same text again does not restart it', async () => {
    storePreview(newAppData());
    mount();
    await pass(0);
    act(() => root().showToast('一つ目'));
    await pass(2_000);
    act(() => root().showToast('一つ目'));
    await pass(600);
    expect(screen.queryByRole('status')).toBeNull();
    act(() => root().showToast('一つ目'));
    await pass(2_000);
    act(() => root().showToast('二つ目'));
    await pass(2_500);
    expect(screen.getByRole('status').textContent).toBe('二つ目');
    await pass(100);
    expect(screen.queryByRole('status')).toBeNull();
  });

  test('the day moves on just after midnight without moving the month shown', async () => {
    vi.setSystemTime(new Date(2026, 4, 31, 23, 59, 59, 0));
    storePreview(newAppData());
    mount();
    await pass(0);
    expect(root().todayKey).toBe('2026-05-31');
    await pass(1_249);
    expect(root().todayKey).toBe('2026-05-31');
    await pass(1);
    expect(root().todayKey).toBe('2026-06-01');
    expect(root().displayMonth.getMonth()).toBe(4);
  });
});

describe('reminders', () => {
  test('three due at once: one popup after another, each counted and each with its sound', async () => {
    const data = newAppData();
    data.events = [
      eventIn('一件目', 10, 10, { location: '会議室A' }),
      eventIn('二件目', 10, 10),
      eventIn('三件目', 10, 10),
    ];
    const bridge = desktop(data);
    mount();
    await pass(0);
    expect(bridge.names()).toContain('show_main_window_for_notification');
    const kicker = () => document.querySelector('.notification-popup .section-kicker')!.textContent;
    expect(kicker()).toBe('REMINDER ・ あと2件');
    expect(screen.getByRole('alertdialog').textContent).toContain('場所：会議室A');
    expect(screen.getByRole('alertdialog').textContent).toContain('5月13日（水）・');
    expect(screen.getByRole('alertdialog').textContent).toContain('10分前の通知です');
    expect(document.activeElement?.textContent).toBe('OK（音を止める）');
    expect(plays).toHaveLength(1);
    act(() => screen.getByRole('button', { name: 'OK（音を止める）' }).click());
    expect(kicker()).toBe('REMINDER ・ あと1件');
    expect(document.querySelector('.notification-location')).toBeNull();
    act(() => screen.getByRole('button', { name: 'OK（音を止める）' }).click());
    expect(kicker()).toBe('REMINDER');
    expect(plays).toHaveLength(3);
    // Recorded as fired: a new page never shows them again.
    act(() => screen.getByRole('button', { name: 'OK（音を止める）' }).click());
    await pass(15_000);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  test('the check runs every 15 s from the last replacement, also while the window is hidden', async () => {
    const data = newAppData();
    // Its reminder falls due 10 s after the page starts.
    data.events = [eventIn('会議', 10, 10, { startTime: '10:10', endTime: '10:30' })];
    vi.setSystemTime(new Date(2026, 4, 13, 9, 59, 50));
    storePreview(data);
    mount();
    await pass(0);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await pass(14_999);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await pass(1);
    expect(screen.getByRole('alertdialog').textContent).toContain('会議');
  });

  test('OK while the sound is still starting stops it as soon as it has started', async () => {
    const data = newAppData();
    data.events = [eventIn('会議', 5, 5)];
    storePreview(data);
    mount();
    await pass(0);
    expect(plays).toHaveLength(1);
    act(() => screen.getByRole('button', { name: 'OK（音を止める）' }).click());
    expect(plays[0].paused).toBe(0);
    await act(async () => plays[0].resolve());
    expect(plays[0].paused).toBe(1);
  });

  test('leaving the page silences the sound', async () => {
    const data = newAppData();
    data.events = [eventIn('会議', 5, 5)];
    storePreview(data);
    const view = mount();
    await pass(0);
    await act(async () => plays[0].resolve());
    view.unmount();
    expect(plays[0].paused).toBe(1);
  });

  test('with Google sync on, a popup left alone does not ring again when the data are replaced', async () => {
    const data = googleOn(newAppData());
    data.events = [eventIn('会議', 5, 5)];
    storePreview(data);
    mount();
    await pass(0);
    await act(async () => plays[0].resolve());
    const first = root().data;
    await pass(61_000);
    expect(root().data).not.toBe(first);
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(plays).toHaveLength(1);
  });

  test('"予定を開く" shows the event\'s month and opens it', async () => {
    const data = newAppData();
    data.events = [eventIn('会議', 5, 5)];
    storePreview(data);
    mount();
    await pass(0);
    act(() => root().setDisplayMonth(new Date(2026, 0, 1)));
    act(() => screen.getByRole('button', { name: '予定を開く' }).click());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(root().displayMonth).toEqual(new Date(2026, 4, 1));
    expect(root().selectedDate).toBe('2026-05-13');
    expect((root().editorTarget as CalendarEvent).id).toBe('会議');
  });
});

describe('the popup above the other layers', () => {
  test('an open editor keeps what was typed: Escape and the page beneath do nothing until OK', async () => {
    const data = newAppData();
    data.events = [eventIn('会議', 6, 5)];
    storePreview(data);
    mount();
    await pass(0);
    act(() => root().openNewEvent());
    const title = screen.getByPlaceholderText('例：定例ミーティング') as HTMLInputElement;
    fireEvent.change(title, { target: { value: '書きかけの予定' } });
    await pass(61_000);
    const popup = screen.getByRole('alertdialog');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK（音を止める）' }));
    // Everything beneath is inert, the editor included; Escape is left to the popup, which ignores it.
    expect(document.querySelector('.topbar')!.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('.workspace')!.hasAttribute('inert')).toBe(true);
    expect(title.closest('.modal-backdrop')!.hasAttribute('inert')).toBe(true);
    expect(popup.closest('[inert]')).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(root().editorTarget).toBe('new');
    act(() => screen.getByRole('button', { name: 'OK（音を止める）' }).click());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(title.isConnected).toBe(true);
    expect(title.value).toBe('書きかけの予定');
    expect(title.closest('[inert]')).toBeNull();
    expect(document.activeElement).toBe(title);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(root().editorTarget).toBeNull();
  });

  test('"予定を開く" puts the editor in the place of the day dialog and the menu: one Escape closes it', async () => {
    const data = newAppData();
    data.events = [eventIn('会議', 5, 5)];
    storePreview(data);
    mount();
    await pass(0);
    act(() => root().setDayDialogDate('2026-05-13'));
    act(() => root().setContextMenu({ kind: 'day', date: '2026-05-13', x: 10, y: 10 }));
    expect(screen.getByRole('menu').hasAttribute('inert')).toBe(true);
    act(() => screen.getByRole('button', { name: '予定を開く' }).click());
    expect(root().dayDialogDate).toBeNull();
    expect(root().contextMenu).toBeNull();
    expect((root().editorTarget as CalendarEvent).id).toBe('会議');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(root().editorTarget).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('context menu', () => {
  test('a right click beside the open menu closes it instead of opening the web view\'s own', async () => {
    storePreview(newAppData());
    mount();
    await pass(0);
    act(() => root().setContextMenu({ kind: 'day', date: '2026-05-13', x: 10, y: 10 }));
    expect(document.querySelector('.workspace')!.hasAttribute('inert')).toBe(true);
    const inside = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => screen.getByRole('menu').dispatchEvent(inside));
    expect(root().contextMenu).not.toBeNull();
    const beside = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => document.body.dispatchEvent(beside));
    expect(beside.defaultPrevented).toBe(true);
    expect(root().contextMenu).toBeNull();
    expect(document.querySelector('.workspace')!.hasAttribute('inert')).toBe(false);
  });
});

describe('day dialog', () => {
  test('lists the day, closes on Escape and on a press on the backdrop only', async () => {
    const data = newAppData();
    data.events = [
      makeEvent({ id: 'a', title: '連休', date: '2026-05-02', endDate: '2026-05-04', allDay: true }),
      makeEvent({ id: 'b', title: '打合せ', date: '2026-05-03', location: '本社' }),
    ];
    storePreview(data);
    mount();
    await pass(0);
    act(() => root().setDayDialogDate('2026-05-03'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('#agenda-dialog-title')!.textContent).toBe('5月3日（日）の予定');
    const rows = [...dialog.querySelectorAll('.agenda-event')].map((row) => row.textContent);
    expect(rows).toEqual(['終日連休5/2～5/4・終日›', '09:00打合せ本社›']);
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => root().setDayDialogDate('2026-05-03'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => root().setDayDialogDate('2026-05-03'));
    act(() => screen.getByRole('button', { name: 'この日に予定を追加' }).click());
    // The day dialog gives way to the event editor.
    expect(screen.getByRole('dialog').querySelector('#event-dialog-title')?.textContent).toBe('予定を追加');
    expect(root().editorTarget).toBe('new');
    expect(root().selectedDate).toBe('2026-05-03');
  });
});

describe('saving', () => {
  test('a refused save shows the text form of the page\'s own failure, and the data stay', async () => {
    storePreview(newAppData());
    mount();
    await pass(0);
    const before = root().data;
    localStorage.setItem(previewStorageKey, '{"version":6,"events":[]}');
    let saved: boolean | undefined;
    await act(async () => {
      saved = await root().saveData({ ...before, events: [makeEvent({ id: 'x', date: '2026-05-13' })] }, '予定を追加しました');
    });
    expect(saved).toBe(false);
    const text = '保存できませんでした: Error: 保存データを読み込めません。元のデータを保護するため、空のカレンダーでの開始を停止しました。';
    expect(root().saveError).toBe(text);
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(root().data).toBe(before);
    act(() => root().setEditorTarget('new'));
    expect(screen.queryByRole('status')).toBeNull();
  });

  test('a save while a synchronisation runs is refused with its toast', async () => {
    let finish: ((value: unknown) => void) | undefined;
    const data = googleOn(newAppData());
    desktop(data, {
      google_sync_all: () => new Promise((resolve) => (finish = resolve)),
    });
    mount();
    await pass(0);
    await pass(800);
    expect(root().syncBusy).toBe(true);
    let saved: boolean | undefined;
    await act(async () => {
      saved = await root().saveData(root().data, 'x');
    });
    expect(saved).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('Googleカレンダーとの同期完了後にもう一度お試しください');
    act(() => root().openNewEvent());
    expect(screen.getByRole('status').textContent).toBe('Googleカレンダーとの同期完了後に予定を追加できます');
    await act(async () =>
      finish!({ directory: '/data', data, summary: { accountsSynced: 1, pulled: 0, pushed: 0, deleted: 0, conflicts: 2, warnings: [] } }),
    );
    expect(screen.getByRole('status').textContent).toBe('同期しました。2件の競合を2件に分けて残しました');
    expect(root().syncBusy).toBe(false);
  });
});

describe('data-folder and backup operations', () => {
  test('hold saves and polls while they run; a switch adopts its data, closes the settings and toasts', async () => {
    const data = newAppData();
    const bridge = desktop(data);
    mount();
    await pass(0);
    act(() => root().setStorageBusy(true));
    expect(root().storageBusy).toBe(true);
    let saved: boolean | undefined;
    await act(async () => {
      saved = await root().saveData(root().data);
    });
    expect(saved).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('Googleカレンダーとの同期完了後にもう一度お試しください');
    const loads = bridge.names().filter((n) => n === 'load_app_data').length;
    await pass(4_000);
    expect(bridge.names().filter((n) => n === 'load_app_data').length).toBe(loads);
    act(() => root().openSettings());
    const switched = { ...newAppData(), events: [makeEvent({ id: 'restored', date: '2026-05-01' })] };
    act(() => root().adoptStorageChange(switched));
    act(() => root().setStorageBusy(false));
    expect(root().data).toBe(switched);
    expect(root().settingsOpen).toBe(false);
    expect(screen.getByRole('status').textContent).toBe('予定データの保存先を切り替えました。元のデータは残しています');
  });
});

describe('start-up failure', () => {
  test('one data operation at a time: the other panel and the retries wait until it ends', async () => {
    let pick: ((folder: string | null) => void) | undefined;
    const bridge = desktop(newAppData(), {
      load_app_data: () => Promise.reject('保存先を利用できません'),
      get_storage_info: { directory: '/data', defaultDirectory: '/data', available: false },
      get_auto_backup: { enabled: false, directory: '', frequency: 'daily', generations: 10, lastSuccess: '', lastError: '' },
      choose_storage_directory: () => new Promise((resolve) => (pick = resolve)),
    });
    mount();
    await pass(0);
    const loads = () => bridge.names().filter((name) => name === 'load_app_data').length;
    const backupSave = () => screen.getByRole('button', { name: 'ZIPの保存先を選択' });
    expect(backupSave().matches(':disabled')).toBe(false);
    act(() => screen.getByRole('button', { name: 'フォルダーを選択' }).click());
    await pass(0);
    expect(backupSave().matches(':disabled')).toBe(true);
    expect((screen.getByRole('button', { name: '再読み込み' }) as HTMLButtonElement).disabled).toBe(true);
    const before = loads();
    await pass(30_000);
    expect(loads()).toBe(before);
    await act(async () => pick!(null));
    expect(backupSave().matches(':disabled')).toBe(false);
    await pass(10_000);
    expect(loads()).toBe(before + 1);
  });

  test('an unreadable preview entry: the failure screen counts the retries down and keeps the entry', async () => {
    localStorage.setItem(previewStorageKey, '{"version":6,"events":[]}');
    mount();
    await pass(0);
    expect(screen.getByRole('alert').textContent).toBe(
      'Error: 保存データを読み込めません。元のデータを保護するため、空のカレンダーでの開始を停止しました。',
    );
    const status = () => screen.getAllByRole('status').at(-1)!.textContent;
    expect(status()).toBe('10秒後に自動で再読み込みします（残り3回）。');
    await pass(10_000);
    expect(status()).toBe('10秒後に自動で再読み込みします（残り2回）。');
    await pass(20_000);
    expect(status()).toBe('自動再読み込みを終了しました。接続を確認して再読み込みしてください。');
    expect(localStorage.getItem(previewStorageKey)).toBe('{"version":6,"events":[]}');
    storePreview(newAppData());
    act(() => screen.getByRole('button', { name: '再読み込み' }).click());
    await pass(0);
    expect(latest).toBeDefined();
  });
});
