// The application's page built for the browser tests (mode "e2e", which exposes the
// root's operations as window.__vellarinE2E), Chromium, and the two ways of serving it:
// as a plain preview and through the bridge harness with the real back end.
import { spawn, type ChildProcess } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { build } from 'vite';
import { backEndTool, packagedFolder } from '../../src/testing/backend.ts';
import { waitCeiling } from '../../src/testing/waits.ts';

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

/** A browser context whose every wait (actions, navigations, `waitFor`) has the tests' ceiling. */
export async function newContext(browser: Browser, options?: BrowserContextOptions): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(waitCeiling);
  return context;
}

/** A page in a context of its own (as `browser.newPage`), with the tests' ceiling for every wait. */
export async function newPage(browser: Browser, options?: BrowserContextOptions): Promise<Page> {
  const page = await browser.newPage(options);
  page.setDefaultTimeout(waitCeiling);
  return page;
}

/**
 * Waits until the page's transitions and animations have run their course (an endless
 * one, a spinner's, aside), so a picture shows the state they lead to.
 */
export async function animationsFinished(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

export interface Harness {
  url: string;
  dataDir: string;
  env: NodeJS.ProcessEnv;
  close(): void;
}

// A private session bus with gnome-keyring unlocked in the harness's own home, for the
// refresh tokens of Google accounts; then the harness itself.
const inKeyringSession =
  'mkdir -p "$HOME/.local/share/keyrings" && echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" "$@"';

/** The first "listening on URL" line a test server prints. */
export function listeningUrl(child: ChildProcess, name: string): Promise<string> {
  return new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on('line', (line) => {
      const match = /listening on (http:\S+)/.exec(line);
      if (match) done(`${match[1]}/`);
    });
    child.once('exit', (code) => fail(new Error(`${name} ended with ${code}`)));
  });
}

/**
 * The bridge harness over a page folder, with a data folder of its own (packaged edition);
 * `extraEnv` adds the dialogs' test answers and the like, `keyring` a Secret Service.
 */
export async function startHarness(
  pageDir: string,
  extraEnv: Record<string, string> = {},
  { keyring = false } = {},
): Promise<Harness> {
  const { root, dataDir, env: folderEnv } = packagedFolder();
  const env = { ...folderEnv, ...extraEnv, ...(keyring ? { HOME: join(root, 'home') } : {}) };
  const harness = [harnessTool!, '--root', pageDir, '--port', '0'];
  const [program, ...args] = keyring ? ['dbus-run-session', '--', 'bash', '-c', inKeyringSession, ...harness] : harness;
  // The session's bus and keyring go with the harness: they share its process group.
  const child: ChildProcess = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'], detached: keyring });
  const url = await listeningUrl(child, 'harness');
  return {
    url,
    dataDir,
    env,
    close() {
      if (keyring && child.exitCode === null) process.kill(-child.pid!, 'SIGTERM');
      else child.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * Every toast text the page shows, kept in the page: a toast may be gone again before the
 * test looks, and a toast repeating the one on screen changes nothing in the page.
 */
export function recordToasts() {
  const shown: string[] = [];
  (window as unknown as { toasts: string[] }).toasts = shown;
  new MutationObserver(() => {
    const text = document.querySelector('.toast')?.textContent;
    if (text && text !== shown.at(-1)) shown.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** The toast texts the page has shown since it loaded, in order (with `recordToasts` installed). */
export function shownToasts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { toasts: string[] }).toasts);
}
