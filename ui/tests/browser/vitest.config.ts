import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The browser test builds its own page and drives Debian's Chromium; it runs in Node.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 20_000,
    hookTimeout: 60_000,
  },
});
