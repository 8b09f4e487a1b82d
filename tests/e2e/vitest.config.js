// The end-to-end suites: the real app under Xvfb, one file at a time in one fork.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Vite's cache stays with the other tool caches, not beside the tests. The Wayland suite's
  // run of the app (as the session's user) goes beside this suite's and keeps a cache of its own.
  cacheDir: new URL(`../../node_modules/.vite-e2e${process.env.CORVANTIS_ROAD_USER ? '-wayland' : ''}`, import.meta.url)
    .pathname,
  test: {
    root: new URL('.', import.meta.url).pathname,
    include: ['**/*.e2e.test.js'],
    environment: 'node',
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 90000,
    hookTimeout: 90000,
  },
});
