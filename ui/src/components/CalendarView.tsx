// The calendar screen as the root mounts it: the root's state and setters in, and the
// event operations that turn the user's clicks, menus and drags into saved changes.
import { useLayoutEffect, useMemo, useRef, type DragEvent } from 'react';
import { firstOfMonth, parseDateKey, toDateKey } from '../logic/dates.ts';
import { copyEventContent, nowTimestamp, randomEventId } from '../logic/events.ts';
import {
  contextMenuPosition,
  copiedMessage,
  deleteConfirmText,
  deleteEventChange,
  dropEventChange,
  isRefusal,
  pasteEventChange,
  saveEventChange,
  type ChangeOrRefusal,
  type DragState,
  type Stamp,
} from '../logic/operations.ts';
import type { DateKey } from '../logic/types.ts';
import type { CalendarViewProps } from '../shared/contract.ts';
import { shortDateLabel } from '../views/labels.ts';
import CalendarScreen, { type CalendarActions } from './CalendarScreen.tsx';

/** Drag data type naming the page's own dragged event. */
export const dragDataType = 'application/x-vellarin-event';

function stamp(): Stamp {
  return { now: nowTimestamp(), makeId: randomEventId };
}

/** The screen's handlers over the root's state; `root` answers the newest properties. */
function calendarActions(root: () => CalendarViewProps): CalendarActions {
  // Drag events come faster than renders; the handlers keep the newest drag state here.
  // Only these handlers start, move and end a drag.
  const dragRef: { current: DragState | null } = { current: null };
  const setDrag = (drag: DragState | null) => {
    dragRef.current = drag;
    root().setDragState(drag);
  };

  /**
   * Stores an event change; on success shows its day and closes the editor. A change refused
   * before it is sent is told as a failed save is, and an open editor keeps its working copy.
   */
  const saveEventAt = async (change: ChangeOrRefusal, date: DateKey) => {
    const app = root();
    if (isRefusal(change)) {
      app.showToast(change.refusal);
      app.setSaveError(change.refusal);
      return;
    }
    if (!(await app.saveData(change.data, change.message))) return;
    app.setSelectedDate(date);
    app.setDisplayMonth(firstOfMonth(parseDateKey(date)));
    app.setEditorTarget(null);
    app.syncAfterEdit();
  };

  return {
    showMonth: (month) => root().setDisplayMonth(month),
    goToToday() {
      const app = root();
      const now = new Date();
      app.setToday(now);
      app.setDisplayMonth(firstOfMonth(now));
      app.setSelectedDate(toDateKey(now));
      app.setContextMenu(null);
    },
    runSync: () => void root().runGoogleSync(true),
    applySettings: (settings) => void root().applySettings(settings),
    openSettings: () => root().openSettings(),
    openNewEvent: (date) => root().openNewEvent(date),
    openEvent: (instance) => root().openEvent(instance),
    selectDay(date, instances) {
      const app = root();
      app.setSelectedDate(date);
      app.setContextMenu(null);
      if (instances.length > 0) app.setDayDialogDate(date);
      else app.openNewEvent(date);
    },
    openContextMenu(at, target) {
      const corner = contextMenuPosition(target, at, { width: window.innerWidth, height: window.innerHeight });
      root().setContextMenu({ ...target, ...corner });
    },
    closeContextMenu: () => root().setContextMenu(null),
    closeEditor: () => root().setEditorTarget(null),
    saveEvent(draft, scope) {
      const data = root().data;
      if (!data) return;
      void saveEventAt(saveEventChange(data, draft, scope, stamp()), draft.date);
    },
    async deleteEvent(instance, scope) {
      const app = root();
      if (!app.data || !window.confirm(deleteConfirmText(instance, scope))) return;
      const change = deleteEventChange(app.data, instance, scope, stamp());
      if (!(await app.saveData(change.data, change.message))) return;
      app.setEditorTarget(null);
      app.syncAfterEdit();
    },
    copyEvent(event) {
      const app = root();
      app.setCopiedContent(copyEventContent(event));
      app.setEditorTarget(null);
      app.setContextMenu(null);
      app.showToast(copiedMessage(event.title));
    },
    pasteEventAt(date) {
      const app = root();
      if (!app.copiedContent || !app.data) return;
      app.setContextMenu(null);
      void saveEventAt(pasteEventChange(app.data, app.copiedContent, date, stamp()), date);
    },
    startEventDrag(drag, instance) {
      drag.stopPropagation();
      drag.dataTransfer.effectAllowed = 'copyMove';
      drag.dataTransfer.setData(dragDataType, instance.id);
      drag.dataTransfer.setData('text/plain', instance.id);
      root().setContextMenu(null);
      setDrag({ eventId: instance.id, event: structuredClone(instance), sourceDate: instance.date, targetDate: null, copy: drag.ctrlKey });
    },
    endEventDrag: () => setDrag(null),
    dragOverDay(drag, date) {
      const state = dragRef.current;
      // Drags the page did not start itself are left to the web view.
      if (!state) return;
      drag.preventDefault();
      drag.stopPropagation();
      if (date === state.sourceDate) {
        drag.dataTransfer.dropEffect = 'none';
        if (state.targetDate !== null) setDrag({ ...state, targetDate: null });
        return;
      }
      const copy = drag.ctrlKey;
      drag.dataTransfer.dropEffect = copy ? 'copy' : 'move';
      if (state.targetDate !== date || state.copy !== copy) setDrag({ ...state, targetDate: date, copy });
    },
    dragLeaveDay(drag: DragEvent, date) {
      const state = dragRef.current;
      if (!state || state.targetDate !== date) return;
      const entered = drag.relatedTarget;
      if (entered instanceof Node && drag.currentTarget.contains(entered)) return;
      setDrag({ ...state, targetDate: null });
    },
    async dropOnDay(drag, date) {
      const state = dragRef.current;
      if (!state) return;
      drag.preventDefault();
      drag.stopPropagation();
      const app = root();
      const data = app.data;
      if (!data) return;
      const id = drag.dataTransfer.getData(dragDataType) || state.eventId;
      const copy = drag.ctrlKey;
      setDrag(null);
      if (!id) return;
      const source = state.eventId === id ? state.event : data.events.find((event) => event.id === id);
      const result = dropEventChange(data, { source, date, copy, dateLabel: shortDateLabel(date) }, stamp());
      if (isRefusal(result)) {
        app.showToast(result.refusal);
        return;
      }
      if (!(await app.saveData(result.data, result.message))) return;
      app.setSelectedDate(date);
      app.syncAfterEdit();
    },
  };
}

