import { defineConfig } from 'vitest/config';

// These tests drive the real client against one local backend, so they run one file at a
// time in a single process: several files share the same demo accounts.
export default defineConfig({
  // Vite's cache stays with the other tool caches; the two passes (fresh database, hosted
  // project shape) run side by side and each keeps its own record of the files' durations.
  cacheDir: new URL(
    `../../node_modules/.vite-backend${process.env.CORVANTIS_HOSTED_SHAPE === '1' ? '-hosted' : ''}`,
    import.meta.url,
  ).pathname,
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['*.test.js'],
    environment: 'node',
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
