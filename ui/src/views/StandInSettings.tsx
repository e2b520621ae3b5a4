// Stand-ins for the settings dialog and the data folder and backup panels.
import type { SettingsDialogProps, StoragePanelProps } from '../root/contract.ts';

export function StandInSettingsDialog({ onClose }: SettingsDialogProps) {
  return (
    <div className="modal-backdrop">
      <section className="dialog settings-dialog" role="dialog" aria-modal="true" aria-label="設定">
        <header className="dialog-header">
          <h2>設定</h2>
          <button type="button" className="close-button" aria-label="閉じる" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="settings-body" />
        <footer className="dialog-footer" />
      </section>
    </div>
  );
}

export function StandInStorageLocationPanel(props: StoragePanelProps) {
  void props;
  return null;
}

export function StandInBackupPanel(props: StoragePanelProps) {
  void props;
  return null;
}
