// The settings dialog: what it saves, when, and how it closes, in the browser preview
// (no application bridge); start at sign-in and custom sounds in the application.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { newAppData } from '../logic/events.ts';
import type { AppSettings } from '../logic/types.ts';
import { invokeTool, startBackend, type TestBackend } from '../testing/backend.ts';
import { recordingBridge, type RecordingBridge } from '../testing/recordingBridge.ts';
import { button, click, deferred, fire, pickFiles, render, setValue, settle, waitUntil, type Rendered } from '../testing/domAsync.ts';
import type { SettingsDialogProps } from '../shared/contract.ts';
import SettingsDialog, { customSoundAccept } from './SettingsDialog.tsx';

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
});

interface Host {
  props: SettingsDialogProps;
  saved: AppSettings[];
  previews: (number | null)[];
  closed: number;
  /** Makes the next saves wait until the returned function is called. */
  holdSaves(): () => void;
}

function host(fields: Partial<SettingsDialogProps> = {}, settings: Partial<AppSettings> = {}): Host {
  let gate: Promise<void> | null = null;
  const state: Host = {
    saved: [],
    previews: [],
    closed: 0,
    holdSaves() {
      const hold = deferred();
      gate = hold.promise;
      return () => hold.resolve();
    },
    props: {
      settings: { ...newAppData().settings, ...settings },
      saveError: '',
      onChange: async (next) => {
        state.saved.push(next);
        if (gate) await gate;
        return { saved: true };
      },
      onPreviewUiScale: (percent) => state.previews.push(percent),
      storageBusy: false,
      onStorageChanged: () => {},
      onStorageBusyChange: () => {},
      onSync: () => {},
      syncBusy: false,
      onClose: () => {
        state.closed += 1;
      },
      ...fields,
    },
  };
  return state;
}

async function open(state: Host) {
  view = await render(<SettingsDialog {...state.props} />);
  await settle();
  return view.host;
}

const slider = (page: HTMLElement, id: string) => page.querySelector<HTMLInputElement>(`#${id}`)!;

describe('display size', () => {
  test('moving only previews; a release saves a changed value and nothing when it is the saved one', async () => {
    const state = host();
    const page = await open(state);
    const scale = slider(page, 'ui-scale');
    await setValue(scale, '115');
    expect(state.previews).toEqual([115]);
    expect(page.querySelector('label[for="ui-scale"]')!.textContent).toBe('表示倍率 115%');
    expect(state.saved).toEqual([]);

    await fire(scale, new MouseEvent('mouseup', { bubbles: true }));
    expect(state.saved.map((settings) => settings.uiScalePercent)).toEqual([115]);

    await setValue(scale, '100');
    for (const event of ['mouseup', 'touchend', 'keyup']) await fire(scale, new Event(event, { bubbles: true }));
    await fire(scale, new FocusEvent('focusout', { bubbles: true }));
    expect(state.saved).toHaveLength(1);
  });

  test('closing commits a value never released and waits for that save before closing', async () => {
    const state = host();
    const page = await open(state);
    await setValue(slider(page, 'ui-scale'), '90');
    const release = state.holdSaves();
    await click(button(page, '完了'));
    expect(state.saved.map((settings) => settings.uiScalePercent)).toEqual([90]);
    expect(state.closed).toBe(0);
    release();
    await settle();
    expect(state.closed).toBe(1);
    expect(state.previews.at(-1)).toBeNull();
  });

  test('"100%に戻す" is disabled at 100 and otherwise saves 100 without comparing', async () => {
    const state = host({}, { uiScalePercent: 100 });
    const page = await open(state);
    expect(button(page, '100%に戻す').disabled).toBe(true);
    await setValue(slider(page, 'ui-scale'), '125');
    await click(button(page, '100%に戻す'));
    expect(state.previews).toEqual([125, 100]);
    expect(state.saved.map((settings) => settings.uiScalePercent)).toEqual([100]);
    expect(slider(page, 'ui-scale').value).toBe('100');
  });
});

