// End-to-end harness: the real desktop app under X11 (Xvfb), driven through WebKitWebDriver.
//
// Run the suites under `xvfb-run -a` (DISPLAY must be set). Every app gets its own temporary
// XDG folders, so its store and web storage start empty unless a test puts files there.
//
// API
//   appBinary()                      path of the built app (env CORVANTIS_APP overrides;
//                                    else build/src/lib/corvantis-desktop)
//   startApp({args, dataHome, env, waitForBridge = true, binary, user}) -> Promise<App>
//     Starts WebKitWebDriver on a free port and a session whose browser is the app started with
//     `args`. `dataHome` reuses an XDG_DATA_HOME folder (default: a new temp folder); `binary`
//     starts another build of the app (default: appBinary()); `user` ({uid, gid}) runs the driver
//     and the app as that user (a desktop session's bus admits only its own user), in temp
//     folders it owns.
//   App
//     .pid, .dataHome, .storeDir, .storePath      the app process and its store location
//     .invoke(cmd, args)      -> {ok: true, value} | {ok: false, error}  via __CORVANTIS_BRIDGE__
//     .invokeOk(cmd, args)    -> value, or throws with the rejection text
//     .execute(fnSource, ...args)       runs `fnSource` (a function's source text or a function)
//                                       in the page, returns its (awaited) result
//     .waitFor(fn, {timeout, interval, message})  polls an async/sync predicate in Node
//     .waitForPage(fnSource, ...args)   polls a predicate in the page until it is truthy
//     .find(css) -> element id; .click(css); .type(css, text); .text(css); .exists(css)
//     .readStore()            -> parsed activity-v2.json, or null when it does not exist
//     .screenshot(path)       PNG of the view via WebDriver
//     .close()                ends the session, the app and the driver, removes temp folders
//   runApp({args, dataHome, timeoutMs}) -> Promise<{code, stdout, stderr}>  the app without
//     WebDriver (start-up failures: exit status and message)
//   openTestWindow({cls, instance, title, activate = true}) -> Promise<TestWindow>
//     A real X11 window with that WM_CLASS and title; `activate` sets _NET_ACTIVE_WINDOW to it.
//     While any test window is open the pointer is nudged every few seconds (XTest), so the
//     display never counts as idle (120 s without input) however long the suite has run.
//   TestWindow: .id, .setTitle(t), .activate(), .activateId(id), .clearActive(),
//     .requestClose(id) (WM_DELETE_WINDOW to window `id`, as a close button), .close()
//   xdotool(...args) -> Promise<string>   (e.g. xdotool('mousemove', '10', '10'))
//   findAppWindow(pid) -> Promise<number|null>  the app's own top-level X11 window id
//   freePort() -> Promise<number>
//   makeTempDir(prefix) -> string
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const STORE_FOLDER = 'com.arvelmont.corvantis-desktop';
const STORE_FILE = 'activity-v2.json';

export function appBinary() {
  return process.env.CORVANTIS_APP || path.join(repoRoot, 'build/src/lib/corvantis-desktop');
}

function buildDir() {
  return path.dirname(path.dirname(path.dirname(appBinary())));
}

export function testWindowBinary() {
  return (
    process.env.CORVANTIS_TEST_WINDOW || path.join(buildDir(), 'tests/e2e/corvantis-test-window')
  );
}

export function makeTempDir(prefix = 'corvantis-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 15000, interval = 100, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message} (last: ${String(last)})`);
    await sleep(interval);
  }
}

