// Where the screens and dialogs of the page come from; each line names one component.

export { CalendarView } from '../components/CalendarView.tsx';

export { default as SettingsDialog } from '../settings/SettingsDialog.tsx';

export { default as StorageLocationPanel } from '../settings/StorageLocationPanel.tsx';

export { default as BackupPanel } from '../settings/BackupPanel.tsx';
