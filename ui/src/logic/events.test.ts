import { describe, expect, test } from 'vitest';
import {
  randomEventId,
  copyEventContent,
  defaultAppData,
  defaultEndTime,
  duplicateEvent,
  editorDraft,
  isValidEventTime,
  moveEvent,
  newAppData,
  newEvent,
  newYearlyRule,
  pasteEventContent,
  timeRangeLabel,
} from './events.ts';
import { makeEvent, simpleRule } from '../testing/test-support.ts';
import type { CalendarEvent } from './types.ts';

const linked: Partial<CalendarEvent> = {
  origin: { kind: 'google', accountId: 'acc' },
  syncTargets: ['acc'],
  googleLinks: [
    { accountId: 'acc', calendarId: 'cal', eventId: 'g1', etag: 'e', googleUpdatedAt: '', localUpdatedAt: '', recurringEventId: null, originalStart: null },
  ],
  syncConflict: { accountId: 'acc', detectedAt: 't', reason: 'both-edited', message: 'm' },
};

describe('labels and ranges', () => {
  test.each([
    [{ date: '2025-01-05', endDate: '2025-01-05', allDay: false }, '09:00～10:00'],
    [{ date: '2025-01-05', endDate: '2025-01-05', allDay: true }, '終日'],
    // Full-width tilde U+FF5E and katakana middle dot U+30FB, not their look-alikes.
    [{ date: '2025-01-05', endDate: '2025-01-07', allDay: true }, '1/5\uFF5E1/7\u30FB終日'],
    [{ date: '2025-01-05', endDate: '2025-01-07', allDay: false }, '1/5 09:00～1/7 10:00'],
    [{ date: '2025-11-30', endDate: '2025-12-01', allDay: false }, '11/30 09:00～12/1 10:00'],
  ])('%o is labelled %s', (fields, label) => {
    expect(timeRangeLabel(makeEvent({ id: 'e', ...fields }))).toBe(label);
  });

  test.each([
    [{ date: '2025-01-05', endDate: '2025-01-05', startTime: '09:00', endTime: '09:00', allDay: false }, false],
    [{ date: '2025-01-05', endDate: '2025-01-06', startTime: '09:00', endTime: '09:00', allDay: false }, true],
    [{ date: '2025-01-05', endDate: '2025-01-05', startTime: '', endTime: '', allDay: true }, true],
    [{ date: '2025-01-05', endDate: '2025-01-05', startTime: '10:00', endTime: '09:00', allDay: false }, false],
    [{ date: '2025-01-05', endDate: '2025-01-05', startTime: '', endTime: '10:00', allDay: false }, false],
    [{ date: '2025-01-05', endDate: '2025-01-04', startTime: '', endTime: '', allDay: true }, false],
    [{ date: '', endDate: '', startTime: '09:00', endTime: '10:00', allDay: true }, false],
  ])('validity of %o is %s', (fields, valid) => {
    expect(isValidEventTime(fields)).toBe(valid);
  });

  test.each([
    ['23:30', '00:30'],
    ['09:15', '10:15'],
    ['9:30', ''],
    ['24:00', ''],
    ['12:60', ''],
    ['', ''],
  ])('default end time of %j is %j', (start, end) => {
    expect(defaultEndTime(start)).toBe(end);
  });
});

