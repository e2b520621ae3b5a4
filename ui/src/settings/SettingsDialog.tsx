// The settings dialog. It has no Cancel: every choice is saved at once as a whole new
// AppSettings through onChange, sliders when they are released.
import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type SyntheticEvent } from 'react';
import {
  getAutoStartState,
  loadCustomNotificationSound,
  openUserManual,
  saveCustomNotificationSound,
  setAutoStartState,
} from '../bridge/index.ts';
import { themeOptions } from '../logic/events.ts';
import { createSoundPlayer, soundFailureMessage, soundOptions, type SoundPlayer } from '../logic/sound.ts';
import type { AppSettings, GoogleIntegrationSettings, NotificationSettings, SoundId, WindowDisplayMode } from '../logic/types.ts';
import type { SettingsDialogProps } from '../shared/contract.ts';
import { useModalLayer } from '../shared/focus.ts';
import BackupPanel from './BackupPanel.tsx';
import { failureText, whenStored } from './failure.ts';
import GoogleSettingsPanel from './GoogleSettingsPanel.tsx';
import StorageLocationPanel from './StorageLocationPanel.tsx';
import './settings.css';

/** The largest custom sound the back end stores; a larger file is refused before it is read. */
export const maxCustomSoundBytes = 15 * 1024 * 1024;
const customSoundTooLarge = '通知音は15 MB以内のファイルを選択してください';

export const customSoundAccept = '.mp3,.m4a,.mp4,.aac,.wav,.ogg,.oga,.opus,.flac,.mid,.midi,audio/*';

const displayModes: readonly { value: WindowDisplayMode; label: string; description: string }[] = [
  { value: 'taskbar', label: 'タスクバーのみ', description: '標準。閉じるとアプリを終了します。' },
  { value: 'tray', label: 'タスクトレイのみ', description: '閉じる・最小化でトレイへ隠します。' },
  { value: 'both', label: '両方', description: 'タスクバーとトレイの両方へ表示します。' },
];

