// Reads the notes and tempo changes of a Standard MIDI File for the notification
// synthesiser. Everything else in the file (programs, controllers, text, SysEx)
// is skipped. The limits keep a hostile or oversized file from stalling the page.

export interface MidiNote {
  startSeconds: number;
  durationSeconds: number;
  /** MIDI key number, 69 = A4. */
  note: number;
  /** Velocity of the note on that started it. */
  velocity: number;
}

export interface MidiSong {
  notes: MidiNote[];
  durationSeconds: number;
}

export const maxMidiTracks = 64;
export const maxMidiEvents = 100_000;
export const maxMidiNotes = 2_048;
/** Microseconds per quarter note until the file sets a tempo. */
export const defaultMidiTempo = 500_000;

const shortestNoteSeconds = 0.04;
const shortestSongSeconds = 0.5;
const songTailSeconds = 0.25;

interface TempoEntry {
  tick: number;
  microsPerQuarter: number;
}

interface TickNote {
  startTick: number;
  endTick: number;
  note: number;
  velocity: number;
}

interface Sounding {
  tick: number;
  velocity: number;
}

function fail(message: string): never {
  throw new Error(message);
}

function hasTag(bytes: Uint8Array, offset: number, tag: string): boolean {
  for (let i = 0; i < tag.length; i += 1) {
    if (bytes[offset + i] !== tag.charCodeAt(i)) return false;
  }
  return true;
}

function u16(bytes: Uint8Array, offset: number): number {
  return (bytes[offset] << 8) | bytes[offset + 1];
}

function u32(bytes: Uint8Array, offset: number): number {
  // Multiplication keeps lengths with the top bit set positive.
  return bytes[offset] * 0x1000000 + ((bytes[offset + 1] << 16) | (bytes[offset + 2] << 8) | bytes[offset + 3]);
}

