import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { testCeiling, waitCeiling } from '../../src/testing/waits.ts';

// The browser test builds its own page and drives Debian's Chromium; it runs in Node.
// Every wait gives up only at the shared ceiling: expect.poll here, Playwright's waits
// through the pages appPage.ts opens, the sound page's own waits from the same constant.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: testCeiling,
    hookTimeout: testCeiling,
    expect: { poll: { timeout: waitCeiling } },
  },
});