function appEnv(dataHome, extra = {}) {
  const base = path.dirname(dataHome);
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: path.join(base, 'config'),
    XDG_CACHE_HOME: path.join(base, 'cache'),
    // No real browser or mail program may start from a test.
    BROWSER: 'true',
    ...extra,
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return env;
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, url, body) {
    const res = await fetch(this.base + url, {
      method,
      headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${url}: ${v.error || res.status} ${v.message || ''}`);
    }
    return json.value;
  }
}

function childPids(parent) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parent) out.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

export function descendants(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...childPids(out[i]));
  return out;
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

function functionSource(fn) {
  return typeof fn === 'function' ? fn.toString() : fn;
}

function chownTree(root, { uid, gid }) {
  fs.chownSync(root, uid, gid);
  for (const entry of fs.readdirSync(root, { recursive: true })) fs.chownSync(path.join(root, entry), uid, gid);
}

export async function startApp({
  args = [],
  dataHome,
  env = {},
  waitForBridge = true,
  binary = appBinary(),
  user,
} = {}) {
  if (!fs.existsSync(binary)) throw new Error(`app not built: ${binary}`);
  const tempRoot = dataHome ? null : makeTempDir();
  const home = dataHome || path.join(tempRoot, 'data');
  fs.mkdirSync(home, { recursive: true });
  if (user) chownTree(path.dirname(home), user);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
    ...(user ? { uid: user.uid, gid: user.gid } : {}),
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const wd = new WebDriver(port);
  const app = new App(wd, driver, home, tempRoot, () => driverLog);
  try {
    await waitFor(() => wd.request('GET', '/status').then((v) => v && v.ready), {
      timeout: 15000,
      message: 'WebKitWebDriver',
    });
    const session = await wd.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    app.sessionId = session.sessionId;
    await app.command('POST', '/timeouts', { script: 60000, pageLoad: 60000, implicit: 0 });
    app.pid = await waitFor(
      () =>
        childPids(driver.pid).find((pid) => {
          try {
            return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(binary);
          } catch {
            return false;
          }
        }),
      { message: 'the app process' },
    );
    if (waitForBridge) {
      await app.waitForPage(
        () => document.readyState === 'complete' && !!window.__CORVANTIS_BRIDGE__,
      );
    }
  } catch (e) {
    await app.close();
    e.message += `\n--- WebKitWebDriver output ---\n${driverLog}`;
    throw e;
  }
  return app;
}

class App {
  constructor(wd, driver, dataHome, tempRoot, log) {
    this.wd = wd;
    this.driver = driver;
    this.dataHome = dataHome;
    this.tempRoot = tempRoot;
    this.log = log;
    this.storeDir = path.join(dataHome, STORE_FOLDER);
    this.storePath = path.join(this.storeDir, STORE_FILE);
    this.sessionId = null;
    this.pid = null;
  }

  command(method, url, body) {
    return this.wd.request(method, `/session/${this.sessionId}${url}`, body);
  }

  async execute(fn, ...args) {
    const src = functionSource(fn);
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${src})(...args)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: error && error.stack ? String(error.stack) : error }));`;
    const out = await this.command('POST', '/execute/async', { script, args });
    if (!out.ok) throw new Error(`page script failed: ${JSON.stringify(out.error)}`);
    return out.value;
  }

  async invoke(cmd, args = {}) {
    return this.execute(
      (c, a) =>
        window.__CORVANTIS_BRIDGE__.invoke(c, a).then(
          (value) => ({ ok: true, value: value === undefined ? null : value }),
          (error) => ({ ok: false, error }),
        ),
      cmd,
      args,
    );
  }

  async invokeOk(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    if (!r.ok) throw new Error(`${cmd} rejected: ${JSON.stringify(r.error)}`);
    return r.value;
  }

  waitFor(fn, opts) {
    return waitFor(fn, opts);
  }

  waitForPage(fn, ...args) {
    return waitFor(() => this.execute(fn, ...args), { message: `page: ${functionSource(fn)}` });
  }

  async find(css) {
    const el = await this.command('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }

  async exists(css) {
    return this.execute((s) => !!document.querySelector(s), css);
  }

  async click(css) {
    const id = await this.find(css);
    await this.command('POST', `/element/${id}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.command('POST', `/element/${id}/clear`, {});
    await this.command('POST', `/element/${id}/value`, { text });
  }

  async text(css) {
    const id = await this.find(css);
    return this.command('GET', `/element/${id}/text`);
  }

  readStore() {
    if (!fs.existsSync(this.storePath)) return null;
    return JSON.parse(fs.readFileSync(this.storePath, 'utf8'));
  }

  async screenshot(file) {
    const b64 = await this.command('GET', '/screenshot');
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  }

  async close() {
    // The app and its WebKit processes, gathered before the app goes: they may still be
    // writing into the temporary folders after it has ended.
    const processes = this.pid ? descendants(this.pid) : [];
    if (this.sessionId) {
      await this.command('DELETE', '').catch(() => {});
      this.sessionId = null;
    }
    for (const pid of processes) signal(pid, 'SIGTERM');
    const gone = () => processes.every((pid) => !alive(pid));
    await waitFor(gone, { timeout: 5000, message: 'the app to end' }).catch(() => {
      for (const pid of processes) signal(pid, 'SIGKILL');
    });
    await waitFor(gone, { timeout: 5000, message: 'the app to end' }).catch(() => {});
    if (this.driver && this.driver.exitCode === null) {
      const exited = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill('SIGTERM');
      await Promise.race([exited, sleep(3000)]);
    }
    if (this.tempRoot) fs.rmSync(this.tempRoot, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

export function runApp({ args = [], dataHome, timeoutMs = 20000 } = {}) {
  const tempRoot = dataHome ? null : makeTempDir();
  const home = dataHome || path.join(tempRoot, 'data');
  fs.mkdirSync(home, { recursive: true });
  return new Promise((resolve) => {
    const child = spawn(appBinary(), args, {
      env: appEnv(home),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (tempRoot) fs.rmSync(tempRoot, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      resolve({ code, signal, stdout, stderr });
    });
  });
}

export function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, (err, stdout, stderr) =>
      err ? reject(new Error(`xdotool ${args.join(' ')}: ${stderr || err.message}`)) : resolve(stdout),
    );
  });
}

export async function findAppWindow(pid) {
  const out = await xdotool('search', '--onlyvisible', '--pid', String(pid)).catch(() => '');
  const ids = out.split(/\s+/).filter(Boolean).map(Number);
  for (const id of ids) {
    const name = await xdotool('getwindowname', String(id)).catch(() => '');
    if (name.trim() === 'Corvantis') return id;
  }
  return null;
}

// Synthetic input while test windows are open: capture stops for an idle user.
let openWindows = 0;
let nudger = null;
function nudgePointer() {
  return xdotool('mousemove_relative', '--', '1', '0')
    .then(() => xdotool('mousemove_relative', '--', '-1', '0'))
    .catch(() => {});
}
function windowOpened() {
  openWindows += 1;
  if (!nudger) {
    nudger = setInterval(nudgePointer, 5000);
    nudger.unref();
  }
  return nudgePointer();
}
function windowClosed() {
  openWindows = Math.max(0, openWindows - 1);
  if (openWindows === 0 && nudger) {
    clearInterval(nudger);
    nudger = null;
  }
}

export async function openTestWindow({ cls, instance, title = '', activate = true }) {
  const args = ['--class', cls, '--title', title];
  if (instance) args.push('--instance', instance);
  if (!activate) args.push('--no-activate');
  const child = spawn(testWindowBinary(), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const queue = [];
  const waiters = [];
  lines.on('line', (l) => (waiters.length ? waiters.shift()(l) : queue.push(l)));
  child.on('exit', () => waiters.splice(0).forEach((w) => w(null)));
  const next = () =>
    queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r));
  const ready = await next();
  if (!ready || !ready.startsWith('ready ')) throw new Error(`test window did not start: ${ready}`);
  let counted = true;
  child.once('exit', () => {
    if (counted) windowClosed();
    counted = false;
  });
  await windowOpened();
  const send = async (line) => {
    child.stdin.write(line + '\n');
    const answer = await next();
    if (answer !== 'ok') throw new Error(`test window: ${line} -> ${answer}`);
  };
  return {
    id: Number(ready.slice(6)),
    setTitle: (t) => send(`title ${t}`),
    activate: () => send('activate'),
    activateId: (id) => send(`activate ${id}`),
    clearActive: () => send('clear'),
    requestClose: (id) => send(`delete ${id}`),
    close: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.stdin.end('quit\n');
      await Promise.race([exited, sleep(2000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
    },
  };
}
