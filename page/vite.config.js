// Build of the page: index.html + one script + one style sheet, embedded by the
// desktop shell. The backend address and its public key are build-time
// settings taken from the environment.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const pageRoot = fileURLToPath(new URL('.', import.meta.url));

const SETTINGS = ['CORVANTIS_BACKEND_URL', 'CORVANTIS_ANON_KEY'];

// Values used only when the page runs under Vitest: tests never reach a backend.
const TEST_SETTINGS = {
  CORVANTIS_BACKEND_URL: 'http://127.0.0.1:54321',
  CORVANTIS_ANON_KEY: 'test-anon-key',
};

function readSettings(mode) {
  const values = {};
  for (const name of SETTINGS) {
    const value = (process.env[name] ?? '').trim();
    values[name] = value || (mode === 'test' ? TEST_SETTINGS[name] : '');
  }
  return values;
}

// Fails `vite build` early, with a message that names what is missing, instead
// of producing a page that cannot reach its backend.
function requireBackendSettings(values) {
  let command = 'serve';
  return {
    name: 'corvantis-backend-settings',
    configResolved(config) {
      command = config.command;
    },
    buildStart() {
      if (command !== 'build') return;
      const missing = SETTINGS.filter((name) => !values[name]);
      if (missing.length > 0) {
        throw new Error(
          `Missing build setting${missing.length > 1 ? 's' : ''} ${missing.join(' and ')}: ` +
            'set CORVANTIS_BACKEND_URL (the backend base URL) and CORVANTIS_ANON_KEY ' +
            '(its public anonymous key) in the environment before building the page.',
        );
      }
      let url;
      try {
        url = new URL(values.CORVANTIS_BACKEND_URL);
      } catch {
        url = null;
      }
      if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) {
        throw new Error(
          `CORVANTIS_BACKEND_URL must be an http or https URL, got "${values.CORVANTIS_BACKEND_URL}".`,
        );
      }
    },
  };
}

export default defineConfig(({ mode }) => {
  const values = readSettings(mode);
  return {
    root: pageRoot,
    // Keep Vite's and Vitest's caches out of the page folder.
    cacheDir: fileURLToPath(new URL('../node_modules/.vite/page', import.meta.url)),
    publicDir: false,
    plugins: [requireBackendSettings(values)],
    define: {
      __CORVANTIS_BACKEND_URL__: JSON.stringify(values.CORVANTIS_BACKEND_URL),
      __CORVANTIS_ANON_KEY__: JSON.stringify(values.CORVANTIS_ANON_KEY),
    },
    build: {
      outDir: 'dist',
      emptyOutDir: true,
      cssCodeSplit: false,
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      rollupOptions: {
        output: {
          inlineDynamicImports: true,
        },
      },
    },
    test: {
      environment: 'happy-dom',
      include: ['src/**/*.test.js'],
      // A test's first page load imports every screen; on a busy machine (the test run compiles
      // beside it) that alone can take several seconds.
      testTimeout: 20000,
    },
  };
});
