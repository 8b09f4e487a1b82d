// The close-of-day reminder on Linux: the page's web notification goes through WebKit to the
// desktop's notification service on the session bus (here a stand-in that records Notify calls),
// and clicking it brings the window up on the right tab.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { todayKey } from '../../page/src/shared/durations.js';
import { findAppWindow, openTestWindow, startApp, testWindowBinary, xdotool } from './harness.js';
import { MEMBER, backendAs, requireBackend, signIn, waitForSignedIn } from './page-support.js';

const MATTER_FUSION = '00000000-0000-4000-8000-0000000a77a1';

// A child process whose stdout lines can be awaited one by one.
function lineProcess(command, args, env, stderr = 'inherit') {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', stderr] });
  const queue = [];
  const waiters = [];
  readline
    .createInterface({ input: child.stdout })
    .on('line', (l) => (waiters.length ? waiters.shift()(l) : queue.push(l)));
  const next = (ms = 20000) =>
    queue.length
      ? Promise.resolve(queue.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no line from ${command}`)), ms);
          waiters.push((l) => {
            clearTimeout(timer);
            resolve(l);
          });
        });
  return { child, next };
}

let bus;
let probe;
let app;
let other;

beforeAll(async () => {
  requireBackend();
  // The bus daemon's own notices (activations, limits) are not the test's output.
  bus = lineProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env, 'ignore');
  const address = (await bus.next()).trim();
  const probeBinary = path.join(path.dirname(testWindowBinary()), 'corvantis-notification-probe');
  probe = lineProcess(probeBinary, [], { ...process.env, DBUS_SESSION_BUS_ADDRESS: address });
  expect(await probe.next()).toBe('ready');

  // Today has 25 minutes of drafts, so the reminder has something to say.
  const member = await backendAs(MEMBER);
  const { error } = await member.rpc('save_time_entry', {
    p_entry_id: null,
    p_matter_id: MATTER_FUSION,
    p_work_date: todayKey(),
    p_duration_minutes: 25,
    p_description: 'Borrador del recordatorio',
    p_is_billable: true,
    p_started_at: null,
    p_ended_at: null,
  });
  expect(error).toBeNull();
  const userId = (await member.auth.getUser()).data.user.id;

  app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: address } });
  // A reminder time already past today: it comes as soon as the member is signed in.
  await app.execute(
    (key) => localStorage.setItem(key, JSON.stringify({ time: '00:00', shownOn: null })),
    `corvantis.recordatorio.${userId}`,
  );
});

afterAll(async () => {
  await other?.close();
  await app?.close();
  probe?.child.kill();
  bus?.child.kill();
});

describe('Cierra tu día', () => {
  it('reaches the desktop notification service, and a click brings the window up', async () => {
    expect(await app.execute(() => Notification.permission)).toBe('granted');
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    const notice = JSON.parse(await probe.next(30000));
    expect(notice.summary).toBe('Cierra tu día');
    expect(notice.body).toMatch(/^(\d+ sugerencias pendientes · )?(\d+h ?)?(\d+m)? sin enviar$/);
    expect(notice.actions).toContain('default');

    // Another window takes the focus and the page shows another tab; the click undoes both.
    other = await openTestWindow({ cls: 'Otra', title: 'Otra ventana' });
    await xdotool('windowfocus', '--sync', String(other.id));
    await app.execute(() => document.querySelector('[role="tab"][data-tab="actividad"]').click());
    const appWindow = await findAppWindow(app.pid);
    expect(appWindow).not.toBeNull();
    expect(Number(await xdotool('getwindowfocus'))).not.toBe(appWindow);

    probe.child.stdin.write(`click ${notice.id}\n`);
    await app.waitFor(async () => Number(await xdotool('getwindowfocus')) === appWindow, {
      timeout: 15000,
      message: 'the window to come to the front',
    });
    const tab = await app.execute(
      () => document.querySelector('[role="tab"][aria-selected="true"]')?.dataset.tab,
    );
    expect(tab).toBe(notice.body.includes('sugerencias') ? 'sugerencias' : 'tiempo');
  });
});
