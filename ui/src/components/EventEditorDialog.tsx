import { useRef, useState, type CSSProperties, type FormEvent, type MouseEvent } from 'react';
import { addDays, daysBetween, weekdayOfKey } from '../logic/dates.ts';
import {
  defaultEndTime,
  editorDraft,
  eventColors,
  isValidEventTime,
  newYearlyRule,
  pasteEventContent,
  timeRangeLabel,
  weekdayLabels,
  type CopiedEventContent,
} from '../logic/events.ts';
import { isSeriesMember, seriesSaveRefusal, type EditScope } from '../logic/operations.ts';
import { recurrenceLabel } from '../logic/recurrence.ts';
import {
  maxReminderAmount,
  maxRemindersPerEvent,
  reminderLabel,
  reminderPresets,
  setPopupMinutes,
  splitReminderMinutes,
  toReminderMinutes,
  togglePresetMinutes,
  type ReminderUnit,
} from '../logic/reminders.ts';
import type {
  CalendarEvent,
  DateKey,
  EventInstance,
  GoogleAccount,
  RecurrenceEnd,
  SimpleRecurrence,
} from '../logic/types.ts';
import { useModalLayer } from '../shared/focus.ts';

export interface EventEditorDialogProps {
  date: DateKey;
  event?: EventInstance;
  masterEvent?: CalendarEvent;
  saveError: string;
  copiedContent: CopiedEventContent | null;
  googleAccounts: readonly GoogleAccount[];
  defaultSyncTargets: readonly string[];
  onClose: () => void;
  onSave: (event: EventInstance, scope: EditScope) => void;
  onDelete: (event: EventInstance, scope: EditScope) => void;
  onCopy: (event: EventInstance) => void;
  /** A layer above (the reminder popup) holds the keyboard; the editor keeps its state beneath it. */
  covered?: boolean;
}

const frequencyUnits: Record<string, string> = { daily: '日', weekly: '週', monthly: 'か月', yearly: '年' };

const unitOptions: ReadonlyArray<readonly [ReminderUnit, string]> = [
  ['minutes', '分前'],
  ['hours', '時間前'],
  ['days', '日前'],
];

/** A number field's entry: 1 when it is no number or 0, then kept within the limits. */
function limitedCount(text: string, max: number): number {
  const value = Math.round(Number(text));
  if (!Number.isFinite(value) || value === 0) return 1;
  return Math.min(max, Math.max(1, value));
}

function trimmed(draft: EventInstance): EventInstance {
  return { ...draft, title: draft.title.trim(), location: draft.location.trim(), notes: draft.notes.trim() };
}

/**
 * An event that ends as it starts (Google allows such moments) may be saved with its times
 * untouched; a user who types the times is still asked for an end after the start.
 */
function keepsStoredMoment(draft: EventInstance, event: EventInstance | undefined): boolean {
  return (
    !!event &&
    !draft.allDay &&
    draft.startTime !== '' &&
    draft.startTime === draft.endTime &&
    draft.date === draft.endDate &&
    draft.date === event.date &&
    draft.endDate === event.endDate &&
    draft.startTime === event.startTime &&
    draft.endTime === event.endTime
  );
}

