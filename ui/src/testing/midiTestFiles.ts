// Builds small Standard MIDI Files byte by byte for the tests of the reader and
// the players (unit tests and the browser test share it).

export function varLength(value: number): number[] {
  const out = [value & 0x7f];
  let rest = Math.floor(value / 128);
  while (rest > 0) {
    out.unshift((rest & 0x7f) | 0x80);
    rest = Math.floor(rest / 128);
  }
  return out;
}

function be32(value: number): number[] {
  return [(value >>> 24) & 0xff, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
}

function be16(value: number): number[] {
  return [(value >> 8) & 0xff, value & 0xff];
}

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

/** One event: delta ticks, then the raw bytes that follow (status and data). */
export type RawEvent = [delta: number, ...bytes: number[]];

export function trackChunk(events: RawEvent[], { endOfTrack = true } = {}): number[] {
  const body: number[] = [];
  for (const [delta, ...rest] of events) body.push(...varLength(delta), ...rest);
  if (endOfTrack) body.push(0, 0xff, 0x2f, 0);
  return rawTrack(body);
}

/** A track chunk around exactly these body bytes. */
export function rawTrack(body: number[]): number[] {
  return [...ascii('MTrk'), ...be32(body.length), ...body];
}

export function midiFile(
  tracks: number[][],
  { division = 480, format = 1, trackCount = tracks.length }: { division?: number; format?: number; trackCount?: number } = {},
): Uint8Array {
  return new Uint8Array([
    ...ascii('MThd'),
    ...be32(6),
    ...be16(format),
    ...be16(trackCount),
    ...be16(division),
    ...tracks.flat(),
  ]);
}

export const noteOn = (delta: number, key: number, velocity = 100, channel = 0): RawEvent => [
  delta,
  0x90 | channel,
  key,
  velocity,
];
export const noteOff = (delta: number, key: number, channel = 0): RawEvent => [delta, 0x80 | channel, key, 64];
export const setTempo = (delta: number, microsPerQuarter: number): RawEvent => [
  delta,
  0xff,
  0x51,
  3,
  (microsPerQuarter >> 16) & 0xff,
  (microsPerQuarter >> 8) & 0xff,
  microsPerQuarter & 0xff,
];

/** A one-track song of `count` quarter notes in a row at the default tempo. */
export function quarterNotes(count: number, key = 72): Uint8Array {
  const events: RawEvent[] = [];
  for (let i = 0; i < count; i += 1) events.push(noteOn(0, key + (i % 5)), noteOff(480, key + (i % 5)));
  return midiFile([trackChunk(events)], { format: 0 });
}