function UserManualSection() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  async function open() {
    setBusy(true);
    setError('');
    try {
      await openUserManual();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  }
  return (
    <section className="settings-section">
      <div className="settings-heading">
        <h3>操作説明書</h3>
        <p>同梱のPDFを既定のアプリで開きます。ネット接続は不要です。</p>
      </div>
      <button type="button" className="secondary-button" disabled={busy} onClick={open}>
        {busy ? '開いています…' : '操作説明書を開く'}
      </button>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

/**
 * The display-size slider and its label. It keeps the shown value itself, so that a step
 * redraws this row alone; the page's preview goes through `onMove`.
 */
function UiScaleRow({ initial, onMove, onRelease, onReset }: {
  initial: number;
  onMove: (value: number) => void;
  onRelease: () => void;
  onReset: () => void;
}) {
  const [scale, setScale] = useState(initial);
  const move = (value: number) => {
    setScale(value);
    onMove(value);
  };
  // A slider is released by the mouse, a touch or a key, or when it loses focus.
  const release = { onMouseUp: onRelease, onTouchEnd: onRelease, onKeyUp: onRelease, onBlur: onRelease };
  return (
    <div className="ui-scale-row">
      <label htmlFor="ui-scale">
        表示倍率 <strong>{`${scale}%`}</strong>
      </label>
      <input
        id="ui-scale"
        type="range"
        min={80}
        max={130}
        step={5}
        value={scale}
        onChange={(event) => move(Number(event.target.value))}
        {...release}
      />
      <button
        type="button"
        className="secondary-button"
        disabled={scale === 100}
        onClick={() => {
          setScale(100);
          onReset();
        }}
      >
        100%に戻す
      </button>
    </div>
  );
}

export default function SettingsDialog(props: SettingsDialogProps) {
  const { settings, saveError, onChange, onPreviewUiScale, storageBusy, onSync, syncBusy } = props;
  const notifications = settings.notifications;
  const [autoStart, setAutoStart] = useState<boolean | null>(null);
  const [autoStartBusy, setAutoStartBusy] = useState(true);
  const [status, setStatus] = useState('');
  const [soundBusy, setSoundBusy] = useState(false);
  const [previewPlaying, setPreviewPlaying] = useState(false);
  const [volume, setVolume] = useState(notifications.volume);
  const [duration, setDuration] = useState(notifications.soundDurationSeconds);

  // What callbacks that finish later must read as it is then, not as it was when they began.
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const latestScale = useRef(settings.uiScalePercent);
  const scaleInFlight = useRef<number | null>(null);
  const player = useRef<SoundPlayer | null>(null);
  const closing = useRef(false);
  const mounted = useRef(true);
  const fileInput = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLElement>(null);

  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(layer, dialog, props.covered);

  useEffect(() => {
    mounted.current = true;
    getAutoStartState().then(
      (state) => {
        if (!mounted.current) return;
        setAutoStart(state);
        setAutoStartBusy(false);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setAutoStartBusy(false);
        setStatus(`設定の確認に失敗しました: ${failureText(failure)}`);
      },
    );
    return () => {
      mounted.current = false;
      player.current?.stop();
      player.current = null;
    };
  }, []);

  /** Saves the settings with `change`; answers how the save ended. */
  const save = (change: Partial<AppSettings>) => onChange({ ...latest.current.settings, ...change });
  const saveNotifications = (change: Partial<NotificationSettings>) =>
    save({ notifications: { ...latest.current.settings.notifications, ...change } });

  function stopPreview() {
    player.current?.stop();
    player.current = null;
    setPreviewPlaying(false);
  }

  /** Saves the latest display size when it differs; answers the save to wait for, or null. */
  function commitScale(): Promise<unknown> | null {
    const value = latestScale.current;
    if (value === latest.current.settings.uiScalePercent || value === scaleInFlight.current) return null;
    scaleInFlight.current = value;
    return save({ uiScalePercent: value }).finally(() => {
      if (scaleInFlight.current === value) scaleInFlight.current = null;
    });
  }

  async function close() {
    if (latest.current.storageBusy || closing.current) return;
    closing.current = true;
    // Nothing to save closes at once; a pending size is saved before the dialog goes.
    const saving = commitScale();
    if (saving) await saving;
    latest.current.onPreviewUiScale(null);
    latest.current.onClose();
  }

  function moveScale(value: number) {
    latestScale.current = value;
    onPreviewUiScale(value);
  }

  function commitSlider(field: 'volume' | 'soundDurationSeconds', value: number) {
    if (value !== latest.current.settings.notifications[field]) void saveNotifications({ [field]: value });
  }

  // A slider is released by the mouse, a touch or a key, or when it loses focus.
  const releaseScale = () => void commitScale();
  const releaseVolume = (event: SyntheticEvent<HTMLInputElement>) => commitSlider('volume', Number(event.currentTarget.value));
  const releaseDuration = (event: SyntheticEvent<HTMLInputElement>) =>
    commitSlider('soundDurationSeconds', Number(event.currentTarget.value));
  const volumeRelease = { onMouseUp: releaseVolume, onTouchEnd: releaseVolume, onKeyUp: releaseVolume, onBlur: releaseVolume };
  const durationRelease = {
    onMouseUp: releaseDuration,
    onTouchEnd: releaseDuration,
    onKeyUp: releaseDuration,
    onBlur: releaseDuration,
  };

  function chooseSound(soundId: SoundId) {
    stopPreview();
    void saveNotifications({ soundId });
  }

  async function toggleAutoStart() {
    if (autoStart === null) return;
    setAutoStartBusy(true);
    try {
      await setAutoStartState(!autoStart);
      if (!mounted.current) return;
      setAutoStart(!autoStart);
      setStatus(autoStart ? '自動起動を無効にしました。' : 'Windows起動時の自動起動を有効にしました。');
    } catch (failure) {
      if (mounted.current) setStatus(`自動起動を変更できませんでした: ${failureText(failure)}`);
    } finally {
      if (mounted.current) setAutoStartBusy(false);
    }
  }

  async function storeCustomSound(event: ChangeEvent<HTMLInputElement>) {
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    stopPreview();
    setSoundBusy(true);
    try {
      // The back end refuses such a file anyway; reading it whole first could exhaust the page.
      if (file.size > maxCustomSoundBytes) throw customSoundTooLarge;
      const stored = await saveCustomNotificationSound(file);
      if (!stored) throw new Error('保存した通知音を確認できません');
      await whenStored(saveNotifications({ soundId: 'custom', customSound: stored }));
      if (mounted.current) setStatus(`「${stored.displayName}」をカスタム通知音に設定しました。`);
    } catch (failure) {
      if (mounted.current) setStatus(`カスタム通知音を設定できませんでした: ${failureText(failure)}`);
    } finally {
      if (mounted.current) setSoundBusy(false);
      input.value = '';
    }
  }

  async function togglePreview() {
    if (player.current) return stopPreview();
    setSoundBusy(true);
    try {
      const started = await createSoundPlayer(
        { ...latest.current.settings.notifications, volume },
        { loadCustomSound: loadCustomNotificationSound },
      );
      if (!mounted.current) return started.stop();
      player.current = started;
      setPreviewPlaying(true);
      setStatus('通知音を試聴しています。「試聴を停止」で止められます。');
    } catch (failure) {
      if (mounted.current) setStatus(soundFailureMessage(failure));
    } finally {
      if (mounted.current) setSoundBusy(false);
    }
  }

  return (
    <div
      ref={layer}
      className="modal-backdrop"
      inert={props.covered}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) void close();
      }}
    >
      <section
        ref={dialog}
        className="dialog settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-dialog-title"
        tabIndex={-1}
      >
        <header className="dialog-header">
          <div>
            <p className="section-kicker">PREFERENCES</p>
            <h2 id="settings-dialog-title">表示・通知・起動の設定</h2>
          </div>
          <button type="button" className="close-button" aria-label="閉じる" onClick={() => void close()}>
            ×
          </button>
        </header>
        <div className="settings-body" inert={storageBusy}>
          {saveError && (
            <p className="form-error" role="alert">
              {saveError}
            </p>
          )}
          <UserManualSection />

          <section className="settings-section">
            <div className="settings-heading">
              <h3>背景テーマ</h3>
              <p>8つの落ち着いた配色から選べます。</p>
            </div>
            <div className="theme-grid">
              {themeOptions.map((theme) => (
                <button
                  key={theme.id}
                  type="button"
                  className={theme.id === settings.theme ? 'theme-card active' : 'theme-card'}
                  onClick={() => void save({ theme: theme.id })}
                >
                  <span
                    className="theme-preview"
                    style={{ background: `linear-gradient(135deg, ${theme.colors[0]}, ${theme.colors[1]})` }}
                  >
                    <i className="theme-preview-bar" style={{ background: theme.colors[2] }} />
                  </span>
                  <strong>{theme.name}</strong>
                  <small>{theme.description}</small>
                  <span className="theme-check">✓</span>
                </button>
              ))}
            </div>
          </section>

          <section className="settings-section">
            <div className="settings-heading">
              <h3>表示サイズ</h3>
              <p>文字と操作部品を、PC環境に合わせて見やすく調整します。</p>
            </div>
            <UiScaleRow
              initial={settings.uiScalePercent}
              onMove={moveScale}
              onRelease={releaseScale}
              onReset={() => {
                moveScale(100);
                void save({ uiScalePercent: 100 });
              }}
            />
            <small>80～130%・5%刻み。初期設定は100%です。</small>
          </section>

          <section className="settings-section native-settings">
            <div className="settings-heading">
              <h3>ウィンドウの表示先</h3>
              <p>最小化時と起動中に表示する場所を選びます。</p>
            </div>
            <div className="display-mode-options" role="radiogroup" aria-label="ウィンドウの表示先">
              {displayModes.map((mode) => {
                const active = settings.windowDisplayMode === mode.value;
                return (
                  <button
                    key={mode.value}
                    type="button"
                    role="radio"
                    aria-checked={active}
                    className={active ? 'display-mode-card active' : 'display-mode-card'}
                    onClick={() => void save({ windowDisplayMode: mode.value })}
                  >
                    <strong>{mode.label}</strong>
                    <small>{mode.description}</small>
                    <span className="mode-check">✓</span>
                  </button>
                );
              })}
            </div>
          </section>

          <section className="settings-section native-settings">
            <div className="settings-row">
              <div>
                <h3>Windows起動時に自動起動</h3>
                <p>最後に閉じた位置とサイズでカレンダーを開きます。</p>
              </div>
              <button
                type="button"
                role="switch"
                aria-checked={autoStart === true}
                aria-label="Windows起動時に自動起動"
                className={autoStart ? 'switch on' : 'switch'}
                disabled={autoStartBusy || autoStart === null}
                onClick={toggleAutoStart}
              >
                <span />
              </button>
            </div>
            {autoStart === null && !autoStartBusy && (
              <p className="native-note">Webプレビューでは変更できません。Windowsアプリ版で設定してください。</p>
            )}
          </section>

          <section className="settings-section notification-settings">
            <div className="settings-heading">
              <h3>予定の通知音</h3>
              <p>予定ごとの通知時刻に鳴らす音、音量、長さを設定します。</p>
            </div>
            <div className="sound-grid" role="radiogroup" aria-label="通知音を選択">
              {[
                ...soundOptions.map((option) => ({ id: option.id as SoundId, icon: '♪', name: option.name, description: option.description })),
                { id: 'silent' as SoundId, icon: '×', name: '音なし', description: 'ポップアップだけ表示' },
              ].map((card) => {
                const active = notifications.soundId === card.id;
                return (
                  <button
                    key={card.id}
                    type="button"
                    role="radio"
                    aria-checked={active}
                    className={active ? 'sound-card active' : 'sound-card'}
                    onClick={() => chooseSound(card.id)}
                  >
                    <span aria-hidden="true">{card.icon}</span>
                    <strong>{card.name}</strong>
                    <small>{card.description}</small>
                    <span className="sound-check">✓</span>
                  </button>
                );
              })}
            </div>
            <div className="custom-sound-row">
              <div>
                <strong>自分の音声ファイル</strong>
                <small>
                  {notifications.customSound
                    ? notifications.customSound.displayName
                    : 'MP3 / M4A / AAC / WAV / OGG / Opus / FLAC / MIDI、15 MBまで'}
                </small>
              </div>
              <input ref={fileInput} type="file" hidden accept={customSoundAccept} onChange={storeCustomSound} />
              {notifications.customSound && (
                <button
                  type="button"
                  className={notifications.soundId === 'custom' ? 'secondary-button active' : 'secondary-button'}
                  onClick={() => chooseSound('custom')}
                >
                  この音を選択
                </button>
              )}
              <button
                type="button"
                className="secondary-button"
                disabled={soundBusy}
                onClick={() => fileInput.current?.click()}
              >
                ファイルを選ぶ
              </button>
            </div>
            <div className="volume-row">
              <label htmlFor="notification-volume">
                音量 <strong>{`${volume}%`}</strong>
              </label>
              <input
                id="notification-volume"
                type="range"
                min={0}
                max={100}
                step={1}
                value={volume}
                onChange={(event) => setVolume(Number(event.target.value))}
                {...volumeRelease}
              />
              <button
                type="button"
                className="secondary-button sound-preview-button"
                disabled={soundBusy || notifications.soundId === 'silent'}
                onClick={togglePreview}
              >
                {previewPlaying ? '試聴を停止' : '選択中の音を試聴'}
              </button>
            </div>
            <div className="duration-row">
              <label htmlFor="notification-duration">
                音を鳴らす長さ <strong>{`${duration}秒`}</strong>
              </label>
              <input
                id="notification-duration"
                type="range"
                min={3}
                max={60}
                step={1}
                value={duration}
                onChange={(event) => setDuration(Number(event.target.value))}
                {...durationRelease}
              />
              <small>3～60秒。初期設定は12秒です。</small>
            </div>
            <p className="native-note">
              設定秒数で自動停止し、OKを押した場合はすぐ止まります。MIDIは内蔵の穏やかな音色で再生するため、元の楽器音とは異なる場合があります。通知はVellarinが起動している間だけ動作します。
            </p>
          </section>

          <GoogleSettingsPanel
            google={settings.google}
            onChange={(google: GoogleIntegrationSettings) => save({ google })}
            onSync={() => void onSync()}
            syncBusy={syncBusy}
          />
          <StorageLocationPanel onChanged={props.onStorageChanged} onBusyChange={props.onStorageBusyChange} />
          <BackupPanel onChanged={props.onStorageChanged} onBusyChange={props.onStorageBusyChange} />
          {status && (
            <p className="settings-status" role="status">
              {status}
            </p>
          )}
        </div>
        <footer className="dialog-footer">
          <span role="status">{storageBusy ? 'データ操作を処理中…' : ''}</span>
          <button type="button" className="primary-button" disabled={storageBusy} onClick={() => void close()}>
            完了
          </button>
        </footer>
      </section>
    </div>
  );
}
