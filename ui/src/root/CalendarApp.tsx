// The page's root: all state more than one view needs, the first load, the timers that
// keep the data current, reminders with their sound, and the document-wide settings.
// Busy flags and `latestData` are references that change in the same handler as the
// state they follow, so a timer firing right after sees them already.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  googleSyncAll,
  loadCustomNotificationSound,
  runDueBackup,
  sameDataFolder,
  setSidebarWindowMode,
  setWindowDisplayMode,
  showMainWindowForNotification,
} from '../bridge/index.ts';
import { firstOfMonth, parseDateKey, toDateKey } from '../logic/dates.ts';
import type { CopiedEventContent } from '../logic/events.ts';
import { failureText } from '../logic/failure.ts';
import { applySettingsChange } from '../logic/operations.ts';
import { isPlainEscape } from '../shared/focus.ts';
import { canonicalJson } from '../logic/merge.ts';
import { occurrencesOn } from '../logic/recurrence.ts';
import { claimDueReminders, enqueueReminders, showWindowFailureMessage, type DueReminder } from '../logic/reminders.ts';
import { autoStopPlayer, createSoundPlayer, soundFailureMessage, type SoundPlayer } from '../logic/sound.ts';
import type { AppData, AppSettings, DateKey, EventInstance } from '../logic/types.ts';
import { loadCalendarData, saveCalendarData } from '../store/index.ts';
import { DayAgendaDialog } from '../views/DayAgendaDialog.tsx';
import { ReminderPopup } from '../views/ReminderPopup.tsx';
import { LoadFailureScreen, LoadingScreen } from '../views/StartupScreens.tsx';
import type { CalendarViewProps, ContextMenuState, DragState, EditorTarget, SaveOutcome } from '../shared/contract.ts';
import { BackupPanel, CalendarView, SettingsDialog, StorageLocationPanel } from './mounts.ts';
import { afterNextPaint } from '../shared/frames.ts';
import {
  changePollMs,
  dueBackupMs,
  midnightDelayMs,
  reminderCheckMs,
  syncAfterEditMs,
  syncDelayMs,
  syncIntervalMs,
  syncKeyOf,
  toastMs,
  uiScaleValue,
} from './schedule.ts';
import { pollFailedMessage, toasts } from './texts.ts';
import { createStartupLoader, startupRetries, type StartupLoader } from './startupLoader.ts';

/** State whose newest value timers and callbacks read through a reference. */
function useTracked<T>(initial: T): [T, (value: T) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(() => next);
  }, []);
  return [value, set, ref];
}

// The change poll compares the whole calendar every 2 s; the side it already holds is
// the same object from poll to poll, so its canonical text is kept with it.
const canonicalTexts = new WeakMap<AppData, string>();
function canonicalOf(data: AppData): string {
  let text = canonicalTexts.get(data);
  if (text === undefined) {
    text = canonicalJson(data);
    canonicalTexts.set(data, text);
  }
  return text;
}

function setDocumentUiScale(percent: number) {
  document.documentElement.style.setProperty('--ui-scale', uiScaleValue(percent));
}

export interface CalendarAppProps {
  /** Receives the calendar screen's properties at each drawing; for tests only. */
  onScreen?: (screen: CalendarViewProps) => void;
}

function ScreenProbe({ screen, onScreen }: { screen: CalendarViewProps; onScreen: (screen: CalendarViewProps) => void }) {
  useEffect(() => {
    onScreen(screen);
  });
  return null;
}

