// The application's page built for the browser tests (mode "e2e", which exposes the
// root's operations as window.__vellarinE2E), Chromium, and the two ways of serving it:
// as a plain preview and through the bridge harness with the real back end.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';

export const uiRoot = fileURLToPath(new URL('../..', import.meta.url));
const repo = resolve(uiRoot, '..');

export const harnessTool = [
  process.env.VELLARIN_BRIDGE_HARNESS,
  join(repo, 'build/release/tools/vellarin-bridge-harness'),
].find((path): path is string => Boolean(path) && existsSync(path as string));
export const invokeTool = [process.env.VELLARIN_INVOKE, join(repo, 'build/release/tools/vellarin-invoke')].find(
  (path): path is string => Boolean(path) && existsSync(path as string),
);

/** Builds the page as `npm run build` does; the test runner's NODE_ENV would give React's development build. */
export async function buildPage(mode: 'e2e' | 'production', outDir: string): Promise<void> {
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: uiRoot, mode, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = runnerEnv;
  }
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

export interface Harness {
  url: string;
  dataDir: string;
  env: NodeJS.ProcessEnv;
  close(): void;
}

/** The bridge harness over a page folder, with a data folder of its own (packaged edition). */
export async function startHarness(pageDir: string): Promise<Harness> {
  const root = mkdtempSync(join(tmpdir(), 'vellarin-harness-'));
  const dataDir = join(root, 'LocalState', 'Vellarin', 'data');
  mkdirSync(dataDir, { recursive: true });
  const env = {
    ...process.env,
    VELLARIN_PACKAGE_FULL_NAME: 'Vellarin_1.0.0.0_x64__browsertest',
    VELLARIN_PACKAGE_LOCAL_STATE: join(root, 'LocalState'),
    LOCALAPPDATA: join(root, 'local'),
  };
  const child: ChildProcess = spawn(harnessTool!, ['--root', pageDir, '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on('line', (line) => {
      const match = /listening on (http:\S+)/.exec(line);
      if (match) done(`${match[1]}/`);
    });
    child.once('exit', (code) => fail(new Error(`harness ended with ${code}`)));
  });
  return {
    url,
    dataDir,
    env,
    close() {
      child.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}
