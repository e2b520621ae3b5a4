// The backup panel in the application. Its commands are answered by a scripted bridge:
// the harness-backed tests cover what the real back end already serves.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { dataFolderOf, type AutoBackup, type RestorePreview } from '../bridge/index.ts';
import { newAppData } from '../logic/events.ts';
import type { AppData } from '../logic/types.ts';
import { recordingBridge, type Answer, type RecordingBridge } from '../testing/recordingBridge.ts';
import BackupPanel from './BackupPanel.tsx';
import { button, click, render, setValue, settle, waitUntil, type Rendered } from './domTesting.ts';

let view: Rendered | undefined;
let bridge: RecordingBridge;
let busy: boolean[];
let changed: AppData[];

const record: AutoBackup = {
  version: 1,
  enabled: false,
  directory: '',
  frequency: 'daily',
  generations: 10,
  series: 'series-1',
  lastPeriod: '',
  lastSource: '',
  lastSuccess: '',
  lastError: '',
  owned: [],
};

const preview: RestorePreview = {
  token: 'restore-token',
  createdAt: '2026-10-17T01:02:03Z',
  eventCount: 3,
  deletedEventCount: 1,
  soundCount: 0,
  googleAccountCount: 0,
  targetDirectory: '/restore/here',
};

async function panel(answers: Record<string, Answer>) {
  bridge = recordingBridge(answers);
  window.__vellarinBridge = bridge;
  view = await render(<BackupPanel onChanged={(data) => changed.push(data)} onBusyChange={(value) => busy.push(value)} />);
  const page = view.host;
  await waitUntil(() => page.querySelector('.backup-feedback:not(:empty), input[type="checkbox"]'), 'the automatic backup settings');
  return page;
}

beforeEach(() => {
  busy = [];
  changed = [];
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  delete window.__vellarinBridge;
});

const field = (page: HTMLElement, label: string) =>
  [...page.querySelectorAll('label.field')]
    .find((candidate) => candidate.querySelector('span')?.textContent === label)
    ?.querySelector<HTMLInputElement>('input, select');
const feedback = (page: HTMLElement) => [...page.querySelectorAll('.backup-feedback')];
const keptNote = ' 元の予定データは削除していません。';

describe('automatic backups', () => {
  test('saving sends the whole record, makes a due backup and reads the settings again', async () => {
    const stored = { ...record, enabled: true, directory: '/backups', lastSuccess: '2026-10-17T00:00:00Z' };
    const page = await panel({ get_auto_backup: () => (bridge.names().length > 1 ? stored : record), configure_auto_backup: stored, run_due_backup: '/backups/a.zip' });
    expect(busy).toEqual([]);
    expect(field(page, '残す世代数（1～100）')!.value).toBe('10');
    await click(page.querySelector('input[type="checkbox"]')!);
    await setValue(field(page, '自動バックアップ先フォルダー')!, '/backups');
    await setValue(field(page, '作成間隔')!, 'weekly');
    expect([...field(page, '作成間隔')!.querySelectorAll('option')].map((option) => option.textContent)).toEqual([
      '毎日',
      '毎週（月曜区切り）',
      '毎月（1日区切り）',
    ]);
    expect(bridge.names()).toEqual(['get_auto_backup']);
    await click(button(page, '自動バックアップ設定を保存'));
    await settle();
    expect(bridge.names()).toEqual(['get_auto_backup', 'configure_auto_backup', 'run_due_backup', 'get_auto_backup']);
    expect(bridge.sent[1].args).toEqual({ ...record, enabled: true, directory: '/backups', frequency: 'weekly' });
    expect(busy).toEqual([true, false]);
    expect(feedback(page).map((block) => block.textContent)).toEqual(['自動バックアップ設定を保存しました。対象期間のバックアップを確認しました。']);
    expect(page.textContent).toMatch(/最終成功：2026\/10\/1\d \d+:00:00/);
  });

  test('an emptied generations field sends 0 and the refusal shows in the automatic part only', async () => {
    const page = await panel({ get_auto_backup: record, configure_auto_backup: () => Promise.reject('残す世代数は1～100で指定してください') });
    await setValue(field(page, '残す世代数（1～100）')!, '');
    expect(field(page, '残す世代数（1～100）')!.value).toBe('');
    await click(button(page, '自動バックアップ設定を保存'));
    await settle();
    expect(bridge.sent[1].args.generations).toBe(0);
    expect(bridge.names()).not.toContain('run_due_backup');
    const [block] = feedback(page);
    expect(block.previousElementSibling!.className).toBe('native-note');
    expect(block.textContent).toBe(`残す世代数は1～100で指定してください${keptNote}`);
  });

  test('a failed first read leaves only the heading, the note and its error', async () => {
    const page = await panel({});
    expect(field(page, '自動バックアップ先フォルダー')).toBeUndefined();
    expect(button(page, 'ZIPを保存する').disabled).toBe(true);
    const [block] = feedback(page);
    expect(block.textContent).toBe('unknown command: get_auto_backup');
    expect(block.previousElementSibling!.className).toBe('native-note');
  });
});

