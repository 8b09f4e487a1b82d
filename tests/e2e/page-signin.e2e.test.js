// Sign-in, the signed-in view and sign-out in the real app against the local backend.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, startApp } from './harness.js';
import {
  ADMIN,
  MEMBER,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  visibleTabs,
  waitForSignedIn,
} from './page-support.js';

// Tab labels without the review tab's count: "Revisión (3)" reads "Revisión".
const tabNames = async (app) => (await visibleTabs(app)).map((tab) => tab.replace(/ \(\d+\)$/, ''));

let app;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
});

const prefersDark = () => app.execute(() => matchMedia('(prefers-color-scheme: dark)').matches);

describe('sign-in screen', () => {
  it('refuses a wrong password with the invalid-credentials text', async () => {
    app = await startApp();
    await app.waitForPage(() => document.getElementById('auth-title').textContent === 'Iniciar sesión');
    await signIn(app, MEMBER, 'not-the-password');
    await app.waitFor(async () => (await textOf(app, 'auth-alert')) !== '', { message: 'auth-alert' });
    expect(await textOf(app, 'auth-alert')).toBe('Correo o contraseña incorrectos.');
    expect(await isVisible(app, 'auth-alert')).toBe(true);
    expect(await isVisible(app, 'app-section')).toBe(false);
    expect(await app.execute(() => document.getElementById('auth-submit').disabled)).toBe(false);
  });

  it('shows every validation message at once without calling the backend', async () => {
    app = await startApp();
    await app.click('#auth-toggle');
    await app.click('#auth-submit');
    expect(
      await app.execute(() =>
        ['nombre-error', 'correo-error', 'contrasena-error'].map((id) => document.getElementById(id).textContent),
      ),
    ).toEqual(['Escribe tu nombre.', 'Escribe tu correo.', 'Escribe tu contraseña.']);
  });
});

describe('signed-in view', () => {
  it('a member sees the e-mail and the tabs of a member who reviews a matter, and signs out back to the form', async () => {
    app = await startApp();
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    expect(await textOf(app, 'session-info')).toBe(MEMBER);
    // The demo member is the responsible lawyer of a matter, so a reviewer: the review tab joins
    // the others once the page has asked.
    await app.waitFor(async () => (await tabNames(app)).includes('Revisión'), { message: 'the review tab' });
    expect(await tabNames(app)).toEqual(['Sugerencias', 'Captura y privacidad', 'Tiempo', 'Revisión', 'Informes']);
    await screenshot(app, 'signed-in-light.png');

    await app.click('#logout-button');
    await app.waitFor(() => isVisible(app, 'login-wrapper'), { message: 'the sign-in screen' });
    expect(await isVisible(app, 'app-section')).toBe(false);
    expect(await textOf(app, 'session-info')).toBe('');
    expect(await isVisible(app, 'auth-alert')).toBe(false);
  });

  it('an administrator sees every tab; the stored session signs in again after a restart', async () => {
    const root = makeTempDir();
    const dataHome = path.join(root, 'data');
    try {
      app = await startApp({ dataHome });
      await signIn(app, ADMIN);
      await waitForSignedIn(app);
      await app.waitFor(async () => (await tabNames(app)).includes('Revisión'), { message: 'the review tab' });
      expect(await tabNames(app)).toEqual([
        'Sugerencias',
        'Clientes y asuntos',
        'Captura y privacidad',
        'Tiempo',
        'Revisión',
        'Facturación',
        'Informes',
      ]);
      // WebKit's network process writes web storage to disk in batches, shortly after a change;
      // a user closes the window seconds after signing in, not within the same instant.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      await app.close();
      app = await startApp({ dataHome });
      await waitForSignedIn(app);
      expect(await textOf(app, 'session-info')).toBe(ADMIN);
    } finally {
      await app?.close();
      app = undefined;
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  });

  it('renders the dark theme when the desktop asks for it', async () => {
    app = await startApp({ env: { GTK_THEME: 'Adwaita:dark' } });
    expect(await prefersDark()).toBe(true);
    const background = () => app.execute(() => getComputedStyle(document.body).backgroundColor);
    expect(await background()).toBe('rgb(23, 24, 15)');
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await screenshot(app, 'signed-in-dark.png');
  });
});
