// The memory scenes of bench/shell_measure.mjs: the program and the same page in Chromium's app
// mode, each signed out and idle, and signed in on "Tiempo" with a full demo day in the store.
//
// The measured program runs without automation (WebDriver's inspector server and developer
// extras cost memory of their own): the signed-in session and the position of the "Tiempo" tab
// come from a first, automated start on the same data, and the tab is clicked with xdotool.
// Chromium is driven through its DevTools port; its page has no native half, so a bridge served
// beside the page passes each call to a second, automated copy of the program holding the same
// demo day, which answers as the program itself would.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { appBinary, findAppWindow, makeTempDir, startApp, waitFor, xdotool } from '../tests/e2e/harness.js';
import { DEMO_PASSWORD, isVisible, MEMBER, signIn, waitForSignedIn } from '../tests/e2e/page-support.js';
import { writeDemoDay } from './demo-day.mjs';
import { largestMappings, mappingGroups, processTable, pssAlone, total } from './memory-map.mjs';
import { descendants } from './proc-stats.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SAMPLES = 3;
const WINDOW_GRID = path.join(path.dirname(path.dirname(path.dirname(appBinary()))), 'bench/window_grid');
// Two grids of a window show the same screen when at most this share of their cells differ by
// more than CELL_SHADE in a channel (the clock and the hovered tab may differ). Measured: the
// program on "Tiempo" against the automated start's "Tiempo", none; on "Sugerencias", 23 %;
// the sign-in screen, 44 %.
const SAME_SCREEN = 0.05;
const CELL_SHADE = 8;
const pct = (share) => `${(share * 100).toFixed(1)} %`;

// Environment of a program started for one measurement: its own XDG folders under `temp`.
export function freshEnv(temp, dataHome = path.join(temp, 'data')) {
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: path.join(temp, 'cache'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
    BROWSER: 'true',
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return env;
}

// After `idleMs` left alone, SAMPLES readings 2 s apart; the one with the median total, with the
// mappings of its largest process (the web process or the renderer) grouped by what they hold
// and each process's largest mappings, and the group's PSS as if it ran alone.
async function measureIdle(root, idleMs) {
  await sleep(idleMs);
  const readings = [];
  for (let i = 0; i < SAMPLES; i++) {
    if (i) await sleep(2000);
    const table = processTable(root);
    readings.push({ table, total: total(table), load: os.loadavg()[0] });
  }
  readings.sort((a, b) => a.total - b.total);
  const pick = readings[Math.floor(readings.length / 2)];
  const largest = [...pick.table].sort((a, b) => b.pss - a.pss)[0];
  for (const p of pick.table) p.largest = largestMappings(p.pid);
  const alone = pssAlone(pick.table.map((p) => p.pid));
  return { ...pick, alone, inside: { role: largest.role, groups: mappingGroups(largest.pid) } };
}

async function stopTree(child) {
  const pids = descendants(child.pid);
  child.kill('SIGTERM');
  await Promise.race([new Promise((r) => child.once('exit', r)), sleep(5000)]);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

const isWebProcess = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
  } catch {
    return false;
  }
};

// ------------------------------------------------------------------ the program

