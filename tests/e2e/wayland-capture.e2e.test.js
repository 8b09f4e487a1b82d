// The real app in a Wayland session: headless sway, KWin or GNOME Shell, started by
// scripts/suites/wayland.sh, which sets WAYLAND_DISPLAY, the session bus and CORVANTIS_ROAD_*
// (the road expected, the compositor's driver, the test window program, the session's user).
// The app takes the session's road, records a real Wayland window's focus session through the
// engine into its store under the name of the window's desktop entry, and sees the user idle
// through the compositor: time away is recorded. Skipped outside such a session.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { appBinary, makeTempDir, startApp, waitFor } from './harness.js';

const run = promisify(execFile);
const ROAD = process.env.CORVANTIS_ROAD_EXPECTED;
const OWNER = '4f0c2a61-7d3e-4b8a-9c15-2e6d8b0a7f43';
const EDITOR = { appId: 'corvantis-prueba-escrito', name: 'Escritos de Prueba' };
const OTHER = { appId: 'corvantis-prueba-consulta', name: 'corvantis-prueba-consulta' };
const EDITOR_TITLE = 'Recurso de apelación — Gómez.odt';
// The end-to-end build: time away from 8 s, and the compositor reports idle after 3 s.
const AWAY_SECONDS = 12;
const seconds = (s) => (Date.parse(s.ended_at) - Date.parse(s.started_at)) / 1000;

// The session's bus admits only the session's user: the app, its windows and the driver run as it.
function sessionUser() {
  const [uid, gid] = (process.env.CORVANTIS_ROAD_USER || '').split(':').map(Number);
  return Number.isInteger(uid) && Number.isInteger(gid) ? { uid, gid } : undefined;
}
const user = sessionUser();
const asUser = user ? { uid: user.uid, gid: user.gid } : {};

const drive = (...args) => run(process.env.CORVANTIS_ROAD_DRIVER, args, asUser);

async function openWaylandWindow(app, title) {
  const child = spawn(process.env.CORVANTIS_ROAD_WINDOW, [app.appId, title], {
    stdio: ['pipe', 'pipe', 'inherit'],
    ...asUser,
  });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error(`${app.appId} window ended before it mapped`)));
  });
  await drive('focus', app.appId);
  return child;
}

const e2eBinary = () =>
  process.env.CORVANTIS_APP_E2E || path.join(path.dirname(appBinary()), 'corvantis-desktop-e2e');

describe.skipIf(!['wlroots', 'kde', 'gnome'].includes(ROAD))(`capture on a Wayland desktop (${ROAD})`, () => {
  let app;
  let folder;
  const windows = [];

  beforeAll(async () => {
    // The editor is installed with a desktop entry, as a real program would be.
    folder = makeTempDir('corvantis-wayland-');
    const applications = path.join(folder, 'data', 'applications');
    fs.mkdirSync(applications, { recursive: true });
    fs.writeFileSync(
      path.join(applications, `${EDITOR.appId}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${EDITOR.name}\nExec=true\n`,
    );
    app = await startApp({
      binary: e2eBinary(),
      dataHome: path.join(folder, 'data'),
      env: { GDK_BACKEND: 'wayland', DISPLAY: '' },
      user,
    });
    const token = await app.invokeOk('begin_capture_context');
    await app.invokeOk('set_capture_owner', { ownerId: OWNER, generation: 1, contextToken: token });
    await app.invokeOk('complete_onboarding', { ownerId: OWNER });
    await app.invokeOk('resume_sync', { ownerId: OWNER });
    for (const { name } of [EDITOR, OTHER])
      await app.invokeOk('set_app_ignored', { appName: name, ignored: false, ownerId: OWNER });
  });
  afterAll(async () => {
    for (const w of windows) w.kill();
    await app?.close();
    if (folder) fs.rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  it('reports its road to the page', async () => {
    const road = await waitFor(
      async () => {
        const value = await app.invokeOk('get_capture_road');
        return value.road !== 'pending' && value;
      },
      { timeout: 10000, message: 'the road to be opened' },
    );
    expect(road).toEqual({ road: ROAD, state: 'working' });
  });

  it('stores a focus session of the Wayland window in front, under its desktop entry name', async () => {
    windows.push(await openWaylandWindow(EDITOR, EDITOR_TITLE));
    const active = await waitFor(
      async () => {
        const [first] = await app.invokeOk('get_focus_sessions');
        return first && first.app_name === EDITOR.name && seconds(first) >= 6 && first;
      },
      { timeout: 25000, message: 'a session of the editor lasting 6 s' },
    );
    windows.push(await openWaylandWindow(OTHER, 'Consulta de procesos'));
    const stored = await waitFor(
      () => (app.readStore()?.accounts?.[OWNER]?.sessions ?? []).find((s) => s.id === active.id),
      { timeout: 15000, message: 'the editor session in the store file' },
    );
    expect(stored).toMatchObject({ app_name: EDITOR.name, window_title: EDITOR_TITLE });
    expect(seconds(stored)).toBeGreaterThanOrEqual(6);
    const [now] = await app.invokeOk('get_focus_sessions');
    expect(now.app_name).toBe(OTHER.name);
  });

  it('sees the user idle through the compositor and records the time away', async () => {
    // Input first: no input reached the session since it started, so a stretch may end here.
    const inputFrom = Date.now();
    await drive('input');
    const before = Date.now();
    await new Promise((resolve) => setTimeout(resolve, AWAY_SECONDS * 1000));
    await drive('input');
    const period = await waitFor(
      async () =>
        (await app.invokeOk('get_away_periods', {})).find((p) => Date.parse(p.started_at) >= before - 3000),
      { timeout: 10000, message: 'the time away to be recorded' },
    );
    // The stretch begins at that input (idle is read in whole seconds), although the compositor
    // reports idle only once its probe time has passed.
    expect(Date.parse(period.started_at)).toBeGreaterThanOrEqual(inputFrom - 2000);
    expect(Date.parse(period.started_at)).toBeLessThanOrEqual(before + 1500);
    expect(seconds(period)).toBeGreaterThanOrEqual(8);
    expect(seconds(period)).toBeLessThanOrEqual(AWAY_SECONDS + 3);
  });
});
