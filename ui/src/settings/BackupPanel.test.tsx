// The backup panel in the application, against the real back end (one `vellarin-invoke -`
// process per test, its dialogs answered by the test stand-in variables).
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { dataFolderOf } from '../bridge/index.ts';
import { newAppData } from '../logic/events.ts';
import { makeEvent } from '../testing/test-support.ts';
import type { AppData } from '../logic/types.ts';
import { invokeTool, startBackend, type TestBackend } from '../testing/backend.ts';
import BackupPanel from './BackupPanel.tsx';
import { button, click, render, setValue, waitUntil, type Rendered } from '../testing/domAsync.ts';

let view: Rendered | undefined;
let backend: TestBackend | undefined;
let scratch: string;
let busy: boolean[];
let changed: AppData[];

beforeEach(() => {
  scratch = mkdtempSync(join(tmpdir(), 'vellarin-backup-panel-'));
  busy = [];
  changed = [];
});
afterEach(() => {
  view?.unmount();
  view = undefined;
  backend?.close();
  backend = undefined;
  delete window.__vellarinBridge;
  rmSync(scratch, { recursive: true, force: true });
});

/** Starts the back end with two events stored, and the panel over it. */
async function panel(dialogs: Record<string, string> = {}) {
  backend = startBackend(dialogs);
  const data = newAppData();
  data.events = [makeEvent({ id: 'one', date: '2026-10-10' }), makeEvent({ id: 'two', date: '2026-10-11' })];
  backend.writeCalendar(data);
  window.__vellarinBridge = backend.bridge;
  view = await render(<BackupPanel onChanged={(next) => changed.push(next)} onBusyChange={(value) => busy.push(value)} />);
  const page = view.host;
  await waitUntil(() => page.querySelector('.backup-feedback:not(:empty), input[type="checkbox"]'), 'the automatic backup settings');
  return page;
}

const field = (page: HTMLElement, label: string) =>
  [...page.querySelectorAll('label.field')]
    .find((candidate) => candidate.querySelector('span')?.textContent === label)
    ?.querySelector<HTMLInputElement>('input, select');
const feedback = (page: HTMLElement) => [...page.querySelectorAll('.backup-feedback')];
const shown = (page: HTMLElement) => feedback(page).map((block) => block.textContent);
/** Clicks a button and waits until the request it starts has ended. */
async function press(page: HTMLElement, label: string) {
  const before = busy.length;
  await click(button(page, label));
  await waitUntil(() => busy.length === before + 2, label);
}
const keptNote = ' 元の予定データは削除していません。';
const restoreNote = '途中の復元フォルダーが残った場合は別の空フォルダーでやり直してください。';

