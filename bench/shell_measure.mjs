// Measures the running desktop app (run under xvfb-run, after building the app and the bench
// tools; Chromium from `scripts/bootstrap.sh --bench`):
//   - time from process start to the page's first contentful paint, through WebDriver, and
//     without it (read from the X server by first_paint_probe), side by side with WebKitGTK's
//     own MiniBrowser painting a static page
//   - proportional set size of the app and all its processes, signed out and idle 10 s, side by
//     side with the same page in Chromium's app mode, as a ratio
//   - CPU used by the sampling thread over a minute
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" node bench/shell_measure.mjs \
//     [--seconds 60] [--paint-runs 3] [--probe-runs 5]
// The app binary is build/src/lib/corvantis-desktop unless CORVANTIS_APP says otherwise.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { appBinary, makeTempDir, startApp, waitFor } from '../tests/e2e/harness.js';
import { descendants, pssKb, statFields, TICKS } from './proc-stats.mjs';

const secondsArg = process.argv.indexOf('--seconds');
const SECONDS = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : 60;
const runsArg = process.argv.indexOf('--paint-runs');
const PAINT_RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 3;
const probeArg = process.argv.indexOf('--probe-runs');
const PROBE_RUNS = probeArg > 0 ? Number(process.argv[probeArg + 1]) : 5;
const IDLE_MS = 10000;
const buildDir = path.dirname(path.dirname(path.dirname(appBinary())));
const PROBE = path.join(buildDir, 'bench/first_paint_probe');
const PAGE_DIST = path.join(buildDir, 'src/lib/page-dist');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const loadavg = () => os.loadavg()[0].toFixed(2);

function bootEpochMs() {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000;
}

function startEpochMs(pid) {
  return bootEpochMs() + (Number(statFields(`/proc/${pid}/stat`)[19]) / TICKS) * 1000;
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function samplingThreadTicks(pid) {
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    if (fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'corvantis-samp') {
      const f = statFields(`/proc/${pid}/task/${tid}/stat`);
      return Number(f[11]) + Number(f[12]);
    }
  }
  throw new Error('sampling thread not found');
}

// 1. First contentful paint, through WebDriver (performance entries of the page).
const paints = [];
for (let run = 0; run < PAINT_RUNS; run++) {
  const app = await startApp();
  const fcp = await app.waitForPage(() => {
    const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByType('paint')[0];
    return e ? performance.timeOrigin + e.startTime : null;
  });
  paints.push(fcp - startEpochMs(app.pid));
  await app.close();
}

// Environment of a program started for one measurement: fresh XDG folders, nothing kept.
function freshEnv(temp) {
  return {
    ...process.env,
    XDG_DATA_HOME: path.join(temp, 'data'),
    XDG_CACHE_HOME: path.join(temp, 'cache'),
    XDG_CONFIG_HOME: path.join(temp, 'config'),
  };
}

function processTable(root) {
  return descendants(root).map((pid) => ({ pid, comm: commOf(pid), pss: pssKb(pid) }));
}

// 2. First paint without the automation hook: the app and MiniBrowser on a static page, taking
// turns so both see the same machine.
const staticDir = makeTempDir();
fs.writeFileSync(
  path.join(staticDir, 'index.html'),
  `<!doctype html><meta charset="utf-8"><body style="font:16px sans-serif">${'<p>Corvantis: registro de tiempo para abogados que facturan por hora.</p>'.repeat(60)}</body>`,
);
const probeRuns = { app: [], mini: [] };
const run = promisify(execFile);
async function probe(args) {
  const temp = makeTempDir();
  try {
    const { stdout } = await run(PROBE, args, { env: freshEnv(temp) });
    return { ...JSON.parse(stdout), load: loadavg() };
  } finally {
    fs.rmSync(temp, { recursive: true, force: true });
  }
}
const haveMini = fs.existsSync(MINIBROWSER);
if (fs.existsSync(PROBE)) {
  for (let i = 0; i < PROBE_RUNS; i++) {
    probeRuns.app.push(await probe([appBinary()]));
    if (haveMini) probeRuns.mini.push(await probe([MINIBROWSER, `file://${staticDir}/index.html`]));
  }
}