describe('choices', () => {
  test('the current theme and display mode save again, and every card keeps the other settings', async () => {
    const state = host({}, { theme: 'moon-water', windowDisplayMode: 'tray' });
    const page = await open(state);
    const cards = [...page.querySelectorAll('.theme-card')];
    expect(cards.map((card) => card.querySelector('strong')!.textContent)).toHaveLength(8);
    const current = page.querySelector('.theme-card.active')!;
    expect(current.textContent).toContain('月夜の水面');
    await click(current);
    await click(page.querySelector('.display-mode-card[aria-checked="true"]')!);
    expect(state.saved).toEqual([state.props.settings, state.props.settings]);
  });

  test('a sound card saves its id; "音なし" saves silent and disables the preview', async () => {
    const state = host();
    const page = await open(state);
    const sounds = page.querySelector('[role="radiogroup"][aria-label="通知音を選択"]')!;
    expect([...sounds.querySelectorAll('strong')].map((name) => name.textContent)).toEqual([
      'やわらぎ',
      '深い雫',
      '小鈴',
      '朝露のピアノ',
      '木漏れ日のカリンバ',
      '音なし',
    ]);
    await click(sounds.querySelectorAll('button')[2]);
    await click(sounds.querySelectorAll('button')[5]);
    expect(state.saved.map((settings) => settings.notifications.soundId)).toEqual(['small-bell', 'silent']);
    expect(state.saved[1].notifications.volume).toBe(35);

    view!.unmount();
    const silent = host({}, { notifications: { ...state.props.settings.notifications, soundId: 'silent' } });
    const silentPage = await open(silent);
    expect(button(silentPage, '選択中の音を試聴').disabled).toBe(true);
  });

  test('volume and length save on release only when they changed', async () => {
    const state = host();
    const page = await open(state);
    const volume = slider(page, 'notification-volume');
    await setValue(volume, '80');
    expect(page.querySelector('label[for="notification-volume"]')!.textContent).toBe('音量 80%');
    expect(state.saved).toEqual([]);
    await fire(volume, new KeyboardEvent('keyup', { bubbles: true }));
    const duration = slider(page, 'notification-duration');
    await setValue(duration, '12');
    await fire(duration, new MouseEvent('mouseup', { bubbles: true }));
    await setValue(duration, '30');
    await fire(duration, new Event('touchend', { bubbles: true }));
    expect(state.saved.map((settings) => [settings.notifications.volume, settings.notifications.soundDurationSeconds])).toEqual([
      [80, 12],
      [35, 30],
    ]);
  });

  test('a custom sound over 15 MB is refused with the back end sentence before anything is read or sent', async () => {
    const state = host();
    const page = await open(state);
    const input = page.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.getAttribute('accept')).toBe(customSoundAccept);
    let read = false;
    const huge = new File([new Uint8Array(15 * 1024 * 1024 + 1)], 'video.mp4');
    huge.arrayBuffer = async () => {
      read = true;
      return new ArrayBuffer(0);
    };
    await pickFiles(input, [huge]);
    await settle();
    expect(read).toBe(false);
    expect(page.querySelector('.settings-status')!.textContent).toBe(
      'カスタム通知音を設定できませんでした: 通知音は15 MB以内のファイルを選択してください',
    );
    expect(state.saved).toEqual([]);
  });
});

describe('preview answers', () => {
  test('the manual and a custom sound are refused, start with Windows is unknown', async () => {
    const state = host();
    const page = await open(state);
    expect(page.querySelector('[role="switch"][aria-label="Windows起動時に自動起動"]')!.hasAttribute('disabled')).toBe(true);
    expect(page.textContent).toContain('Webプレビューでは変更できません。Windowsアプリ版で設定してください。');
    await click(button(page, '操作説明書を開く'));
    await settle();
    expect(page.querySelector('.settings-section .form-error')!.textContent).toBe('Error: 操作説明書はWindowsアプリから開いてください。');
    await pickFiles(page.querySelector<HTMLInputElement>('input[type="file"]')!, [new File(['x'], 'a.ogg')]);
    await settle();
    expect(page.querySelector('.settings-status')!.textContent).toBe(
      'カスタム通知音を設定できませんでした: Error: カスタム通知音はWindowsアプリ版で設定してください',
    );
  });
});

