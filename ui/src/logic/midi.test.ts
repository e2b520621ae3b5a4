import { describe, expect, it } from 'vitest';
import { parseMidi } from './midi.ts';
import {
  midiFile,
  noteOff,
  noteOn,
  quarterNotes,
  rawTrack,
  setTempo,
  trackChunk,
  varLength,
  type RawEvent,
} from '../testing/midiTestFiles.ts';

const simple = (notes: { startSeconds: number; durationSeconds: number; note: number; velocity: number }[]) =>
  notes.map((n) => ({ ...n, startSeconds: round(n.startSeconds), durationSeconds: round(n.durationSeconds) }));
const round = (x: number) => Math.round(x * 1e6) / 1e6;

describe('parseMidi timing', () => {
  it('plays a tempo track and two note tracks on one timeline', () => {
    const bytes = midiFile([
      trackChunk([setTempo(0, 1_000_000)]),
      trackChunk([noteOn(0, 60), noteOff(480, 60)]),
      trackChunk([noteOn(240, 64, 80, 1), noteOff(480, 64, 1)]),
    ]);
    const song = parseMidi(bytes);
    // 1 s per quarter note from tick 0: the tempo at tick 0 replaced the default.
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 1, note: 60, velocity: 100 },
      { startSeconds: 0.5, durationSeconds: 1, note: 64, velocity: 80 },
    ]);
    expect(song.durationSeconds).toBeCloseTo(1.75);
  });

  it('walks tempo changes piecewise, the last change of a tick winning', () => {
    const bytes = midiFile([
      trackChunk([setTempo(480, 250_000), setTempo(0, 1_000_000)]),
      trackChunk([noteOn(0, 60), noteOff(960, 60), noteOn(0, 62), noteOff(480, 62)]),
    ]);
    const song = parseMidi(bytes);
    // Tick 0–480 at 0.5 s a quarter, then 1 s a quarter (250,000 was replaced at the same tick).
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 1.5, note: 60, velocity: 100 },
      { startSeconds: 1.5, durationSeconds: 1, note: 62, velocity: 100 },
    ]);
  });

  it.each([
    ['a one-note song of 0.1 s lasts the minimum', midiFile([trackChunk([noteOn(0, 60), noteOff(96, 60)])]), 0.75],
    ['four quarter notes at the default tempo', quarterNotes(4), 2.25],
  ])('%s', (_name, bytes, duration) => {
    expect(parseMidi(bytes).durationSeconds).toBeCloseTo(duration, 9);
  });

  it('keeps a very short note audible', () => {
    const song = parseMidi(midiFile([trackChunk([noteOn(0, 60), noteOff(0, 60)])]));
    // One tick at 480 ticks a quarter is about 1 ms; the note still lasts 40 ms.
    expect(song.notes[0].durationSeconds).toBe(0.04);
  });
});

describe('parseMidi note pairing', () => {
  it('pairs repeated note ons of one key and channel first in, first out', () => {
    const song = parseMidi(
      midiFile([trackChunk([noteOn(0, 60, 90), noteOn(480, 60, 50), noteOff(480, 60), noteOff(480, 60)])]),
    );
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 1, note: 60, velocity: 90 },
      { startSeconds: 0.5, durationSeconds: 1, note: 60, velocity: 50 },
    ]);
  });

  it('ends a note with a note on of velocity 0, and keeps channels apart', () => {
    const song = parseMidi(
      midiFile([trackChunk([noteOn(0, 60, 100, 0), noteOn(0, 60, 100, 1), noteOn(480, 60, 0, 1), noteOff(480, 60, 0)])]),
    );
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 0.5, note: 60, velocity: 100 },
      { startSeconds: 0, durationSeconds: 1, note: 60, velocity: 100 },
    ]);
    // A malformed key byte above 127 on channel 0 is still a key of its own, not key 97 of channel 1.
    const stray = parseMidi(midiFile([trackChunk([noteOn(0, 225, 100, 0), noteOff(480, 97, 1), noteOff(480, 225, 0)])]));
    expect(simple(stray.notes)).toEqual([{ startSeconds: 0, durationSeconds: 1, note: 225, velocity: 100 }]);
  });

  it('lets a hanging note run to the latest tick so far, at least a sixteenth note', () => {
    const song = parseMidi(
      midiFile([
        trackChunk([noteOn(0, 60), [1920, 0xb0, 7, 100]]),
        // Starts after every tick seen so far, so only the sixteenth-note minimum applies.
        trackChunk([noteOn(1920, 67), noteOn(0, 64)]),
      ]),
    );
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 2, note: 60, velocity: 100 },
      { startSeconds: 2, durationSeconds: 0.125, note: 67, velocity: 100 },
      { startSeconds: 2, durationSeconds: 0.125, note: 64, velocity: 100 },
    ]);
  });

  it('keeps the running status across meta and SysEx events and skips other messages', () => {
    const events: RawEvent[] = [
      noteOn(0, 60),
      [0, 0xff, 0x01, 2, 0x68, 0x69], // text event
      [0, 62, 100], // running status: note on 62
      [0, 0xf0, 2, 0x7e, 0xf7], // SysEx
      [240, 60, 0], // running status: ends 60
      [0, 0xc0, 5], // program change: one data byte
      [0, 0xd0, 40], // channel pressure: one data byte
      [240, 0xe0, 0, 64], // pitch bend
      [0, 0xb0, 64, 127], // controller
      noteOff(0, 62),
    ];
    const song = parseMidi(midiFile([trackChunk(events)]));
    expect(simple(song.notes)).toEqual([
      { startSeconds: 0, durationSeconds: 0.25, note: 60, velocity: 100 },
      { startSeconds: 0, durationSeconds: 0.5, note: 62, velocity: 100 },
    ]);
  });

  it('reads no further than the header says, ignoring trailing data', () => {
    const bytes = midiFile([trackChunk([noteOn(0, 60), noteOff(480, 60)]), [0x4a, 0x55, 0x4e, 0x4b]], { trackCount: 1 });
    expect(parseMidi(bytes).notes).toHaveLength(1);
  });
});

