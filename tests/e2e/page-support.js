// Page-level steps shared by the sign-in and capture end-to-end suites.
import fs from 'node:fs';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { repoRoot } from './harness.js';

export const DEMO_PASSWORD = process.env.CORVANTIS_DEMO_PASSWORD || 'corvantis-demo';
export const MEMBER = 'miembro@demo.corvantis.test';
export const ADMIN = 'admin@demo.corvantis.test';

// The app's page is built against the test backend; without it nothing here can work.
export function requireBackend() {
  if (!process.env.CORVANTIS_BACKEND_URL) {
    throw new Error(
      'CORVANTIS_BACKEND_URL is not set: start the local backend (backend/scripts/start.sh) ' +
        'and build the app against it before running these tests',
    );
  }
}

export function screenshotPath(name) {
  const dir = process.env.CORVANTIS_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

export const isVisible = (app, id) =>
  app.execute((i) => {
    const el = document.getElementById(i);
    return !!el && !el.classList.contains('hidden') && el.offsetParent !== null;
  }, id);

export const textOf = (app, id) =>
  app.execute((i) => document.getElementById(i)?.textContent ?? null, id);

export async function signIn(app, email, password = DEMO_PASSWORD) {
  await app.waitForPage(() => !document.getElementById('login-wrapper').classList.contains('hidden'));
  await app.type('#correo', email);
  await app.type('#contrasena', password);
  await app.click('#auth-submit');
}

export async function waitForSignedIn(app) {
  await app.waitFor(() => isVisible(app, 'app-section'), { timeout: 20000, message: 'the signed-in view' });
}

export const visibleTabs = (app) =>
  app.execute(() =>
    [...document.querySelectorAll('.tab-bar [data-tab]')]
      .filter((tab) => !tab.classList.contains('hidden'))
      .map((tab) => tab.textContent.trim()),
  );

// WebDriver snapshots can lag a frame behind the DOM: let the view paint first.
export async function screenshot(app, name) {
  await app.execute(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 300)))),
  );
  await app.screenshot(screenshotPath(name));
}

// A supabase-js client signed in as a demo account, for reading and preparing backend rows.
export async function backendAs(email) {
  const client = createClient(process.env.CORVANTIS_BACKEND_URL, process.env.CORVANTIS_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    // No realtime use here; Node 20 has no WebSocket for it to pick up.
    realtime: { transport: class {} },
  });
  const { error } = await client.auth.signInWithPassword({ email, password: DEMO_PASSWORD });
  if (error) throw new Error(`sign-in of ${email} failed: ${error.message}`);
  return client;
}

// Onboarding of a fresh store: wait for the application in front to be detected, allow it and
// activate capture.
export async function allowDetectedApp(app, appName) {
  await app.waitFor(() => isVisible(app, 'onboarding-section'), { message: 'the onboarding box' });
  await app.click('#onboarding-ver-button');
  await app.waitFor(
    async () => {
      const names = await app.execute(() =>
        [...document.querySelectorAll('#onboarding-lista input[data-app]')].map((box) => box.dataset.app),
      );
      if (names.includes(appName)) return true;
      if (await isVisible(app, 'onboarding-vacio')) await app.click('#onboarding-reintentar-button');
      return false;
    },
    { timeout: 20000, interval: 1500, message: `${appName} among the detected applications` },
  );
  await app.execute((name) => document.querySelector(`#onboarding-lista input[data-app="${name}"]`).click(), appName);
  await app.click('#onboarding-activar-button');
  await app.waitFor(() => isVisible(app, 'apps-config-section'), { message: 'capture activated' });
}