describe('new records', () => {
  test('a new event has the editor defaults and unique sync targets', () => {
    const event = newEvent('id1', '2025-02-03', '2025-01-01T00:00:00.000Z', ['a', 'b', 'a']);
    expect(event).toMatchObject({
      id: 'id1',
      title: '',
      date: '2025-02-03',
      endDate: '2025-02-03',
      startTime: '09:00',
      endTime: '10:00',
      reminders: { useGoogleDefault: false, popupMinutes: [], emailMinutes: [] },
      style: { color: '#78a88f' },
      origin: { kind: 'local' },
      syncTargets: ['a', 'b'],
      createdAt: '2025-01-01T00:00:00.000Z',
      updatedAt: '2025-01-01T00:00:00.000Z',
    });
    expect(Object.keys(event)).toHaveLength(20);
  });

  test('defaults are handed out as independent copies', () => {
    const data = newAppData();
    data.settings.google.accounts.push({} as never);
    data.events.push(makeEvent({ id: 'x', date: '2025-01-01' }));
    expect(defaultAppData.settings.google.accounts).toEqual([]);
    expect(newAppData()).toEqual(defaultAppData);
    const rule = newYearlyRule();
    rule.excludedDates.push('2025-01-01');
    expect(newYearlyRule().excludedDates).toEqual([]);
  });

  test('an editor draft copies an existing event deeply, or makes a new one with a UUID and timestamp', () => {
    const existing = makeEvent({ id: 'e', date: '2025-01-01', reminders: { useGoogleDefault: false, popupMinutes: [5], emailMinutes: [] } });
    const draft = editorDraft('2025-03-03', existing);
    draft.reminders.popupMinutes.push(10);
    expect(existing.reminders.popupMinutes).toEqual([5]);
    const fresh = editorDraft('2025-03-03', null, ['acc']);
    expect(fresh.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fresh.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(fresh).toMatchObject({ date: '2025-03-03', syncTargets: ['acc'] });
  });
});

describe('copy, paste, move and duplicate', () => {
  const source = makeEvent({
    id: 'src',
    date: '2025-01-01',
    endDate: '2025-01-03',
    title: '合宿',
    annual: true,
    recurrence: simpleRule({ frequency: 'yearly', end: { type: 'until', date: '2030-01-01' }, excludedDates: ['2026-01-01'] }),
    reminders: { useGoogleDefault: false, popupMinutes: [10], emailMinutes: [60] },
    style: { color: '#d7867f' },
    recurrenceException: { masterId: 'm', originalDate: '2024-12-31' },
    ...linked,
  });

  test('pasting three days of content onto a draft on the 10th ends it on the 12th and keeps the draft’s identity', () => {
    const content = copyEventContent(source);
    expect(content.durationDays).toBe(2);
    expect(Object.keys(content).sort()).toEqual(
      ['allDay', 'annual', 'durationDays', 'endTime', 'location', 'notes', 'recurrence', 'reminders', 'startDayShift', 'startTime', 'style', 'title'],
    );
    const draft = makeEvent({ id: 'draft', date: '2025-05-10', syncTargets: ['other'] });
    const pasted = pasteEventContent(draft, content);
    expect(pasted).toMatchObject({
      id: 'draft',
      date: '2025-05-10',
      endDate: '2025-05-12',
      title: '合宿',
      annual: true,
      origin: { kind: 'local' },
      syncTargets: ['other'],
      googleLinks: [],
      recurrenceException: null,
      syncConflict: null,
    });
    expect(pasted.recurrence).toEqual(source.recurrence);
    pasted.style.color = '#000000';
    pasted.reminders.popupMinutes.push(1);
    expect(content.style.color).toBe('#d7867f');
    expect(content.reminders.popupMinutes).toEqual([10]);
  });

  test('moving keeps identity and links; duplicating makes an independent local copy', () => {
    const instance = { ...source, occurrence: { masterId: 'src', originalDate: '2025-01-01' } };
    const moved = moveEvent(instance, '2025-01-20', 'T1');
    expect(moved).toMatchObject({ id: 'src', date: '2025-01-20', endDate: '2025-01-22', updatedAt: 'T1', googleLinks: source.googleLinks, origin: source.origin });
    expect(moved).not.toHaveProperty('occurrence');

    const copy = duplicateEvent(instance, '2025-01-20', 'new', 'T2');
    expect(copy).toMatchObject({
      id: 'new',
      date: '2025-01-20',
      endDate: '2025-01-22',
      recurrenceException: null,
      googleLinks: [],
      syncConflict: null,
      origin: { kind: 'local' },
      syncTargets: ['acc'],
      annual: true,
      createdAt: 'T2',
      updatedAt: 'T2',
    });
    expect(copy).not.toHaveProperty('occurrence');
    copy.style.color = '#000000';
    expect(source.style.color).toBe('#d7867f');
    expect(source.date).toBe('2025-01-01');
  });
});

test('random event ids are version 4 UUIDs, also where randomUUID is missing (plain http)', () => {
  const form = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  expect(randomEventId()).toMatch(form);
  Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
  try {
    const ids = new Set(Array.from({ length: 50 }, () => randomEventId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(form);
  } finally {
    delete (crypto as { randomUUID?: unknown }).randomUUID;
  }
  expect(typeof crypto.randomUUID).toBe('function');
});
