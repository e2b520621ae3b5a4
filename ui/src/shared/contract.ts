// What the root hands the screens it mounts: its state, its setters and its operations.
import type { CopiedEventContent } from '../logic/events.ts';
import type { ContextMenuState, DragState, EditorTarget } from '../logic/operations.ts';
import type { AppData, AppSettings, DateKey, EventInstance } from '../logic/types.ts';

export type { ContextMenuState, DragState, EditorTarget } from '../logic/operations.ts';

/** How a save ended: stored, or not stored with the text of why (the failure's own, or the refusal). */
export type SaveOutcome = { saved: true } | { saved: false; failure: string };

/** The root's operations that other parts of the page call. */
export interface RootOperations {
  /** Saves a document built from the current `data`; answers whether it was stored. */
  saveData(next: AppData, message?: string): Promise<boolean>;
  runGoogleSync(manual?: boolean, fromSettings?: boolean): Promise<boolean>;
  /** An automatic synchronisation 80 ms from now, after a saved event change. */
  syncAfterEdit(): void;
  openNewEvent(date?: DateKey): void;
  openEvent(instance: EventInstance): void;
  openSettings(): void;
  applySettings(settings: AppSettings): Promise<SaveOutcome>;
  acknowledgeReminder(): void;
  setStorageBusy(busy: boolean): void;
  adoptStorageChange(next: AppData): void;
  showToast(text: string): void;
  /** True while a Google synchronisation runs (the root's flag, read at the moment of asking). */
  isSyncRunning(): boolean;
}

/** State of the root as the calendar screen draws it. */
export interface RootState {
  data: AppData;
  today: Date;
  todayKey: DateKey;
  displayMonth: Date;
  selectedDate: DateKey;
  editorTarget: EditorTarget | null;
  copiedContent: CopiedEventContent | null;
  settingsOpen: boolean;
  contextMenu: ContextMenuState | null;
  dayDialogDate: DateKey | null;
  dragState: DragState | null;
  saveError: string;
  syncBusy: boolean;
  storageBusy: boolean;
  syncKey: string;
  /** The reminder popup is shown: it alone takes keys and clicks. */
  reminderShown: boolean;
}

/** Setters of the root's state; each keeps the root's busy flags current at once. */
export interface RootSetters {
  setToday(today: Date): void;
  setDisplayMonth(month: Date): void;
  setSelectedDate(date: DateKey): void;
  setEditorTarget(target: EditorTarget | null): void;
  setCopiedContent(content: CopiedEventContent | null): void;
  setContextMenu(menu: ContextMenuState | null): void;
  setDayDialogDate(date: DateKey | null): void;
  setDragState(drag: DragState | null): void;
  setSaveError(text: string): void;
}

/** The calendar view's properties: everything the root hands the screen it mounts. */
export type CalendarViewProps = RootState & RootSetters & RootOperations;

/** The settings dialog's properties. */
export interface SettingsDialogProps {
  settings: AppSettings;
  saveError: string;
  /** Saves the whole new settings; completes when the save has ended, with how it ended. */
  onChange(settings: AppSettings): Promise<SaveOutcome>;
  onStorageChanged(next: AppData): void;
  onStorageBusyChange(busy: boolean): void;
  storageBusy: boolean;
  onPreviewUiScale(percent: number | null): void;
  onSync(): Promise<boolean> | void;
  syncBusy: boolean;
  onClose(): void;
  /** A layer above (an editor or the reminder popup) holds the keyboard. */
  covered?: boolean;
}

/** The data folder and backup panels' properties, on the load-failure screen and in the settings. */
export interface StoragePanelProps {
  onChanged(next: AppData): void;
  onBusyChange(busy: boolean): void;
}
