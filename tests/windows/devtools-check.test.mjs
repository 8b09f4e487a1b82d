// The DevTools client of the real-Windows smoke check, against headless Chromium on a static
// page whose bridge is a stand-in: the protocol, the checks and the command line, everything
// but the web view and the program behind it.
//
//   node --test tests/windows/devtools-check.test.mjs      (needs chromium on the PATH)
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { callBridge, checkPage, openSession, waitForLink, watchLinks, workerFetch } from './devtools-check.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The bridge alone, as the shell injects it; the page proper adds its own code below.
const bridgeOnly = `<!doctype html><title>Corvantis</title><button id="tab-sugerencias" class="tab">Sugerencias</button><script>
(() => {
  const subscribers = [];
  Object.defineProperty(window, '__CORVANTIS_BRIDGE__', { value: {
    invoke: (cmd) => cmd === 'get_capture_status'
      ? Promise.resolve({ paused: false, onboarding_completed: true })
      : Promise.reject('Command ' + cmd + ' not found'),
    listen: (event, callback) => { subscribers.push([event, callback]); return Promise.resolve(() => {}); },
  } });
  window.__handOver = (url) => subscribers.forEach(([event, callback]) => {
    if (event === 'deep-link://new-url') callback({ event, id: 1, payload: [url] });
  });
})();
</script>`;
const page = `${bridgeOnly}<script>document.getElementById('tab-sugerencias').classList.add('tab-selected');</script>`;

let server;
let browser;
let profile;
let port;
let origin;

before(async () => {
  server = http.createServer((req, res) => {
    const body = { '/index.html': page, '/bridge-only.html': bridgeOnly }[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body ?? 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-devtools-'));
  browser = spawn(
    process.env.CHROMIUM || 'chromium',
    ['--headless=new', '--no-sandbox', '--disable-gpu', `--user-data-dir=${profile}`, '--remote-debugging-port=0', `${origin}/index.html`],
    { stdio: 'ignore' },
  );
  // Chromium writes the port it took into the profile.
  const portFile = path.join(profile, 'DevToolsActivePort');
  for (let i = 0; i < 300 && !port; i++) {
    if (fs.existsSync(portFile)) port = Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]) || undefined;
    if (!port) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(port, 'Chromium opened no DevTools port');
  // The page target appears once the page has loaded.
  for (let i = 0; i < 100; i++) {
    const session = await openSession(port, origin).catch(() => null);
    const ready =
      session &&
      (await session
        .evaluate(`location.origin === ${JSON.stringify(origin)} && document.readyState === 'complete'`)
        .catch(() => false));
    session?.close();
    if (ready) break;
    await new Promise((r) => setTimeout(r, 100));
  }
});

after(async () => {
  if (browser && browser.exitCode === null) {
    // The profile is free once Chromium has ended.
    const ended = new Promise((resolve) => browser.once('exit', resolve));
    browser.kill();
    await ended;
  }
  server?.close();
  // Chromium's helper processes can outlive it for a moment and still write into the profile;
  // removing a temporary folder is housekeeping, not part of what is checked.
  try {
    if (profile) fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
  } catch (error) {
    console.error(`left ${profile}: ${error.message}`);
  }
});

test('the page check holds on the app origin only', async () => {
  const session = await openSession(port, origin);
  try {
    assert.deepEqual(await checkPage(session, origin), { origin, ready: 'complete', bridge: true, pageRan: true });
    await assert.rejects(checkPage(session, 'https://corvantis.localhost'), /is on http:\/\/127\.0\.0\.1/);
  } finally {
    session.close();
  }
});

test("the page check fails when only the shell's bridge is there", async () => {
  const session = await openSession(port, origin);
  try {
    await session.send('Page.navigate', { url: `${origin}/bridge-only.html` });
    for (let i = 0; i < 100; i++) {
      const loaded = await session
        .evaluate(`location.pathname === '/bridge-only.html' && document.readyState === 'complete'`)
        .catch(() => false);
      if (loaded) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await assert.rejects(checkPage(session, origin), /the page's own code did not run/);
  } finally {
    await session.send('Page.navigate', { url: `${origin}/index.html` });
    for (let i = 0; i < 100; i++) {
      const loaded = await session
        .evaluate(`location.pathname === '/index.html' && document.readyState === 'complete'`)
        .catch(() => false);
      if (loaded) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    session.close();
  }
});

test("a worker's request reaches the page's origin and reports its status", async () => {
  const session = await openSession(port, origin);
  try {
    assert.equal(await workerFetch(session, '/index.html'), 200);
    assert.equal(await workerFetch(session, '/missing'), 404);
  } finally {
    session.close();
  }
});

test('a bridge call returns its value, a refused one its error', async () => {
  const session = await openSession(port, origin);
  try {
    assert.deepEqual(await callBridge(session, 'get_capture_status'), { paused: false, onboarding_completed: true });
    await assert.rejects(callBridge(session, 'no_such'), /Command no_such not found/);
  } finally {
    session.close();
  }
});

test('a link handed to the page is seen, one that never came times out', async () => {
  const session = await openSession(port, origin);
  try {
    await watchLinks(session);
    const link = 'corvantis-desktop://auth-callback?code=x';
    await session.evaluate(`window.__handOver(${JSON.stringify(link)})`);
    assert.deepEqual(await waitForLink(session, link, 5000), [link]);
    await assert.rejects(waitForLink(session, 'corvantis-desktop://auth-callback?code=y', 500), /did not reach the page/);
  } finally {
    session.close();
  }
});

test('the command line the smoke script runs: exit status and output', async () => {
  const run = (...args) =>
    new Promise((resolve) => {
      execFile(
        process.execPath,
        [path.join(here, 'devtools-check.mjs'), String(port), ...args],
        { env: { ...process.env, CORVANTIS_ORIGIN: origin } },
        (err, stdout, stderr) => resolve({ code: err ? err.code : 0, stdout, stderr }),
      );
    });
  const ok = await run('call', 'get_capture_status');
  assert.equal(ok.code, 0, ok.stderr);
  assert.deepEqual(JSON.parse(ok.stdout), { paused: false, onboarding_completed: true });
  const served = await run('worker-fetch', '/index.html');
  assert.equal(served.code, 0, served.stderr);
  const unserved = await run('worker-fetch', '/missing');
  assert.equal(unserved.code, 1);
  assert.match(unserved.stderr, /a worker's request for \/missing got 404/);
  const wrong = await run('page', 'https://corvantis.localhost');
  assert.equal(wrong.code, 1);
  assert.match(wrong.stderr, /^devtools-check: the page is on http:\/\/127\.0\.0\.1:\d+, not https:\/\/corvantis\.localhost/);
});