// 3. Memory: the app on its own (no automation), signed out and left alone.
const temp = makeTempDir();
const child = spawn(appBinary(), [], { env: freshEnv(temp), stdio: 'ignore' });
await waitFor(() => descendants(child.pid).some((p) => commOf(p).startsWith('WebKitWebProces')), { message: 'the web process' });
await new Promise((r) => setTimeout(r, IDLE_MS));
const procs = processTable(child.pid);
const totalPss = procs.reduce((s, p) => s + p.pss, 0);
const appLoad = loadavg();

// 4. The same page in Chromium's app mode, served over loopback with the same policy header.
let chromium = null;
const chromiumBin = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
if (chromiumBin && fs.existsSync(PAGE_DIST)) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(PAGE_DIST, rel);
    if (!file.startsWith(PAGE_DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(PAGE_DIST, 'index.html');
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const ctemp = makeTempDir();
  const args = [`--app=http://127.0.0.1:${server.address().port}/index.html`, `--user-data-dir=${path.join(ctemp, 'profile')}`, '--no-first-run', '--no-default-browser-check', '--password-store=basic', '--window-size=1040,780'];
  // Chromium refuses to run its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = spawn(chromiumBin, args, { env: freshEnv(ctemp), stdio: 'ignore' });
  await waitFor(() => descendants(browser.pid).some((p) => /renderer/.test(fs.readFileSync(`/proc/${p}/cmdline`, 'utf8'))), { message: 'the Chromium renderer' }).catch(() => {});
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const cprocs = processTable(browser.pid);
  chromium = { total: cprocs.reduce((s, p) => s + p.pss, 0), procs: cprocs, load: loadavg() };
  // Its helpers outlive the browser process for a moment: end them all before removing the
  // profile they write to.
  const helpers = descendants(browser.pid);
  browser.kill('SIGTERM');
  await new Promise((r) => browser.on('exit', r));
  for (const pid of helpers) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  server.close();
  fs.rmSync(ctemp, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

const t0 = samplingThreadTicks(child.pid);
const w0 = Date.now();
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const t1 = samplingThreadTicks(child.pid);
const elapsed = (Date.now() - w0) / 1000;
child.kill('SIGTERM');
fs.rmSync(temp, { recursive: true, force: true });
fs.rmSync(staticDir, { recursive: true, force: true });

const fmt = (n) => n.toFixed(0);
const mib = (kb) => (kb / 1024).toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`first contentful paint after process start (WebDriver): ${paints.map(fmt).join(' / ')} ms (${PAINT_RUNS} runs)`);
if (probeRuns.app.length) {
  const row = (r) => r.map((x) => `${fmt(x.paint_ms)} (load ${x.load})`).join(' / ');
  console.log(`first paint without automation, app: ${row(probeRuns.app)} ms; window mapped at ${probeRuns.app.map((x) => fmt(x.window_ms)).join(' / ')} ms`);
  if (probeRuns.mini.length) {
    console.log(`first paint, MiniBrowser on a static page: ${row(probeRuns.mini)} ms`);
    const a = median(probeRuns.app.map((x) => x.paint_ms));
    const m = median(probeRuns.mini.map((x) => x.paint_ms));
    console.log(`  median app / MiniBrowser: ${fmt(a)} / ${fmt(m)} ms = ${(a / m).toFixed(2)}`);
  }
} else {
  console.log(`first paint without automation: ${PROBE} not built`);
}
console.log(`PSS signed out, idle ${IDLE_MS / 1000} s: ${mib(totalPss)} MiB (load ${appLoad})`);
for (const p of procs) console.log(`  ${p.comm.padEnd(18)} ${mib(p.pss)} MiB`);
if (chromium) {
  console.log(`PSS of the same page in Chromium's app mode: ${mib(chromium.total)} MiB (load ${chromium.load}, ${chromium.procs.length} processes)`);
  console.log(`  app / Chromium: ${(totalPss / chromium.total).toFixed(2)}`);
} else {
  console.log('Chromium comparison skipped: install it with scripts/bootstrap.sh --bench');
}
console.log(
  `sampling thread CPU over ${elapsed.toFixed(0)} s: ${t1 - t0} ticks = ` +
    `${(((t1 - t0) / TICKS / elapsed) * 100).toFixed(3)} % of a core (resolution ${(100 / TICKS / elapsed).toFixed(3)} %)`,
);
console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0].model}; load average now ${loadavg()}`);
