// A small host for the settings dialog: it loads and saves through the page's own store
// (the browser preview, or the real back end when a bridge is present) and records what
// the dialog hands it, for the browser tests to read.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/fonts.css';
import '../../../src/index.css';
import { dataFolderOf } from '../../../src/bridge/index.ts';
import type { AppData, AppSettings } from '../../../src/logic/types.ts';
import SettingsDialog from '../../../src/settings/SettingsDialog.tsx';
import { loadCalendarData, saveCalendarData } from '../../../src/store/index.ts';

export interface SettingsTestLog {
  saved: AppSettings[];
  saveErrors: string[];
  busy: boolean[];
  previews: (number | null)[];
  /** Each document a panel handed over, with its folder tag and whether it is the document shown now. */
  changed: { folder: string | undefined; events: number }[];
  closed: number;
}

const log: SettingsTestLog = { saved: [], saveErrors: [], busy: [], previews: [], changed: [], closed: 0 };
(window as unknown as { settingsTest: { log: SettingsTestLog; shown: () => AppData | null; adopted: () => AppData[] } }).settingsTest = {
  log,
  shown: () => shown,
  adopted: () => adopted,
};
let shown: AppData | null = null;
const adopted: AppData[] = [];

export function Host() {
  const [data, setData] = useState<AppData | null>(null);
  const [open, setOpen] = useState(true);
  const [busy, setBusy] = useState(false);
  const [scale, setScale] = useState<number | null>(null);
  const [saveError, setSaveError] = useState('');
  const [loadError, setLoadError] = useState('');

  useEffect(() => {
    loadCalendarData().then(setData, (failure: unknown) => setLoadError(String(failure)));
  }, []);
  useEffect(() => {
    shown = data;
    const root = document.documentElement;
    const theme = data?.settings.theme;
    if (theme && theme !== 'morning-mist') root.dataset.theme = theme;
    else delete root.dataset.theme;
    root.style.setProperty('--ui-scale', String((scale ?? data?.settings.uiScalePercent ?? 100) / 100));
  }, [data, scale]);

  if (loadError) return <p role="alert">{loadError}</p>;
  if (!data) return <p>loading</p>;
  if (!open) return <p className="closed">closed</p>;
  return (
    <SettingsDialog
      settings={data.settings}
      saveError={saveError}
      onChange={async (settings) => {
        log.saved.push(settings);
        try {
          setData(await saveCalendarData({ ...data, settings }, data));
          setSaveError('');
        } catch (failure) {
          log.saveErrors.push(String(failure));
          setSaveError(`保存できませんでした: ${String(failure)}`);
        }
      }}
      onPreviewUiScale={(percent) => {
        log.previews.push(percent);
        setScale(percent);
      }}
      storageBusy={busy}
      onStorageChanged={(next) => {
        log.changed.push({ folder: dataFolderOf(next), events: next.events.length });
        adopted.push(next);
        setData(next);
        setScale(null);
        setOpen(false);
      }}
      onStorageBusyChange={(value) => {
        log.busy.push(value);
        setBusy(value);
      }}
      onSync={() => {}}
      syncBusy={false}
      onClose={() => {
        log.closed += 1;
        setScale(null);
        setOpen(false);
      }}
    />
  );
}

createRoot(document.getElementById('root')!).render(<Host />);
