// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { defaultAppData } from './events.ts';
import { sameJson } from './merge.ts';
import { normalizeAppData, normalizeEvent, normalizeMinutes } from './normalize.ts';
import { makeEvent } from '../testing/test-support.ts';

const fixtures = new URL('./fixtures/', import.meta.url);

function withSettings(settings: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return normalizeAppData({ version: 5, events: [], settings, ...extra });
}

describe('documents the back end wrote', () => {
  // A document that normalisation changes would be sent back as a save's expected state
  // that never matches the stored one, and every save would be refused.
  test.each(readdirSync(fixtures).filter((name) => name.endsWith('.json')))('%s normalises to itself', (name) => {
    const stored = JSON.parse(readFileSync(new URL(name, fixtures), 'utf8'));
    const normalised = normalizeAppData(stored);
    expect(normalised).toEqual(stored);
    expect(sameJson(normalised, stored)).toBe(true);
  });

  test('the default document is the 23-line pretty text', () => {
    const text = readFileSync(new URL('calendar-data-default.json', fixtures), 'utf8');
    expect(text.split('\n').filter(Boolean)).toHaveLength(23);
    expect(JSON.parse(text)).toEqual(defaultAppData);
  });
});

describe('unusable documents', () => {
  test.each([
    ['null', null],
    ['a list', [5, [], [], {}]],
    ['version 6', { version: 6, events: [], settings: {} }],
    ['version as text', { version: '5', events: [], settings: {} }],
    ['no version', { events: [], settings: {} }],
    ['events as an object', { version: 5, events: {}, settings: {} }],
  ])('%s gives a fresh default document', (_name, value) => {
    const result = normalizeAppData(value);
    expect(result).toEqual(defaultAppData);
    expect(result).not.toBe(defaultAppData);
    expect(Object.isFrozen(result.events)).toBe(false);
  });

  test('missing parts take their defaults and unknown keys are dropped at every level', () => {
    const result = normalizeAppData({
      version: 3,
      events: [],
      future: 1,
      settings: { extra: true, notifications: { extra: 1 }, google: { extra: 2, accounts: 'none' } },
    });
    expect(result).toEqual(defaultAppData);
  });
});

describe('events', () => {
  test('an old event marked annual without a rule becomes a never-ending yearly series', () => {
    const event = normalizeEvent({ ...makeEvent({ id: 'a', date: '2020-05-05' }), annual: true, recurrence: undefined });
    expect(event.annual).toBe(true);
    expect(event.recurrence).toEqual({
      kind: 'simple', frequency: 'yearly', interval: 1, weekDays: [], monthlyMode: 'day-of-month', end: { type: 'never' }, excludedDates: [],
    });
  });

  test('annual follows a simple rule; a Google rule keeps the stored flag', () => {
    const monthly = { kind: 'simple', frequency: 'monthly', interval: 1, weekDays: [], monthlyMode: 'day-of-month', end: { type: 'never' }, excludedDates: [] };
    expect(normalizeEvent({ ...makeEvent({ id: 'm', date: '2025-01-01' }), annual: true, recurrence: monthly }).annual).toBe(false);
    expect(normalizeEvent({ ...makeEvent({ id: 'y', date: '2025-01-01' }), annual: false, recurrence: { ...monthly, frequency: 'yearly', interval: 3 } }).annual).toBe(true);
    const google = { kind: 'google', lines: ['RRULE:FREQ=YEARLY'], timeZone: 'Asia/Tokyo', excludedDates: [] };
    expect(normalizeEvent({ ...makeEvent({ id: 'g', date: '2025-01-01' }), annual: true, recurrence: google }).annual).toBe(true);
    expect(normalizeEvent({ ...makeEvent({ id: 'h', date: '2025-01-01' }), annual: false, recurrence: google }).annual).toBe(false);
  });

  test('reminder minutes are whole, within four weeks, unique, sorted, and five in all with e-mail first', () => {
    expect(normalizeMinutes([30, 30, 10, 50000, 5.5, '60'])).toEqual([10, 30, 60]);
    expect(normalizeMinutes([7, 6, 5, 4, 3, 2, 1, -1, 40320, 40321])).toEqual([1, 2, 3, 4, 5]);
    expect(normalizeMinutes('10')).toEqual([]);
    // A single entry takes a shorter way; a doubled one goes through the set and the sort.
    for (const entry of [0, -0, 10, '10', ' 15 ', 5.5, -1, 40320, 40321, NaN, Infinity, null, undefined, true, '', [], [7], {}, 1e3]) {
      const single = normalizeMinutes([entry]);
      const doubled = normalizeMinutes([entry, entry]);
      expect(single).toEqual(doubled);
      expect(single.map((n) => Object.is(n, -0))).toEqual(doubled.map((n) => Object.is(n, -0)));
    }
    const event = (reminders: unknown) => normalizeEvent({ ...makeEvent({ id: 'r', date: '2025-01-01' }), reminders }).reminders;
    expect(event({ popupMinutes: [30, 30, 10, 50000, 5.5, '60'] })).toEqual({ useGoogleDefault: true, popupMinutes: [10, 30, 60], emailMinutes: [] });
    expect(event({ useGoogleDefault: false, popupMinutes: [30, 10, 60], emailMinutes: [0, 10, 20, 30] })).toEqual({
      useGoogleDefault: false, popupMinutes: [10], emailMinutes: [0, 10, 20, 30],
    });
    expect(event({ popupMinutes: [1], emailMinutes: [1, 2, 3, 4, 5, 6] }).popupMinutes).toEqual([]);
  });

  test('rules are brought within range and missing parts defaulted, other keys pass untouched', () => {
    const event = normalizeEvent({
      id: 'x',
      title: 't',
      custom: 'kept',
      date: '2025-01-10',
      endDate: '2025-01-09',
      recurrence: { kind: 'simple', frequency: 'weekly', interval: 0, weekDays: [7, 1, '2', 3.5, 6], monthlyMode: 'x', end: { type: 'never' } },
      reminders: null,
      origin: null,
      syncTargets: 'a',
    });
    expect(event).toMatchObject({
      id: 'x', title: 't', custom: 'kept', date: '2025-01-10', endDate: '2025-01-10',
      recurrence: { interval: 1, weekDays: [1, 6], monthlyMode: 'x', excludedDates: [] },
      recurrenceException: null, origin: { kind: 'local' }, syncTargets: [], googleLinks: [], syncConflict: null,
    });
    const google = normalizeEvent({ date: '2025-01-01', recurrence: { kind: 'google', lines: ['RRULE:FREQ=DAILY', 5] } });
    expect(google.recurrence).toEqual({ kind: 'google', lines: ['RRULE:FREQ=DAILY'], timeZone: 'Asia/Tokyo', excludedDates: [] });
    const emptyZone = normalizeEvent({ date: '2025-01-01', recurrence: { kind: 'google', lines: [], timeZone: '' } });
    expect(emptyZone.recurrence).toMatchObject({ timeZone: '' });
    expect(normalizeEvent({ recurrence: { kind: 'hourly' } })).toMatchObject({ date: '', endDate: '', recurrence: null, annual: false });
  });

  test('tombstones keep their deletion time', () => {
    const result = normalizeAppData({ version: 5, events: [], deletedEvents: [{ ...makeEvent({ id: 'd', date: '2025-01-01' }), deletedAt: 'T' }], settings: {} });
    expect(result.deletedEvents[0]).toMatchObject({ id: 'd', deletedAt: 'T' });
  });
});