/** Parses a Standard MIDI File; throws an Error whose message is shown to the user. */
export function parseMidi(data: Uint8Array | ArrayBuffer): MidiSong {
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);

  if (bytes.length < 14 || !hasTag(bytes, 0, 'MThd')) fail('MIDIファイルのヘッダーを確認できません');
  const headerLength = u32(bytes, 4);
  if (headerLength < 6 || bytes.length < 8 + headerLength) fail('MIDIヘッダーが正しくありません');
  // The format word is not read: every track is laid on one timeline from tick 0.
  const trackCount = u16(bytes, 10);
  if (trackCount < 1 || trackCount > maxMidiTracks) fail('MIDIのトラック数が対応範囲を超えています');
  const division = u16(bytes, 12);
  if (division === 0 || (division & 0x8000) !== 0) fail('SMPTE時間形式のMIDIには対応していません');

  const tempos: TempoEntry[] = [{ tick: 0, microsPerQuarter: defaultMidiTempo }];
  const produced: TickNote[] = [];
  let eventCount = 0;
  let latestTick = 0;

  const produce = (note: TickNote) => {
    if (produced.length >= maxMidiNotes) fail('MIDIの音符数が通知音の対応範囲を超えています');
    produced.push(note);
  };

  let offset = 8 + headerLength;
  for (let track = 0; track < trackCount; track += 1) {
    if (bytes.length - offset < 8 || !hasTag(bytes, offset, 'MTrk')) fail('MIDIトラックを確認できません');
    const end = offset + 8 + u32(bytes, offset + 4);
    if (end > bytes.length) fail('MIDIトラックが途中で終了しています');
    let pos = offset + 8;

    const readVarLength = (): number => {
      let value = 0;
      for (let i = 0; i < 4; i += 1) {
        if (pos >= end) fail('MIDIデータが途中で終了しています');
        const byte = bytes[pos];
        pos += 1;
        value = value * 128 + (byte & 0x7f);
        if ((byte & 0x80) === 0) return value;
      }
      return fail('MIDIの可変長データが正しくありません');
    };

    let tick = 0;
    let runningStatus: number | null = null;
    // Keyed by channel * 256 + key (a malformed file may hold a key byte above 127, which
    // must not land on another channel's key); a Map keeps the order in which each first sounded.
    const sounding = new Map<number, Sounding[]>();

    while (pos < end) {
      eventCount += 1;
      if (eventCount > maxMidiEvents) fail('MIDIのイベント数が通知音の対応範囲を超えています');
      tick += readVarLength();
      if (tick > latestTick) latestTick = tick;

      if (pos >= end) fail('MIDIイベントが途中で終了しています');
      let status = bytes[pos];
      pos += 1;
      let firstData: number | null = null;
      if (status < 0x80) {
        if (runningStatus === null) fail('MIDIのランニングステータスが正しくありません');
        firstData = status;
        status = runningStatus;
      } else if (status <= 0xef) {
        runningStatus = status;
      }

      if (status === 0xff) {
        if (pos >= end) fail('MIDIメタイベントが途中で終了しています');
        const type = bytes[pos];
        pos += 1;
        const length = readVarLength();
        if (pos + length > end) fail('MIDIメタイベントが途中で終了しています');
        if (type === 0x51 && length === 3) {
          tempos.push({ tick, microsPerQuarter: (bytes[pos] << 16) | (bytes[pos + 1] << 8) | bytes[pos + 2] });
        }
        pos += length;
        continue;
      }
      if (status === 0xf0 || status === 0xf7) {
        const length = readVarLength();
        if (pos + length > end) fail('MIDI SysExが途中で終了しています');
        pos += length;
        continue;
      }

      const type = status & 0xf0;
      const channel = status & 0x0f;
      if (firstData === null) {
        if (pos >= end) fail('MIDIイベントが途中で終了しています');
        firstData = bytes[pos];
        pos += 1;
      }
      let secondData = 0;
      if (type !== 0xc0 && type !== 0xd0) {
        if (pos >= end) fail('MIDIイベントが途中で終了しています');
        secondData = bytes[pos];
        pos += 1;
      }

      if (type === 0x90 && secondData > 0) {
        const slot = channel * 256 + firstData;
        const list = sounding.get(slot);
        if (list) list.push({ tick, velocity: secondData });
        else sounding.set(slot, [{ tick, velocity: secondData }]);
      } else if (type === 0x80 || type === 0x90) {
        const started = sounding.get(channel * 256 + firstData)?.shift();
        if (started) {
          produce({
            startTick: started.tick,
            endTick: Math.max(tick, started.tick + 1),
            note: firstData,
            velocity: started.velocity,
          });
        }
      }
    }

    // Notes left hanging run to the latest tick so far, but at least a sixteenth note.
    for (const [slot, list] of sounding) {
      for (const started of list) {
        produce({
          startTick: started.tick,
          endTick: Math.max(latestTick, started.tick + division / 4),
          note: slot % 256,
          velocity: started.velocity,
        });
      }
    }
    offset = end;
  }

  if (produced.length === 0) fail('再生できる音符がMIDIに含まれていません');

  const secondsAt = tempoMap(tempos, division);
  const notes = produced.map((n): MidiNote => {
    const startSeconds = secondsAt(n.startTick);
    return {
      startSeconds,
      durationSeconds: Math.max(shortestNoteSeconds, secondsAt(n.endTick) - startSeconds),
      note: n.note,
      velocity: n.velocity,
    };
  });
  const lastEnd = notes.reduce((latest, n) => Math.max(latest, n.startSeconds + n.durationSeconds), 0);
  return { notes, durationSeconds: Math.max(shortestSongSeconds, lastEnd) + songTailSeconds };
}

/** Builds tick → seconds over the tempo list; the last Set Tempo of a tick wins. */
function tempoMap(entries: TempoEntry[], division: number): (tick: number) => number {
  // Array.prototype.sort is stable, so entries of one tick stay in file order.
  const sorted = [...entries].sort((a, b) => a.tick - b.tick);
  const tempos: TempoEntry[] = [];
  for (const entry of sorted) {
    if (tempos.length > 0 && tempos[tempos.length - 1].tick === entry.tick) tempos[tempos.length - 1] = entry;
    else tempos.push(entry);
  }
  const secondsPerTick = (tempo: TempoEntry) => tempo.microsPerQuarter / division / 1_000_000;
  // Seconds at the start of each tempo stretch, so a lookup is one binary search.
  const startSeconds: number[] = [0];
  for (let i = 1; i < tempos.length; i += 1) {
    const previous = tempos[i - 1];
    startSeconds.push(startSeconds[i - 1] + (tempos[i].tick - previous.tick) * secondsPerTick(previous));
  }
  return (tick) => {
    let low = 0;
    let high = tempos.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (tempos[middle].tick <= tick) low = middle;
      else high = middle - 1;
    }
    return startSeconds[low] + (tick - tempos[low].tick) * secondsPerTick(tempos[low]);
  };
}
