import { useRef, type CSSProperties } from 'react';
import { useModalLayer } from '../shared/focus.ts';
import { timeRangeLabel } from '../logic/events.ts';
import { instanceName, recurrenceLabel, timeLabel } from '../logic/recurrence.ts';
import type { DateKey, EventInstance } from '../logic/types.ts';
import { shortDateLabel } from './labels.ts';

export interface DayAgendaDialogProps {
  date: DateKey;
  events: EventInstance[];
  onClose(): void;
  onAdd(): void;
  onEdit(instance: EventInstance): void;
  /** A layer above (the reminder popup) holds the keyboard. */
  covered?: boolean;
}

/** The events of one day; Escape (handled by the root) or a press on the backdrop closes it. */
export function DayAgendaDialog({ date, events, onClose, onAdd, onEdit, covered }: DayAgendaDialogProps) {
  // Focus moves into the dialog and returns to the day that opened it.
  const closeButton = useRef<HTMLButtonElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  useModalLayer(layerRef, closeButton, covered);
  return (
    <div
      ref={layerRef}
      className="modal-backdrop"
      inert={covered}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section className="dialog agenda-dialog" role="dialog" aria-modal="true" aria-labelledby="agenda-dialog-title">
        <header className="dialog-header">
          <div>
            <p className="section-kicker">DAY SCHEDULE</p>
            <h2 id="agenda-dialog-title">{shortDateLabel(date)}の予定</h2>
          </div>
          <button ref={closeButton} type="button" className="close-button" aria-label="閉じる" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="agenda-list">
          {events.map((instance) => (
            <button
              type="button"
              key={instanceName(instance)}
              className="agenda-event"
              style={{ '--event-color': instance.style.color } as CSSProperties}
              onClick={() => onEdit(instance)}
            >
              <span className="agenda-event-dot" />
              <span className="agenda-event-time">{timeLabel(instance)}</span>
              <span className="agenda-event-details">
                <strong title={instance.title}>{instance.title}</strong>
                {instance.endDate > instance.date && <small>{timeRangeLabel(instance)}</small>}
                {instance.location && <small title={instance.location}>{instance.location}</small>}
                {instance.recurrence && (
                  <span className="annual-badge">{recurrenceLabel(instance.recurrence)}</span>
                )}
              </span>
              <span className="agenda-event-arrow" aria-hidden="true">
                ›
              </span>
            </button>
          ))}
        </div>
        <footer className="dialog-footer">
          <span />
          <button type="button" className="primary-button" onClick={onAdd}>
            この日に予定を追加
          </button>
        </footer>
      </section>
    </div>
  );
}
