// Wall clocks of named zones and the instants they stand for, by the runtime's Intl zone
// data alone. A wall-clock time is held as a time value whose UTC fields are the clock's
// date and time, so day arithmetic on it never meets a clock change.
//
// Reading a wall clock as an instant follows RFC 5545 (3.3.5) wherever the clock is not
// one to one: a time that a clock change skips is read with the offset in force before the
// change (02:30 in a 02:00→03:00 gap is the moment the clocks show 03:30), and a time the
// clocks show twice is the first of the two moments. Every path of the page (placing a
// series from another zone, reminders, rule ends, exclusions and extra dates, and the
// editor's way back) goes through `instantOfWallClock`, so they all name the same moment.

const DAY = 86_400_000;

const zoneFormats = new Map<string, Intl.DateTimeFormat>();

/** A formatter for the zone; throws RangeError for a zone name the runtime does not know. */
export function zoneFormat(zone: string): Intl.DateTimeFormat {
  let format = zoneFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    zoneFormats.set(zone, format);
  }
  return format;
}

/** The wall-clock time of an instant in a zone, as the runtime's zone data give it. */
function formattedWallClock(instant: number, zone: string): number {
  const fields: Record<string, number> = {};
  for (const part of zoneFormat(zone).formatToParts(new Date(instant))) fields[part.type] = Number(part.value);
  const wall = new Date(Date.UTC(2000, fields.month - 1, fields.day, fields.hour, fields.minute, fields.second));
  wall.setUTCFullYear(fields.year);
  return wall.getTime() + (((instant % 1000) + 1000) % 1000);
}

// Formatting an instant in a zone costs about as much as placing a whole occurrence, and
// the page asks about the same days of the same zones over and over: for every occurrence
// of every series kept in a zone, and for every exclusion and extra date. So each zone's
// offsets are learnt a UTC day at a time and kept. A zone changes its clocks far less
// often than twice a day: a day whose two ends have the same offset has it throughout,
// and a day whose ends differ changes once, at the second a search finds.

/** A zone's offset over one UTC day: the same throughout, or changed once at an instant. */
type DayOffsets = number | { at: number; before: number; after: number };

interface ZoneOffsets {
  /** The offset at the first moment of a UTC day, by day number. */
  starts: Map<number, number>;
  days: Map<number, DayOffsets>;
}

const zoneOffsets = new Map<string, ZoneOffsets>();
const DAYS_KEPT_PER_ZONE = 100_000;

function offsetsOf(zone: string): ZoneOffsets {
  let known = zoneOffsets.get(zone);
  if (!known) {
    zoneFormat(zone); // an unknown zone throws here, before anything is kept for it
    known = { starts: new Map(), days: new Map() };
    zoneOffsets.set(zone, known);
  }
  return known;
}

function learnDay(known: ZoneOffsets, zone: string, day: number): DayOffsets {
  const startOffset = (n: number) => {
    let offset = known.starts.get(n);
    if (offset === undefined) {
      offset = formattedWallClock(n * DAY, zone) - n * DAY;
      known.starts.set(n, offset);
    }
    return offset;
  };
  const before = startOffset(day);
  const after = startOffset(day + 1);
  let offsets: DayOffsets = before;
  if (before !== after) {
    // Offsets change on whole seconds: find the first second of the day past the change.
    let lo = day * 86_400;
    let hi = lo + 86_400;
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (formattedWallClock(mid * 1000, zone) - mid * 1000 === before) lo = mid;
      else hi = mid;
    }
    offsets = { at: hi * 1000, before, after };
  }
  if (known.days.size >= DAYS_KEPT_PER_ZONE) {
    known.days.clear();
    known.starts.clear();
  }
  known.days.set(day, offsets);
  return offsets;
}

/** How far the zone's clocks are ahead of UTC at an instant; throws RangeError for an unknown zone. */
function offsetAt(instant: number, zone: string): number {
  const known = offsetsOf(zone);
  const day = Math.floor(instant / DAY);
  const offsets = known.days.get(day) ?? learnDay(known, zone, day);
  return typeof offsets === 'number' ? offsets : instant < offsets.at ? offsets.before : offsets.after;
}

/** The wall-clock time of an instant in a zone, as the UTC fields of a time value. */
export function wallClockIn(instant: number, zone: string): number {
  return instant + offsetAt(instant, zone);
}

/**
 * The instant at which a zone's clocks show the given wall-clock time, read as RFC 5545
 * reads a local time: a skipped time with the offset from before the gap, a repeated time
 * as its first moment.
 */
export function instantOfWallClock(wall: number, zone: string): number {
  // Offsets lie within a day of UTC, so the moment sought lies between these two probes;
  // zones change their clocks far less often than twice in two days.
  const before = offsetAt(wall - DAY, zone);
  const after = offsetAt(wall + DAY, zone);
  if (before === after) return wall - before;
  const early = wall - before;
  const late = wall - after;
  const earlyShows = offsetAt(early, zone) === before;
  const lateShows = offsetAt(late, zone) === after;
  if (earlyShows && lateShows) return Math.min(early, late);
  if (lateShows) return late;
  // Shown by neither offset: the clocks skip this time, and the offset before the gap reads it.
  return early;
}

const TIME_OF_DAY = /^([01]\d|2[0-3]):([0-5]\d)$/;
const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A date key and an HH:MM time as a wall-clock time value; null when either is malformed. */
export function wallClockOf(date: string, time: string): number | null {
  const day = DATE_KEY.exec(date);
  const clock = TIME_OF_DAY.exec(time);
  if (!day || !clock) return null;
  const value = new Date(Date.UTC(2000, Number(day[2]) - 1, Number(day[3]), Number(clock[1]), Number(clock[2])));
  value.setUTCFullYear(Number(day[1]));
  return value.getTime();
}

/** The date key of a wall-clock time value. */
export function wallDate(wall: number): string {
  const value = new Date(wall);
  const y = value.getUTCFullYear();
  return `${String(y).padStart(4, '0')}-${String(value.getUTCMonth() + 1).padStart(2, '0')}-${String(value.getUTCDate()).padStart(2, '0')}`;
}

/** The HH:MM time of a wall-clock time value. */
export function wallTime(wall: number): string {
  const minutes = Math.floor((((wall % DAY) + DAY) % DAY) / 60_000);
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
}

/**
 * The instant a zone's clocks name by a date and time, as RFC 5545 reads it; null for a
 * malformed date or time or a zone the runtime does not know.
 */
export function instantOfClock(date: string, time: string, zone: string): number | null {
  const wall = wallClockOf(date, time);
  if (wall === null) return null;
  try {
    return instantOfWallClock(wall, zone);
  } catch {
    return null;
  }
}