describe('closing', () => {
  let state: Host;
  beforeEach(() => {
    state = host();
  });

  test('a press that starts on the backdrop closes; one inside the dialog does not', async () => {
    const page = await open(state);
    await fire(page.querySelector('.settings-dialog')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(state.closed).toBe(0);
    await fire(page.querySelector('.modal-backdrop')!, new MouseEvent('mousedown', { bubbles: true }));
    await settle();
    expect(state.closed).toBe(1);
  });

  test('Escape never closes', async () => {
    const page = await open(state);
    await fire(page.querySelector('.settings-dialog')!, new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(state.closed).toBe(0);
  });

  test('while a data operation runs the body is inert and every way of closing is ignored', async () => {
    state = host({ storageBusy: true });
    const page = await open(state);
    expect(page.querySelector('.settings-body')!.hasAttribute('inert')).toBe(true);
    expect(button(page, '完了').disabled).toBe(true);
    expect(page.querySelector('.dialog-footer [role="status"]')!.textContent).toBe('データ操作を処理中…');
    await click(page.querySelector('.close-button')!);
    await fire(page.querySelector('.modal-backdrop')!, new MouseEvent('mousedown', { bubbles: true }));
    await settle();
    expect(state.closed).toBe(0);
  });
});

describe('in the application', () => {
  let bridge: RecordingBridge;
  let backend: TestBackend | undefined;
  afterEach(() => {
    backend?.close();
    backend = undefined;
    delete window.__vellarinBridge;
  });

  const autoStart = (page: HTMLElement) => page.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Windows起動時に自動起動"]')!;
  const status = (page: HTMLElement) => page.querySelector('.settings-body > .settings-status')?.textContent;
  async function openOver(transport: NonNullable<typeof window.__vellarinBridge>, state = host()) {
    window.__vellarinBridge = transport;
    const page = await open(state);
    await waitUntil(() => !autoStart(page).disabled || status(page), 'the start-at-sign-in query');
    return page;
  }
  async function toggle(page: HTMLElement) {
    const before = status(page);
    await click(autoStart(page));
    await waitUntil(() => status(page) !== before && !autoStart(page).disabled, 'the switch');
  }

  describe.skipIf(!invokeTool)('against the real back end', () => {
    test('start at sign-in is switched on, renewed when read again, and switched off', async () => {
      backend = startBackend();
      let page = await openOver(backend.bridge);
      expect(autoStart(page).getAttribute('aria-checked')).toBe('false');
      await toggle(page);
      expect(status(page)).toBe('Windows起動時の自動起動を有効にしました。');
      expect(backend.sent.filter((command) => command.cmd.includes('auto_start'))).toEqual([
        { cmd: 'get_auto_start_state', args: {} },
        { cmd: 'set_auto_start_state', args: { enabled: true } },
      ]);

      view!.unmount();
      page = await openOver(backend.bridge);
      expect(autoStart(page).getAttribute('aria-checked')).toBe('true');
      expect(backend.sent.slice(-2).map((command) => command.cmd)).toEqual(['get_auto_start_state', 'repair_auto_start']);
      await toggle(page);
      expect(status(page)).toBe('自動起動を無効にしました。');
      expect(backend.runElsewhere('get_auto_start_state')).toBe(false);
    });

    test('a custom sound is stored each time it is picked and becomes the chosen sound', async () => {
      backend = startBackend();
      const state = host();
      const page = await openOver(backend.bridge, state);
      const input = page.querySelector<HTMLInputElement>('.custom-sound-row input[type="file"]')!;
      const file = new File([readFileSync(join(import.meta.dirname, '../assets/sounds/small-bell.ogg'))], 'ベル.ogg');
      for (let round = 1; round <= 2; round += 1) {
        await pickFiles(input, [file]);
        await waitUntil(() => state.saved.length === round, 'the stored sound');
      }
      const sent = backend.sent.filter((command) => command.cmd === 'save_custom_notification_sound');
      expect(sent.map((command) => [command.args.fileName, (command.args.bytes as number[]).length])).toEqual([
        ['ベル.ogg', file.size],
        ['ベル.ogg', file.size],
      ]);
      expect(state.saved[1].notifications).toEqual({
        ...state.props.settings.notifications,
        soundId: 'custom',
        customSound: { displayName: 'ベル.ogg', storedFileName: expect.any(String), mimeType: 'audio/ogg', kind: 'audio' },
      });
      await settle();
      expect(status(page)).toBe('「ベル.ogg」をカスタム通知音に設定しました。');
      expect(input.value).toBe('');
    });
  });

  // Failures the real back end cannot be made to give on demand, from a scripted bridge.
  test('failures of start at sign-in are reported, and a failed query leaves the switch disabled', async () => {
    let page = await openOver(recordingBridge({}));
    expect(status(page)).toBe('設定の確認に失敗しました: unknown command: get_auto_start_state');
    expect(autoStart(page).disabled).toBe(true);
    expect(page.textContent).toContain('Webプレビューでは変更できません。Windowsアプリ版で設定してください。');

    view!.unmount();
    bridge = recordingBridge({
      get_auto_start_state: true,
      repair_auto_start: () => Promise.reject('更新できません'),
      set_auto_start_state: () => Promise.reject('登録できません'),
    });
    page = await openOver(bridge);
    expect(autoStart(page).getAttribute('aria-checked')).toBe('true');
    await toggle(page);
    expect(status(page)).toBe('自動起動を変更できませんでした: 登録できません');
    expect(autoStart(page).getAttribute('aria-checked')).toBe('true');
    expect(bridge.names().filter((name) => name === 'repair_auto_start')).toHaveLength(1);
  });
});
