// @vitest-environment node
//
// Every calendar document the back end answers with must come out of normalisation
// unchanged in value: the page sends the normalised document back as the state a save
// expects, and the back end refuses a save whose expected state differs from its own.
// The back end's own program loads each fixture here from a data folder of its own.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { invokeTool } from '../testing/backend.ts';
import { sameJson } from './merge.ts';
import { normalizeAppData } from './normalize.ts';

const repo = resolve(import.meta.dirname, '../../..');
const invoke = invokeTool;

const pageFixtures = join(import.meta.dirname, 'fixtures');
const fixtureFolders = [join(repo, 'tests/fixtures/records'), pageFixtures];
const fixtures = fixtureFolders
  .filter((folder) => existsSync(folder))
  .flatMap((folder) => readdirSync(folder).filter((name) => name.endsWith('.json')).map((name) => join(folder, name)));

const scratch = mkdtempSync(join(tmpdir(), 'vellarin-contract-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** The document the back end answers after loading the file, or null when it refuses it. */
function loadThroughBackEnd(file: string, index: number): unknown {
  const root = join(scratch, String(index));
  const dataDir = join(root, 'LocalState', 'Vellarin', 'data');
  mkdirSync(dataDir, { recursive: true });
  copyFileSync(file, join(dataDir, 'calendar-data.json'));
  const run = spawnSync(invoke as string, ['load_app_data', '{}'], {
    encoding: 'utf8',
    env: {
      ...process.env,
      VELLARIN_PACKAGE_FULL_NAME: 'Vellarin_1.0.0.0_x64__contract',
      VELLARIN_PACKAGE_LOCAL_STATE: join(root, 'LocalState'),
      LOCALAPPDATA: join(root, 'local'),
    },
  });
  expect([0, 1], run.stdout + run.stderr).toContain(run.status);
  return run.status === 0 ? (JSON.parse(run.stdout) as { data: unknown }).data : null;
}

describe.skipIf(!invoke)('documents loaded by the back end', () => {
  test('there are documents to load', () => {
    expect(fixtures.length).toBeGreaterThan(3);
  });

  test.each(fixtures.map((file, index) => [file.slice(repo.length + 1), file, index] as const))(
    '%s normalises to itself',
    (_name, file, index) => {
      const data = loadThroughBackEnd(file, index);
      // The back end's fixtures may include documents it refuses on purpose; the page's
      // own are all documents it must take.
      if (data === null && !file.startsWith(pageFixtures)) return;
      expect(data).not.toBeNull();
      expect(normalizeAppData(data)).toEqual(data);
      expect(sameJson(normalizeAppData(data), data)).toBe(true);
    },
  );
});
