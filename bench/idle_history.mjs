// CPU and memory of the idle app by the size of the stored history: the demo member signed in
// through the real form, the app left on "Sugerencias", and for each history size (synced
// sessions, 100 per work day, realistic titles, the newest yesterday) the CPU and the summed
// proportional set size of the app and all its processes over a minute. Each size starts the app
// twice on the same data: the first start moves old sent sessions into the archives (as the first
// start of this version does once), the second is measured.
//
// Needs a running local backend and the app built against it (bench/idle_history.sh does both):
//   xvfb-run -a -s "-screen 0 1280x1024x24" node bench/idle_history.mjs [--seconds 60]
//     [--sizes 0,5000,25000,50000]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { makeTempDir, startApp } from '../tests/e2e/harness.js';
import { descendants, pssKb, statFields, TICKS } from './proc-stats.mjs';
import { isVisible, MEMBER, signIn, waitForSignedIn } from '../tests/e2e/page-support.js';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const SECONDS = Number(arg('--seconds', '60'));
const SIZES = arg('--sizes', '0,5000,25000,50000').split(',').map(Number);
const SETTLE_MS = 15000;
const TITLES = [
  'Contestación demanda - Rivas c. Constructora Andina.docx',
  'RE: Audiencia de conciliación 14 de marzo - Outlook',
  'Contrato de arrendamiento local 5 v3 FINAL.pdf',
  'Liquidación honorarios Q1.xlsx',
  'Poder especial amplio y suficiente - Quintosa.docx',
  'Jurisprudencia Corte Suprema SC-4215 - Navegador',
];

function ticksOf(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const f = statFields(`/proc/${pid}/stat`);
      sum += Number(f[11]) + Number(f[12]);
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}

function totalPssKb(pids) {
  return pids.reduce((sum, pid) => sum + pssKb(pid), 0);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function history(owner, size) {
  const sessions = [];
  const now = Date.now();
  const days = Math.ceil(size / 100);
  for (let n = 0; n < size; n += 1) {
    const day = days - Math.floor(n / 100);
    const start = now - day * 86_400_000 - 8 * 3600_000 + (n % 100) * 240_000;
    sessions.push({
      id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
      owner_id: owner,
      app_name: 'Word',
      window_title: `${TITLES[n % TITLES.length]} (${n})`,
      started_at: new Date(start).toISOString(),
      ended_at: new Date(start + 180_000).toISOString(),
      work_date: new Date(start - 5 * 3600_000).toISOString().slice(0, 10),
      synced: true,
    });
  }
  return sessions;
}

async function signedInApp(dataHome) {
  const app = await startApp({ dataHome });
  // A later start restores the signed-in session of the first; the form shows meanwhile.
  const restored = await app
    .waitFor(() => isVisible(app, 'app-section'), { timeout: 8000 })
    .then(
      () => true,
      () => false,
    );
  if (!restored) await signIn(app, MEMBER);
  await waitForSignedIn(app);
  return app;
}

const root = makeTempDir('corvantis-idle-');
const dataHome = path.join(root, 'data');

// The one sign-in through the form; onboarding completed so that the app opens on "Sugerencias".
let app = await signedInApp(dataHome);
const storePath = app.storePath;
await app.waitFor(() => fs.existsSync(storePath) && Object.keys(app.readStore().accounts).length > 0, {
  message: 'the member account in the store',
});
await app.close();
const base = JSON.parse(fs.readFileSync(storePath, 'utf8'));
const owner = Object.keys(base.accounts)[0];
const account = base.accounts[owner];
account.onboarding_completed = true;
account.allowed_apps = ['Word'];
account.detected_apps = ['Word'];

const rows = [];
for (const size of SIZES) {
  for (const file of fs.readdirSync(path.dirname(storePath))) {
    if (file.includes('-archive-')) fs.rmSync(path.join(path.dirname(storePath), file));
  }
  account.sessions = history(owner, size);
  fs.writeFileSync(storePath, JSON.stringify(base));
  app = await signedInApp(dataHome); // the start that moves old sessions to the archives
  await sleep(SETTLE_MS);
  await app.close();
  app = await signedInApp(dataHome);
  await sleep(SETTLE_MS);
  const pids = descendants(app.pid);
  const t0 = ticksOf(pids);
  const started = Date.now();
  const pss = [];
  while (Date.now() - started < SECONDS * 1000) {
    await sleep(5000);
    pss.push(totalPssKb(descendants(app.pid)));
  }
  const cpu = ((ticksOf(descendants(app.pid)) - t0) / TICKS / ((Date.now() - started) / 1000)) * 100;
  const meanPss = pss.reduce((a, b) => a + b, 0) / pss.length / 1024;
  rows.push({ size, cpu, pss: meanPss, load: os.loadavg()[0] });
  await app.close();
}
fs.rmSync(root, { recursive: true, force: true });

const empty = rows.find((row) => row.size === 0) ?? rows[0];
console.log(`${SECONDS} s idle on "Sugerencias", ${os.cpus().length} cores`);
console.log('| stored sessions | CPU, % of one core | × empty | PSS, all processes | × empty | load average (1 min) |');
console.log('|---|---|---|---|---|---|');
for (const row of rows) {
  console.log(
    `| ${row.size.toLocaleString('en')} | ${row.cpu.toFixed(1)} % | ${(row.cpu / empty.cpu).toFixed(2)} | ${row.pss.toFixed(0)} MiB | ${(row.pss / empty.pss).toFixed(2)} | ${row.load.toFixed(2)} |`,
  );
}
