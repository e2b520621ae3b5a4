// Where the screens and dialogs of the page come from; each line names one component.

export { CalendarView as CalendarScreen } from '../components/CalendarView.tsx';

export { StandInSettingsDialog as SettingsDialog } from '../views/StandInSettings.tsx';

export { StandInStorageLocationPanel as StorageLocationPanel } from '../views/StandInSettings.tsx';

export { StandInBackupPanel as BackupPanel } from '../views/StandInSettings.tsx';
