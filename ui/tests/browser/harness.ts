// The bridge harness: the real back end behind the page's bridge object, serving a built
// page on 127.0.0.1, with a data folder, local application data and dialog answers of
// its own (the packaged edition's layout, so nothing lands beside the tool).
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const repo = resolve(import.meta.dirname, '../../..');
export const harnessTool = [
  process.env.VELLARIN_BRIDGE_HARNESS,
  join(repo, 'build/release/tools/vellarin-bridge-harness'),
  join(repo, 'build/asan/tools/vellarin-bridge-harness'),
].find((path): path is string => Boolean(path) && existsSync(path as string));

export interface Harness {
  url: string;
  /** Scratch space of this harness: folders the tests make for the dialogs and the switch. */
  root: string;
  dataDir: string;
  close(): Promise<void>;
}

/** Starts a harness serving `pageDir`; `env` adds dialog answers and the like. */
export async function startHarness(pageDir: string, env: Record<string, string> = {}, root?: string): Promise<Harness> {
  if (!harnessTool) throw new Error('vellarin-bridge-harness is not built');
  const scratch = root ?? realpathSync(mkdtempSync(join(tmpdir(), 'vellarin-harness-')));
  const dataDir = join(scratch, 'LocalState', 'Vellarin', 'data');
  mkdirSync(dataDir, { recursive: true });
  const child: ChildProcess = spawn(harnessTool, ['--root', pageDir, '--port', '0'], {
    env: {
      ...process.env,
      VELLARIN_PACKAGE_FULL_NAME: 'Vellarin_1.0.0.0_x64__browsertest',
      VELLARIN_PACKAGE_LOCAL_STATE: join(scratch, 'LocalState'),
      LOCALAPPDATA: join(scratch, 'local'),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on('line', (line) => {
      const match = /listening on (http:\/\/\S+)/.exec(line);
      if (match) done(`${match[1]}/`);
    });
    child.once('exit', (code) => fail(new Error(`harness ended with ${code}`)));
  });
  return {
    url,
    root: scratch,
    dataDir,
    async close() {
      if (child.exitCode === null) {
        const ended = new Promise((done) => child.once('exit', done));
        child.kill();
        await ended;
      }
      if (!root) rmSync(scratch, { recursive: true, force: true });
    },
  };
}
