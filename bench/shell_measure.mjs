// Measures the running desktop app (run under xvfb-run, after building the app and the bench
// tools; Chromium from `scripts/bootstrap.sh --bench`):
//   - time from process start to the page's first contentful paint, through WebDriver, and
//     without it (read from the X server by first_paint_probe), side by side with WebKitGTK's
//     own MiniBrowser painting a static page
//   - proportional set size of the app and all its processes, signed out and idle 10 s (and
//     signed in on "Tiempo" after a demo day, with a backend), side by side with the same page in
//     Chromium's app mode, as a ratio; the same as if each ran alone on the machine, and each
//     process's private pages and largest mappings
//   - CPU used by the sampling thread over a minute
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" node bench/shell_measure.mjs \
//     [--seconds 60] [--paint-runs 3] [--probe-runs 5]
// The app binary is build/src/lib/corvantis-desktop unless CORVANTIS_APP says otherwise.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { appBinary, makeTempDir, startApp, waitFor } from '../tests/e2e/harness.js';
import { appSignedIn, appSignedOut, chromiumBinary, chromiumScene, freshEnv, prepareSignedIn } from './memory-scenes.mjs';
import { descendants, statFields, TICKS } from './proc-stats.mjs';

const secondsArg = process.argv.indexOf('--seconds');
const SECONDS = secondsArg > 0 ? Number(process.argv[secondsArg + 1]) : 60;
const runsArg = process.argv.indexOf('--paint-runs');
const PAINT_RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 3;
const probeArg = process.argv.indexOf('--probe-runs');
const PROBE_RUNS = probeArg > 0 ? Number(process.argv[probeArg + 1]) : 5;
// Only the memory scenes: no paint runs, no minute of sampling-thread CPU.
const MEMORY_ONLY = process.argv.includes('--memory-only');
// Another build of the program (for example the previous version) measured in the same scenes.
const refArg = process.argv.indexOf('--reference');
const REFERENCE = refArg > 0 ? path.resolve(process.argv[refArg + 1]) : null;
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
for (let run = 0; run < (MEMORY_ONLY ? 0 : PAINT_RUNS); run++) {
  const app = await startApp();
  const fcp = await app.waitForPage(() => {
    const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByType('paint')[0];
    return e ? performance.timeOrigin + e.startTime : null;
  });
  paints.push(fcp - startEpochMs(app.pid));
  await app.close();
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
if (fs.existsSync(PROBE) && !MEMORY_ONLY) {
  for (let i = 0; i < PROBE_RUNS; i++) {
    probeRuns.app.push(await probe([appBinary()]));
    if (haveMini) probeRuns.mini.push(await probe([MINIBROWSER, `file://${staticDir}/index.html`]));
  }
}

// 3. Memory, the program beside the same page in Chromium's app mode, scene by scene, taking
// turns so both see the same machine: signed out and idle, then (with a backend) signed in on
// "Tiempo" with a full demo day.
const scenes = [];
const chromiumBin = chromiumBinary();
const haveChromium = chromiumBin && fs.existsSync(PAGE_DIST);
scenes.push({
  name: 'signed out, idle',
  app: await appSignedOut({ idleMs: IDLE_MS }),
  reference: REFERENCE ? await appSignedOut({ idleMs: IDLE_MS, binary: REFERENCE }) : null,
  chromium: haveChromium ? await chromiumScene({ idleMs: IDLE_MS, pageDist: PAGE_DIST }) : null,
});
if (process.env.CORVANTIS_BACKEND_URL) {
  const prepared = await prepareSignedIn();
  try {
    scenes.push({
      name: 'signed in on "Tiempo", demo day',
      app: await appSignedIn({ idleMs: IDLE_MS, prepared }),
      reference: REFERENCE ? await referenceSignedIn() : null,
      chromium: haveChromium ? await chromiumScene({ idleMs: IDLE_MS, pageDist: PAGE_DIST, signedIn: true }) : null,
    });
  } finally {
    fs.rmSync(prepared.temp, { recursive: true, force: true });
  }
}

async function referenceSignedIn() {
  const prepared = await prepareSignedIn(REFERENCE);
  try {
    return await appSignedIn({ idleMs: IDLE_MS, prepared, binary: REFERENCE });
  } finally {
    fs.rmSync(prepared.temp, { recursive: true, force: true });
  }
}

// 4. CPU of the sampling thread, the program signed out and left alone.
let cpu = null;
if (!MEMORY_ONLY) {
  const temp = makeTempDir();
  const child = spawn(appBinary(), [], { env: freshEnv(temp), stdio: 'ignore' });
  await waitFor(() => descendants(child.pid).some((p) => commOf(p).startsWith('WebKitWebProces')), { message: 'the web process' });
  await new Promise((r) => setTimeout(r, IDLE_MS));
  const t0 = samplingThreadTicks(child.pid);
  const w0 = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  cpu = { ticks: samplingThreadTicks(child.pid) - t0, elapsed: (Date.now() - w0) / 1000 };
  child.kill('SIGTERM');
  fs.rmSync(temp, { recursive: true, force: true });
}
fs.rmSync(staticDir, { recursive: true, force: true });

const fmt = (n) => n.toFixed(0);
const mib = (kb) => (kb / 1024).toFixed(1);
const printTable = (m, { mappings = true } = {}) => {
  for (const p of m.table) {
    console.log(
      `    ${p.role.padEnd(22)} ${mib(p.pss).padStart(6)} MiB (anonymous ${mib(p.anon)}, files ${mib(p.file)}, shared ${mib(p.shmem)}; private ${mib(p.priv)})`,
    );
    if (mappings && p.largest) console.log(`      largest: ${p.largest.map(([k, v]) => `${k} ${mib(v)}`).join(', ')}`);
  }
  const groups = Object.entries(m.inside.groups).sort((a, b) => b[1] - a[1]);
  console.log(`    inside the ${m.inside.role}: ${groups.map(([k, v]) => `${k} ${mib(v)}`).join('; ')}`);
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
if (paints.length) console.log(`first contentful paint after process start (WebDriver): ${paints.map(fmt).join(' / ')} ms (${PAINT_RUNS} runs)`);
if (probeRuns.app.length) {
  const row = (r) => r.map((x) => `${fmt(x.paint_ms)} (load ${x.load})`).join(' / ');
  console.log(`first paint without automation, app: ${row(probeRuns.app)} ms; window mapped at ${probeRuns.app.map((x) => fmt(x.window_ms)).join(' / ')} ms`);
  if (probeRuns.mini.length) {
    console.log(`first paint, MiniBrowser on a static page: ${row(probeRuns.mini)} ms`);
    const a = median(probeRuns.app.map((x) => x.paint_ms));
    const m = median(probeRuns.mini.map((x) => x.paint_ms));
    console.log(`  median app / MiniBrowser: ${fmt(a)} / ${fmt(m)} ms = ${(a / m).toFixed(2)}`);
  }
} else if (!MEMORY_ONLY) {
  console.log(`first paint without automation: ${PROBE} not built`);
}
for (const scene of scenes) {
  const ratio = scene.chromium ? ` = ${(scene.app.total / scene.chromium.total).toFixed(2)}× Chromium` : '';
  const priv = scene.app.table.reduce((s, p) => s + p.priv, 0);
  console.log(
    `PSS ${scene.name}, idle ${IDLE_MS / 1000} s: ${mib(scene.app.total)} MiB${ratio} (load ${scene.app.load.toFixed(2)}; private pages ${mib(priv)} MiB)`,
  );
  const alone = (m) => (m.alone === null ? 'unknown (page frames need root)' : `${mib(m.alone)} MiB`);
  if (scene.chromium?.alone && scene.app.alone) {
    const r = (scene.app.alone / scene.chromium.alone).toFixed(2);
    console.log(`  as if each ran alone: ${alone(scene.app)} = ${r}× Chromium's ${alone(scene.chromium)}`);
  } else {
    console.log(`  as if it ran alone: ${alone(scene.app)}`);
  }
  if (scene.app.tiempoDifference !== undefined) {
    console.log(`  the window showed "Tiempo" as the automated start did, but for ${(scene.app.tiempoDifference * 100).toFixed(1)} % of its grid`);
  }
  printTable(scene.app);
  if (scene.reference) {
    const r = scene.reference;
    const vs = scene.chromium ? `, ${(r.total / scene.chromium.total).toFixed(2)}× Chromium` : '';
    console.log(`  reference ${REFERENCE}: ${mib(r.total)} MiB${vs}; this build / reference ${(scene.app.total / r.total).toFixed(2)} (load ${r.load.toFixed(2)})`);
    if (r.alone && scene.app.alone) {
      console.log(`  reference as if alone: ${alone(r)}; this build / reference ${(scene.app.alone / r.alone).toFixed(2)}`);
    }
    printTable(r);
  }
  if (scene.chromium) {
    const c = scene.chromium;
    const heap = c.jsHeapUsed ? `; JS heap ${mib(c.jsHeapUsed / 1024)} of ${mib(c.jsHeapTotal / 1024)} MiB` : '';
    console.log(`  Chromium's app mode: ${mib(c.total)} MiB, ${c.table.length} processes (load ${c.load.toFixed(2)}; ${c.elements} elements${heap})`);
    printTable(c, { mappings: false });
  } else {
    console.log('  Chromium comparison skipped: install it with scripts/bootstrap.sh --bench');
  }
}
if (!process.env.CORVANTIS_BACKEND_URL) console.log('signed-in scene skipped: run through bench/shell_measure.sh (a local backend)');
if (cpu) {
  const { ticks, elapsed } = cpu;
  console.log(
    `sampling thread CPU over ${elapsed.toFixed(0)} s: ${ticks} ticks = ` +
      `${((ticks / TICKS / elapsed) * 100).toFixed(3)} % of a core (resolution ${(100 / TICKS / elapsed).toFixed(3)} %)`,
  );
}
console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0].model}; load average now ${loadavg()}`);
