// ZIP backups: a backup written by hand, a restore into an empty folder after a preview,
// and the automatic backup settings. Every request runs through one wrapper that tells
// the host a data operation is busy and reports its failure in the part it belongs to.
import { useEffect, useRef, useState } from 'react';
import {
  applyBackupRestore,
  chooseBackupFile,
  chooseStorageDirectory,
  configureAutoBackup,
  exportBackup,
  getAutoBackup,
  isDesktopApp,
  previewBackupRestore,
  runDueBackup,
  type AutoBackup,
  type RestorePreview,
} from '../bridge/index.ts';
import { failureText, localDateTime } from './failure.ts';
import type { StoragePanelProps } from '../shared/contract.ts';

type Area = 'manual' | 'restore' | 'automatic';

const keptDataNote = ' 元の予定データは削除していません。';
const restoreRetryNote = '途中の復元フォルダーが残った場合は別の空フォルダーでやり直してください。';

const frequencies = [
  ['daily', '毎日'],
  ['weekly', '毎週（月曜区切り）'],
  ['monthly', '毎月（1日区切り）'],
] as const;

interface RequestButtonProps {
  label: string;
  primary?: boolean;
  disabled?: boolean;
  onRequest: () => void;
}

function RequestButton({ label, primary = false, disabled = false, onRequest }: RequestButtonProps) {
  return (
    <button type="button" className={primary ? 'primary-button' : 'secondary-button'} disabled={disabled} onClick={onRequest}>
      {label}
    </button>
  );
}

