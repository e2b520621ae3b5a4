// Fixed texts the root shows.
export const toasts = {
  dueBackupFailed: '自動バックアップを完了できませんでした。設定のZIPバックアップ欄で保存先とエラーを確認してください。',
  pollFolderChanged: 'ほかの画面で変更された予定データの保存先を読み込みました',
  pollChanged: 'ほかの画面で変更された予定・設定を読み込みました',
  noSyncAccount: '同期するGoogleアカウントがありません',
  syncBusy: 'Googleカレンダーと同期中です',
  closeBeforeSync: '予定の編集を閉じてから同期してください',
  upToDate: 'Googleカレンダーは最新です',
  saveRefused: 'Googleカレンダーとの同期完了後にもう一度お試しください',
  addAfterSync: 'Googleカレンダーとの同期完了後に予定を追加できます',
  editAfterSync: 'Googleカレンダーとの同期完了後に予定を編集できます',
  settingsAfterSync: 'Googleカレンダーとの同期完了後に設定を開けます',
  storageSwitched: '予定データの保存先を切り替えました。元のデータは残しています',
  settingsSaved: '設定を保存しました',
} as const;

export const pollFailedMessage =
  '保存データの更新を確認できません。現在の表示と編集中の入力を保持しています。保存先や同期状態を確認してください。';
