// Renders a parsed MIDI song with one sine oscillator per note and repeats it
// until stopped. The whole file is parsed before anything sounds, so a file
// that breaks a limit plays nothing.
import { parseMidi, type MidiSong } from './midi.ts';
import type { SoundPlayer } from './sound.ts';

/** Master level at volume 100; sine partials summed over chords get loud quickly. */
export const midiMasterGain = 0.42;
/** No note sounds longer than this, however long the file holds it. */
export const maxMidiNoteSeconds = 4;
const passLeadSeconds = 0.04;
const attackSeconds = 0.018;
const releaseSeconds = 0.18;
const oscillatorTailSeconds = 0.2;
const silentGain = 0.0001;
const quietestPeak = 0.002;
const shortestPassMs = 750;

export interface ScheduledNote {
  /** Context time at which the note starts (o). */
  start: number;
  /** Context time at which the note's hold ends and its release begins (c). */
  end: number;
  frequency: number;
  peakGain: number;
}

export function midiFrequency(note: number): number {
  return 440 * 2 ** ((note - 69) / 12);
}

/** The notes of one pass of the song, for a pass whose notes are offset by `passStart`. */
export function midiPassSchedule(song: MidiSong, passStart: number): ScheduledNote[] {
  return song.notes.map((note) => {
    const start = passStart + note.startSeconds;
    return {
      start,
      end: start + Math.min(note.durationSeconds, maxMidiNoteSeconds),
      frequency: midiFrequency(note.note),
      peakGain: Math.max(quietestPeak, note.velocity / 127),
    };
  });
}

/** Time between the starts of two passes: the song's whole length, even past a note cut at 4 s. */
export function midiPassPeriodMs(song: MidiSong): number {
  return Math.max(shortestPassMs, song.durationSeconds * 1000);
}

export function volumeFactor(volume: number): number {
  const factor = volume / 100;
  if (!(factor > 0)) return 0;
  return Math.min(1, factor);
}

export type AudioContextFactory = () => AudioContext;

const defaultAudioContext: AudioContextFactory = () => new AudioContext();

/** Starts the song at once and loops it; throws the reader's message for a bad file. */
export function playMidi(
  bytes: Uint8Array | ArrayBuffer,
  volume: number,
  createContext: AudioContextFactory = defaultAudioContext,
): SoundPlayer {
  const song = parseMidi(bytes);
  const context = createContext();
  if (context.state === 'suspended') {
    // A context made outside a user gesture may start suspended; the reminder must still sound.
    context.resume().catch(() => undefined);
  }
  const master = context.createGain();
  master.gain.value = volumeFactor(volume) * midiMasterGain;
  master.connect(context.destination);

  const sounding = new Set<OscillatorNode>();
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const schedulePass = () => {
    for (const note of midiPassSchedule(song, context.currentTime + passLeadSeconds)) {
      const oscillator = context.createOscillator();
      oscillator.type = 'sine';
      oscillator.frequency.value = note.frequency;
      const gain = context.createGain();
      gain.gain.setValueAtTime(silentGain, note.start);
      gain.gain.exponentialRampToValueAtTime(note.peakGain, note.start + attackSeconds);
      gain.gain.exponentialRampToValueAtTime(silentGain, note.end + releaseSeconds);
      oscillator.connect(gain);
      gain.connect(master);
      oscillator.onended = () => {
        sounding.delete(oscillator);
        oscillator.disconnect();
        gain.disconnect();
      };
      sounding.add(oscillator);
      oscillator.start(note.start);
      oscillator.stop(note.end + oscillatorTailSeconds);
    }
    timer = setTimeout(() => {
      if (!stopped) schedulePass();
    }, midiPassPeriodMs(song));
  };
  schedulePass();

  return {
    stop() {
      if (stopped) return;
      stopped = true;
      clearTimeout(timer);
      for (const oscillator of sounding) {
        try {
          oscillator.stop();
        } catch {
          // Already ended: nothing left to silence.
        }
      }
      sounding.clear();
      context.close().catch(() => undefined);
    },
  };
}