export async function appSignedOut({ idleMs, binary = appBinary() }) {
  const temp = makeTempDir();
  const child = spawn(binary, [], { env: freshEnv(temp), stdio: 'ignore' });
  try {
    await waitFor(() => descendants(child.pid).some(isWebProcess), { timeout: 60000, message: 'the web process' });
    return await measureIdle(child.pid, idleMs);
  } finally {
    await stopTree(child);
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// Signs the member in once (automated) on a demo day and returns the data folder and where
// the "Tiempo" tab is in the window.
export async function prepareSignedIn(binary = appBinary()) {
  const temp = makeTempDir();
  const dataHome = path.join(temp, 'data');
  writeDemoDay(dataHome);
  const app = await startApp({ dataHome, binary });
  try {
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await openTiempo(app);
    const tab = await app.execute(() => {
      const r = document.getElementById('tab-tiempo').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const window = await waitFor(() => findAppWindow(app.pid), { timeout: 10000, message: 'the automated window' });
    return { temp, dataHome, tab, tiempo: await windowGrid(window) };
  } finally {
    await app.close();
  }
}

// The window's mean colours on a grid (bench/window_grid), read from the X server.
function windowGrid(window) {
  if (!fs.existsSync(WINDOW_GRID)) throw new Error(`${WINDOW_GRID} not built: run through bench/shell_measure.sh`);
  return new Promise((resolve, reject) =>
    execFile(WINDOW_GRID, [String(window)], (err, stdout) => (err ? reject(err) : resolve(JSON.parse(stdout)))),
  );
}

// The share of cells whose colour differs by more than CELL_SHADE in any channel.
function gridDifference(a, b) {
  if (a.columns !== b.columns || a.rows !== b.rows || a.width !== b.width || a.height !== b.height) return 1;
  let differing = 0;
  for (let cell = 0; cell < a.columns * a.rows; cell++) {
    const i = cell * 3;
    if (Math.max(...[0, 1, 2].map((c) => Math.abs(a.cells[i + c] - b.cells[i + c]))) > CELL_SHADE) differing++;
  }
  return differing / (a.columns * a.rows);
}

async function openTiempo(app) {
  await app.click('#tab-tiempo');
  await app.waitFor(() => isVisible(app, 'tiempo-section'), { message: 'the Tiempo tab' });
  await app.waitFor(() => app.execute(() => document.querySelectorAll('#tiempo-linea-dibujo .timeline-block').length >= 8), {
    message: 'the timeline of the demo day',
  });
}

export async function appSignedIn({ idleMs, prepared, binary = appBinary() }) {
  const child = spawn(binary, [], { env: freshEnv(prepared.temp, prepared.dataHome), stdio: 'ignore' });
  try {
    const window = await waitFor(() => findAppWindow(child.pid), { timeout: 60000, message: 'the program window' });
    await waitFor(() => descendants(child.pid).some(isWebProcess), { timeout: 60000, message: 'the web process' });
    // The restored session signs in and shows "Sugerencias"; the tab is clicked until the
    // window shows what the automated start showed on "Tiempo".
    let difference = 1;
    for (const end = Date.now() + 60000; difference > SAME_SCREEN; ) {
      if (Date.now() > end) {
        throw new Error(`the program did not show "Tiempo" as the automated start did (${pct(difference)} of the window differs)`);
      }
      await sleep(1000);
      await xdotool('mousemove', '--window', String(window), String(prepared.tab.x), String(prepared.tab.y), 'click', '1');
      await sleep(500);
      difference = gridDifference(await windowGrid(window), prepared.tiempo);
    }
    return { ...(await measureIdle(child.pid, idleMs)), tiempoDifference: difference };
  } finally {
    await stopTree(child);
  }
}

// ------------------------------------------------------------------ Chromium's app mode

// Calls through Chromium's DevTools protocol on the page target.
async function devtools(port) {
  const targets = await waitFor(
    () =>
      fetch(`http://127.0.0.1:${port}/json/list`)
        .then((r) => r.json())
        .then((list) => (list.some((t) => t.type === 'page') ? list : null))
        .catch(() => null),
    { message: "Chromium's page target" },
  );
  const socket = new WebSocket(targets.find((t) => t.type === 'page').webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('DevTools socket'));
  });
  let next = 1;
  const waiting = new Map();
  socket.onmessage = (e) => {
    const msg = JSON.parse(e.data);
    if (waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  };
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      waiting.set(id, (msg) => (msg.error ? reject(new Error(msg.error.message)) : resolve(msg.result)));
      socket.send(JSON.stringify({ id, method, params }));
    });
  const evaluate = async (expression) => {
    const out = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (out.exceptionDetails) throw new Error(`page: ${out.exceptionDetails.exception?.description ?? out.exceptionDetails.text}`);
    return out.result.value;
  };
  return { send, evaluate, close: () => socket.close() };
}

// The page build served over loopback; with `bridge`, a stand-in native half that hands every
// call to `bridge(cmd, args)`.
async function servePage(pageDist, bridge) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const bridgeScript = `window.__CORVANTIS_BRIDGE__ = Object.freeze({
    invoke: (cmd, args = {}) => fetch('/__bridge', { method: 'POST', body: JSON.stringify({ cmd, args }) })
      .then((r) => r.json()).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
    listen: (event) => window.__CORVANTIS_BRIDGE__.invoke('plugin:event|listen', { event }).then(() => async () => {}),
  });`;
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (bridge && rel === '/__bridge') {
      let body = '';
      for await (const chunk of req) body += chunk;
      const { cmd, args } = JSON.parse(body);
      const reply = await bridge(cmd, args).catch((e) => ({ ok: false, error: String(e.message ?? e) }));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply));
      return;
    }
    if (bridge && rel === '/__bridge.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end(bridgeScript);
      return;
    }
    let file = path.join(pageDist, rel);
    if (!file.startsWith(pageDist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(pageDist, 'index.html');
    let body = fs.readFileSync(file);
    if (bridge && file.endsWith('index.html')) body = body.toString().replace('<head>', '<head><script src="/__bridge.js"></script>');
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

export const chromiumBinary = () => ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));

