// The built-in sounds and the players, in a real headless Chromium against a page
// built by Vite the way the application's page is built.
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SoundChoice } from '../../src/logic/sound.ts';
import type { SoundTestApi } from './page/main.ts';
import { launchChromium, newPage } from './appPage.ts';
import { serveFolder, type StaticServer } from './staticServer.ts';

const pageRoot = fileURLToPath(new URL('./page', import.meta.url));
const builtIn = [
  ['gentle-chimes', 2.0, 44100],
  ['deep-drop', 1.9, 44100],
  ['small-bell', 1.0, 44100],
  ['gentle-piano', 10.5, 192000],
  ['quiet-kalimba', 10.5, 192000],
] as const;

let outDir: string;
let server: StaticServer;
let browser: Browser;
let page: Page;

/** Calls one function of the test page's API in the browser. */
function call<K extends keyof SoundTestApi>(name: K, ...args: Parameters<SoundTestApi[K]>): Promise<Awaited<ReturnType<SoundTestApi[K]>>> {
  return page.evaluate(
    ([fn, fnArgs]) => {
      const api = (window as unknown as { soundTest: Record<string, (...a: unknown[]) => unknown> }).soundTest;
      return api[fn](...fnArgs);
    },
    [name, args] as [string, unknown[]],
  ) as Promise<Awaited<ReturnType<SoundTestApi[K]>>>;
}

const builtInChoice = (soundId: string, volume = 35): SoundChoice => ({ soundId, volume, customSound: null });

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vellarin-sound-page-'));
  await build({ root: pageRoot, base: './', configFile: false, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  server = await serveFolder(outDir);
  browser = await launchChromium();
  page = await newPage(browser);
  await page.goto(server.url);
  await page.waitForFunction(() => document.title === 'ready');
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

/** Channels, sample rate and length from an Ogg Vorbis file's headers and last page. */
function vorbisFacts(bytes: Buffer) {
  const ident = bytes.indexOf(Buffer.from('\x01vorbis', 'latin1'));
  const channels = bytes[ident + 11];
  const rate = bytes.readUInt32LE(ident + 12);
  const lastPage = bytes.lastIndexOf(Buffer.from('OggS', 'latin1'));
  const samples = Number(bytes.readBigInt64LE(lastPage + 6));
  return { channels, rate, seconds: samples / rate };
}

describe('built-in sounds in the built page', () => {
  it('emits each sound as a hashed Ogg Vorbis asset of its length and rate', async () => {
    const assets = await readdir(join(outDir, 'assets'));
    for (const [id, seconds, rate] of builtIn) {
      const name = assets.find((file) => new RegExp(`^${id}-[\\w-]{8}\\.ogg$`).test(file));
      expect(name, id).toBeDefined();
      const facts = vorbisFacts(await readFile(join(outDir, 'assets', name!)));
      expect(facts, id).toEqual({ channels: 2, rate, seconds });
    }
    const options = await call('soundOptions');
    expect(options.map((o) => o.id)).toEqual(builtIn.map(([id]) => id));
  });

  it('decodes every sound in the browser', async () => {
    for (const { id, sourceUrl } of await call('soundOptions')) {
      const decoded = await call('decode', sourceUrl);
      const expected = builtIn.find(([builtInId]) => builtInId === id)![1];
      expect(decoded.channels, id).toBe(2);
      expect(decoded.duration, id).toBeCloseTo(expected, 2);
    }
  });

  it('plays each built-in sound looping at the chosen volume, and stops and rewinds it', async () => {
    for (const [id] of builtIn) {
      const result = await call('start', id, builtInChoice(id));
      expect(result, id).toMatchObject({ error: null, started: 1 });
      const playing = await call('waitUntilSounding');
      expect(playing, id).toMatchObject({ paused: false, loop: true, volume: 0.35, error: null });
      expect(playing!.src, id).toContain(`${id}-`);
      expect(playing!.currentTime, id).toBeGreaterThan(0);
      await call('stop', id);
      expect(await call('element'), id).toMatchObject({ paused: true, currentTime: 0 });
    }
  });

  it('keeps a short sound going past its end until stopped', async () => {
    await call('start', 'bell', builtInChoice('small-bell', 100));
    await call('waitUntilPastItsEnd');
    expect(await call('element')).toMatchObject({ paused: false, ended: false, volume: 1 });
    await call('stop', 'bell');
  });

  it('stops a sound after the limit of autoStopPlayer', async () => {
    const result = await call('autoStop', 400);
    expect(result.stoppedAfter).toBeGreaterThanOrEqual(390);
    expect(result.element).toMatchObject({ paused: true, currentTime: 0 });
  });

  it('plays nothing for silent and volume 0', async () => {
    expect(await call('start', 'quiet', builtInChoice('silent', 100))).toMatchObject({ error: null, started: 0 });
    expect(await call('start', 'mute', builtInChoice('deep-drop', 0))).toMatchObject({ error: null, started: 0 });
  });
});

describe('custom sounds', () => {
  const customAudio = (mimeType: string): SoundChoice => ({
    soundId: 'custom',
    volume: 50,
    customSound: { displayName: 'mine.ogg', storedFileName: 'custom.ogg', mimeType, kind: 'audio' },
  });

  it('plays the loaded bytes from an object URL and releases it on stop', async () => {
    const [chimes] = await call('soundOptions');
    const bytes = await call('bytesOf', chimes.sourceUrl);
    const result = await call('start', 'own', customAudio('audio/ogg'), bytes);
    expect(result).toMatchObject({ error: null, started: 1 });
    const playing = await call('waitUntilSounding');
    expect(playing).toMatchObject({ paused: false, loop: true, volume: 0.5 });
    expect(playing!.currentTime).toBeGreaterThan(0);
    expect(playing!.src.startsWith('blob:')).toBe(true);
    expect(await call('urlAlive', playing!.src)).toBe(true);
    await call('stop', 'own');
    expect(await call('urlAlive', playing!.src)).toBe(false);
  });

  it('refuses bytes the browser cannot play, keeping the cause and releasing the URL', async () => {
    const result = await call('start', 'junk', customAudio('audio/wav'), Array.from({ length: 512 }, (_, i) => i % 251));
    expect(result.error).toMatch(/^この音声を再生できません: ./);
    expect('cause' in result && result.cause).toBe('NotSupportedError');
    const url = result.urls.at(-1)!;
    expect(await call('urlAlive', url)).toBe(false);
  });

  it('plays a MIDI song pass after pass and silences it for good on stop', async () => {
    const { contexts, first, second, afterStop } = await call('midiPasses');
    expect(contexts).toBe(1);
    expect(first).toEqual({ state: 'running', oscillators: 1 });
    // A 0.75 s song starts its second pass after 750 ms (later only on a very busy machine).
    expect(second.oscillators).toBeGreaterThanOrEqual(2);
    expect(second.time).toBeGreaterThan(0.5);
    expect(afterStop).toEqual({ state: 'closed', oscillators: second.oscillators });
  });

  it('renders MIDI notes as audible sine tones within the master level', async () => {
    const loud = await call('midiRender', 100);
    expect(loud.firstSample).toBe(0);
    // Two full-velocity notes under the 0.42 master gain.
    expect(loud.peak).toBeGreaterThan(0.3);
    expect(loud.peak).toBeLessThanOrEqual(0.85);
    // The 0.5 s chord fades within its release after 0.04 + 0.5 + 0.18 s.
    expect(loud.lastLoudSeconds).toBeLessThan(0.8);
    const quiet = await call('midiRender', 25);
    expect(quiet.peak / loud.peak).toBeCloseTo(0.25, 1);
  });
});
