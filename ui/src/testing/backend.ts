// The real back end behind the page's bridge object, for tests in jsdom: one
// `vellarin-invoke -` process per test folder, spoken to line by line, with a data
// folder of its own (the packaged edition's layout, so nothing lands beside the tool).
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { VellarinBridge } from '../bridge/desktop.ts';

const repo = resolve(import.meta.dirname, '../../..');

/** A built tool of the back end: the path in `variable` when set, else the release (or sanitizer) build's. */
export function backEndTool(name: string, variable: string): string | undefined {
  return [process.env[variable], join(repo, 'build/release/tools', name), join(repo, 'build/asan/tools', name)].find(
    (path): path is string => Boolean(path) && existsSync(path as string),
  );
}

export const invokeTool = backEndTool('vellarin-invoke', 'VELLARIN_INVOKE');

export interface PackagedFolder {
  root: string;
  dataDir: string;
  env: NodeJS.ProcessEnv;
}

/** A temporary install of the packaged edition: its data folder and the environment naming it. */
export function packagedFolder(): PackagedFolder {
  const root = mkdtempSync(join(tmpdir(), 'vellarin-page-'));
  const dataDir = join(root, 'LocalState', 'Vellarin', 'data');
  mkdirSync(dataDir, { recursive: true });
  const env = {
    ...process.env,
    VELLARIN_PACKAGE_FULL_NAME: 'Vellarin_1.0.0.0_x64__pagetest',
    VELLARIN_PACKAGE_LOCAL_STATE: join(root, 'LocalState'),
    LOCALAPPDATA: join(root, 'local'),
  };
  return { root, dataDir, env };
}

export interface SentCommand {
  cmd: string;
  args: Record<string, unknown>;
}

export interface TestBackend {
  bridge: VellarinBridge;
  /** Every command the page sent, in order. */
  sent: SentCommand[];
  dataDir: string;
  /** Runs before each command is passed on; may do other writers' work. */
  beforeSend?: (command: SentCommand) => void | Promise<void>;
  /** A second, separate process running one command, as another window would. */
  runElsewhere(cmd: string, args?: Record<string, unknown>): unknown;
  writeCalendar(document: unknown): void;
  close(): void;
}

export function startBackend(): TestBackend {
  if (!invokeTool) throw new Error('vellarin-invoke is not built');
  const { root, dataDir, env } = packagedFolder();
  const child: ChildProcessWithoutNullStreams = spawn(invokeTool, ['-'], { env });
  const lines = createInterface({ input: child.stdout });
  const waiting: ((line: string) => void)[] = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  let queue = Promise.resolve();

  const backend: TestBackend = {
    sent: [],
    dataDir,
    bridge: {
      invoke(cmd, args) {
        const command = { cmd, args: structuredClone(args) };
        backend.sent.push(command);
        const answer = queue.then(async () => {
          await backend.beforeSend?.(command);
          const line = await new Promise<string>((done) => {
            waiting.push(done);
            child.stdin.write(`${cmd} ${JSON.stringify(args)}\n`);
          });
          const envelope = JSON.parse(line) as { ok?: unknown; error?: string };
          if ('ok' in envelope) return envelope.ok;
          throw envelope.error;
        });
        queue = answer.then(
          () => undefined,
          () => undefined,
        );
        return answer;
      },
    },
    runElsewhere(cmd, args = {}) {
      const run = spawnSync(invokeTool!, [cmd, JSON.stringify(args)], { env, encoding: 'utf8' });
      if (run.status !== 0) throw new Error(run.stdout + run.stderr);
      return JSON.parse(run.stdout);
    },
    writeCalendar(document) {
      writeFileSync(join(dataDir, 'calendar-data.json'), JSON.stringify(document, null, 2));
    },
    close() {
      child.stdin.end();
      child.kill();
      rmSync(root, { recursive: true, force: true });
    },
  };
  return backend;
}
