import { describe, expect, test } from 'vitest';
import { newAppData } from './events.ts';
import { MERGE_CONFLICT_MESSAGE, canonicalJson, groupBySeries, mergeAppData, mergeValue, sameJson } from './merge.ts';
import { makeEvent } from '../testing/test-support.ts';
import type { AppData, CalendarEvent } from './types.ts';

function doc(events: CalendarEvent[], deleted: CalendarEvent[] = []): AppData {
  const data = newAppData();
  data.events = events;
  data.deletedEvents = deleted.map((e) => ({ ...e, deletedAt: 'T' }));
  return data;
}

const x = makeEvent({ id: 'x', date: '2025-01-01' });
const y = makeEvent({ id: 'y', date: '2025-01-02' });
const series = makeEvent({ id: 's', date: '2025-01-03' });
const occurrence = makeEvent({ id: 's-1', date: '2025-01-04', recurrenceException: { masterId: 's', originalDate: '2025-01-03' } });

describe('canonical text', () => {
  test('ignores key order and undefined keys but not null, list order or nesting', () => {
    expect(sameJson({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(true);
    expect(sameJson({ a: 1 }, { a: 1, b: undefined })).toBe(true);
    expect(sameJson({ a: 1 }, { a: 1, b: null })).toBe(false);
    expect(sameJson([1, 2], [2, 1])).toBe(false);
    expect(sameJson({ a: { c: 1, b: [{ e: 1, d: 2 }] } }, { a: { b: [{ d: 2, e: 1 }], c: 1 } })).toBe(true);
    expect(canonicalJson([undefined, 'ä"\n'])).toBe('[undefined,"ä\\"\\n"]');
  });

  test('sorts keys by code unit, not by a locale', () => {
    // A locale order puts "b" before "C" and "a" before "Z"; code units put capitals first.
    expect(canonicalJson({ b: 1, C: 2, a: 3, Z: 4, 'é': 5, e: 6, 'あ': 7 })).toBe('{"C":2,"Z":4,"a":3,"b":1,"e":6,"é":5,"あ":7}');
  });
});

describe('three-way choice', () => {
  test.each([
    ['only theirs changed', 1, 1, 2, 2],
    ['only mine changed', 1, 3, 1, 3],
    ['both the same', 1, 3, 3, 3],
    ['theirs removed it', 1, 1, undefined, undefined],
    ['mine added it', undefined, 4, undefined, 4],
  ])('%s', (_name, base, mine, theirs, expected) => {
    expect(mergeValue(base, mine, theirs)).toBe(expected);
  });

  test('different changes on both sides fail with the conflict message', () => {
    expect(() => mergeValue(1, 2, 3)).toThrow(new Error(MERGE_CONFLICT_MESSAGE));
    expect(String((() => { try { mergeValue(1, undefined, 3); } catch (e) { return e; } })())).toBe(`Error: ${MERGE_CONFLICT_MESSAGE}`);
  });
});

describe('documents', () => {
  test('a series groups its event, its changed occurrences and their tombstones', () => {
    const groups = groupBySeries(doc([x, series, occurrence], [{ ...occurrence, id: 's-2' }, y]));
    expect([...groups.keys()]).toEqual(['x', 's', 'y']);
    expect(groups.get('s')).toMatchObject({ events: [{ id: 's' }, { id: 's-1' }], deletedEvents: [{ id: 's-2' }] });
  });

  test('my change to one series and their deletion of another are both kept', () => {
    const base = doc([x, y]);
    const mine = doc([{ ...x, title: 'mine' }, y]);
    const theirs = doc([x], [y]);
    const merged = mergeAppData(base, mine, theirs);
    expect(merged.events).toEqual([{ ...x, title: 'mine' }]);
    expect(merged.deletedEvents.map((e) => e.id)).toEqual(['y']);
  });

  test('new series of mine come after theirs, and their new series are kept', () => {
    const merged = mergeAppData(doc([x]), doc([x, series]), doc([y, x]));
    expect(merged.events.map((e) => e.id)).toEqual(['y', 'x', 's']);
  });

  test('the same title changed differently conflicts, identically does not', () => {
    const base = doc([x]);
    expect(() => mergeAppData(base, doc([{ ...x, title: 'a' }]), doc([{ ...x, title: 'b' }]))).toThrow(MERGE_CONFLICT_MESSAGE);
    expect(mergeAppData(base, doc([{ ...x, title: 'a' }]), doc([{ ...x, title: 'a' }])).events[0].title).toBe('a');
  });

  test('edits of two occurrences of one series conflict', () => {
    const base = doc([series]);
    const mine = doc([series, occurrence]);
    const theirs = doc([series, { ...occurrence, id: 's-9', recurrenceException: { masterId: 's', originalDate: '2025-01-10' } }]);
    expect(() => mergeAppData(base, mine, theirs)).toThrow(MERGE_CONFLICT_MESSAGE);
  });

  test('an event I removed outright goes unless theirs changed it', () => {
    expect(mergeAppData(doc([x, y]), doc([x]), doc([x, y])).events.map((e) => e.id)).toEqual(['x']);
    expect(() => mergeAppData(doc([x, y]), doc([x]), doc([x, { ...y, notes: 'n' }]))).toThrow(MERGE_CONFLICT_MESSAGE);
  });

  test('settings merge key by key, with the Google settings as one unit', () => {
    const base = doc([]);
    const mine = doc([]);
    mine.settings.theme = 'warm-sand';
    const theirs = doc([]);
    theirs.settings.notifications.volume = 80;
    const merged = mergeAppData(base, mine, theirs);
    expect(merged.settings.theme).toBe('warm-sand');
    expect(merged.settings.notifications.volume).toBe(80);
    expect(base.settings.theme).toBe('morning-mist');

    mine.settings.google.enabled = true;
    theirs.settings.google.accounts = [{ id: 'a' } as never];
    expect(() => mergeAppData(base, mine, theirs)).toThrow(MERGE_CONFLICT_MESSAGE);
  });
});
