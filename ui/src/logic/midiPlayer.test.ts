import { describe, expect, it } from 'vitest';
import { parseMidi } from './midi.ts';
import { midiFrequency, midiPassPeriodMs, midiPassSchedule, playMidi, volumeFactor } from './midiPlayer.ts';
import { midiFile, noteOff, noteOn, quarterNotes, trackChunk } from '../testing/midiTestFiles.ts';

describe('one pass of a MIDI song', () => {
  it('cuts a 10-second note to 4 seconds while the pass keeps the full length', () => {
    // 20 quarter notes of 0.5 s at the default tempo.
    const song = parseMidi(midiFile([trackChunk([noteOn(0, 69, 127), noteOff(9600, 69)])]));
    const [note] = midiPassSchedule(song, 3);
    expect(note.start).toBe(3);
    expect(note.end).toBe(7);
    expect(note.frequency).toBe(440);
    expect(note.peakGain).toBe(1);
    expect(midiPassPeriodMs(song)).toBeCloseTo(10_250);
  });

  it('repeats a 0.1-second song every 750 ms and a four-quarter song every 2.25 s', () => {
    const short = parseMidi(midiFile([trackChunk([noteOn(0, 60), noteOff(96, 60)])]));
    expect(midiPassPeriodMs(short)).toBeCloseTo(750);
    expect(midiPassPeriodMs(parseMidi(quarterNotes(4)))).toBeCloseTo(2250);
  });

  it('places every note from the pass start, at its pitch and velocity', () => {
    const schedule = midiPassSchedule(parseMidi(quarterNotes(2, 57)), 10);
    expect(schedule.map((n) => [n.start, n.end, Math.round(n.frequency * 100) / 100, n.peakGain])).toEqual([
      [10, 10.5, 220, 100 / 127],
      [10.5, 11, 233.08, 100 / 127],
    ]);
    expect(midiFrequency(81)).toBeCloseTo(880);
  });
});

describe('playMidi', () => {
  it('reads the whole file before it opens any audio', () => {
    const tooManyTracks = midiFile(Array(65).fill(trackChunk([noteOn(0, 60), noteOff(1, 60)])));
    const noAudio = () => {
      throw new Error('audio opened');
    };
    expect(() => playMidi(tooManyTracks, 80, noAudio)).toThrow('MIDIのトラック数が対応範囲を超えています');
  });

  it.each([
    [-5, 0],
    [0, 0],
    [35, 0.35],
    [100, 1],
    [180, 1],
    [Number.NaN, 0],
  ])('turns volume %d into the factor %d', (volume, factor) => {
    expect(volumeFactor(volume)).toBe(factor);
  });
});
