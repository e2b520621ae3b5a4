/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { testCeiling, waitCeiling } from './src/testing/waits.ts';

export default defineConfig({
  plugins: [react()],
  // One script bundle (calendar rules and the holiday table included) plus the bridge module.
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 1024 },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Some cases walk years of recurrence or wait on the real back end; a machine busy
    // with other builds must not fail them.
    testTimeout: testCeiling,
    expect: { poll: { timeout: waitCeiling } },
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
