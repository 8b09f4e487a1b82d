// The real app in a Wayland session (headless sway, started by scripts/suites/wayland.sh, which
// sets WAYLAND_DISPLAY and CORVANTIS_ROAD_*): it takes the wlroots road and records a real
// Wayland window's focus session through the engine into its store. Skipped elsewhere.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startApp, waitFor } from './harness.js';

const run = promisify(execFile);
const OWNER = '4f0c2a61-7d3e-4b8a-9c15-2e6d8b0a7f43';
const EDITOR = 'corvantis-prueba-escrito';
const OTHER = 'corvantis-prueba-consulta';
const seconds = (s) => (Date.parse(s.ended_at) - Date.parse(s.started_at)) / 1000;

async function openWaylandWindow(appId, title) {
  const child = spawn(process.env.CORVANTIS_ROAD_WINDOW, [appId, title], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error(`${appId} window ended before it mapped`)));
  });
  await run(process.env.CORVANTIS_ROAD_DRIVER, ['focus', appId]);
  return child;
}

describe.skipIf(process.env.CORVANTIS_ROAD_EXPECTED !== 'wlroots')('capture on a wlroots Wayland desktop', () => {
  let app;
  const windows = [];

  beforeAll(async () => {
    app = await startApp({ env: { GDK_BACKEND: 'wayland', DISPLAY: '' } });
    const token = await app.invokeOk('begin_capture_context');
    await app.invokeOk('set_capture_owner', { ownerId: OWNER, generation: 1, contextToken: token });
    await app.invokeOk('complete_onboarding', { ownerId: OWNER });
    await app.invokeOk('resume_sync', { ownerId: OWNER });
    for (const name of [EDITOR, OTHER])
      await app.invokeOk('set_app_ignored', { appName: name, ignored: false, ownerId: OWNER });
  });
  afterAll(async () => {
    for (const w of windows) w.kill();
    await app?.close();
  });

  it('reports its road to the page', async () => {
    const road = await waitFor(
      async () => {
        const value = await app.invokeOk('get_capture_road');
        return value.road !== 'pending' && value;
      },
      { timeout: 10000, message: 'the road to be opened' },
    );
    expect(road).toEqual({ road: 'wlroots', state: 'working' });
  });

  it('stores a focus session of the Wayland window in front', async () => {
    windows.push(await openWaylandWindow(EDITOR, 'Recurso de apelación — Gómez.odt'));
    const active = await waitFor(
      async () => {
        const [first] = await app.invokeOk('get_focus_sessions');
        return first && first.app_name === EDITOR && seconds(first) >= 6 && first;
      },
      { timeout: 25000, message: 'a session of the editor lasting 6 s' },
    );
    windows.push(await openWaylandWindow(OTHER, 'Consulta de procesos'));
    const stored = await waitFor(
      () => (app.readStore()?.accounts?.[OWNER]?.sessions ?? []).find((s) => s.id === active.id),
      { timeout: 15000, message: 'the editor session in the store file' },
    );
    expect(stored).toMatchObject({ app_name: EDITOR, window_title: 'Recurso de apelación — Gómez.odt' });
    expect(seconds(stored)).toBeGreaterThanOrEqual(6);
    const [now] = await app.invokeOk('get_focus_sessions');
    expect(now.app_name).toBe(OTHER);
  });
});