// `signedIn`: signs the member in through the form and opens "Tiempo", every native call
// answered by an automated copy of the program on its own copy of the demo day.
export async function chromiumScene({ idleMs, pageDist, signedIn = false, binary = appBinary() }) {
  let proxy = null;
  let proxyTemp = null;
  if (signedIn) {
    proxyTemp = makeTempDir();
    writeDemoDay(path.join(proxyTemp, 'data'));
    proxy = await startApp({ dataHome: path.join(proxyTemp, 'data'), binary });
  }
  const server = await servePage(pageDist, proxy && ((cmd, args) => proxy.invoke(cmd, args)));
  const ctemp = makeTempDir();
  const profile = path.join(ctemp, 'profile');
  const args = [
    `--app=http://127.0.0.1:${server.address().port}/index.html`,
    `--user-data-dir=${profile}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--password-store=basic',
    '--window-size=1040,780',
    '--remote-debugging-port=0',
  ];
  // Chromium refuses to run its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = spawn(chromiumBinary(), args, { env: freshEnv(ctemp), stdio: 'ignore' });
  let cdp = null;
  try {
    const portFile = path.join(profile, 'DevToolsActivePort');
    const port = await waitFor(() => fs.existsSync(portFile) && Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]), {
      message: "Chromium's DevTools port",
    });
    cdp = await devtools(port);
    const until = (expr, message, timeout = 60000) => waitFor(() => cdp.evaluate(expr).catch(() => false), { timeout, message });
    await until(`!document.getElementById('login-wrapper').classList.contains('hidden')`, 'the sign-in form');
    if (signedIn) {
      // The form is in the document before the page's modules wire it: on a busy machine a
      // first click may find no handler, so the sign-in is sent again until the view changes.
      const submit = `(() => {
        for (const [id, v] of [['correo', ${JSON.stringify(MEMBER)}], ['contrasena', ${JSON.stringify(DEMO_PASSWORD)}]]) {
          const el = document.getElementById(id);
          el.value = v;
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }
        document.getElementById('auth-submit').click();
      })()`;
      const signedInView = `document.getElementById('app-section').offsetParent !== null`;
      await until(`document.readyState === 'complete'`, "Chromium's page loaded");
      for (let attempt = 1; ; attempt++) {
        await cdp.evaluate(submit);
        const ok = await until(signedInView, 'the signed-in view in Chromium', 20000).then(
          () => true,
          () => false,
        );
        if (ok) break;
        if (attempt === 4) {
          const shown = await cdp.evaluate('document.body.innerText.slice(0, 400)').catch(() => '?');
          throw new Error(`Chromium's page did not sign in; it shows: ${shown}`);
        }
      }
      await cdp.evaluate(`document.getElementById('tab-tiempo').click()`);
      await until(`document.querySelectorAll('#tiempo-linea-dibujo .timeline-block').length >= 8`, 'the timeline in Chromium');
    }
    const result = await measureIdle(browser.pid, idleMs);
    const heap = await cdp.send('Runtime.getHeapUsage').catch(() => null);
    const nodes = await cdp.evaluate('document.getElementsByTagName("*").length').catch(() => null);
    return { ...result, jsHeapUsed: heap?.usedSize ?? null, jsHeapTotal: heap?.totalSize ?? null, elements: nodes };
  } finally {
    cdp?.close();
    // Its helpers outlive the browser process for a moment: end them all before removing the
    // profile they write to.
    await stopTree(browser);
    server.close();
    fs.rmSync(ctemp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    await proxy?.close();
    if (proxyTemp) fs.rmSync(proxyTemp, { recursive: true, force: true });
  }
}