export function CalendarApp({ onScreen }: CalendarAppProps = {}) {
  const [mountedAt] = useState(() => new Date());
  const [today, setToday, todayRef] = useTracked(mountedAt);
  const [data, setData, latestData] = useTracked<AppData | null>(null);
  const [displayMonth, setDisplayMonth] = useState(() => firstOfMonth(mountedAt));
  const [selectedDate, setSelectedDate] = useState<DateKey>(() => toDateKey(mountedAt));
  const [editorTarget, setEditorTarget, editorRef] = useTracked<EditorTarget | null>(null);
  const [copiedContent, setCopiedContent] = useState<CopiedEventContent | null>(null);
  const [settingsOpen, setSettingsOpen, settingsRef] = useTracked(false);
  const [contextMenu, setContextMenu, contextMenuRef] = useTracked<ContextMenuState | null>(null);
  const [dayDialogDate, setDayDialogDate, dayDialogRef] = useTracked<DateKey | null>(null);
  const [dragState, setDragState, dragRef] = useTracked<DragState | null>(null);
  const [toastText, setToastText] = useState('');
  const [loadError, setLoadError] = useState('');
  const [loading, setLoading] = useState(true);
  const [retriesLeft, setRetriesLeft] = useState(startupRetries);
  const [saveError, setSaveError] = useState('');
  const [storageBusy, setStorageBusyState] = useState(false);
  const [syncBusy, setSyncBusy] = useState(false);
  const [reminderQueue, setReminderQueue] = useState<DueReminder[]>([]);

  const loaderHandle = useRef<StartupLoader | null>(null);
  const currentSound = useRef<SoundPlayer | null>(null);
  const syncRunning = useRef(false);
  const saveRunning = useRef(false);
  const storageOperationRunning = useRef(false);
  const mounted = useRef(true);

  const otherModalOpen = () =>
    editorRef.current !== null || contextMenuRef.current !== null || dayDialogRef.current !== null || dragRef.current !== null;
  const modalOpen = () => settingsRef.current || otherModalOpen();
  const operationRunning = () => syncRunning.current || saveRunning.current || storageOperationRunning.current;

  const showToast = useCallback((text: string) => setToastText(text), []);

  // The settings dialog's display-size preview goes to the document directly rather than
  // through state: a slider step then restyles the page without drawing the calendar
  // again. While a preview stands it wins over the saved size, also over one whose save
  // ends during the preview.
  const uiScalePreview = useRef<number | null>(null);
  const savedUiScale = data?.settings.uiScalePercent ?? 100;
  const savedUiScaleRef = useRef(savedUiScale);
  const previewUiScale = useCallback((percent: number | null) => {
    uiScalePreview.current = percent;
    setDocumentUiScale(percent ?? savedUiScaleRef.current);
  }, []);

  // ---- first load ------------------------------------------------------------------

  useEffect(() => {
    mounted.current = true;
    const loader = createStartupLoader(loadCalendarData, {
      onLoading: () => setLoading(true),
      onError(failure, left) {
        setLoadError(failureText(failure));
        setRetriesLeft(left);
        setLoading(false);
      },
      onSuccess(loaded) {
        setData(loaded);
        setLoadError('');
        setLoading(false);
      },
    });
    loaderHandle.current = loader;
    loader.start();
    return () => {
      mounted.current = false;
      loader.dispose();
    };
  }, [setData]);

  // ---- operations ------------------------------------------------------------------

  /** Saves a document built from `data`; answers whether it was stored and, if not, why. */
  const storeData = async (next: AppData, message?: string): Promise<SaveOutcome> => {
    const base = latestData.current;
    if (operationRunning() || !base) {
      showToast(toasts.saveRefused);
      return { saved: false, failure: toasts.saveRefused };
    }
    saveRunning.current = true;
    try {
      const saved = await saveCalendarData(next, base);
      setData(saved);
      setSaveError('');
      if (message) showToast(message);
      return { saved: true };
    } catch (failure) {
      const text = `保存できませんでした: ${failureText(failure)}`;
      showToast(text);
      setSaveError(text);
      return { saved: false, failure: failureText(failure) };
    } finally {
      saveRunning.current = false;
    }
  };

  const saveData = async (next: AppData, message?: string): Promise<boolean> => (await storeData(next, message)).saved;

  const runGoogleSync = async (manual = false, fromSettings = false): Promise<boolean> => {
    const current = latestData.current;
    const google = current?.settings.google;
    if (!google?.enabled || !google.client || !google.accounts.some((account) => account.syncEnabled)) {
      if (manual) showToast(toasts.noSyncAccount);
      return false;
    }
    if (operationRunning()) {
      if (manual) showToast(toasts.syncBusy);
      return false;
    }
    // The settings dialog's own sync button may run with that dialog open, and only then.
    if (otherModalOpen() || (settingsRef.current && !fromSettings)) {
      if (manual) showToast(toasts.closeBeforeSync);
      return false;
    }
    syncRunning.current = true;
    setSyncBusy(true);
    try {
      const { data: synced, summary } = await googleSyncAll();
      setData(synced);
      const changes = summary.pulled + summary.pushed + summary.deleted;
      if (summary.conflicts > 0) showToast(`同期しました。${summary.conflicts}件の競合を2件に分けて残しました`);
      else if (summary.warnings.length > 0) showToast(`同期に注意事項があります: ${summary.warnings[0]}`);
      else if (manual) showToast(changes > 0 ? `Googleカレンダーと同期しました（変更 ${changes}件）` : toasts.upToDate);
      return true;
    } catch (failure) {
      showToast(`Googleカレンダーと同期できませんでした: ${failureText(failure)}`);
      return false;
    } finally {
      syncRunning.current = false;
      setSyncBusy(false);
    }
  };

  // Timers call the newest version of each operation.
  const runGoogleSyncRef = useRef(runGoogleSync);

  const syncAfterEdit = () => {
    setTimeout(() => {
      if (mounted.current) void runGoogleSyncRef.current(false, false);
    }, syncAfterEditMs);
  };

  const openNewEvent = (date: DateKey = selectedDate) => {
    if (syncRunning.current) {
      showToast(toasts.addAfterSync);
      return;
    }
    setSelectedDate(date);
    setSaveError('');
    setEditorTarget('new');
  };

  const openEvent = (instance: EventInstance) => {
    if (syncRunning.current) {
      showToast(toasts.editAfterSync);
      return;
    }
    setSelectedDate(instance.date);
    setSaveError('');
    setEditorTarget(instance);
  };

  const openSettings = () => {
    if (syncRunning.current) {
      showToast(toasts.settingsAfterSync);
      return;
    }
    setSettingsOpen(true);
  };

  const applySettings = async (settings: AppSettings): Promise<SaveOutcome> => {
    const current = latestData.current;
    if (!current) return { saved: false, failure: toasts.saveRefused };
    const change = applySettingsChange(current, settings);
    return storeData(change.data, change.message);
  };

  // Each panel reports its own operations; the page is busy while any of them runs, so
  // that the first to finish does not resume what another one still holds back.
  const storageOperations = useRef(0);
  const setStorageBusy = useCallback(
    (busy: boolean) => {
      storageOperations.current = Math.max(0, storageOperations.current + (busy ? 1 : -1));
      const running = storageOperations.current > 0;
      storageOperationRunning.current = running;
      loaderHandle.current?.setPaused(running);
      setStorageBusyState(running);
    },
    [],
  );

  const adoptStorageChange = useCallback(
    (next: AppData) => {
      loaderHandle.current?.dispose();
      setData(next);
      setLoadError('');
      setSaveError('');
      setSettingsOpen(false);
      savedUiScaleRef.current = next.settings.uiScalePercent;
      previewUiScale(null);
      showToast(toasts.storageSwitched);
    },
    [setData, setSettingsOpen, showToast, previewUiScale],
  );

  const acknowledgeReminder = () => {
    currentSound.current?.stop();
    currentSound.current = null;
    setReminderQueue((queue) => queue.slice(1));
  };

  // ---- change poll -----------------------------------------------------------------

  // The first calendar received is drawn before the poll reloads and compares it all.
  const firstDrawn = useRef(false);
  const pollInFlight = useRef(false);
  const changePoll = async () => {
    const busy = () => modalOpen() || operationRunning();
    if (document.hidden || pollInFlight.current || busy() || !firstDrawn.current) return;
    const before = latestData.current;
    if (!before) return;
    pollInFlight.current = true;
    try {
      const loaded = await loadCalendarData();
      if (!mounted.current || busy() || latestData.current !== before) return;
      const folderChanged = !sameDataFolder(before, loaded);
      if (folderChanged || canonicalOf(before) !== canonicalOf(loaded)) {
        setData(loaded);
        setSaveError('');
        setToastText(folderChanged ? toasts.pollFolderChanged : toasts.pollChanged);
      }
    } catch {
      if (mounted.current) setSaveError(pollFailedMessage);
    } finally {
      pollInFlight.current = false;
    }
  };
  const changePollRef = useRef(changePoll);

  useEffect(() => {
    const poll = () => void changePollRef.current();
    const timer = setInterval(poll, changePollMs);
    window.addEventListener('focus', poll);
    window.addEventListener('storage', poll);
    document.addEventListener('visibilitychange', poll);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', poll);
      window.removeEventListener('storage', poll);
      document.removeEventListener('visibilitychange', poll);
    };
  }, []);

  const hasData = data !== null;
  useEffect(() => {
    if (hasData && !firstDrawn.current) return afterNextPaint(() => (firstDrawn.current = true));
  }, [hasData]);

  // ---- due automatic backup ----------------------------------------------------------

  useEffect(() => {
    if (!hasData) return;
    let inFlight = false;
    const run = async () => {
      if (inFlight || storageOperationRunning.current || syncRunning.current || saveRunning.current) return;
      inFlight = true;
      try {
        await runDueBackup();
      } catch {
        if (mounted.current) setToastText(toasts.dueBackupFailed);
      } finally {
        inFlight = false;
      }
    };
    void run();
    const timer = setInterval(() => void run(), dueBackupMs);
    return () => clearInterval(timer);
  }, [hasData]);

  // ---- Google synchronisation schedule ------------------------------------------------

  const syncKey = syncKeyOf(data);
  useEffect(() => {
    if (!syncKey) return;
    const automatic = () => {
      if (!document.hidden) void runGoogleSyncRef.current(false, false);
    };
    let interval: ReturnType<typeof setInterval> | undefined;
    const delay = setTimeout(() => {
      automatic();
      interval = setInterval(automatic, syncIntervalMs);
    }, syncDelayMs);
    window.addEventListener('focus', automatic);
    document.addEventListener('visibilitychange', automatic);
    return () => {
      clearTimeout(delay);
      clearInterval(interval);
      window.removeEventListener('focus', automatic);
      document.removeEventListener('visibilitychange', automatic);
    };
  }, [syncKey, settingsOpen]);

  // ---- midnight roll-over --------------------------------------------------------------

  useEffect(() => {
    const refresh = () => {
      const now = new Date();
      if (toDateKey(now) !== toDateKey(todayRef.current)) setToday(now);
    };
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        refresh();
        arm();
      }, midnightDelayMs(new Date()));
    };
    arm();
    const onVisibility = () => {
      if (!document.hidden) refresh();
    };
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [setToday, todayRef]);

  // ---- toast expiry ---------------------------------------------------------------------

  useEffect(() => {
    if (!toastText) return;
    const timer = setTimeout(() => setToastText(''), toastMs);
    return () => clearTimeout(timer);
  }, [toastText]);

  // ---- reminders ------------------------------------------------------------------------

  const reminderTick = () => {
    const current = latestData.current;
    if (!current) return;
    const fresh = claimDueReminders(current.events, localStorage, new Date());
    if (fresh.length === 0) return;
    setReminderQueue((queue) => enqueueReminders(queue, fresh));
    showMainWindowForNotification().catch((failure: unknown) => {
      if (mounted.current) setToastText(showWindowFailureMessage(failure));
    });
  };
  const reminderTickRef = useRef(reminderTick);

  useEffect(() => {
    if (!data) return;
    const reminderTick = () => reminderTickRef.current();
    reminderTick();
    const timer = setInterval(reminderTick, reminderCheckMs);
    window.addEventListener('focus', reminderTick);
    document.addEventListener('visibilitychange', reminderTick);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', reminderTick);
      document.removeEventListener('visibilitychange', reminderTick);
    };
  }, [data]);

  // The sound restarts only for another reminder at the head, not when the data are
  // replaced: a synchronisation replaces them every minute, which would ring for ever.
  const head = reminderQueue[0] as DueReminder | undefined;
  const headKey = head?.key;
  const soundGeneration = useRef(0);
  const cancelSoundStop = useRef<(() => void) | null>(null);
  const stopReminderSound = () => {
    cancelSoundStop.current?.();
    cancelSoundStop.current = null;
    currentSound.current?.stop();
    currentSound.current = null;
  };
  useEffect(() => {
    const generation = ++soundGeneration.current;
    stopReminderSound();
    const current = latestData.current;
    if (!headKey || !current) return;
    const { notifications } = current.settings;
    createSoundPlayer(notifications, { loadCustomSound: loadCustomNotificationSound }).then(
      (player) => {
        if (generation !== soundGeneration.current || !mounted.current) {
          player.stop();
          return;
        }
        currentSound.current = player;
        cancelSoundStop.current = autoStopPlayer(
          player,
          () => {
            if (currentSound.current === player) currentSound.current = null;
          },
          notifications.soundDurationSeconds * 1000,
        );
      },
      (failure: unknown) => {
        if (mounted.current) setToastText(soundFailureMessage(failure));
      },
    );
  }, [headKey, latestData]);

  // Leaving the page silences the sound, also one still starting.
  useEffect(
    () => () => {
      soundGeneration.current += 1;
      stopReminderSound();
    },
    [],
  );

  // ---- document settings ----------------------------------------------------------------

  const theme = data?.settings.theme;
  useEffect(() => {
    if (theme === undefined) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  useEffect(() => {
    savedUiScaleRef.current = savedUiScale;
    setDocumentUiScale(uiScalePreview.current ?? savedUiScale);
  }, [savedUiScale]);

  const sidebarCollapsed = data?.settings.sidebarCollapsed;
  useEffect(() => {
    if (sidebarCollapsed === undefined) return;
    setSidebarWindowMode(sidebarCollapsed).catch((failure: unknown) => {
      if (mounted.current) setToastText(`ウィンドウ幅を調整できませんでした: ${failureText(failure)}`);
    });
  }, [sidebarCollapsed]);

  const windowDisplayMode = data?.settings.windowDisplayMode;
  useEffect(() => {
    if (windowDisplayMode === undefined) return;
    setWindowDisplayMode(windowDisplayMode).catch((failure: unknown) => {
      if (mounted.current) setToastText(`表示先を変更できませんでした: ${failureText(failure)}`);
    });
  }, [windowDisplayMode]);

  const reminderShownRef = useRef(false);
  useEffect(() => {
    reminderShownRef.current = reminderQueue.length > 0;
    runGoogleSyncRef.current = runGoogleSync;
    changePollRef.current = changePoll;
    reminderTickRef.current = reminderTick;
  });

  // ---- keyboard and pointer closers -------------------------------------------------------

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // The Escape that cancels an input method's conversion is not meant for the page.
      // The reminder popup is answered only by its buttons; beneath it, one Escape closes
      // the topmost layer alone.
      if (!isPlainEscape(event) || reminderShownRef.current) return;
      if (contextMenuRef.current) setContextMenu(null);
      else if (dayDialogRef.current) setDayDialogDate(null);
      else if (editorRef.current) setEditorTarget(null);
    };
    const onClick = (event: MouseEvent) => {
      if (!contextMenuRef.current || reminderShownRef.current) return;
      if (event.target instanceof Element && event.target.closest('.calendar-context-menu')) return;
      setContextMenu(null);
    };
    // The page beneath an open menu is inert, so a second right click lands on no cell:
    // it closes the menu as a click does, instead of opening the web view's own menu.
    const onContextMenu = (event: MouseEvent) => {
      if (!contextMenuRef.current || reminderShownRef.current) return;
      if (event.target instanceof Element && event.target.closest('.calendar-context-menu')) return;
      event.preventDefault();
      setContextMenu(null);
    };
    const onResize = () => {
      if (contextMenuRef.current) setContextMenu(null);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('click', onClick);
    window.addEventListener('contextmenu', onContextMenu);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('click', onClick);
      window.removeEventListener('contextmenu', onContextMenu);
      window.removeEventListener('resize', onResize);
    };
  }, [contextMenuRef, dayDialogRef, editorRef, setContextMenu, setDayDialogDate, setEditorTarget]);

  // ---- screens ------------------------------------------------------------------------------

  const todayKey = toDateKey(today);
  const dayEvents = useMemo(
    () => (data && dayDialogDate ? occurrencesOn(data.events, dayDialogDate) : []),
    [data, dayDialogDate],
  );

  if (loadError) {
    return (
      <LoadFailureScreen
        loadError={loadError}
        loading={loading}
        storageBusy={storageBusy}
        retriesLeft={retriesLeft}
        onRetry={() => loaderHandle.current?.retry()}
        recovery={
          <>
            <StorageLocationPanel onChanged={adoptStorageChange} onBusyChange={setStorageBusy} />
            <BackupPanel onChanged={adoptStorageChange} onBusyChange={setStorageBusy} />
          </>
        }
      />
    );
  }
  if (!data) return <LoadingScreen />;

  const screen: CalendarViewProps = {
    data,
    today,
    todayKey,
    displayMonth,
    selectedDate,
    editorTarget,
    copiedContent,
    settingsOpen,
    contextMenu,
    dayDialogDate,
    dragState,
    saveError,
    syncBusy,
    storageBusy,
    syncKey,
    reminderShown: reminderQueue.length > 0,
    setToday,
    setDisplayMonth,
    setSelectedDate,
    setEditorTarget,
    setCopiedContent,
    setContextMenu,
    setDayDialogDate,
    setDragState,
    setSaveError,
    saveData,
    runGoogleSync,
    syncAfterEdit,
    openNewEvent,
    openEvent,
    openSettings,
    applySettings,
    acknowledgeReminder,
    setStorageBusy,
    adoptStorageChange,
    showToast,
    isSyncRunning: () => syncRunning.current,
  };
  const toastShown = toastText !== '' && !(saveError !== '' && (editorTarget !== null || settingsOpen));

  return (
    <div className="app-shell">
      <CalendarView {...screen} />
      {onScreen && <ScreenProbe screen={screen} onScreen={onScreen} />}
      {settingsOpen && (
        <SettingsDialog
          settings={data.settings}
          saveError={saveError}
          onChange={applySettings}
          onStorageChanged={adoptStorageChange}
          onStorageBusyChange={setStorageBusy}
          storageBusy={storageBusy}
          onPreviewUiScale={previewUiScale}
          onSync={() => runGoogleSync(true, true)}
          syncBusy={syncBusy}
          onClose={() => {
            previewUiScale(null);
            setSettingsOpen(false);
          }}
          covered={head !== undefined || editorTarget !== null}
        />
      )}
      {dayDialogDate && (
        <DayAgendaDialog
          date={dayDialogDate}
          events={dayEvents}
          onClose={() => setDayDialogDate(null)}
          onAdd={() => {
            setDayDialogDate(null);
            openNewEvent(dayDialogDate);
          }}
          onEdit={(instance) => {
            setDayDialogDate(null);
            openEvent(instance);
          }}
          covered={head !== undefined}
        />
      )}
      {head && (
        <ReminderPopup
          notification={head}
          remaining={reminderQueue.length}
          onAcknowledge={acknowledgeReminder}
          onOpen={() => {
            acknowledgeReminder();
            setDisplayMonth(firstOfMonth(parseDateKey(head.event.date)));
            setSelectedDate(head.event.date);
            // The editor takes the place of the day dialog and the menu, so that one
            // Escape closes one layer; a synchronisation refuses the editor and leaves them.
            if (!syncRunning.current) {
              setDayDialogDate(null);
              setContextMenu(null);
            }
            openEvent(head.event);
          }}
        />
      )}
      {toastShown && (
        <div className="toast" role="status">
          {toastText}
        </div>
      )}
    </div>
  );
}
