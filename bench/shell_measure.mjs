// Measures the running desktop app (run under xvfb-run, after building the app):
//   - time from process start to the page's first contentful paint
//   - proportional set size of the app and its WebKit processes, signed out and idle
//   - CPU used by the sampling thread over a minute
//
//   xvfb-run -a node bench/shell_measure.mjs [--seconds 60] [--paint-runs 3]
// The app binary is build/src/lib/corvantis-desktop unless CORVANTIS_APP says otherwise.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appBinary, makeTempDir, startApp, waitFor } from '../tests/e2e/harness.js';

const secondsArg = process.argv.indexOf('--seconds');
const SECONDS = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : 60;
const runsArg = process.argv.indexOf('--paint-runs');
const PAINT_RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 3;
const TICKS = 100; // USER_HZ on Linux

function bootEpochMs() {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000;
}

function statFields(file) {
  const stat = fs.readFileSync(file, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

function startEpochMs(pid) {
  return bootEpochMs() + (Number(statFields(`/proc/${pid}/stat`)[19]) / TICKS) * 1000;
}

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(statFields(`/proc/${entry}/stat`)[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) || []));
  return out;
}

function pssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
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

// 2 and 3. The app on its own (no automation), signed out and left alone.
const temp = makeTempDir();
const child = spawn(appBinary(), [], {
  env: { ...process.env, XDG_DATA_HOME: path.join(temp, 'data'), XDG_CACHE_HOME: path.join(temp, 'cache'), XDG_CONFIG_HOME: path.join(temp, 'config') },
  stdio: 'ignore',
});
await waitFor(() => descendants(child.pid).some((p) => commOf(p).startsWith('WebKitWebProces')), { message: 'the web process' });
await new Promise((r) => setTimeout(r, 10000));
const procs = descendants(child.pid).map((pid) => ({ pid, comm: commOf(pid), pss: pssKb(pid) }));
const totalPss = procs.reduce((s, p) => s + p.pss, 0);

const t0 = samplingThreadTicks(child.pid);
const w0 = Date.now();
await new Promise((r) => setTimeout(r, SECONDS * 1000));
const t1 = samplingThreadTicks(child.pid);
const elapsed = (Date.now() - w0) / 1000;
child.kill('SIGTERM');
fs.rmSync(temp, { recursive: true, force: true });

const fmt = (n) => n.toFixed(0);
console.log(`first contentful paint after process start: ${paints.map(fmt).join(' / ')} ms (${PAINT_RUNS} runs)`);
console.log(`PSS signed out, idle: ${(totalPss / 1024).toFixed(1)} MiB`);
for (const p of procs) console.log(`  ${p.comm.padEnd(18)} ${(p.pss / 1024).toFixed(1)} MiB`);
console.log(
  `sampling thread CPU over ${elapsed.toFixed(0)} s: ${t1 - t0} ticks = ` +
    `${(((t1 - t0) / TICKS / elapsed) * 100).toFixed(3)} % of a core (resolution ${(100 / TICKS / elapsed).toFixed(3)} %)`,
);
console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0].model}`);
