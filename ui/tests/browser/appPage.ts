// The application's page built for the browser tests (mode "e2e", which exposes the
// root's operations as window.__vellarinE2E), Chromium, and the two ways of serving it:
// as a plain preview and through the bridge harness with the real back end.
import { spawn, type ChildProcess } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { backEndTool, packagedFolder } from '../../src/testing/backend.ts';

export const uiRoot = fileURLToPath(new URL('../..', import.meta.url));

export const harnessTool = backEndTool('vellarin-bridge-harness', 'VELLARIN_BRIDGE_HARNESS');
export { invokeTool } from '../../src/testing/backend.ts';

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
  const { root, dataDir, env } = packagedFolder();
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
