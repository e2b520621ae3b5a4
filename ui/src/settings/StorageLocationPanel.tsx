// Where the calendar data lives, and moving it: a folder is typed, picked or reset to the
// default, the back end inspects it (the preview is the confirmation step), and the user
// copies the current data into an empty folder or adopts the data already there.
import { useEffect, useRef, useState } from 'react';
import {
  applyStorageDirectory,
  chooseStorageDirectory,
  getStorageInfo,
  isDesktopApp,
  previewStorageDirectory,
  type StorageInfo,
  type StorageSwitchPreview,
} from '../bridge/index.ts';
import type { StoragePanelProps } from '../shared/contract.ts';
import { failureText } from './failure.ts';

const keptDataNote =
  ' 元のデータは削除していません。現在の保存先を確認してください。コピー途中のファイルが残った場合は別の空フォルダーを選んでください。';

function countText(count: number | null, absent: string): string {
  return count === null ? absent : `${count}件`;
}

export default function StorageLocationPanel({ onChanged, onBusyChange }: StoragePanelProps) {
  const [desktop] = useState(isDesktopApp);
  const [status, setStatus] = useState<StorageInfo | null>(null);
  const [path, setPath] = useState('');
  const [preview, setPreview] = useState<StorageSwitchPreview | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    getStorageInfo().then(
      (info) => mounted.current && setStatus(info),
      (failure: unknown) => mounted.current && setError(failureText(failure)),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  async function run(operation: () => Promise<void>) {
    setError('');
    setBusy(true);
    onBusyChange(true);
    try {
      await operation();
    } catch (failure) {
      if (mounted.current) {
        setPreview(null);
        setError(failureText(failure) + keptDataNote);
        getStorageInfo().then(
          (info) => mounted.current && setStatus(info),
          () => {},
        );
      }
    } finally {
      if (mounted.current) setBusy(false);
      onBusyChange(false);
    }
  }

  async function check(folder: string) {
    setPreview(null);
    const answer = await previewStorageDirectory(folder.trim());
    if (!mounted.current) return;
    setPath(answer.targetDirectory);
    setPreview(answer);
  }

  const choose = () =>
    run(async () => {
      const folder = await chooseStorageDirectory();
      if (folder === null || !mounted.current) return;
      setPath(folder);
      await check(folder);
    });

  const apply = (token: string, mode: 'copyCurrent' | 'useExisting') =>
    run(async () => {
      onChanged(await applyStorageDirectory(token, mode));
    });

  return (
    <section className="settings-section data-location">
      <h3>予定データの保存先</h3>
      <p>Google Driveなど、このPCから読み書きできるフォルダーを指定できます。</p>
      <small>現在の保存先</small>
      <code>{status ? status.directory : '確認中…'}</code>
      {status && !status.available && (
        <p className="form-error" role="alert">
          現在の保存先を利用できません。接続・同期状態を確認するか、既存データのある別の保存先を指定してください。
        </p>
      )}
      {desktop ? (
        <>
          <label className="field">
            <span>保存先フォルダーのパス</span>
            <input
              type="text"
              value={path}
              disabled={busy}
              placeholder={'例：G:\\マイドライブ\\Vellarin\\data'}
              onChange={(event) => {
                setPath(event.target.value);
                setPreview(null);
              }}
            />
          </label>
          <div className="storage-actions">
            <button type="button" className="secondary-button" disabled={busy} onClick={choose}>
              フォルダーを選択
            </button>
            <button
              type="button"
              className="secondary-button"
              disabled={busy || path.trim() === ''}
              onClick={() => run(() => check(path))}
            >
              このフォルダーを確認
            </button>
            {status && (
              <button
                type="button"
                className="text-button"
                disabled={busy}
                onClick={() => {
                  setPath(status.defaultDirectory);
                  setPreview(null);
                }}
              >
                標準の保存先を指定
              </button>
            )}
          </div>
          <p className="native-note">
            新規保存は空フォルダー、既存ポータブル版を参照する場合はcalendar-data.jsonのあるdataフォルダーを選択してください。
          </p>
          {preview && (
            <div className="storage-preview">
              <h4>切替内容の確認</h4>
              <small>選択先</small>
              <code>{preview.targetDirectory}</code>
              <p>
                {`現在の予定：${countText(preview.sourceEventCount, '利用できません')} ／ 選択先：${countText(preview.targetEventCount, '新規の空フォルダー')}`}
              </p>
              {preview.targetEventCount === null ? (
                <>
                  <p>予定・バックアップ・履歴・通知音をコピーし、照合してから切り替えます。元のデータは残します。</p>
                  <button
                    type="button"
                    className="primary-button"
                    disabled={busy || preview.sourceEventCount === null}
                    onClick={() => apply(preview.token, 'copyCurrent')}
                  >
                    現在のデータをコピーして切り替える
                  </button>
                </>
              ) : (
                <>
                  <p>選択先にある予定へ表示を切り替えます。現在の予定とは統合せず、両方のデータを残します。</p>
                  <button
                    type="button"
                    className="primary-button"
                    disabled={busy}
                    onClick={() => apply(preview.token, 'useExisting')}
                  >
                    選択先の既存データを使う
                  </button>
                </>
              )}
              <button type="button" className="secondary-button" disabled={busy} onClick={() => setPreview(null)}>
                切替をキャンセル
              </button>
            </div>
          )}
        </>
      ) : (
        <p className="native-note">保存先の変更はWindowsアプリ版で利用できます。</p>
      )}
      {busy && <p role="status">保存先を確認・切替中です。コピーと照合が完了するまでお待ちください。</p>}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <p className="native-note">
        保存先の指定はこのPC、ウィンドウ位置は標準の保存先に残ります。Driveの同期完了を確認してください。設定・履歴にも予定情報が含まれます。
      </p>
    </section>
  );
}
