import { act } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { copyEventContent } from '../logic/events.ts';
import type { EditScope } from '../logic/operations.ts';
import { googleRule, makeEvent, simpleRule } from '../testing/test-support.ts';
import type { CalendarEvent, EventInstance, GoogleAccount } from '../logic/types.ts';
import EventEditorDialog, { type EventEditorDialogProps } from './EventEditorDialog.tsx';
import { allByRole, byRole, click, render, submit, type, type Rendered } from '../testing/dom.ts';

interface Calls {
  saved: Array<[EventInstance, EditScope]>;
  deleted: Array<[EventInstance, EditScope]>;
  copied: EventInstance[];
  closed: number;
}

let current: Rendered | null = null;
afterEach(() => {
  current?.unmount();
  current = null;
});

function account(id: string, fields: Partial<GoogleAccount> = {}): GoogleAccount {
  return {
    id, email: `${id}@example.com`, displayName: `${id} name`, calendarId: 'primary', calendarName: `${id} cal`, syncEnabled: true,
    syncToken: '', connectedAt: '', lastSyncAt: '', lastError: '', needsReauth: false, ...fields,
  };
}

function open(props: Partial<EventEditorDialogProps> = {}) {
  const calls: Calls = { saved: [], deleted: [], copied: [], closed: 0 };
  current = render(
    <EventEditorDialog
      date="2026-03-11"
      saveError=""
      copiedContent={null}
      googleAccounts={[]}
      defaultSyncTargets={[]}
      onClose={() => (calls.closed += 1)}
      onSave={(event, scope) => calls.saved.push([event, scope])}
      onDelete={(event, scope) => calls.deleted.push([event, scope])}
      onCopy={(event) => calls.copied.push(event)}
      {...props}
    />,
  );
  const host = current.host;
  const dialog = byRole<HTMLFormElement>(host, 'dialog', /予定を(追加|編集)/);
  return {
    calls,
    host,
    dialog,
    field: <T extends HTMLElement = HTMLInputElement>(role: string, name: string | RegExp) => byRole<T>(host, role, name),
    button: (name: string | RegExp) => byRole(host, 'button', name),
    error: () => [...host.querySelectorAll('.form-error')].map((p) => p.textContent),
    save: () => submit(dialog),
  };
}

const series: CalendarEvent = makeEvent({
  id: 'series',
  title: '定例',
  date: '2026-03-04',
  recurrence: simpleRule({ frequency: 'weekly', weekDays: [3] }),
});
const occurrence: EventInstance = { ...series, date: '2026-03-11', endDate: '2026-03-11', occurrence: { masterId: 'series', originalDate: '2026-03-11' } };

