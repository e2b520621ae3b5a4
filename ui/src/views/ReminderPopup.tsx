import { useEffect, useRef } from 'react';
import { useModalLayer } from '../shared/focus.ts';
import { timeRangeLabel } from '../logic/events.ts';
import { reminderLabel, type DueReminder } from '../logic/reminders.ts';
import { shortDateLabel } from './labels.ts';

export interface ReminderPopupProps {
  notification: DueReminder;
  remaining: number;
  onAcknowledge(): void;
  onOpen(): void;
}

/** The reminder at the head of the queue; nothing beneath it can be used until the queue is empty. */
export function ReminderPopup({ notification, remaining, onAcknowledge, onOpen }: ReminderPopupProps) {
  const ok = useRef<HTMLButtonElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  // The popup holds the keyboard until the queue is empty, then gives the focus back to
  // where it was (an editor beneath keeps what was typed in it).
  useModalLayer(layerRef, ok);
  const { event } = notification;
  useEffect(() => {
    ok.current?.focus();
  }, [notification.key]);
  return (
    <div ref={layerRef} className="notification-backdrop" role="presentation">
      <section className="notification-popup" role="alertdialog" aria-modal="true" aria-labelledby="notification-title">
        <span className="notification-icon" aria-hidden="true">
          ♬
        </span>
        <div className="notification-body">
          <p className="section-kicker">{remaining > 1 ? `REMINDER ・ あと${remaining - 1}件` : 'REMINDER'}</p>
          <h2 id="notification-title">{event.title}</h2>
          <p>
            {shortDateLabel(event.date)}・{timeRangeLabel(event)}
          </p>
          {event.location && <p className="notification-location">場所：{event.location}</p>}
          <small>{reminderLabel(notification.reminderMinutes)}の通知です</small>
        </div>
        <div className="notification-actions">
          <button type="button" className="secondary-button" onClick={onOpen}>
            予定を開く
          </button>
          <button type="button" className="primary-button" ref={ok} onClick={onAcknowledge}>
            OK（音を止める）
          </button>
        </div>
      </section>
    </div>
  );
}
