// A page that drives the real sound players in the browser and reports what the
// audio elements and audio contexts did, for the browser test to read.
import { autoStopPlayer, createSoundPlayer, soundOptions, type SoundChoice, type SoundPlayer } from '../../../src/logic/sound.ts';
import { midiFile, noteOff, noteOn, quarterNotes, trackChunk } from '../../../src/testing/midiTestFiles.ts';
import { waitCeiling } from '../../../src/testing/waits.ts';

// Every audio element a player starts, so the test can look at it; play itself runs unchanged.
const started: HTMLMediaElement[] = [];
const play = HTMLMediaElement.prototype.play;
HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
  started.push(this);
  return play.call(this);
};

// Object URLs made for custom sounds, to check that stop releases them.
const objectUrls: string[] = [];
const createObjectURL = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob: Blob | MediaSource) => {
  const url = createObjectURL(blob);
  objectUrls.push(url);
  return url;
};

const players = new Map<string, SoundPlayer>();
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function describeElement(element: HTMLMediaElement | undefined) {
  if (!element) return null;
  return {
    src: element.currentSrc,
    paused: element.paused,
    ended: element.ended,
    loop: element.loop,
    volume: element.volume,
    currentTime: element.currentTime,
    duration: element.duration,
    error: element.error?.code ?? null,
  };
}

async function fetchBytes(url: string): Promise<Uint8Array> {
  return new Uint8Array(await (await fetch(url)).arrayBuffer());
}

/** Resolves once `context` is closed, or at the tests' wait ceiling. */
function untilClosed(context: AudioContext): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (context.state === 'closed') resolve();
    };
    context.addEventListener('statechange', check);
    check();
    setTimeout(resolve, waitCeiling);
  });
}

/** Resolves once `ready` holds, checking every 50 ms, or at the tests' wait ceiling. */
async function until(ready: () => boolean): Promise<void> {
  const deadline = performance.now() + waitCeiling;
  while (!ready() && performance.now() < deadline) await sleep(50);
}

class CountingContext extends AudioContext {
  oscillators = 0;
  createOscillator(): OscillatorNode {
    this.oscillators += 1;
    return super.createOscillator();
  }
}

const api = {
  soundOptions: () => soundOptions.map(({ id, sourceUrl }) => ({ id, sourceUrl })),

  /** Starts a player, keeps it under `name`, and describes the element it started. */
  async start(name: string, choice: SoundChoice, customBytes?: number[]) {
    const before = started.length;
    const loadCustomSound = async () => new Uint8Array(customBytes ?? []);
    try {
      players.set(name, await createSoundPlayer(choice, { loadCustomSound }));
    } catch (error) {
      const cause = error instanceof Error && error.cause instanceof Error ? error.cause.name : null;
      return { error: error instanceof Error ? error.message : String(error), cause, urls: [...objectUrls] };
    }
    return { error: null, started: started.length - before, urls: [...objectUrls] };
  },

  async element(index = -1) {
    return describeElement(started.at(index));
  },

  stop(name: string) {
    players.get(name)?.stop();
    players.delete(name);
  },

  async urlAlive(url: string) {
    try {
      await fetch(url);
      return true;
    } catch {
      return false;
    }
  },

  async bytesOf(url: string) {
    return [...(await fetchBytes(url))];
  },

  async decode(url: string) {
    const context = new AudioContext();
    try {
      const buffer = await context.decodeAudioData((await fetchBytes(url)).buffer as ArrayBuffer);
      return { duration: buffer.duration, channels: buffer.numberOfChannels };
    } finally {
      await context.close();
    }
  },

  /** Plays a short MIDI song through the custom-sound path and watches its passes. */
  async midiPasses() {
    const contexts: CountingContext[] = [];
    const song = quarterNotes(1); // one 0.5 s note: the song lasts 0.75 s, one pass every 750 ms
    const player = await createSoundPlayer(
      {
        soundId: 'custom',
        volume: 60,
        customSound: { displayName: 'a.mid', storedFileName: 'custom.mid', mimeType: 'audio/midi', kind: 'midi' },
      },
      {
        loadCustomSound: async () => song,
        createAudioContext: () => {
          const context = new CountingContext();
          contexts.push(context);
          return context;
        },
      },
    );
    const context = contexts[0];
    const first = { state: context.state, oscillators: context.oscillators };
    // The second pass's first note, or the ceiling without one.
    await until(() => context.oscillators >= 2);
    const second = { oscillators: context.oscillators, time: context.currentTime };
    player.stop();
    await untilClosed(context);
    // Longer than a pass: a pass still scheduled would have started in this time.
    await sleep(900);
    return { contexts: contexts.length, first, second, afterStop: { state: context.state, oscillators: context.oscillators } };
  },

  /** Renders one second of a MIDI chord offline and measures the output level. */
  async midiRender(volume: number) {
    const offline = new OfflineAudioContext(2, 44100, 44100);
    // An offline context has no close; the player's stop closes its context.
    Object.assign(offline, { close: () => Promise.resolve() });
    const chord = midiFile([trackChunk([noteOn(0, 60, 127), noteOn(0, 64, 127), noteOff(480, 60), noteOff(0, 64)])]);
    const player = await createSoundPlayer(
      { soundId: 'custom', volume, customSound: { displayName: 'c.mid', storedFileName: 'custom.mid', mimeType: 'audio/midi', kind: 'midi' } },
      { loadCustomSound: async () => chord, createAudioContext: () => offline as unknown as AudioContext },
    );
    const rendered = await offline.startRendering();
    player.stop();
    const samples = rendered.getChannelData(0);
    let peak = 0;
    let lastLoud = 0;
    samples.forEach((value, index) => {
      if (Math.abs(value) > peak) peak = Math.abs(value);
      if (Math.abs(value) > 0.001) lastLoud = index;
    });
    return { peak, firstSample: samples[0], lastLoudSeconds: lastLoud / 44100 };
  },

  /** Starts a built-in sound limited by autoStopPlayer and reports the element once it stopped. */
  async autoStop(ms: number) {
    const player = await createSoundPlayer({ soundId: 'small-bell', volume: 20, customSound: null }, { loadCustomSound: async () => new Uint8Array() });
    const element = started.at(-1);
    const begun = performance.now();
    const stoppedAfter = await new Promise<number | null>((resolve) => {
      autoStopPlayer(player, () => resolve(performance.now() - begun), ms);
      setTimeout(() => resolve(null), ms + waitCeiling);
    });
    return { stoppedAfter, element: describeElement(element) };
  },

  /**
   * Waits until the latest audio element has reached its end once: it starts again from
   * the beginning when it loops, and ends otherwise (or the ceiling passes).
   */
  async waitUntilPastItsEnd() {
    const element = started.at(-1);
    if (!element) return null;
    await new Promise<void>((resolve) => {
      let last = element.currentTime;
      const check = () => {
        if (element.ended || element.currentTime < last) resolve();
        last = element.currentTime;
      };
      element.addEventListener('timeupdate', check);
      element.addEventListener('ended', check);
      setTimeout(resolve, waitCeiling);
    });
    return describeElement(element);
  },

  /** Waits until the latest audio element has really advanced. */
  async waitUntilSounding() {
    const element = started.at(-1);
    if (element) await until(() => element.currentTime > 0);
    return describeElement(element);
  },
};

export type SoundTestApi = typeof api;
(window as unknown as { soundTest: SoundTestApi }).soundTest = api;
document.title = 'ready';
