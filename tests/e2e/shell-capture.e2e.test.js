// A real capture run: real X11 windows in front, the real sampling thread, the store on disk,
// and focus-changed reaching the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { findAppWindow, openTestWindow, startApp, waitFor } from './harness.js';

const OWNER = '9b1d3e55-0c2f-4a8e-b6d7-51f0a2c4e8d3';
const EDITOR = 'CorvantisPruebaRedactor';
const BROWSER = 'CorvantisPruebaNavegador';

const seconds = (s) => (Date.parse(s.ended_at) - Date.parse(s.started_at)) / 1000;

describe('capture through the sampling thread', () => {
  let app;
  let editor;
  let browser;

  beforeAll(async () => {
    app = await startApp();
    await app.waitForPage(() => !document.getElementById('login-wrapper')?.classList.contains('hidden'));
    await app.execute(() => {
      window.__e2eEvents = [];
      return window.__CORVANTIS_BRIDGE__.listen('focus-changed', (e) => window.__e2eEvents.push(e));
    });
    const token = await app.invokeOk('begin_capture_context');
    await app.invokeOk('set_capture_owner', { ownerId: OWNER, generation: 1_000_000, contextToken: token });
    await app.invokeOk('complete_onboarding', { ownerId: OWNER });
    await app.invokeOk('resume_sync', { ownerId: OWNER });
    await app.invokeOk('set_app_ignored', { appName: EDITOR, ignored: false, ownerId: OWNER });
    await app.invokeOk('set_app_ignored', { appName: BROWSER, ignored: false, ownerId: OWNER });
  });
  afterAll(async () => {
    await editor?.close();
    await browser?.close();
    await app?.close();
  });

  it('keeps one session per window and stores it once another window comes to the front', async () => {
    editor = await openTestWindow({ cls: EDITOR, title: 'Contestación demanda — Ruiz.docx' });
    const active = await waitFor(
      async () => {
        const [first] = await app.invokeOk('get_focus_sessions');
        return first && first.app_name === EDITOR && seconds(first) >= 8 && first;
      },
      { timeout: 25000, message: 'a session of the editor lasting 8 s' },
    );
    expect(active).toMatchObject({ owner_id: OWNER, window_title: 'Contestación demanda — Ruiz.docx', synced: false });

    browser = await openTestWindow({ cls: BROWSER, title: 'Rama Judicial — Consulta de procesos' });
    const stored = await waitFor(
      () => (app.readStore()?.accounts?.[OWNER]?.sessions ?? []).find((s) => s.id === active.id),
      { timeout: 15000, message: 'the editor session in the store file' },
    );
    expect(stored).toMatchObject({ app_name: EDITOR, window_title: 'Contestación demanda — Ruiz.docx', synced: false });
    expect(seconds(stored)).toBeGreaterThanOrEqual(8);
    expect(stored.work_date).toMatch(/^\d{4}-\d{2}-\d{2}$/);

    const [now] = await app.invokeOk('get_focus_sessions');
    expect(now.app_name).toBe(BROWSER);
    expect(await app.invokeOk('get_detected_apps')).toEqual(expect.arrayContaining([EDITOR, BROWSER]));
    // Every sample that changed something reached the page's subscriber, payload null.
    const events = await app.execute(() => window.__e2eEvents);
    expect(events.length).toBeGreaterThanOrEqual(2);
    expect(events.every((e) => e.event === 'focus-changed' && e.payload === null)).toBe(true);
  });

  it('a retitle starts a new session; the app\'s own window and no window end it', async () => {
    await browser.setTitle('Rama Judicial — Proceso 2024-00113');
    await waitFor(
      async () => (await app.invokeOk('get_focus_sessions'))[0]?.window_title === 'Rama Judicial — Proceso 2024-00113',
      { timeout: 10000, message: 'a session with the new title' },
    );

    const own = await findAppWindow(app.pid);
    expect(own).toBeTruthy();
    await browser.activateId(own);
    await waitFor(
      async () => {
        const status = await app.invokeOk('get_focus_sessions');
        const completed = await app.invokeOk('get_completed_sessions');
        // Nothing in progress: both lists hold the same stored sessions.
        return status.length === completed.length;
      },
      { timeout: 10000, message: 'the session to end in front of our own window' },
    );
    const detected = await app.invokeOk('get_detected_apps');
    expect(detected.some((name) => /^corvantis(-desktop)?$/i.test(name))).toBe(false);

    await browser.activate();
    await waitFor(async () => (await app.invokeOk('get_focus_sessions'))[0]?.app_name === BROWSER, {
      timeout: 10000,
      message: 'capture to resume',
    });
    await browser.clearActive();
    await waitFor(
      async () => (await app.invokeOk('get_focus_sessions')).length === (await app.invokeOk('get_completed_sessions')).length,
      { timeout: 10000, message: 'no window to end the session' },
    );
  });
});
