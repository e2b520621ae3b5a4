// The calendar screen as the root mounts it: the root's state and setters in, and the
// event operations that turn the user's clicks, menus and drags into saved changes.
import { useEffect, useRef, type DragEvent } from 'react';
import { parseDateKey, toDateKey } from '../logic/dates.ts';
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
  type Change,
  type DragState,
  type Stamp,
} from '../logic/operations.ts';
import type { DateKey } from '../logic/types.ts';
import type { CalendarScreenProps as RootProps } from '../root/contract.ts';
import { shortDateLabel } from '../views/labels.ts';
import CalendarScreen, { type CalendarActions } from './CalendarScreen.tsx';

/** Drag data type naming the page's own dragged event. */
export const dragDataType = 'application/x-vellarin-event';

function stamp(): Stamp {
  return { now: nowTimestamp(), makeId: randomEventId };
}

function firstOfMonth(key: DateKey): Date {
  const date = parseDateKey(key);
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

export function CalendarView(root: RootProps) {
  // Drag events come faster than renders; the handlers read the newest drag state here.
  const dragRef = useRef<DragState | null>(root.dragState);
  useEffect(() => {
    dragRef.current = root.dragState;
  }, [root.dragState]);
  const setDrag = (drag: DragState | null) => {
    dragRef.current = drag;
    root.setDragState(drag);
  };

  /** Stores an event change; on success shows its day and closes the editor. */
  const saveEventAt = async (change: Change, date: DateKey) => {
    if (!(await root.saveData(change.data, change.message))) return;
    root.setSelectedDate(date);
    root.setDisplayMonth(firstOfMonth(date));
    root.setEditorTarget(null);
    root.syncAfterEdit();
  };

  const actions: CalendarActions = {
    showMonth: root.setDisplayMonth,
    goToToday() {
      const now = new Date();
      root.setToday(now);
      root.setDisplayMonth(new Date(now.getFullYear(), now.getMonth(), 1));
      root.setSelectedDate(toDateKey(now));
      root.setContextMenu(null);
    },
    runSync: () => void root.runGoogleSync(true),
    applySettings: (settings) => void root.applySettings(settings),
    openSettings: root.openSettings,
    openNewEvent: (date) => root.openNewEvent(date),
    openEvent: root.openEvent,
    selectDay(date, instances) {
      root.setSelectedDate(date);
      root.setContextMenu(null);
      if (instances.length > 0) root.setDayDialogDate(date);
      else root.openNewEvent(date);
    },
    openContextMenu(at, target) {
      const corner = contextMenuPosition(target, at, { width: window.innerWidth, height: window.innerHeight });
      root.setContextMenu({ ...target, ...corner });
    },
    closeContextMenu: () => root.setContextMenu(null),
    closeEditor: () => root.setEditorTarget(null),
    saveEvent(draft, scope) {
      if (!root.data) return;
      void saveEventAt(saveEventChange(root.data, draft, scope, stamp()), draft.date);
    },
    async deleteEvent(instance, scope) {
      if (!root.data || !window.confirm(deleteConfirmText(instance, scope))) return;
      const change = deleteEventChange(root.data, instance, scope, stamp());
      if (!(await root.saveData(change.data, change.message))) return;
      root.setEditorTarget(null);
      root.syncAfterEdit();
    },
    copyEvent(event) {
      root.setCopiedContent(copyEventContent(event));
      root.setEditorTarget(null);
      root.setContextMenu(null);
      root.showToast(copiedMessage(event.title));
    },
    pasteEventAt(date) {
      if (!root.copiedContent || !root.data) return;
      root.setContextMenu(null);
      void saveEventAt(pasteEventChange(root.data, root.copiedContent, date, stamp()), date);
    },
    startEventDrag(drag, instance) {
      drag.stopPropagation();
      drag.dataTransfer.effectAllowed = 'copyMove';
      drag.dataTransfer.setData(dragDataType, instance.id);
      drag.dataTransfer.setData('text/plain', instance.id);
      root.setContextMenu(null);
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
      const data = root.data;
      if (!data) return;
      const id = drag.dataTransfer.getData(dragDataType) || state.eventId;
      const copy = drag.ctrlKey;
      setDrag(null);
      if (!id) return;
      const source = state.eventId === id ? state.event : data.events.find((event) => event.id === id);
      const result = dropEventChange(data, { source, date, copy, dateLabel: shortDateLabel(date) }, stamp());
      if (isRefusal(result)) {
        root.showToast(result.refusal);
        return;
      }
      if (!(await root.saveData(result.data, result.message))) return;
      root.setSelectedDate(date);
      root.syncAfterEdit();
    },
  };

  return (
    <CalendarScreen
      data={root.data}
      today={root.today}
      displayMonth={root.displayMonth}
      selectedDate={root.selectedDate}
      syncKey={root.syncKey}
      syncBusy={root.syncBusy}
      editorTarget={root.editorTarget}
      saveError={root.saveError}
      copiedContent={root.copiedContent}
      contextMenu={root.contextMenu}
      dragState={root.dragState}
      dateLabel={shortDateLabel}
      actions={actions}
    />
  );
}