export function CalendarView(props: CalendarViewProps) {
  // The handlers read the root through this reference, so that they stay the same
  // functions from render to render and the grid's cells and chips redraw only when
  // what they show changes (an open editor or menu leaves the grid alone).
  const rootRef = useRef(props);
  useLayoutEffect(() => {
    rootRef.current = props;
  });
  // eslint-disable-next-line react-hooks/refs -- the handlers read the root when called, never while rendering
  const actions = useMemo(() => calendarActions(() => rootRef.current), []);
  // While any layer is open the screen beneath it takes no keys or clicks, so that nothing
  // there can change what an open editor or dialog was made for.
  const layerOpen =
    props.reminderShown ||
    props.editorTarget !== null ||
    props.settingsOpen ||
    props.dayDialogDate !== null ||
    props.contextMenu !== null;

  return (
    <CalendarScreen
      data={props.data}
      today={props.today}
      displayMonth={props.displayMonth}
      selectedDate={props.selectedDate}
      syncKey={props.syncKey}
      syncBusy={props.syncBusy}
      editorTarget={props.editorTarget}
      saveError={props.saveError}
      copiedContent={props.copiedContent}
      contextMenu={props.contextMenu}
      dragState={props.dragState}
      dateLabel={shortDateLabel}
      backgroundInert={layerOpen}
      layersCovered={props.reminderShown}
      actions={actions}
    />
  );
}