describe('export and restore', () => {
  test('a restore is previewed, then applied with its token; the very answer goes to the host', async () => {
    const restored = newAppData();
    restored.events = [];
    const page = await panel({
      get_auto_backup: record,
      choose_backup_file: '/zips/a.zip',
      choose_storage_directory: '/restore/here',
      preview_backup_restore: preview,
      apply_backup_restore: { data: restored, directory: '/restore/here' },
    });
    expect(button(page, 'ZIPの内容を確認').disabled).toBe(true);
    await click(button(page, '復元するZIPを選択'));
    await click(button(page, '復元先フォルダーを選択'));
    await settle();
    expect(field(page, '復元するZIPのパス')!.value).toBe('/zips/a.zip');
    expect(bridge.sent[1].args).toEqual({ save: false });
    await setValue(field(page, '復元先の空フォルダー')!, '  /restore/here/  ');
    await click(button(page, 'ZIPの内容を確認'));
    await settle();
    expect(bridge.sent.at(-1)).toEqual({ cmd: 'preview_backup_restore', args: { archive: '/zips/a.zip', target: '/restore/here/' } });
    const block = page.querySelector('.storage-preview')!;
    expect(block.querySelector('p')!.innerHTML).toMatch(
      /^作成日時：2026\/10\/1\d \d+:02:03<br>予定 3件 ／ 削除済み 1件 ／ 通知音 0件 ／ Googleアカウント 0件$/,
    );
    await click(button(page, '確認したZIPを復元して切り替える'));
    await settle();
    expect(bridge.sent.at(-1)).toEqual({ cmd: 'apply_backup_restore', args: { token: 'restore-token' } });
    expect(changed).toHaveLength(1);
    expect(dataFolderOf(changed[0])).toBe('/restore/here');
    expect(busy).toEqual([true, false, true, false, true, false, true, false]);
  });

  test('a cancelled pick changes nothing; a failure discards the preview and shows in its own part', async () => {
    let cancel = false;
    const page = await panel({
      get_auto_backup: record,
      choose_backup_file: () => (cancel ? null : '/zips/a.zip'),
      preview_backup_restore: preview,
      apply_backup_restore: () => Promise.reject('ZIPまたは確認内容が変わりました。もう一度確認してください'),
      export_backup: () => Promise.reject('同名ファイルがあるため上書きせず停止しました'),
    });
    expect(field(page, '保存するZIPのパス')!.getAttribute('placeholder')).toBe('例：C:\\Backups\\vellarin-2026-10-17.zip');
    await setValue(field(page, '復元するZIPのパス')!, '/zips/a.zip');
    await setValue(field(page, '復元先の空フォルダー')!, '/restore/here');
    await click(button(page, 'ZIPの内容を確認'));
    await settle();
    cancel = true;
    await click(button(page, '復元するZIPを選択'));
    await settle();
    expect(field(page, '復元するZIPのパス')!.value).toBe('/zips/a.zip');
    expect(page.querySelector('.storage-preview')).not.toBeNull();

    await click(button(page, '確認したZIPを復元して切り替える'));
    await settle();
    expect(page.querySelector('.storage-preview')).toBeNull();
    expect(feedback(page).map((block) => block.textContent)).toEqual([
      `ZIPまたは確認内容が変わりました。もう一度確認してください${keptNote}途中の復元フォルダーが残った場合は別の空フォルダーでやり直してください。`,
    ]);
    expect(feedback(page)[0].previousElementSibling!.className).toBe('storage-actions');

    await click(button(page, 'ZIPの内容を確認'));
    await settle();
    await setValue(field(page, '保存するZIPのパス')!, ' /zips/out.zip ');
    await click(button(page, 'ZIPを保存する'));
    await settle();
    expect(bridge.sent.at(-1)).toEqual({ cmd: 'export_backup', args: { destination: '/zips/out.zip' } });
    expect(page.querySelector('.storage-preview')).toBeNull();
    expect(feedback(page).map((block) => block.textContent)).toEqual([`同名ファイルがあるため上書きせず停止しました${keptNote}`]);
    expect(changed).toEqual([]);
  });
});