describe('settings', () => {
  test.each([
    [{ volume: 250 }, 'volume', 100],
    [{ volume: 'loud' }, 'volume', 35],
    [{ volume: 49.5 }, 'volume', 50],
    [{ volume: -3 }, 'volume', 0],
    [{ volume: null }, 'volume', 35],
    [{ soundDurationSeconds: 1 }, 'soundDurationSeconds', 3],
    [{ soundDurationSeconds: 99 }, 'soundDurationSeconds', 60],
    [{ soundDurationSeconds: [] }, 'soundDurationSeconds', 3],
  ])('notifications %o give %s %i', (notifications, key, expected) => {
    expect(withSettings({ notifications }).settings.notifications[key as 'volume']).toBe(expected);
  });

  test.each([
    [82, 80],
    [83, 85],
    [79, 80],
    [200, 130],
    [0, 80],
    ['x', 100],
  ])('display size %j gives %i', (uiScalePercent, expected) => {
    expect(withSettings({ uiScalePercent }).settings.uiScalePercent).toBe(expected);
  });

  test('a custom sound of an unknown kind is dropped and the sound falls back', () => {
    const custom = { displayName: 'a', storedFileName: 'custom.xyz', mimeType: 'x', kind: 'video' };
    expect(withSettings({ notifications: { soundId: 'custom', customSound: custom } }).settings.notifications).toMatchObject({
      soundId: 'gentle-chimes', customSound: null,
    });
    expect(withSettings({ notifications: { soundId: 'custom' } }).settings.notifications.soundId).toBe('gentle-chimes');
    expect(withSettings({ notifications: { soundId: 'fanfare' } }).settings.notifications.soundId).toBe('gentle-chimes');
    expect(withSettings({ notifications: { soundId: 'deep-drop' } }).settings.notifications.soundId).toBe('deep-drop');
  });

  test('three accounts are kept and default targets only name sync-enabled kept accounts, once', () => {
    const accounts = ['a', 'b', 'c', 'd'].map((id) => ({ id, email: `${id}@x`, syncEnabled: id !== 'b' }));
    const google = withSettings({ google: { enabled: true, accounts, defaultSyncTargets: ['d', 'c', 'b', 'a', 'c', 7] } }).settings.google;
    expect(google.accounts.map((a) => a.id)).toEqual(['a', 'b', 'c']);
    expect(google.defaultSyncTargets).toEqual(['c', 'a']);
    expect(google.enabled).toBe(true);
  });
});
