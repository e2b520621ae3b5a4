// The event operations as the root runs them: against the desktop bridge answering like
// the back end, with time steered, so that the save, the refusal while a synchronisation
// runs and the synchronisation 80 ms after a change can be watched command by command.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { sendCommand } from '../bridge/desktop.ts';
import { newAppData } from '../logic/events.ts';
import { makeEvent } from '../testing/test-support.ts';
import type { AppData } from '../logic/types.ts';
import type { CalendarViewProps } from '../shared/contract.ts';
import { CalendarApp } from '../root/CalendarApp.tsx';
import { recordingBridge, type RecordingBridge } from '../testing/recordingBridge.ts';

let latest: CalendarViewProps | undefined;
const root = () => latest!;

async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeAll(async () => {
  window.__vellarinBridge = recordingBridge({ warm: null });
  await sendCommand('warm');
  delete window.__vellarinBridge;
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0, 0));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__vellarinBridge;
});

/** The back end as the page sees it: one stored document, loads and saves of it, and a held synchronisation. */
function backEnd(initial: AppData) {
  let stored = structuredClone(initial);
  let finishSync: ((value: unknown) => void) | undefined;
  const bridge: RecordingBridge = recordingBridge({
    load_app_data: () => ({ data: structuredClone(stored), directory: '/data' }),
    save_app_data: (args: Record<string, unknown>) => {
      stored = structuredClone(args.data as AppData);
      return { data: structuredClone(stored), directory: '/data' };
    },
    google_sync_all: () =>
      new Promise((resolve) => {
        finishSync = () => resolve({ data: structuredClone(stored), directory: '/data', summary: { accountsSynced: 1, pulled: 0, pushed: 0, deleted: 0, conflicts: 0, warnings: [] } });
      }),
    run_due_backup: null,
    show_main_window_for_notification: null,
    set_sidebar_window_mode: null,
    set_window_display_mode: null,
  });
  window.__vellarinBridge = bridge;
  return {
    bridge,
    stored: () => stored,
    syncs: () => bridge.names().filter((name) => name === 'google_sync_all').length,
    saves: () => bridge.names().filter((name) => name === 'save_app_data').length,
    finishSync: () => act(async () => finishSync?.(undefined)),
  };
}

function withGoogle(data: AppData): AppData {
  data.settings.google = {
    enabled: true,
    client: { clientId: 'id', clientSecret: '', projectId: '' },
    accounts: [
      {
        id: 'acc', email: 'a@example.com', displayName: 'a', calendarId: 'primary', calendarName: 'a', syncEnabled: true,
        syncToken: '', connectedAt: '', lastSyncAt: '', lastError: '', needsReauth: false,
      },
    ],
    defaultSyncTargets: ['acc'],
  };
  return data;
}

async function start(data: AppData) {
  const backend = backEnd(data);
  render(<CalendarApp onScreen={(props) => (latest = props)} />);
  await pass(0);
  return backend;
}

function dayCell(label: string): HTMLElement {
  return screen.getByRole('button', { name: label }).closest('.day-cell') as HTMLElement;
}

/** A data transfer as the web view hands it to drag handlers. */
function transfer() {
  const data = new Map<string, string>();
  return { effectAllowed: 'uninitialized', dropEffect: 'none', setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '' };
}

const plain = () => makeEvent({ id: 'p', title: '面談', date: '2026-03-12', startTime: '15:00', endTime: '16:00' });

