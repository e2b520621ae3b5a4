import type { ReactNode } from 'react';

export function LoadingScreen() {
  return (
    <main className="loading-state" aria-live="polite">
      <span className="loading-orb" />
      <p>カレンダーを整えています…</p>
    </main>
  );
}

export interface LoadFailureScreenProps {
  loadError: string;
  loading: boolean;
  storageBusy: boolean;
  retriesLeft: number;
  onRetry(): void;
  /** The data folder and backup panels, offered to pick other existing data. */
  recovery: ReactNode;
}

function retryStatus({ loading, storageBusy, retriesLeft }: LoadFailureScreenProps): string {
  if (loading) return '読み込みを確認しています…';
  if (storageBusy) return '保存先の操作が終わるまで自動再読み込みを待機しています。';
  if (retriesLeft > 0) return `10秒後に自動で再読み込みします（残り${retriesLeft}回）。`;
  return '自動再読み込みを終了しました。接続を確認して再読み込みしてください。';
}

export function LoadFailureScreen(props: LoadFailureScreenProps) {
  const { loadError, loading, storageBusy, onRetry, recovery } = props;
  return (
    <main className="fatal-state">
      <p className="eyebrow">vellarin</p>
      <h1>カレンダーを開けませんでした</h1>
      <p role="alert">{loadError}</p>
      <p>保存先の接続・同期状態と読み書き権限を確認するか、下で別の既存データを選択してください。</p>
      <button type="button" className="primary-button" disabled={loading || storageBusy} onClick={onRetry}>
        再読み込み
      </button>
      <p role="status">{retryStatus(props)}</p>
      {/* One data operation at a time: while one panel works, the other waits. */}
      <fieldset className="startup-recovery-options" disabled={loading || storageBusy}>
        {recovery}
      </fieldset>
    </main>
  );
}
