import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The page's figures in Debian's Chromium; prints them, asserts nothing about time.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['bench/browser/**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
