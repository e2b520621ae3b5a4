import { memo, useEffect, useMemo, useState, type CSSProperties, type ReactNode } from 'react';
import logoUrl from '../assets/vellarin-logo.png';
import { addDays, addMonths, buildMonthGrid, holidayNamesBetween, longDayLabel, monthTitle, toDateKey } from '../logic/dates.ts';
import { themeOptions, timeRangeLabel, type CopiedEventContent } from '../logic/events.ts';
import {
  editorKey,
  seriesEventOf,
  activeDefaultTargets,
  syncingAccounts,
  type ContextMenuState,
  type DragState,
  type EditScope,
  type EditorTarget,
} from '../logic/operations.ts';
import { expandDays, instanceName, occurrencesOn, recurrenceLabel, upcomingEvents } from '../logic/recurrence.ts';
import { reminderLookAheadDays } from '../logic/reminders.ts';
import { afterNextPaint } from '../root/schedule.ts';
import type { AppData, AppSettings, CalendarEvent, DateKey, EventInstance } from '../logic/types.ts';
import ContextMenu from './ContextMenu.tsx';
import EventEditorDialog from './EventEditorDialog.tsx';
import MonthGrid, { WeekdayRow, type GridActions } from './MonthGrid.tsx';
import './calendar.css';

/** Everything the calendar screen asks the root to do. */
export interface CalendarActions extends GridActions {
  showMonth: (month: Date) => void;
  goToToday: () => void;
  runSync: () => void;
  applySettings: (settings: AppSettings) => void;
  openSettings: () => void;
  closeContextMenu: () => void;
  closeEditor: () => void;
  saveEvent: (event: EventInstance, scope: EditScope) => void;
  deleteEvent: (event: EventInstance, scope: EditScope) => void;
  copyEvent: (event: EventInstance) => void;
  pasteEventAt: (date: DateKey) => void;
}

export interface CalendarScreenProps {
  data: AppData;
  today: Date;
  displayMonth: Date;
  selectedDate: DateKey;
  syncKey: string;
  syncBusy: boolean;
  editorTarget: EditorTarget | null;
  saveError: string;
  copiedContent: CopiedEventContent | null;
  contextMenu: ContextMenuState | null;
  dragState: DragState | null;
  /** Names a day in the day menu's title. */
  dateLabel: (date: DateKey) => string;
  /** A layer is open: the top bar and the workspace take no keys or clicks. */
  backgroundInert?: boolean;
  /** The reminder popup lies above the editor and the menu: they keep their state beneath it. */
  layersCovered?: boolean;
  actions: CalendarActions;
}

function TopBar({ displayMonth, selectedDate, syncKey, syncBusy, settings, inert, actions }: {
  inert: boolean;
  displayMonth: Date;
  selectedDate: DateKey;
  syncKey: string;
  syncBusy: boolean;
  settings: AppSettings;
  actions: CalendarActions;
}) {
  const collapsed = settings.sidebarCollapsed;
  const sidebarLabel = collapsed ? 'サイドバーを開く' : 'サイドバーを折りたたむ';
  return (
    <header className="topbar" inert={inert}>
      <div className="brand-block">
        <img className="brand-mark" src={logoUrl} alt="" aria-hidden="true" />
        <div>
          <h1>vellarin</h1>
        </div>
      </div>
      <nav className="month-nav" aria-label="月の移動">
        <button type="button" className="icon-button" aria-label="前の月" onClick={() => actions.showMonth(addMonths(displayMonth, -1))}>
          ‹
        </button>
        <button type="button" className="today-button" onClick={actions.goToToday}>
          今日
        </button>
        <button type="button" className="icon-button" aria-label="次の月" onClick={() => actions.showMonth(addMonths(displayMonth, 1))}>
          ›
        </button>
        <h2>{monthTitle(displayMonth)}</h2>
      </nav>
      <div className="top-actions">
        {syncKey !== '' && (
          <button
            type="button"
            className="secondary-button sync-button"
            aria-label="Googleカレンダーと同期"
            title="Googleカレンダーと同期"
            disabled={syncBusy}
            onClick={actions.runSync}
          >
            <span className={syncBusy ? 'sync-icon spinning' : 'sync-icon'} aria-hidden="true">
              ↻
            </span>
            <span className="action-label">同期</span>
          </button>
        )}
        <button
          type="button"
          className="secondary-button sidebar-toggle-button"
          aria-label={sidebarLabel}
          title={sidebarLabel}
          onClick={() => actions.applySettings({ ...settings, sidebarCollapsed: !collapsed })}
        >
          <span aria-hidden="true">{collapsed ? '▥' : '▤'}</span>
        </button>
        <button type="button" className="secondary-button settings-button" aria-label="表示と起動の設定" onClick={actions.openSettings}>
          <span aria-hidden="true">⚙</span>
          <span className="action-label">設定</span>
        </button>
        <button type="button" className="primary-button" aria-label="予定を追加" onClick={() => actions.openNewEvent(selectedDate)}>
          <span aria-hidden="true">＋</span>
          <span className="action-label">予定を追加</span>
        </button>
      </div>
    </header>
  );
}