export default function EventEditorDialog(props: EventEditorDialogProps) {
  const { date, event, masterEvent, saveError, copiedContent, googleAccounts, defaultSyncTargets } = props;
  const [draft, setDraft] = useState<EventInstance>(() => {
    const listed = new Set(googleAccounts.map((account) => account.id));
    return editorDraft(date, event, defaultSyncTargets.filter((id) => listed.has(id)));
  });
  const member = event ? isSeriesMember(event) : false;
  const [scope, setScope] = useState<EditScope>(member ? 'occurrence' : 'series');
  const [formError, setFormError] = useState('');
  const titleRef = useRef<HTMLInputElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  useModalLayer(layerRef, titleRef, props.covered);

  const update = (fields: Partial<CalendarEvent>) => setDraft((current) => ({ ...current, ...fields }));
  const rule = draft.recurrence;
  const simple: SimpleRecurrence | null = rule?.kind === 'simple' ? rule : null;
  const occurrenceScope = member && scope === 'occurrence';
  const updateRule = (fields: Partial<SimpleRecurrence>) => {
    if (simple) update({ recurrence: { ...simple, ...fields } });
  };

  const changeStartDate = (value: DateKey) => {
    if (!value) {
      update({ date: '' });
      return;
    }
    // The event keeps its length; after an emptied start it becomes a one-day event again.
    const length = draft.date && draft.endDate ? daysBetween(draft.date, draft.endDate) : 0;
    update({ date: value, endDate: addDays(value, length) });
  };

  const changeStartTime = (value: string) => {
    const endTime = defaultEndTime(value);
    const wraps = endTime !== '' && endTime <= value;
    update({ startTime: value, endTime, endDate: wraps && draft.date ? addDays(draft.date, 1) : draft.date || draft.endDate });
  };

  const changeScope = (next: EditScope) => {
    setScope(next);
    if (next === 'occurrence') {
      update({ recurrence: event?.recurrence ? structuredClone(event.recurrence) : null, annual: event?.annual ?? false });
    } else if (masterEvent) {
      update({ recurrence: masterEvent.recurrence ? structuredClone(masterEvent.recurrence) : null, annual: masterEvent.annual });
    }
  };

  const changeFrequency = (choice: string) => {
    if (choice === 'google') return;
    if (choice === 'none') {
      update({ annual: false, recurrence: null });
      return;
    }
    const base = simple ?? newYearlyRule();
    const next: SimpleRecurrence = { ...base, kind: 'simple', frequency: choice };
    if (choice === 'weekly' && base.weekDays.length === 0 && draft.date) next.weekDays = [weekdayOfKey(draft.date)];
    update({ recurrence: next, annual: choice === 'yearly' });
  };

  const toggleWeekday = (day: number) => {
    if (!simple) return;
    const chosen = simple.weekDays.includes(day);
    if (chosen && simple.weekDays.length === 1) return;
    const weekDays = chosen ? simple.weekDays.filter((d) => d !== day) : [...simple.weekDays, day].sort((a, b) => a - b);
    updateRule({ weekDays });
  };

  const changeEnd = (type: string) => {
    const end: RecurrenceEnd =
      type === 'until' ? { type: 'until', date: draft.date } : type === 'count' ? { type: 'count', count: 10 } : { type: 'never' };
    updateRule({ end });
  };

  const reminders = draft.reminders;
  const reminderTotal = reminders.popupMinutes.length + reminders.emailMinutes.length;
  const full = reminderTotal >= maxRemindersPerEvent;
  const setPopups = (minutes: number[]) => update({ reminders: setPopupMinutes(reminders, minutes) });
  const setPopupAt = (index: number, minutes: number) =>
    setPopups(reminders.popupMinutes.map((m, i) => (i === index ? minutes : m)));

  const fromAccount = draft.origin.kind === 'google' ? draft.origin.accountId : null;
  const allTargets = googleAccounts.length > 0 && googleAccounts.every((account) => draft.syncTargets.includes(account.id));
  const toggleTarget = (id: string, on: boolean) =>
    update({ syncTargets: on ? [...new Set([...draft.syncTargets, id])] : draft.syncTargets.filter((t) => t !== id) });

  const copy = () => {
    if (!draft.title.trim()) {
      setFormError('コピーする予定名を入力してください。');
      return;
    }
    setFormError('');
    props.onCopy(trimmed(draft));
  };

  const paste = () => {
    if (!copiedContent) return;
    setDraft((current) => pasteEventContent(current, copiedContent));
    setFormError('');
  };

  const submit = (formEvent: FormEvent) => {
    formEvent.preventDefault();
    const failure = !draft.title.trim()
      ? '予定名を入力してください。'
      : !draft.date
        ? '日付を選択してください。'
        : draft.endDate < draft.date
          ? '終了日は開始日以降にしてください。'
          : !isValidEventTime(draft) && !keepsStoredMoment(draft, event)
            ? '同じ日の予定は、終了時刻を開始時刻より後にしてください。'
            : // The series takes the change made here; its own times must still be in order.
              (member && scope === 'series' && masterEvent && seriesSaveRefusal(masterEvent, draft)) || '';
    setFormError(failure);
    if (failure) return;
    const room = maxRemindersPerEvent - reminders.emailMinutes.length;
    const popupMinutes = room > 0 ? [...new Set(reminders.popupMinutes)].sort((a, b) => a - b).slice(0, room) : [];
    props.onSave({ ...trimmed(draft), reminders: { ...reminders, popupMinutes } }, scope);
  };

  const closeOnBackdrop = (mouse: MouseEvent) => {
    if (mouse.target === mouse.currentTarget) props.onClose();
  };

  const frequencyValue = rule ? (rule.kind === 'google' ? 'google' : rule.frequency) : 'none';
  const ruleLabel = recurrenceLabel(rule);
  const previewTime = rule ? `${ruleLabel}・${timeRangeLabel(draft)}` : timeRangeLabel(draft);

  return (
    <div ref={layerRef} className="modal-backdrop" inert={props.covered} onMouseDown={closeOnBackdrop}>
      <form className="dialog event-dialog" role="dialog" aria-modal="true" aria-labelledby="event-dialog-title" onSubmit={submit}>
        <header className="dialog-header">
          <div className="event-dialog-title">
            <p className="section-kicker">SCHEDULE</p>
            <h2 id="event-dialog-title">{event ? '予定を編集' : '予定を追加'}</h2>
          </div>
          <button type="button" className="close-button" aria-label="閉じる" onClick={props.onClose}>
            ×
          </button>
        </header>

        <div className="form-body">
          {saveError && (
            <p className="form-error" role="alert">
              {saveError}
            </p>
          )}
          {draft.syncConflict && (
            <div className="sync-conflict-notice" role="alert">
              <strong>Google同期で内容が競合しました</strong>
              <span>{draft.syncConflict.message}</span>
              <small>この予定を確認して保存すると、競合表示を解消します。</small>
            </div>
          )}
          {!event && copiedContent && (
            <div className="copy-paste-bar">
              <span className="copy-paste-details">
                <small>コピーした予定</small>
                <strong title={copiedContent.title}>{copiedContent.title}</strong>
              </span>
              <button type="button" className="secondary-button paste-button" onClick={paste}>
                内容を貼り付け
              </button>
            </div>
          )}

          <label className="field title-field">
            <span>
              予定名 <b>必須</b>
            </span>
            <input
              ref={titleRef}
              type="text"
              value={draft.title}
              maxLength={80}
              placeholder="例：定例ミーティング"
              onChange={(e) => update({ title: e.target.value })}
            />
          </label>

          <div className="form-row event-date-row">
            <label className="field">
              <span>開始日</span>
              <input
                type="date"
                value={draft.date}
                disabled={member && scope === 'series'}
                onChange={(e) => changeStartDate(e.target.value)}
              />
            </label>
            <span className="time-separator" aria-hidden="true">
              →
            </span>
            <label className="field">
              <span>終了日</span>
              <input type="date" value={draft.endDate} min={draft.date || undefined} onChange={(e) => update({ endDate: e.target.value })} />
            </label>
            <label className="toggle-field">
              <input type="checkbox" checked={draft.allDay} onChange={(e) => update({ allDay: e.target.checked })} />
              <span className="toggle-track" aria-hidden="true" />
              終日
            </label>
          </div>

          {!draft.allDay && (
            <div className="form-row event-time-row">
              <label className="field">
                <span>開始</span>
                <input type="time" value={draft.startTime} onChange={(e) => changeStartTime(e.target.value)} />
              </label>
              <span className="time-separator" aria-hidden="true">
                →
              </span>
              <label className="field">
                <span>終了</span>
                <input type="time" value={draft.endTime} onChange={(e) => update({ endTime: e.target.value })} />
              </label>
            </div>
          )}

          {member && (
            <fieldset className="recurrence-scope-panel">
              <legend>変更する範囲</legend>
              <label>
                <input type="radio" name="recurrence-scope" checked={scope === 'occurrence'} onChange={() => changeScope('occurrence')} />
                この予定のみ
              </label>
              <label>
                <input type="radio" name="recurrence-scope" checked={scope === 'series'} onChange={() => changeScope('series')} />
                繰り返し全体
              </label>
              {scope === 'series' && <small>日付の変更は下の周期・曜日で調整します。</small>}
            </fieldset>
          )}

          <fieldset className="recurrence-panel">
            <legend>繰り返し</legend>
            <div className="recurrence-grid">
              <label className="field">
                <span>繰り返し周期</span>
                <select value={frequencyValue} disabled={occurrenceScope} onChange={(e) => changeFrequency(e.target.value)}>
                  <option value="none">繰り返さない</option>
                  <option value="daily">毎日</option>
                  <option value="weekly">毎週</option>
                  <option value="monthly">毎月</option>
                  <option value="yearly">毎年（誕生日・記念日）</option>
                  {rule?.kind === 'google' && <option value="google">Googleカレンダーの繰り返し</option>}
                </select>
              </label>
              {simple && !occurrenceScope && (
                <>
                  <label className="field recurrence-interval">
                    <span>間隔</span>
                    <span className="number-with-unit">
                      <input
                        type="number"
                        min={1}
                        max={99}
                        step={1}
                        value={simple.interval}
                        onChange={(e) => updateRule({ interval: limitedCount(e.target.value, 99) })}
                      />
                      <small>{frequencyUnits[simple.frequency] ?? ''}ごと</small>
                    </span>
                  </label>
                  {simple.frequency === 'weekly' && (
                    <div className="weekday-picker" role="group" aria-label="繰り返す曜日">
                      <span>曜日</span>
                      {weekdayLabels.map((label, day) => (
                        <button
                          key={label}
                          type="button"
                          className={simple.weekDays.includes(day) ? 'active' : undefined}
                          aria-pressed={simple.weekDays.includes(day)}
                          onClick={() => toggleWeekday(day)}
                        >
                          {label}
                        </button>
                      ))}
                    </div>
                  )}
                  {simple.frequency === 'monthly' && (
                    <label className="field">
                      <span>毎月の基準</span>
                      <select value={simple.monthlyMode} onChange={(e) => updateRule({ monthlyMode: e.target.value })}>
                        <option value="day-of-month">同じ日付</option>
                        <option value="weekday-of-month">同じ第何曜日</option>
                      </select>
                    </label>
                  )}
                  <label className="field">
                    <span>終了</span>
                    <select value={simple.end.type} onChange={(e) => changeEnd(e.target.value)}>
                      <option value="never">終了しない</option>
                      <option value="until">終了日を指定</option>
                      <option value="count">回数を指定</option>
                    </select>
                  </label>
                  {simple.end.type === 'until' && (
                    <label className="field">
                      <span>繰り返し終了日</span>
                      <input
                        type="date"
                        value={simple.end.date}
                        min={draft.date || undefined}
                        onChange={(e) => updateRule({ end: { type: 'until', date: e.target.value } })}
                      />
                    </label>
                  )}
                  {simple.end.type === 'count' && (
                    <label className="field">
                      <span>回数</span>
                      <span className="number-with-unit">
                        <input
                          type="number"
                          min={1}
                          max={999}
                          step={1}
                          value={simple.end.count}
                          onChange={(e) => updateRule({ end: { type: 'count', count: limitedCount(e.target.value, 999) } })}
                        />
                        <small>回</small>
                      </span>
                    </label>
                  )}
                </>
              )}
            </div>
            <p className="recurrence-summary">
              {ruleLabel}
              {occurrenceScope ? 'のうち、この予定だけを変更します。' : 'として保存します。'}
            </p>
            {rule?.kind === 'google' && (
              <p className="native-note">
                この繰り返し規則はGoogleカレンダーから取得した内容を維持します。周期自体の変更はGoogleカレンダーで行えます。
              </p>
            )}
          </fieldset>

          <label className="field">
            <span>
              場所 <small>任意</small>
            </span>
            <input
              type="text"
              value={draft.location}
              maxLength={100}
              placeholder="会議室、訪問先など"
              onChange={(e) => update({ location: e.target.value })}
            />
          </label>
          <label className="field">
            <span>
              メモ <small>任意</small>
            </span>
            <textarea
              rows={3}
              value={draft.notes}
              maxLength={1000}
              placeholder="補足や持ち物など"
              onChange={(e) => update({ notes: e.target.value })}
            />
          </label>

          <fieldset className="reminder-panel">
            <legend>通知</legend>
            <div className="reminder-heading">
              <div>
                <strong>Vellarinのポップアップ通知</strong>
                <small>アプリが起動している間、設定時刻に予定を表示し、通知音は設定した秒数だけ鳴ります。</small>
              </div>
              <button type="button" className="secondary-button" disabled={full} onClick={() => !full && setPopups([...reminders.popupMinutes, 10])}>
                ＋ 通知を追加
              </button>
            </div>
            <div className="reminder-presets">
              <strong>よく使う通知時間</strong>
              <small>複数選択できます</small>
              <div className="reminder-preset-options" role="group" aria-label="よく使う通知時間">
                {reminderPresets.map((preset) => {
                  const on = reminders.popupMinutes.includes(preset.minutes);
                  return (
                    <button
                      key={preset.minutes}
                      type="button"
                      className="reminder-preset-button"
                      aria-pressed={on}
                      disabled={!on && full}
                      onClick={() => update({ reminders: togglePresetMinutes(reminders, preset.minutes) })}
                    >
                      <span className="reminder-preset-dot" aria-hidden="true" />
                      {preset.label}
                    </button>
                  );
                })}
              </div>
            </div>
            {reminders.popupMinutes.length === 0 ? (
              <p className="reminder-empty">この予定の通知はありません。</p>
            ) : (
              <div className="reminder-list">
                {reminders.popupMinutes.map((minutes, index) => {
                  const { amount, unit } = splitReminderMinutes(minutes);
                  return (
                    <div className="reminder-row" key={index}>
                      <input
                        type="number"
                        min={0}
                        max={maxReminderAmount(unit)}
                        step={1}
                        value={amount}
                        aria-label={`通知${index + 1}の数値`}
                        onChange={(e) => setPopupAt(index, toReminderMinutes(e.target.value === '' ? 0 : Number(e.target.value), unit))}
                      />
                      <select
                        value={unit}
                        aria-label={`通知${index + 1}の単位`}
                        onChange={(e) => setPopupAt(index, toReminderMinutes(amount, e.target.value as ReminderUnit))}
                      >
                        {unitOptions.map(([value, label]) => (
                          <option key={value} value={value}>
                            {label}
                          </option>
                        ))}
                      </select>
                      <small>{reminderLabel(minutes)}</small>
                      <button
                        type="button"
                        className="text-button danger-text"
                        onClick={() => setPopups(reminders.popupMinutes.filter((_, i) => i !== index))}
                      >
                        削除
                      </button>
                    </div>
                  );
                })}
              </div>
            )}
            {draft.allDay && reminders.popupMinutes.length > 0 && <p className="native-note">終日予定は開始日の0:00を基準に通知します。</p>}
            {(googleAccounts.length > 0 || fromAccount !== null) && (
              <div className="google-reminder-mode">
                <strong>Googleカレンダー側の通知</strong>
                <label>
                  <input
                    type="radio"
                    name="google-reminder-mode"
                    checked={!reminders.useGoogleDefault}
                    onChange={() => update({ reminders: { ...reminders, useGoogleDefault: false } })}
                  />
                  上の通知時刻をGoogleにも保存する（おすすめ）
                </label>
                <label>
                  <input
                    type="radio"
                    name="google-reminder-mode"
                    checked={reminders.useGoogleDefault}
                    onChange={() => update({ reminders: { ...reminders, useGoogleDefault: true } })}
                  />
                  Googleカレンダーの既定通知を使う
                </label>
                {reminders.useGoogleDefault && reminders.popupMinutes.length > 0 && (
                  <small className="google-reminder-note">
                    上の通知時刻はVellarinだけで使います。Google側ではカレンダーの既定通知が使われます。既定が30分前の場合、終日予定は前日の23:30に通知されます。
                  </small>
                )}
                {reminders.emailMinutes.length > 0 && (
                  <small>Googleから取得したメール通知（{reminders.emailMinutes.map(reminderLabel).join('、')}）も維持します。</small>
                )}
              </div>
            )}
          </fieldset>

          {googleAccounts.length > 0 && (
            <fieldset className="sync-target-panel">
              <legend>Googleカレンダーへの保存先</legend>
              <div className="sync-target-heading">
                <span>ローカルには常に保存されます。</span>
                {fromAccount === null && (
                  <button
                    type="button"
                    className="text-button"
                    onClick={() => update({ syncTargets: allTargets ? [] : googleAccounts.map((account) => account.id) })}
                  >
                    {allTargets ? 'すべて解除' : 'すべて選択'}
                  </button>
                )}
              </div>
              <div className="sync-target-list">
                {googleAccounts.map((account) => {
                  const source = account.id === fromAccount;
                  return (
                    <label key={account.id}>
                      <input
                        type="checkbox"
                        checked={source || draft.syncTargets.includes(account.id)}
                        disabled={source}
                        onChange={(e) => toggleTarget(account.id, e.target.checked)}
                      />
                      <strong>{account.displayName || account.email}</strong>
                      <small>
                        {account.calendarName || account.email}
                        {source ? '・Googleから取得' : ''}
                      </small>
                    </label>
                  );
                })}
              </div>
            </fieldset>
          )}

          <fieldset className="decoration-panel color-panel">
            <legend>予定の色</legend>
            <div className="color-row">
              <span>背景色</span>
              <div className="color-options">
                {eventColors.map((color) => (
                  <button
                    key={color}
                    type="button"
                    className={color === draft.style.color ? 'color-dot active' : 'color-dot'}
                    style={{ background: color }}
                    aria-label={`背景色 ${color}`}
                    aria-pressed={color === draft.style.color}
                    onClick={() => update({ style: { ...draft.style, color } })}
                  />
                ))}
              </div>
            </div>
            <div className="event-preview" style={{ '--event-color': draft.style.color } as CSSProperties}>
              <span>{previewTime}</span>
              <strong>{draft.title || '予定のプレビュー'}</strong>
            </div>
          </fieldset>

          {formError && (
            <p className="form-error" role="alert">
              {formError}
            </p>
          )}
        </div>

        <footer className="dialog-footer">
          <div className="footer-left">
            {event && (
              <>
                <button type="button" className="danger-button" onClick={() => props.onDelete(event, scope)}>
                  削除
                </button>
                <button type="button" className="secondary-button copy-button" onClick={copy}>
                  内容をコピー
                </button>
              </>
            )}
          </div>
          <div className="footer-actions">
            <button type="button" className="secondary-button" onClick={props.onClose}>
              キャンセル
            </button>
            <button type="submit" className="primary-button">
              {event ? '変更を保存' : '予定を追加'}
            </button>
          </div>
        </footer>
      </form>
    </div>
  );
}
