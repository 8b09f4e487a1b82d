// The capture tab in the real app: a real X11 window is detected, allowed during onboarding,
// recorded as a focus session, kept locally while capture is paused and sent once resumed.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openTestWindow, startApp } from './harness.js';
import { MEMBER, isVisible, requireBackend, screenshot, signIn, textOf, waitForSignedIn } from './page-support.js';

let app;
let editor;

beforeAll(() => requireBackend());

afterEach(async () => {
  await editor?.close();
  await app?.close();
  editor = undefined;
  app = undefined;
});

const APP_NAME = 'CorvantisPruebaEditor';
const TITLE = 'Demanda ejecutiva — Inversiones Quintosa.docx';

const rows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#sessions-list .activity-row')].map((row) => ({
      label: row.querySelector('.activity-label').textContent,
      meta: row.querySelector('.activity-meta').textContent,
      duration: row.querySelector('.activity-duration').textContent,
    })),
  );

const editorRow = async (state) =>
  (await rows()).find((row) => row.label === TITLE && row.meta.startsWith(`${APP_NAME} · `) && row.meta.endsWith(state));

describe('capture and privacy tab', () => {
  it('onboarding, a recorded session kept locally while paused, then sent', async () => {
    app = await startApp();
    editor = await openTestWindow({ cls: APP_NAME, title: TITLE });

    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    // A fresh store has not been through onboarding: the view opens on the capture tab.
    await app.waitFor(() => isVisible(app, 'onboarding-section'), { message: 'the onboarding box' });
    expect(await app.execute(() => document.querySelector('.tab-bar [aria-selected="true"]').dataset.tab)).toBe('actividad');
    expect(await isVisible(app, 'pausa-sync-button')).toBe(false);

    // The editor is in front while the owner is bound, so the sampler detects its name.
    await app.click('#onboarding-ver-button');
    await app.waitFor(
      async () => {
        const names = await app.execute(() =>
          [...document.querySelectorAll('#onboarding-lista input[data-app]')].map((box) => box.dataset.app),
        );
        if (names.includes(APP_NAME)) return true;
        if (await isVisible(app, 'onboarding-vacio')) await app.click('#onboarding-reintentar-button');
        else await app.click('#onboarding-ver-button').catch(() => {});
        return false;
      },
      { timeout: 20000, interval: 1500, message: 'the editor in "Ver qué se detectó"' },
    );

    await app.execute((name) => {
      document.querySelector(`#onboarding-lista input[data-app="${name}"]`).click();
    }, APP_NAME);
    await app.click('#onboarding-activar-button');
    await app.waitFor(() => isVisible(app, 'apps-config-section'), { message: 'the application box' });
    expect(await isVisible(app, 'onboarding-section')).toBe(false);
    expect(await isVisible(app, 'pausa-sync-button')).toBe(true);
    expect(
      await app.execute((name) =>
        [...document.querySelectorAll('#apps-config-list label.app-choice')]
          .filter((label) => label.textContent === name)
          .map((label) => label.querySelector('input').checked),
        APP_NAME,
      ),
    ).toEqual([true]);

    // At least 8 s in front, then pause: the session is closed and stays on this machine.
    await editor.activate();
    await new Promise((resolve) => setTimeout(resolve, 9000));
    await app.click('#pausa-sync-button');
    await app.waitFor(async () => (await textOf(app, 'pausa-sync-button')) === 'Reanudar captura', {
      message: 'the resume text',
    });
    await app.waitFor(() => editorRow('Guardada en este equipo'), {
      timeout: 20000,
      message: 'the session saved locally',
    });
    expect(await textOf(app, 'capture-status')).toBe('Captura en pausa');
    expect(Number(await textOf(app, 'pending-total'))).toBeGreaterThanOrEqual(1);
    const saved = await editorRow('Guardada en este equipo');
    expect(saved.duration).toMatch(/^\d+ (min \d+ )?s$/);

    // Resume and switch away: the next pass sends it.
    await app.click('#pausa-sync-button');
    await app.waitFor(async () => (await textOf(app, 'pausa-sync-button')) === 'Pausar captura', {
      message: 'the pause text',
    });
    await editor.clearActive();
    await app.waitFor(() => editorRow('Enviada'), { timeout: 45000, interval: 500, message: 'the session sent' });
    expect(await textOf(app, 'last-sync')).toMatch(/^Último envío \S/);
    expect(await isVisible(app, 'sync-error')).toBe(false);

    const store = app.readStore();
    const sent = Object.values(store?.accounts ?? {})
      .flatMap((account) => account.sessions ?? [])
      .filter((session) => session.app_name === APP_NAME && session.synced);
    expect(sent.length).toBeGreaterThanOrEqual(1);

    await screenshot(app, 'capture-tab.png');
  });
});