/** Coming events per group of the list; see .upcoming-group in the style sheet. */
const upcomingGroupSize = 20;
/**
 * Groups made with the first frame, more than the sidebar shows; the rest are made once it
 * is drawn. The window's engine styles even the groups out of sight, which at 10,000 events
 * (some 2,500 coming ones) kept the first month from the screen for the better part of a
 * second.
 */
const firstUpcomingGroups = 3;

const Sidebar = memo(function Sidebar({ data, today, todayKey, actions }: { data: AppData; today: Date; todayKey: DateKey; actions: CalendarActions }) {
  const events = data.events;
  const todays = useMemo(() => occurrencesOn(events, todayKey), [events, todayKey]);
  const upcoming = useMemo(() => upcomingEvents(events, today), [events, today]);
  const upcomingGroups = useMemo(() => {
    const groups: EventInstance[][] = [];
    for (let i = 0; i < upcoming.length; i += upcomingGroupSize) groups.push(upcoming.slice(i, i + upcomingGroupSize));
    return groups;
  }, [upcoming]);
  const [allGroups, setAllGroups] = useState(false);
  const more = upcomingGroups.length > firstUpcomingGroups;
  useEffect(() => {
    if (more && !allGroups) return afterNextPaint(() => setAllGroups(true));
  }, [more, allGroups]);
  const shownGroups = allGroups ? upcomingGroups : upcomingGroups.slice(0, firstUpcomingGroups);
  const theme = themeOptions.find((option) => option.id === data.settings.theme);
  const day = today.getDate();
  return (
    // Folded away it is gone for the keyboard and for screen readers as well as for the eye.
    <aside className="sidebar" inert={data.settings.sidebarCollapsed} aria-hidden={data.settings.sidebarCollapsed || undefined}>
      <section className="today-card">
        <p className="section-kicker">TODAY</p>
        <div className="today-heading">
          <span className="today-number">{day}</span>
          <div>
            <h2>{longDayLabel(today).replace(`${day}日`, '・')}</h2>
            <p>{todays.length > 0 ? `${todays.length}件の予定` : 'ゆとりのある一日です'}</p>
          </div>
        </div>
        <button type="button" className="sidebar-add" onClick={() => actions.openNewEvent(todayKey)}>
          今日の予定を追加 <span aria-hidden="true">＋</span>
        </button>
      </section>
      <section className="upcoming-section">
        <div className="section-title-row">
          <h2>これから7日間</h2>
          <span>{upcoming.length}件</span>
        </div>
        {upcoming.length === 0 ? (
          <div className="empty-upcoming">
            <span aria-hidden="true">○</span>
            <p>直近の予定はありません</p>
          </div>
        ) : (
          <div className="upcoming-list">
            {shownGroups.map((group, index) => (
              <div key={index} className="upcoming-group">
                {group.map((instance) => {
                  const [, month, date] = instance.date.split('-').map(Number);
                  const time = timeRangeLabel(instance);
                  return (
                    <button key={instanceName(instance)} type="button" className="upcoming-item" onClick={() => actions.openEvent(instance)}>
                      <span className="upcoming-dot" style={{ background: instance.style.color }} />
                      <span className="upcoming-date">
                        {month}/{date}
                      </span>
                      <span className="upcoming-info">
                        <strong>{instance.title}</strong>
                        <small>{instance.recurrence ? `${recurrenceLabel(instance.recurrence)}・${time}` : time}</small>
                      </span>
                    </button>
                  );
                })}
              </div>
            ))}
          </div>
        )}
      </section>
      <section className="theme-shortcut">
        <div>
          <p className="section-kicker">BACKGROUND</p>
          <h2>{theme?.name ?? ''}</h2>
        </div>
        <div className="mini-swatches" role="group" aria-label="背景テーマを選択">
          {themeOptions.map((option) => (
            <button
              key={option.id}
              type="button"
              className={option.id === data.settings.theme ? 'mini-swatch active' : 'mini-swatch'}
              style={{ background: option.colors[2] } as CSSProperties}
              aria-label={`${option.name}に変更`}
              title={option.name}
              onClick={() => actions.applySettings({ ...data.settings, theme: option.id })}
            />
          ))}
        </div>
      </section>
    </aside>
  );
});