describe('parseMidi refusals', () => {
  const oneNote = trackChunk([noteOn(0, 60), noteOff(480, 60)]);
  const withHeaderLength = (length: number) => {
    const bytes = midiFile([oneNote]);
    bytes[7] = length;
    return bytes;
  };
  const cases: [string, Uint8Array, string][] = [
    ['too short', new Uint8Array([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 1]), 'MIDIファイルのヘッダーを確認できません'],
    ['not a MIDI file', new Uint8Array(64).fill(0x41), 'MIDIファイルのヘッダーを確認できません'],
    ['header length 5', withHeaderLength(5), 'MIDIヘッダーが正しくありません'],
    ['header longer than the data', withHeaderLength(200), 'MIDIヘッダーが正しくありません'],
    ['no tracks', midiFile([], { trackCount: 0 }), 'MIDIのトラック数が対応範囲を超えています'],
    ['65 tracks', midiFile(Array(65).fill(oneNote)), 'MIDIのトラック数が対応範囲を超えています'],
    ['SMPTE division', midiFile([oneNote], { division: 0xe728 }), 'SMPTE時間形式のMIDIには対応していません'],
    ['division 0', midiFile([oneNote], { division: 0 }), 'SMPTE時間形式のMIDIには対応していません'],
    ['fewer tracks than the header says', midiFile([oneNote], { trackCount: 2 }), 'MIDIトラックを確認できません'],
    ['another chunk type in a track place', midiFile([[0x58, 0x46, 0x49, 0x48, 0, 0, 0, 0]]), 'MIDIトラックを確認できません'],
    ['track longer than the data', midiFile([oneNote.slice(0, -2)]), 'MIDIトラックが途中で終了しています'],
    ['data byte without a status', midiFile([trackChunk([[0, 60, 100]])]), 'MIDIのランニングステータスが正しくありません'],
    ['meta event cut short', midiFile([trackChunk([[0, 0xff, 0x03, 9, 0x41]], { endOfTrack: false })]), 'MIDIメタイベントが途中で終了しています'],
    ['meta event without its type', midiFile([trackChunk([[0, 0xff]], { endOfTrack: false })]), 'MIDIメタイベントが途中で終了しています'],
    ['SysEx cut short', midiFile([trackChunk([[0, 0xf0, 5, 1]], { endOfTrack: false })]), 'MIDI SysExが途中で終了しています'],
    ['note on cut short', midiFile([trackChunk([[0, 0x90, 60]], { endOfTrack: false })]), 'MIDIイベントが途中で終了しています'],
    ['delta time cut short', midiFile([rawTrack([0, 0x90, 60, 1, 0x81])]), 'MIDIデータが途中で終了しています'],
    ['meta length cut short', midiFile([rawTrack([0, 0xff, 0x01, 0x82])]), 'MIDIデータが途中で終了しています'],
    ['five-byte delta time', midiFile([rawTrack([0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 60, 1])]), 'MIDIの可変長データが正しくありません'],
    ['only a tempo', midiFile([trackChunk([setTempo(0, 400_000)])]), '再生できる音符がMIDIに含まれていません'],
  ];
  it.each(cases)('%s', (_name, bytes, message) => {
    expect(() => parseMidi(bytes)).toThrow(new Error(message));
  });

  it('accepts 64 tracks', () => {
    expect(parseMidi(midiFile(Array(64).fill(oneNote))).notes).toHaveLength(64);
  });

  it('counts events over all tracks: 100,000 pass, 100,001 are refused', () => {
    // Two tracks of controller messages with running status; each track's end of track counts too.
    const filler = (count: number) => {
      const body = [0, 0xb0, 7, 100];
      for (let i = 1; i < count; i += 1) body.push(0, 7, 100);
      return body;
    };
    const track = (count: number, withNote: boolean) => {
      const head = withNote ? [...varLength(0), 0x90, 60, 100, ...varLength(0), 0x80, 60, 0] : [];
      const body = [...head, ...filler(count), 0, 0xff, 0x2f, 0];
      return rawTrack(body);
    };
    // Track one: 2 note events + 49,997 controllers + end of track = 50,000.
    const fits = midiFile([track(49_997, true), track(49_999, false)]);
    expect(parseMidi(fits).notes).toHaveLength(1);
    const over = midiFile([track(49_997, true), track(50_000, false)]);
    expect(() => parseMidi(over)).toThrow('MIDIのイベント数が通知音の対応範囲を超えています');
  });

  it('allows 2,048 notes and refuses the 2,049th, hanging notes included', () => {
    const notes = (count: number): RawEvent[] => Array.from({ length: count }, (_, i) => noteOn(i === 0 ? 0 : 1, 60 + (i % 12)));
    const withOffs = (count: number): RawEvent[] =>
      Array.from({ length: count }, (_, i): RawEvent[] => [noteOn(0, 60 + (i % 12)), noteOff(1, 60 + (i % 12))]).flat();
    expect(parseMidi(midiFile([trackChunk(withOffs(2048))])).notes).toHaveLength(2048);
    expect(() => parseMidi(midiFile([trackChunk(withOffs(2049))]))).toThrow('MIDIの音符数が通知音の対応範囲を超えています');
    expect(() => parseMidi(midiFile([trackChunk(withOffs(2000)), trackChunk(notes(49))]))).toThrow(
      'MIDIの音符数が通知音の対応範囲を超えています',
    );
  });
});