describe('event operations in the root', () => {
  test('a saved event is synchronised 80 ms later; settings applied from the sidebar are not', async () => {
    const backend = await start(withGoogle({ ...newAppData(), events: [] }));
    await pass(800);
    expect(backend.syncs()).toBe(1);
    await backend.finishSync();

    act(() => screen.getByRole('button', { name: '3月20日に予定を追加' }).click());
    const title = screen.getByRole('textbox', { name: /予定名/ });
    expect((screen.getByRole('checkbox', { name: /^a/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.change(title, { target: { value: '春分' } });
    fireEvent.submit(title.closest('form')!);
    await pass(0);
    expect(backend.saves()).toBe(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('予定を追加しました');
    expect(backend.stored().events).toEqual([expect.objectContaining({ title: '春分', date: '2026-03-20', syncTargets: ['acc'] })]);
    expect(root().selectedDate).toBe('2026-03-20');
    await pass(79);
    expect(backend.syncs()).toBe(1);
    await pass(1);
    expect(backend.syncs()).toBe(2);
    await backend.finishSync();

    act(() => screen.getByRole('button', { name: 'サイドバーを折りたたむ' }).click());
    await pass(0);
    expect(backend.saves()).toBe(2);
    expect(backend.stored().settings.sidebarCollapsed).toBe(true);
    await pass(500);
    expect(backend.syncs()).toBe(2);
  });

  test('a drop while a synchronisation runs is refused and nothing moves', async () => {
    const backend = await start(withGoogle({ ...newAppData(), events: [plain()] }));
    await pass(800);
    expect(root().syncBusy).toBe(true);
    const dataTransfer = transfer();
    const chip = dayCell('3月12日を選択').querySelector('.event-chip')!;
    fireEvent.dragStart(chip, { dataTransfer });
    expect(dataTransfer.getData('application/x-vellarin-event')).toBe('p');
    expect(dataTransfer.effectAllowed).toBe('copyMove');
    fireEvent.dragOver(dayCell('3月13日を選択'), { dataTransfer });
    fireEvent.drop(dayCell('3月13日を選択'), { dataTransfer });
    await pass(0);
    expect(screen.getByRole('status').textContent).toBe('Googleカレンダーとの同期完了後にもう一度お試しください');
    expect(backend.saves()).toBe(0);
    expect(root().dragState).toBeNull();
    expect(dayCell('3月12日を選択').querySelector('.event-chip')).not.toBeNull();
    await backend.finishSync();
  });

  test('deleting from the event menu asks first; a refusal keeps everything, a yes leaves a tombstone', async () => {
    const backend = await start({ ...newAppData(), events: [plain()] });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const chip = dayCell('3月12日を選択').querySelector('.event-chip')!;
    for (let round = 0; round < 2; round += 1) {
      fireEvent.contextMenu(chip, { clientX: 5000, clientY: 5000 });
      act(() => screen.getByRole('menuitem', { name: '削除' }).click());
      await pass(0);
    }
    expect(confirm.mock.calls).toEqual([
      ['「面談」を削除しますか？\n削除した予定はデータ内に保管されます。'],
      ['「面談」を削除しますか？\n削除した予定はデータ内に保管されます。'],
    ]);
    expect(backend.saves()).toBe(1);
    expect(backend.stored().events).toEqual([]);
    expect(backend.stored().deletedEvents).toEqual([expect.objectContaining({ id: 'p', deletedAt: new Date(2026, 2, 11, 10).toISOString() })]);
    expect(screen.getByRole('status').textContent).toBe('予定を削除しました');
  });

  test('copy from the menu, paste on another day; a day without events opens the editor, one with events the day dialog', async () => {
    const backend = await start({ ...newAppData(), events: [plain()] });
    fireEvent.contextMenu(dayCell('3月12日を選択').querySelector('.event-chip')!, { clientX: 10, clientY: 10 });
    act(() => screen.getByRole('menuitem', { name: '内容をコピー' }).click());
    expect(screen.getByRole('status').textContent).toBe('「面談」の内容をコピーしました');
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.contextMenu(dayCell('3月18日を選択'), { clientX: 10, clientY: 10 });
    expect(screen.getByRole('menu').querySelector('.context-menu-title')?.textContent).toBe('3月18日（水）');
    act(() => screen.getByRole('menuitem', { name: 'ここに貼り付け' }).click());
    await pass(0);
    expect(backend.stored().events.map((event) => [event.title, event.date, event.startTime])).toEqual([
      ['面談', '2026-03-12', '15:00'],
      ['面談', '2026-03-18', '15:00'],
    ]);
    expect(screen.getByRole('status').textContent).toBe('予定を追加しました');

    act(() => dayCell('3月19日を選択').click());
    expect(root().editorTarget).toBe('new');
    act(() => root().setEditorTarget(null));
    act(() => dayCell('3月18日を選択').click());
    expect(root().dayDialogDate).toBe('2026-03-18');
  });
});