/**
 * Expands the days of the months before and after the one on screen while the page is
 * idle, so that the arrows show them from the kept expansions instead of walking every
 * event and rule after the click.
 */
function usePrefetchNeighbours(events: readonly CalendarEvent[], displayMonth: Date, today: Date) {
  useEffect(() => {
    const expand = () => {
      for (const step of [1, -1]) occurrencesOn(events, toDateKey(buildMonthGrid(addMonths(displayMonth, step), today)[0].date));
    };
    if (typeof window.requestIdleCallback === 'function') {
      const handle = window.requestIdleCallback(expand, { timeout: 1000 });
      return () => window.cancelIdleCallback(handle);
    }
    const timer = setTimeout(expand, 50);
    return () => clearTimeout(timer);
  }, [events, displayMonth, today]);
}

/**
 * While the month on screen holds today, its days, the coming-days list's and the reminder
 * check's are expanded in one pass before any of them asks: asked one by one, the first
 * question's seven weeks leave the others a second pass, whose rules are walked for a
 * year each way as if the user were paging.
 */
function useExpandShownDays(events: readonly CalendarEvent[], cells: readonly { dateKey: DateKey }[], todayKey: DateKey) {
  useMemo(() => {
    const first = cells[0].dateKey;
    const last = cells[cells.length - 1].dateKey;
    if (todayKey < first || todayKey > last) return;
    const comingLast = addDays(todayKey, reminderLookAheadDays);
    expandDays(events, first, comingLast > last ? comingLast : last);
  }, [events, cells, todayKey]);
}

export default function CalendarScreen(props: CalendarScreenProps) {
  const { data, today, displayMonth, selectedDate, editorTarget, contextMenu, dragState, actions } = props;
  const todayKey = toDateKey(today);
  const cells = useMemo(() => buildMonthGrid(displayMonth, today), [displayMonth, today]);
  const holidays = useMemo(() => holidayNamesBetween(cells[0].date, cells[cells.length - 1].date), [cells]);
  const settings = data.settings;
  const title = monthTitle(displayMonth);
  useExpandShownDays(data.events, cells, todayKey);
  usePrefetchNeighbours(data.events, displayMonth, today);

  let editor: ReactNode = null;
  if (editorTarget !== null) {
    const instance = editorTarget === 'new' ? undefined : editorTarget;
    editor = (
      <EventEditorDialog
        key={editorKey(editorTarget, selectedDate)}
        date={selectedDate}
        event={instance}
        masterEvent={instance ? seriesEventOf(data.events, instance) : undefined}
        saveError={props.saveError}
        copiedContent={props.copiedContent}
        googleAccounts={syncingAccounts(settings)}
        defaultSyncTargets={activeDefaultTargets(settings)}
        onClose={actions.closeEditor}
        onSave={actions.saveEvent}
        onDelete={actions.deleteEvent}
        onCopy={actions.copyEvent}
        covered={props.layersCovered}
      />
    );
  }

  // The root draws the surrounding shell and the layers it owns after these.
  return (
    <>
      <TopBar
        inert={props.backgroundInert ?? false}
        displayMonth={displayMonth}
        selectedDate={selectedDate}
        syncKey={props.syncKey}
        syncBusy={props.syncBusy}
        settings={settings}
        actions={actions}
      />
      <main className={settings.sidebarCollapsed ? 'workspace sidebar-collapsed' : 'workspace'} inert={props.backgroundInert}>
        <Sidebar data={data} today={today} todayKey={todayKey} actions={actions} />
        <section className="calendar-panel" aria-label={`${title}のカレンダー`}>
          <p id="calendar-drag-help" className="sr-only">
            予定を別の日へドラッグすると移動します。Ctrlキーを押しながらドラッグするとコピーします。
          </p>
          <WeekdayRow />
          <MonthGrid
            events={data.events}
            cells={cells}
            holidays={holidays}
            selectedDate={selectedDate}
            dragState={dragState}
            actions={actions}
          />
        </section>
      </main>
      {editor}
      {contextMenu && (
        <ContextMenu
          menu={contextMenu}
          copiedContent={props.copiedContent}
          dateLabel={props.dateLabel}
          onClose={actions.closeContextMenu}
          onCopy={actions.copyEvent}
          onEdit={actions.openEvent}
          onDelete={actions.deleteEvent}
          onPaste={actions.pasteEventAt}
          onAdd={actions.openNewEvent}
          covered={props.layersCovered}
        />
      )}
      {dragState && (
        <div className="drag-instruction" role="status">
          {dragState.copy ? 'コピー先の日付へドロップ（Ctrlを離すと移動）' : '移動先の日付へドロップ（Ctrlを押すとコピー）'}
        </div>
      )}
    </>
  );
}