describe('a new event', () => {
  test('starts on the date with the defaults, the listed default targets ticked and the title focused', () => {
    const ui = open({ googleAccounts: [account('a'), account('b')], defaultSyncTargets: ['b', 'gone'] });
    expect(ui.dialog.querySelector('h2')?.textContent).toBe('予定を追加');
    const title = ui.field('textbox', '予定名 必須');
    expect(document.activeElement).toBe(title);
    expect(title.placeholder).toBe('例：定例ミーティング');
    expect(title.maxLength).toBe(80);
    const [start, end] = allByRole(ui.host, 'date') as HTMLInputElement[];
    expect([start.value, end.value, end.min]).toEqual(['2026-03-11', '2026-03-11', '2026-03-11']);
    const [from, to] = allByRole(ui.host, 'time') as HTMLInputElement[];
    expect([from.value, to.value]).toEqual(['09:00', '10:00']);
    expect(ui.field('checkbox', '終日').checked).toBe(false);
    expect(ui.field<HTMLSelectElement>('combobox', '繰り返し周期').value).toBe('none');
    expect(ui.button('背景色 #78a88f').className).toBe('color-dot active');
    expect(ui.field('checkbox', /^a name/).checked).toBe(false);
    expect(ui.field('checkbox', /^b name/).checked).toBe(true);
    expect(ui.host.querySelector('.event-preview')?.textContent).toBe('09:00～10:00予定のプレビュー');
    expect(ui.host.querySelector('.footer-left')?.children).toHaveLength(0);
    expect(ui.button('予定を追加').getAttribute('type')).toBe('submit');
  });

  test('bad input keeps the working copy and is refused in order', () => {
    const ui = open();
    const title = ui.field('textbox', '予定名 必須');
    type(title, '   ');
    ui.save();
    expect(ui.error()).toEqual(['予定名を入力してください。']);
    const [start, end] = allByRole(ui.host, 'date') as HTMLInputElement[];
    type(title, ' 打ち合わせ ');
    type(start, '');
    ui.save();
    expect(ui.error()).toEqual(['日付を選択してください。']);
    type(start, '2026-03-11');
    type(end, '2026-03-10');
    // The field's own minimum stops the submission first; past it, the page's check answers.
    expect(end.validity.rangeUnderflow).toBe(true);
    ui.save();
    expect(ui.error()).toEqual(['日付を選択してください。']);
    act(() => ui.dialog.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(ui.error()).toEqual(['終了日は開始日以降にしてください。']);
    type(end, '2026-03-11');
    const [, to] = allByRole(ui.host, 'time') as HTMLInputElement[];
    type(to, '09:00');
    ui.save();
    expect(ui.error()).toEqual(['同じ日の予定は、終了時刻を開始時刻より後にしてください。']);
    expect(ui.calls.saved).toEqual([]);
    expect(title.value).toBe(' 打ち合わせ ');

    click(ui.field('checkbox', '終日'));
    ui.save();
    expect(ui.error()).toEqual([]);
    expect(ui.calls.saved).toHaveLength(1);
    expect(ui.calls.saved[0][0]).toMatchObject({ title: '打ち合わせ', allDay: true, date: '2026-03-11' });
    expect(ui.calls.saved[0][1]).toBe('series');
  });

  test('the start time sets the end an hour later, wrapping to the next day', () => {
    const ui = open({ event: makeEvent({ id: 'two', date: '2026-03-11', endDate: '2026-03-12' }) });
    const [from, to] = allByRole(ui.host, 'time') as HTMLInputElement[];
    const [, end] = allByRole(ui.host, 'date') as HTMLInputElement[];
    type(from, '23:30');
    expect([to.value, end.value]).toEqual(['00:30', '2026-03-12']);
    type(from, '08:00');
    expect([to.value, end.value]).toEqual(['09:00', '2026-03-11']);
  });

  test('a moment from Google keeps its times; typed times still need an end after the start', () => {
    const moment = makeEvent({ id: 'moment', title: '瞬間', date: '2026-03-11', startTime: '09:00', endTime: '09:00' });
    const ui = open({ event: moment });
    type(ui.field('textbox', '予定名 必須'), '瞬間（改）');
    ui.save();
    expect(ui.error()).toEqual([]);
    expect(ui.calls.saved[0][0]).toMatchObject({ title: '瞬間（改）', startTime: '09:00', endTime: '09:00' });

    const [from, to] = allByRole(ui.host, 'time') as HTMLInputElement[];
    type(from, '10:00');
    type(to, '10:00');
    ui.save();
    expect(ui.error()).toEqual(['同じ日の予定は、終了時刻を開始時刻より後にしてください。']);
    expect(ui.calls.saved).toHaveLength(1);
  });

  test('moving the start of a three-day event moves its end with it', () => {
    const ui = open({ event: makeEvent({ id: 'three', date: '2026-03-02', endDate: '2026-03-04', allDay: true }) });
    const [start, end] = allByRole(ui.host, 'date') as HTMLInputElement[];
    type(start, '2026-03-09');
    expect(end.value).toBe('2026-03-11');
  });
});

describe('repetition', () => {
  test('weekly picks the start weekday and keeps the last one; interval and count are kept in range', () => {
    const ui = open(); // 2026-03-11 is a Wednesday
    type(ui.field<HTMLSelectElement>('combobox', '繰り返し周期'), 'weekly');
    const picker = byRole(ui.host, 'group', '繰り返す曜日');
    const pressed = () => allByRole(picker, 'button').filter((b) => b.className === 'active').map((b) => b.textContent);
    expect(pressed()).toEqual(['水']);
    click(byRole(picker, 'button', '水'));
    expect(pressed()).toEqual(['水']);
    click(byRole(picker, 'button', '月'));
    expect(pressed()).toEqual(['月', '水']);

    const interval = ui.field('spinbutton', /^間隔/);
    expect([interval.min, interval.max]).toEqual(['1', '99']);
    type(interval, '0');
    expect(interval.value).toBe('1');
    type(interval, '150');
    expect(interval.value).toBe('99');
    expect(interval.nextElementSibling?.textContent).toBe('週ごと');

    type(ui.field<HTMLSelectElement>('combobox', '終了'), 'count');
    const count = ui.field('spinbutton', /^回数/);
    expect(count.value).toBe('10');
    type(count, '0');
    expect(count.value).toBe('1');
    type(count, '5000');
    expect(count.value).toBe('999');
    expect(ui.host.querySelector('.recurrence-summary')?.textContent).toBe('99週ごととして保存します。');

    const options = [...ui.field<HTMLSelectElement>('combobox', '繰り返し周期').options].map((o) => o.text);
    expect(options).toEqual(['繰り返さない', '毎日', '毎週', '毎月', '毎年（誕生日・記念日）']);
    type(ui.field<HTMLSelectElement>('combobox', '繰り返し周期'), 'yearly');
    ui.save();
    expect(ui.calls.saved).toEqual([]); // no title yet
    type(ui.field('textbox', '予定名 必須'), '記念日');
    ui.save();
    expect(ui.calls.saved[0][0]).toMatchObject({ annual: true, recurrence: { kind: 'simple', frequency: 'yearly', weekDays: [1, 3], interval: 99 } });
  });

  test('an occurrence opens in the scope of itself; the series scope brings the series rule back and locks the start date', () => {
    const ui = open({ event: occurrence, masterEvent: series });
    expect(ui.field('radio', 'この予定のみ').checked).toBe(true);
    const frequency = ui.field<HTMLSelectElement>('combobox', '繰り返し周期');
    expect(frequency.disabled).toBe(true);
    expect(ui.host.querySelector('.recurrence-summary')?.textContent).toBe('毎週のうち、この予定だけを変更します。');
    const [start] = allByRole(ui.host, 'date') as HTMLInputElement[];
    expect(start.disabled).toBe(false);

    click(ui.field('radio', '繰り返し全体'));
    expect(start.disabled).toBe(true);
    expect(frequency.disabled).toBe(false);
    expect(ui.host.querySelector('.recurrence-scope-panel small')?.textContent).toBe('日付の変更は下の周期・曜日で調整します。');
    type(frequency, 'daily');
    click(ui.field('radio', 'この予定のみ'));
    click(ui.field('radio', '繰り返し全体'));
    expect(frequency.value).toBe('weekly');
    ui.save();
    expect(ui.calls.saved[0][1]).toBe('series');
    expect(ui.calls.saved[0][0].occurrence).toEqual(occurrence.occurrence);

    click(ui.button('削除'));
    expect(ui.calls.deleted).toEqual([[occurrence, 'series']]);
  });

  test('an exception event has no rule of its own', () => {
    const exception = makeEvent({ id: 'ex', date: '2026-03-12', recurrenceException: { masterId: 'series', originalDate: '2026-03-11' } });
    const ui = open({ event: exception, masterEvent: series });
    expect(ui.host.querySelector('.recurrence-summary')?.textContent).toBe('繰り返しなしのうち、この予定だけを変更します。');
  });

  // Berlin 02:30–03:00: on the autumn night from the first 02:30 to 03:00, shown 09:30–11:00.
  const berlin = makeEvent({ id: 'be', date: '2025-10-20', startTime: '02:30', endTime: '03:00', recurrence: googleRule(['RRULE:FREQ=DAILY'], 'Europe/Berlin') });
  const night: EventInstance = { ...berlin, date: '2025-10-26', endDate: '2025-10-26', startTime: '09:30', endTime: '11:00', occurrence: { masterId: 'be', originalDate: '2025-10-26' } };
  // New York on the second Monday at 23:00, shown on the Tuesday at 13:00: 14:00 would be a
  // Tuesday there, and a second Monday moved by a day is not a second Tuesday.
  const monthly = makeEvent({ id: 'ny', date: '2025-01-13', startTime: '23:00', endTime: '23:30', recurrence: googleRule(['RRULE:FREQ=MONTHLY;BYDAY=2MO'], 'America/New_York') });
  const tuesday: EventInstance = { ...monthly, date: '2025-01-14', endDate: '2025-01-14', startTime: '13:00', endTime: '13:30', occurrence: { masterId: 'ny', originalDate: '2025-01-13' } };
  test.each<[string, CalendarEvent, EventInstance, number, string, string, Partial<EventInstance>]>([
    ['an end before the series start', berlin, night, 1, '10:00', 'この変更を繰り返し全体に当てはめると、終了が開始より前になります。時刻を見直すか、「この予定のみ」で保存してください。', { startTime: '09:30', endTime: '10:30' }],
    ['a rule that cannot move a day', monthly, tuesday, 0, '14:00', 'この変更を繰り返し全体に当てはめると、繰り返しの基準の時刻では開始が別の日に移りますが、この繰り返し方では曜日や日付を同じだけ移せません。時刻を見直すか、「この予定のみ」で保存してください。', { startTime: '12:00' }],
  ])('a change the series could not take is explained, and the working copy stays: %s', (_name, series, opened, field, typed, refusal, accepted) => {
    const ui = open({ event: opened, masterEvent: series });
    click(ui.field('radio', '繰り返し全体'));
    const time = (allByRole(ui.host, 'time') as HTMLInputElement[])[field];
    type(time, typed);
    ui.save();
    expect(ui.error()).toEqual([refusal]);
    expect(ui.calls.saved).toEqual([]);
    expect(time.value).toBe(typed);
    type(time, field === 1 ? (accepted.endTime as string) : (accepted.startTime as string));
    ui.save();
    expect(ui.error()).toEqual([]);
    expect(ui.calls.saved[0][0]).toMatchObject(accepted);
  });

  test('a rule from Google is kept and explained', () => {
    const google = makeEvent({ id: 'g', date: '2026-03-11', recurrence: { kind: 'google', lines: ['RRULE:FREQ=WEEKLY'], timeZone: 'Asia/Tokyo', excludedDates: [] } });
    const ui = open({ event: google });
    expect(ui.field<HTMLSelectElement>('combobox', '繰り返し周期').value).toBe('google');
    expect(allByRole(ui.host, 'spinbutton', /^間隔/)).toEqual([]);
    expect(ui.host.querySelector('.native-note')?.textContent).toContain('Googleカレンダーから取得した内容を維持します');
  });
});

describe('reminders', () => {
  test('popups 30, 10, 30 save as 10 and 30; 120 minutes reads as 2 hours', () => {
    const ui = open({ event: makeEvent({ id: 'r', date: '2026-03-11', reminders: { useGoogleDefault: true, popupMinutes: [30, 10, 30], emailMinutes: [] } }) });
    click(ui.button('＋ 通知を追加'));
    const amount = ui.field('spinbutton', '通知4の数値');
    expect(amount.max).toBe('40320');
    type(amount, '120');
    expect(amount.value).toBe('2');
    expect(ui.field<HTMLSelectElement>('combobox', '通知4の単位').value).toBe('hours');
    expect(amount.max).toBe('672');
    ui.save();
    expect(ui.calls.saved[0][0].reminders).toEqual({ useGoogleDefault: false, popupMinutes: [10, 30, 120], emailMinutes: [] });
  });

  test('five reminders in all disable the add button and the unpicked presets', () => {
    const ui = open({
      event: makeEvent({ id: 'r', date: '2026-03-11', reminders: { useGoogleDefault: false, popupMinutes: [10, 60, 90], emailMinutes: [30, 1440] } }),
      googleAccounts: [account('a')],
    });
    expect((ui.button('＋ 通知を追加') as HTMLButtonElement).disabled).toBe(true);
    const presets = allByRole(byRole(ui.host, 'group', 'よく使う通知時間'), 'button') as HTMLButtonElement[];
    expect(presets.map((b) => [b.textContent, b.disabled, b.getAttribute('aria-pressed')])).toEqual([
      ['10分前', false, 'true'], ['30分前', true, 'false'], ['1時間前', false, 'true'], ['3時間前', true, 'false'],
      ['6時間前', true, 'false'], ['12時間前', true, 'false'], ['1日前', true, 'false'],
    ]);
    expect(ui.host.textContent).toContain('Googleから取得したメール通知（30分前、1日前）も維持します。');
    click(presets[0]);
    expect((ui.button('＋ 通知を追加') as HTMLButtonElement).disabled).toBe(false);
  });

  test('adding a reminder turns Google default reminders off again', () => {
    const ui = open({ googleAccounts: [account('a')] });
    expect(ui.host.querySelector('.reminder-empty')?.textContent).toBe('この予定の通知はありません。');
    click(ui.field('radio', 'Googleカレンダーの既定通知を使う'));
    click(ui.button('＋ 通知を追加'));
    expect(ui.field('radio', '上の通知時刻をGoogleにも保存する（おすすめ）').checked).toBe(true);
    expect(ui.field('spinbutton', '通知1の数値').value).toBe('10');
  });
});

describe('Google targets', () => {
  test('the account an event came from stays ticked and fixed, without select-all', () => {
    const fromGoogle = makeEvent({ id: 'g', date: '2026-03-11', origin: { kind: 'google', accountId: 'a' }, syncTargets: [] });
    const ui = open({ event: fromGoogle, googleAccounts: [account('a'), account('b', { displayName: '', calendarName: '' })] });
    const source = ui.field('checkbox', /^a name/);
    expect([source.checked, source.disabled]).toEqual([true, true]);
    expect(source.closest('label')?.querySelector('small')?.textContent).toBe('a cal・Googleから取得');
    expect(ui.field('checkbox', 'b@example.comb@example.com').checked).toBe(false);
    expect(allByRole(ui.host, 'button', /すべて/)).toEqual([]);
  });

  test('select all and clear all', () => {
    const ui = open({ googleAccounts: [account('a'), account('b')] });
    click(ui.button('すべて選択'));
    click(ui.button('すべて解除'));
    click(ui.field('checkbox', /^b name/));
    type(ui.field('textbox', '予定名 必須'), 'x');
    ui.save();
    expect(ui.calls.saved[0][0].syncTargets).toEqual(['b']);
  });
});

describe('copy and paste', () => {
  test('copy needs a title; paste takes the copied content onto the start date', () => {
    const source = makeEvent({ id: 's', title: '  研修 ', date: '2026-01-05', endDate: '2026-01-07', location: ' 本社 ', style: { color: '#d7867f' } });
    const ui = open({ copiedContent: copyEventContent(source) });
    expect(ui.host.querySelector('.copy-paste-details strong')?.getAttribute('title')).toBe('  研修 ');
    click(ui.button('内容を貼り付け'));
    const [, end] = allByRole(ui.host, 'date') as HTMLInputElement[];
    expect(end.value).toBe('2026-03-13');
    expect(ui.button('背景色 #d7867f').className).toBe('color-dot active');

    current?.unmount();
    const edit = open({ event: makeEvent({ id: 'e', title: ' ', date: '2026-03-11' }) });
    click(edit.button('内容をコピー'));
    expect(edit.error()).toEqual(['コピーする予定名を入力してください。']);
    type(edit.field('textbox', '予定名 必須'), ' 研修 ');
    click(edit.button('内容をコピー'));
    expect(edit.error()).toEqual([]);
    expect(edit.calls.copied[0].title).toBe('研修');
  });
});

test('the close button, cancel and a press on the backdrop close; a press inside does not', () => {
  const ui = open();
  click(ui.button('閉じる'));
  click(ui.button('キャンセル'));
  const backdrop = ui.host.querySelector('.modal-backdrop')!;
  backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  ui.dialog.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  expect(ui.calls.closed).toBe(3);
});

test('the save error shows at the top and a sync conflict is explained', () => {
  const conflicted = makeEvent({ id: 'c', date: '2026-03-11', syncConflict: { accountId: 'a', detectedAt: 't', reason: 'both-edited', message: '両方で編集されました' } });
  const ui = open({ event: conflicted, saveError: '保存できませんでした: x' });
  const alerts = allByRole(ui.host, 'alert').map((el) => el.textContent);
  expect(alerts[0]).toBe('保存できませんでした: x');
  expect(alerts[1]).toContain('Google同期で内容が競合しました両方で編集されました');
  expect(ui.button('変更を保存')).toBeTruthy();
});