describe.skipIf(!invokeTool)('against the real back end', () => {
  test('saving the automatic settings sends the whole record, makes the due backup and reads the settings again', async () => {
    const page = await panel();
    const held = backend!.sent[0];
    expect(held.cmd).toBe('get_auto_backup');
    expect(busy).toEqual([]);
    const folder = join(scratch, 'automatic');
    mkdirSync(folder);
    await click(page.querySelector('input[type="checkbox"]')!);
    await setValue(field(page, '自動バックアップ先フォルダー')!, folder);
    await setValue(field(page, '作成間隔')!, 'weekly');
    expect([...field(page, '作成間隔')!.querySelectorAll('option')].map((option) => option.textContent)).toEqual([
      '毎日',
      '毎週（月曜区切り）',
      '毎月（1日区切り）',
    ]);
    await press(page, '自動バックアップ設定を保存');
    expect(backend!.sent.map((command) => command.cmd)).toEqual(['get_auto_backup', 'configure_auto_backup', 'run_due_backup', 'get_auto_backup']);
    const stored = backend!.runElsewhere('get_auto_backup');
    expect(backend!.sent[1].args).toMatchObject({ enabled: true, directory: folder, frequency: 'weekly', generations: 10, owned: [] });
    expect(stored).toMatchObject({ enabled: true, directory: folder, frequency: 'weekly' });
    expect(busy).toEqual([true, false]);
    expect(shown(page)).toEqual(['自動バックアップ設定を保存しました。対象期間のバックアップを確認しました。']);
    expect(page.textContent).toMatch(/最終成功：\d{4}\/\d+\/\d+ \d+:\d\d:\d\d/);
    expect(readdirSync(folder).filter((name) => name.endsWith('.zip'))).toHaveLength(1);
  });

  test('an emptied generations field sends 0, which the back end refuses in the automatic part', async () => {
    const page = await panel();
    await setValue(field(page, '残す世代数（1～100）')!, '');
    expect(field(page, '残す世代数（1～100）')!.value).toBe('');
    await press(page, '自動バックアップ設定を保存');
    expect(backend!.sent[1]).toMatchObject({ cmd: 'configure_auto_backup', args: { generations: 0 } });
    expect(backend!.sent.map((command) => command.cmd)).not.toContain('run_due_backup');
    const [block] = feedback(page);
    expect(block.previousElementSibling!.className).toBe('native-note');
    expect(block.textContent).toBe(`残す世代数は1～100で指定してください${keptNote}`);
  });

  test('an export to a typed path, then a restore picked in the dialogs hands the very answer to the host', async () => {
    const archive = join(scratch, 'backup.zip');
    const target = join(scratch, 'restored');
    mkdirSync(target);
    const page = await panel({ VELLARIN_TEST_OPEN_FILE_DIALOG: archive, VELLARIN_TEST_FOLDER_DIALOG: target });
    expect(button(page, 'ZIPを保存する').disabled).toBe(true);
    await setValue(field(page, '保存するZIPのパス')!, ` ${archive}  `);
    await press(page, 'ZIPを保存する');
    expect(shown(page)).toEqual([`ZIPを保存・照合しました：${archive}`]);

    expect(button(page, 'ZIPの内容を確認').disabled).toBe(true);
    await press(page, '復元するZIPを選択');
    await press(page, '復元先フォルダーを選択');
    expect(backend!.sent.filter((command) => command.cmd === 'choose_backup_file').map((command) => command.args)).toEqual([{ save: false }]);
    await press(page, 'ZIPの内容を確認');
    const preview = page.querySelector('.storage-preview')!;
    expect(preview.querySelector('p')!.innerHTML).toMatch(
      /^作成日時：\d{4}\/\d+\/\d+ \d+:\d\d:\d\d<br>予定 2件 ／ 削除済み 0件 ／ 通知音 0件 ／ Googleアカウント 0件$/,
    );
    expect(preview.querySelector('code')!.textContent).toBe(resolve(target));
    await press(page, '確認したZIPを復元して切り替える');
    expect(dataFolderOf(changed[0])).toBe(resolve(target));
    expect(changed[0].events.map((event) => event.id)).toEqual(['one', 'two']);
    expect(busy).toEqual([true, false, true, false, true, false, true, false, true, false]);
  });

  test('a cancelled pick changes nothing; a failure discards the preview and shows in its own part', async () => {
    const archive = join(scratch, 'backup.zip');
    const target = join(scratch, 'restored');
    mkdirSync(target);
    const page = await panel({ VELLARIN_TEST_OPEN_FILE_DIALOG: 'cancel', VELLARIN_TEST_SAVE_FILE_DIALOG: 'cancel' });
    expect(field(page, '保存するZIPのパス')!.getAttribute('placeholder')).toBe('例：C:\\Backups\\vellarin-2026-10-17.zip');
    await setValue(field(page, '保存するZIPのパス')!, archive);
    await press(page, 'ZIPを保存する');
    expect(existsSync(archive)).toBe(true);
    await setValue(field(page, '復元するZIPのパス')!, archive);
    await setValue(field(page, '復元先の空フォルダー')!, target);
    await press(page, 'ZIPの内容を確認');
    expect(page.querySelector('.storage-preview')).not.toBeNull();

    await press(page, '復元するZIPを選択');
    expect(field(page, '復元するZIPのパス')!.value).toBe(archive);
    expect(page.querySelector('.storage-preview')).not.toBeNull();

    // The archive changes after it was checked: the restore is refused and nothing is handed over.
    appendFileSync(archive, 'x');
    await press(page, '確認したZIPを復元して切り替える');
    expect(page.querySelector('.storage-preview')).toBeNull();
    expect(shown(page)[0]).toMatch(new RegExp(`.${keptNote}${restoreNote}$`));
    expect(feedback(page)[0].previousElementSibling!.className).toBe('storage-actions');
    expect(changed).toEqual([]);

    await press(page, 'ZIPを保存する');
    expect(shown(page)).toEqual([`同名ファイルがあるため上書きせず停止しました${keptNote}`]);
  });

  test('a failed first read leaves only the heading, the note and its error', async () => {
    // An unreadable settings file, found where the back end put it when it stored them.
    backend = startBackend();
    backend.runElsewhere('configure_auto_backup', { enabled: false, directory: '', frequency: 'daily', generations: 10 });
    const root = resolve(backend.dataDir, '../../..');
    const settingsFile = readdirSync(root, { recursive: true, encoding: 'utf8' }).find((name) => name.endsWith('-backup-settings.json'))!;
    writeFileSync(join(root, settingsFile), '{');
    window.__vellarinBridge = backend.bridge;
    view = await render(<BackupPanel onChanged={(next) => changed.push(next)} onBusyChange={(value) => busy.push(value)} />);
    const page = view.host;
    await waitUntil(() => page.querySelector('.backup-feedback:not(:empty)'), 'the refusal');
    expect(field(page, '自動バックアップ先フォルダー')).toBeUndefined();
    let refusal = '';
    try {
      backend.runElsewhere('get_auto_backup');
    } catch (failure) {
      refusal = JSON.parse((failure as Error).message.split('\n')[0]) as string;
    }
    const [block] = feedback(page);
    expect(refusal).not.toBe('');
    expect(block.textContent).toBe(refusal);
    expect(block.previousElementSibling!.className).toBe('native-note');
    expect(busy).toEqual([]);
  });
});
