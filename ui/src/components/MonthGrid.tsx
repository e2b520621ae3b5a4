import { memo, type CSSProperties, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { keyParts, weekdayOfKey, type DayCell } from '../logic/dates.ts';
import { timeRangeLabel, weekdayLabels } from '../logic/events.ts';
import type { ContextMenuTarget, DragState } from '../logic/operations.ts';
import { instanceName, occurrencesOn, recurrenceLabel } from '../logic/recurrence.ts';
import type { CalendarEvent, DateKey, EventInstance } from '../logic/types.ts';
import { isMenuKey } from '../shared/focus.ts';

/** What the grid asks of the calendar: every handler the cells and chips call. */
export interface GridActions {
  selectDay: (date: DateKey, instances: EventInstance[]) => void;
  openNewEvent: (date: DateKey) => void;
  openEvent: (instance: EventInstance) => void;
  openContextMenu: (at: { x: number; y: number }, target: ContextMenuTarget) => void;
  startEventDrag: (drag: DragEvent, instance: EventInstance) => void;
  endEventDrag: () => void;
  dragOverDay: (drag: DragEvent, date: DateKey) => void;
  dragLeaveDay: (drag: DragEvent, date: DateKey) => void;
  dropOnDay: (drag: DragEvent, date: DateKey) => void;
}

export interface MonthGridProps {
  events: readonly CalendarEvent[];
  cells: readonly DayCell[];
  holidays: Readonly<Record<DateKey, string>>;
  selectedDate: DateKey;
  dragState: DragState | null;
  actions: GridActions;
}

/**
 * Where a context menu belongs: at the pointer, or at the element itself when the menu was
 * asked for from the keyboard, whose event may carry any coordinates.
 */
function menuPoint(mouse: MouseEvent): { x: number; y: number } {
  const host = mouse.currentTarget.getBoundingClientRect();
  const inside =
    mouse.clientX >= host.left && mouse.clientX <= host.right && mouse.clientY >= host.top && mouse.clientY <= host.bottom;
  if (inside && (mouse.clientX !== 0 || mouse.clientY !== 0)) return { x: mouse.clientX, y: mouse.clientY };
  const focused = document.activeElement instanceof HTMLElement && mouse.currentTarget.contains(document.activeElement)
    ? document.activeElement
    : (mouse.currentTarget as HTMLElement);
  const at = focused.getBoundingClientRect();
  return { x: at.left, y: at.bottom };
}

function elementPoint(element: Element): { x: number; y: number } {
  const at = element.getBoundingClientRect();
  return { x: at.left, y: at.bottom };
}

const dragHint = 'ドラッグで移動 / Ctrl＋ドラッグでコピー';

const EventChip = memo(function EventChip({ instance, dragging, actions }: { instance: EventInstance; dragging: boolean; actions: GridActions }) {
  const recurring = instance.recurrence !== null;
  const title = `${recurring ? `${recurrenceLabel(instance.recurrence)} ` : ''}${timeRangeLabel(instance)} ${instance.title}\n${dragHint}`;
  const target: ContextMenuTarget = { kind: 'event', event: instance };
  return (
    <button
      type="button"
      className={dragging ? 'event-chip dragging' : 'event-chip'}
      style={{ '--event-color': instance.style.color } as CSSProperties}
      draggable
      aria-describedby="calendar-drag-help"
      title={title}
      onClick={(click) => {
        click.stopPropagation();
        actions.openEvent(instance);
      }}
      onContextMenu={(mouse) => {
        mouse.preventDefault();
        mouse.stopPropagation();
        actions.openContextMenu(menuPoint(mouse), target);
      }}
      onKeyDown={(keyboard: KeyboardEvent<HTMLButtonElement>) => {
        if (!isMenuKey(keyboard)) return;
        keyboard.preventDefault();
        keyboard.stopPropagation();
        actions.openContextMenu(elementPoint(keyboard.currentTarget), target);
      }}
      onDragStart={(drag) => actions.startEventDrag(drag, instance)}
      onDragEnd={() => actions.endEventDrag()}
    >
      {recurring && (
        <span className="annual-indicator" aria-label="繰り返し予定">
          ↻
        </span>
      )}
      {!instance.allDay && <span className="event-time">{instance.startTime}</span>}
      <span className="event-title">{instance.title}</span>
    </button>
  );
});

interface DayCellProps {
  cell: DayCell;
  /** The whole calendar; the cell shows the instances of its own day. */
  allEvents: readonly CalendarEvent[];
  holiday: string | undefined;
  today: boolean;
  selected: boolean;
  /** How a drop here would land while the cell is the drop target. */
  drop: 'copy' | 'move' | null;
  draggingId: string | null;
  actions: GridActions;
}

// A cell redraws only when something it shows changes, so an open dialog or a drag
// over other days leaves it alone.
const DayCellView = memo(function DayCellView({ cell, allEvents, holiday, today, selected, drop, draggingId, actions }: DayCellProps) {
  const date = cell.dateKey;
  const events = occurrencesOn(allEvents, date);
  const [, month, day] = keyParts(date);
  const weekday = weekdayOfKey(date);
  const shown = events.length > 2 || (holiday !== undefined && events.length > 1) ? events.slice(0, 1) : events;
  const hidden = events.length - shown.length;

  let className = 'day-cell';
  if (!cell.isCurrentMonth) className += ' outside';
  if (today) className += ' today';
  if (selected) className += ' selected';
  if (holiday !== undefined || weekday === 0) className += ' holiday';
  else if (weekday === 6) className += ' saturday-day';
  if (drop) className += ` drop-target ${drop === 'copy' ? 'drop-copy-target' : 'drop-move-target'}`;

  const select = (click: MouseEvent) => {
    click.stopPropagation();
    actions.selectDay(date, events);
  };

  return (
    <div
      className={className}
      data-drop-label={drop ? (drop === 'copy' ? 'コピー' : '移動') : undefined}
      onClick={() => actions.selectDay(date, events)}
      onContextMenu={(mouse) => {
        mouse.preventDefault();
        mouse.stopPropagation();
        actions.openContextMenu(menuPoint(mouse), { kind: 'day', date });
      }}
      onDragEnter={(drag) => actions.dragOverDay(drag, date)}
      onDragOver={(drag) => actions.dragOverDay(drag, date)}
      onDragLeave={(drag) => actions.dragLeaveDay(drag, date)}
      onDrop={(drag) => actions.dropOnDay(drag, date)}
    >
      <div className="day-cell-head">
        <button
          type="button"
          className="date-number"
          aria-label={`${month}月${day}日を選択`}
          onClick={select}
          onKeyDown={(keyboard) => {
            if (!isMenuKey(keyboard)) return;
            keyboard.preventDefault();
            keyboard.stopPropagation();
            actions.openContextMenu(elementPoint(keyboard.currentTarget), { kind: 'day', date });
          }}
        >
          {day}
        </button>
        <button
          type="button"
          className="cell-add"
          aria-label={`${month}月${day}日に予定を追加`}
          onClick={(click) => {
            click.stopPropagation();
            actions.openNewEvent(date);
          }}
        >
          ＋
        </button>
      </div>
      {holiday !== undefined && <span className="holiday-name">{holiday}</span>}
      <div className="event-stack">
        {shown.map((instance) => (
          <EventChip
            key={instanceName(instance)}
            instance={instance}
            dragging={draggingId === instance.id}
            actions={actions}
          />
        ))}
        {hidden > 0 && (
          <button type="button" className="more-events" onClick={select}>
            ほか{hidden}件
          </button>
        )}
      </div>
    </div>
  );
});

export function WeekdayRow() {
  return (
    <div className="weekday-row">
      {weekdayLabels.map((label, i) => (
        <div key={label} className={i === 0 ? 'sunday' : i === 6 ? 'saturday' : undefined}>
          {label}
        </div>
      ))}
    </div>
  );
}

export default function MonthGrid({ events, cells, holidays, selectedDate, dragState, actions }: MonthGridProps) {
  return (
    <div className="month-grid">
      {cells.map((cell) => (
        <DayCellView
          key={cell.dateKey}
          cell={cell}
          allEvents={events}
          holiday={holidays[cell.dateKey]}
          today={cell.isToday}
          selected={cell.dateKey === selectedDate}
          drop={dragState?.targetDate === cell.dateKey ? (dragState.copy ? 'copy' : 'move') : null}
          draggingId={dragState?.eventId ?? null}
          actions={actions}
        />
      ))}
    </div>
  );
}