export default function BackupPanel({ onChanged, onBusyChange }: StoragePanelProps) {
  const [desktop] = useState(isDesktopApp);
  const [exportPath, setExportPath] = useState('');
  const [archivePath, setArchivePath] = useState('');
  const [targetFolder, setTargetFolder] = useState('');
  const [preview, setPreview] = useState<RestorePreview | null>(null);
  const [auto, setAuto] = useState<AutoBackup | null>(null);
  // The number field keeps what was typed; the record holds it as a number, 0 when empty.
  const [generationsText, setGenerationsText] = useState('');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [area, setArea] = useState<Area>('manual');
  const feedback = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);

  function adoptAuto(record: AutoBackup) {
    setAuto(record);
    setGenerationsText(String(record.generations));
  }

  useEffect(() => {
    mounted.current = true;
    getAutoBackup().then(
      (record) => mounted.current && adoptAuto(record),
      (failure: unknown) => {
        if (!mounted.current) return;
        setArea('automatic');
        setError(failureText(failure));
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (busy || status || error) feedback.current?.scrollIntoView?.({ block: 'nearest' });
  }, [busy, status, error, area]);

  async function run(where: Area, operation: () => Promise<void>) {
    setArea(where);
    setBusy(true);
    onBusyChange(true);
    setError('');
    setStatus('');
    try {
      await operation();
    } catch (failure) {
      if (mounted.current) {
        setPreview(null);
        setError(failureText(failure) + keptDataNote + (where === 'restore' ? restoreRetryNote : ''));
      }
    } finally {
      if (mounted.current) setBusy(false);
      onBusyChange(false);
    }
  }

  // Another archive or target folder makes the checked preview stale.
  const editRestore = (set: (value: string) => void, value: string) => {
    set(value);
    setPreview(null);
  };

  const live = <T,>(apply: (value: T) => void) => (value: T) => {
    if (mounted.current) apply(value);
  };

  function feedbackBlock(here: Area) {
    if (area !== here) return null;
    return (
      <div className="backup-feedback" ref={feedback}>
        {busy && <p role="status">操作を処理中です。完了までお待ちください。</p>}
        {status && (
          <p className="backup-status" role="status">
            {status}
          </p>
        )}
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
      </div>
    );
  }

  const header = (
    <>
      <h3>ZIPバックアップ・復元</h3>
      <p>予定・削除済み予定・外観設定・通知音を1つのZIPに保存します。再インストールや別PCへの引越しに利用できます。</p>
      <p className="native-note">
        ZIPは暗号化されません。予定・アカウント情報が含まれるため、ご自身で管理してください。OAuthクライアント・ログイン用トークン・PC固有の保存先指定・自動バックアップ設定・過去の履歴ファイルは含みません。
      </p>
    </>
  );

  if (!desktop) {
    return (
      <section className="settings-section data-location backup-settings">
        {header}
        <p>ZIP操作はWindowsアプリ版で利用できます。</p>
      </section>
    );
  }

  return (
    <section className="settings-section data-location backup-settings">
      {header}
      <fieldset disabled={busy}>
        <legend>手動バックアップ</legend>
        <label className="field">
          <span>保存するZIPのパス</span>
          <input
            type="text"
            value={exportPath}
            placeholder={'例：C:\\Backups\\vellarin-2026-10-17.zip'}
            onChange={(event) => setExportPath(event.target.value)}
          />
        </label>
        <div className="storage-actions">
          <RequestButton
            label="ZIPの保存先を選択"
            onRequest={() =>
              run('manual', async () => {
                const file = await chooseBackupFile(true);
                if (file !== null) live(setExportPath)(file);
              })
            }
          />
          <RequestButton
            label="ZIPを保存する"
            primary
            disabled={exportPath.trim() === ''}
            onRequest={() =>
              run('manual', async () => {
                const written = await exportBackup(exportPath.trim());
                live(setStatus)(`ZIPを保存・照合しました：${written}`);
              })
            }
          />
        </div>
        <small>アプリのdataフォルダー外へ保存してください。同名ZIPには上書きしません。</small>
        {feedbackBlock('manual')}

        <h4>ZIPから復元</h4>
        <label className="field">
          <span>復元するZIPのパス</span>
          <input
            type="text"
            value={archivePath}
            onChange={(event) => editRestore(setArchivePath, event.target.value)}
          />
        </label>
        <RequestButton
          label="復元するZIPを選択"
          onRequest={() =>
            run('restore', async () => {
              const file = await chooseBackupFile(false);
              if (file !== null) live((path: string) => editRestore(setArchivePath, path))(file);
            })
          }
        />
        <label className="field">
          <span>復元先の空フォルダー</span>
          <input
            type="text"
            value={targetFolder}
            onChange={(event) => editRestore(setTargetFolder, event.target.value)}
          />
        </label>
        <div className="storage-actions">
          <RequestButton
            label="復元先フォルダーを選択"
            onRequest={() =>
              run('restore', async () => {
                const folder = await chooseStorageDirectory();
                if (folder !== null) live((path: string) => editRestore(setTargetFolder, path))(folder);
              })
            }
          />
          <RequestButton
            label="ZIPの内容を確認"
            disabled={archivePath.trim() === '' || targetFolder.trim() === ''}
            onRequest={() =>
              run('restore', async () => live(setPreview)(await previewBackupRestore(archivePath.trim(), targetFolder.trim())))
            }
          />
        </div>
        {preview && (
          <div className="storage-preview">
            <h4>復元内容の確認</h4>
            <p>
              {`作成日時：${localDateTime(preview.createdAt)}`}
              <br />
              {`予定 ${preview.eventCount}件 ／ 削除済み ${preview.deletedEventCount}件 ／ 通知音 ${preview.soundCount}件 ／ Googleアカウント ${preview.googleAccountCount}件`}
            </p>
            <code>{preview.targetDirectory}</code>
            <p>空フォルダーへ復元・照合してから表示を切り替えます。現在のデータとZIPは残し、予定を統合しません。</p>
            <p>
              Google連携は一旦OFFになります。OAuth設定の読込・再認証後、最初の同期は受信と照合だけを行い、Google側へ追加・更新・削除しません。紐付く予定はGoogle側の最新を優先し、照合できない復元予定はローカルに残します。元の内容はZIPから確認できます。
            </p>
            <div className="storage-actions">
              <RequestButton
                label="確認したZIPを復元して切り替える"
                primary
                onRequest={() => run('restore', async () => onChanged(await applyBackupRestore(preview.token)))}
              />
              <button type="button" className="secondary-button" onClick={() => setPreview(null)}>
                復元をキャンセル
              </button>
            </div>
          </div>
        )}
        {feedbackBlock('restore')}

        <h4>自動バックアップ</h4>
        {auto && (
          <>
            <label>
              <input
                type="checkbox"
                checked={auto.enabled}
                onChange={(event) => setAuto({ ...auto, enabled: event.target.checked })}
              />
              {' 自動バックアップを有効にする'}
            </label>
            <label className="field">
              <span>自動バックアップ先フォルダー</span>
              <input
                type="text"
                value={auto.directory}
                onChange={(event) => setAuto({ ...auto, directory: event.target.value })}
              />
            </label>
            <RequestButton
              label="自動バックアップ先を選択"
              onRequest={() =>
                run('automatic', async () => {
                  const folder = await chooseStorageDirectory();
                  if (folder !== null) live(setAuto)((held: AutoBackup | null) => held && { ...held, directory: folder });
                })
              }
            />
            <div className="storage-actions">
              <label className="field">
                <span>作成間隔</span>
                <select value={auto.frequency} onChange={(event) => setAuto({ ...auto, frequency: event.target.value })}>
                  {frequencies.map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span>残す世代数（1～100）</span>
                <input
                  type="number"
                  min={1}
                  max={100}
                  value={generationsText}
                  onChange={(event) => {
                    setGenerationsText(event.target.value);
                    setAuto({ ...auto, generations: Number(event.target.value) });
                  }}
                />
              </label>
            </div>
            <RequestButton
              label="自動バックアップ設定を保存"
              primary
              onRequest={() =>
                run('automatic', async () => {
                  await configureAutoBackup(auto);
                  await runDueBackup();
                  live(adoptAuto)(await getAutoBackup());
                  live(setStatus)('自動バックアップ設定を保存しました。対象期間のバックアップを確認しました。');
                })
              }
            />
            {auto.lastSuccess && <p>{`最終成功：${localDateTime(auto.lastSuccess)}`}</p>}
            {auto.lastError && <p className="form-error">{auto.lastError}</p>}
          </>
        )}
        <p className="native-note">
          起動中に各期間1回、終了中の分は次回起動時に作成します。新しいZIPの保存・照合成功後に、この設定で作成した古い世代だけを整理します。手動ZIP・別の設定のZIPには触れません。予定データとは別のフォルダーを指定してください。
        </p>
        {feedbackBlock('automatic')}
      </fieldset>
    </section>
  );
}
