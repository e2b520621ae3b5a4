// A plain month view standing in for the calendar screen: the month title, the arrows
// and the 42 days with their first two events and how many more there are.
import type { CSSProperties } from 'react';
import { addMonths, buildMonthGrid, monthTitle } from '../logic/dates.ts';
import { weekdayLabels } from '../logic/events.ts';
import { instanceName, occurrencesOn } from '../logic/recurrence.ts';
import type { CalendarScreenProps } from '../root/contract.ts';

export function StandInCalendarScreen(props: CalendarScreenProps) {
  const { data, today, displayMonth, selectedDate, setDisplayMonth, setSelectedDate, setDayDialogDate, openNewEvent, openSettings } = props;
  const cells = buildMonthGrid(displayMonth, today);
  return (
    <>
      <header className="topbar">
        <div className="brand-block">
          <div>
            <h1>vellarin</h1>
          </div>
        </div>
        <nav className="month-nav" aria-label="月の移動">
          <button type="button" className="icon-button" aria-label="前の月" onClick={() => setDisplayMonth(addMonths(displayMonth, -1))}>
            ‹
          </button>
          <button type="button" className="icon-button" aria-label="次の月" onClick={() => setDisplayMonth(addMonths(displayMonth, 1))}>
            ›
          </button>
          <h2>{monthTitle(displayMonth)}</h2>
        </nav>
        <div className="top-actions">
          <button type="button" className="secondary-button settings-button" aria-label="表示と起動の設定" onClick={openSettings}>
            <span aria-hidden="true">⚙</span>
            <span className="action-label">設定</span>
          </button>
        </div>
      </header>
      <main className="workspace sidebar-collapsed">
        <aside className="sidebar" />
        <section className="calendar-panel" aria-label={`${monthTitle(displayMonth)}のカレンダー`}>
          <div className="weekday-row">
            {weekdayLabels.map((label, i) => (
              <div key={label} className={i === 0 ? 'sunday' : i === 6 ? 'saturday' : undefined}>
                {label}
              </div>
            ))}
          </div>
          <div className="month-grid">
            {cells.map((cell) => {
              const events = occurrencesOn(data.events, cell.dateKey);
              const className = [
                'day-cell stand-in-cell',
                cell.isCurrentMonth ? '' : 'outside',
                cell.isToday ? 'today' : '',
                cell.dateKey === selectedDate ? 'selected' : '',
              ]
                .filter(Boolean)
                .join(' ');
              return (
                <div
                  key={cell.dateKey}
                  className={className}
                  onClick={() => {
                    setSelectedDate(cell.dateKey);
                    if (events.length > 0) setDayDialogDate(cell.dateKey);
                    else openNewEvent(cell.dateKey);
                  }}
                >
                  <div className="day-cell-head">
                    <span className="date-number">{cell.date.getDate()}</span>
                  </div>
                  <ul>
                    {events.slice(0, 2).map((instance) => (
                      <li
                        key={instanceName(instance)}
                        className="event-chip"
                        style={{ '--event-color': instance.style.color } as CSSProperties}
                      >
                        <span className="event-title">{instance.title}</span>
                      </li>
                    ))}
                    {events.length > 2 && <li className="more-events">ほか{events.length - 2}件</li>}
                  </ul>
                </div>
              );
            })}
          </div>
        </section>
      </main>
    </>
  );
}
