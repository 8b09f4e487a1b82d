// Disk writes and CPU of an hour of capture, by the size of the stored history, through
// corvantis-replay (the real command table, sampling step and file layer): a store of N sent
// sessions (100 per work day, realistic titles, the newest yesterday), one owner bound, then
// five minutes of capture in one window, one sample every 2 s. The first sample (start-up, when
// old sessions move to the archives) is reported apart; the rest is scaled to an hour.
//
//   node bench/store_writes.mjs [--replay build/tools/corvantis-replay] [--reference OTHER]
//     [--sizes 5000,25000,100000]
// With --reference, the same runs of another build of the tool (for example the previous
// release) are printed beside, with the ratios. Bytes are those handed to write() (the `wchar`
// of /proc/PID/io), CPU the process's user and system time.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const REPLAY = arg('--replay', 'build/tools/corvantis-replay');
const REFERENCE = arg('--reference', null);
const SIZES = arg('--sizes', '5000,25000,100000').split(',').map(Number);
const OWNER = '6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f';
const NOW = Date.parse('2026-06-01T14:00:00Z');
const CAPTURE_SECONDS = 300;
const TICKS = 100; // USER_HZ

const TITLES = [
  'Contestación demanda - Rivas c. Constructora Andina.docx - Word',
  'RE: Audiencia de conciliación 14 de marzo - Outlook',
  'Contrato de arrendamiento local 5 v3 FINAL.pdf - Adobe Acrobat Reader',
  'Liquidación honorarios Q1.xlsx - Excel',
  'Poder especial amplio y suficiente - Quintosa.docx - Word',
  'Jurisprudencia Corte Suprema SC-4215 - Navegador',
];

function dateText(ms) {
  return new Date(ms - 5 * 3600_000).toISOString().slice(0, 10);
}

function store(size) {
  const sessions = [];
  const days = Math.ceil(size / 100);
  for (let n = 0; n < size; n += 1) {
    const day = days - Math.floor(n / 100);
    const start = NOW - day * 86_400_000 + (n % 100) * 240_000 - 6 * 3600_000;
    sessions.push({
      id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
      owner_id: OWNER,
      app_name: 'Word',
      window_title: `${TITLES[n % TITLES.length]} (${n})`,
      started_at: new Date(start).toISOString(),
      ended_at: new Date(start + 180_000).toISOString(),
      work_date: dateText(start),
      synced: true,
    });
  }
  return {
    accounts: {
      [OWNER]: {
        sessions,
        allowed_apps: ['Word'],
        detected_apps: ['Word'],
        onboarding_completed: true,
        paused: false,
      },
    },
  };
}

function counters(pid) {
  const io = fs.readFileSync(`/proc/${pid}/io`, 'utf8');
  const wchar = Number(/wchar: (\d+)/.exec(io)[1]);
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { wchar, cpu: (Number(fields[11]) + Number(fields[12])) / TICKS };
}

async function run(replay, size) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-writes-'));
  const file = path.join(folder, 'activity-v2.json');
  fs.writeFileSync(file, JSON.stringify(store(size)));
  const child = spawn(replay, [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const send = async (value) => {
    child.stdin.write(`${JSON.stringify(value)}\n`);
    const { value: line } = await lines.next();
    const out = JSON.parse(line);
    if (out.err || out.load_error) throw new Error(line);
    return out;
  };
  const token = (await send({ call: 'begin_capture_context', args: {} })).ok;
  await send({
    call: 'set_capture_owner',
    args: { ownerId: OWNER, generation: 1, contextToken: token },
  });
  const window = { app_name: 'Word', title: 'Escrito de tutela - Word' };
  const tick = (seconds) =>
    send({ tick: { now: new Date(NOW + seconds * 1000).toISOString(), window, idle: 1 } });
  const before = counters(child.pid);
  await tick(0);
  const started = counters(child.pid);
  for (let s = 2; s <= CAPTURE_SECONDS; s += 2) await tick(s);
  const after = counters(child.pid);
  child.stdin.end();
  await new Promise((resolve) => child.on('close', resolve));
  const liveBytes = fs.statSync(file).size;
  fs.rmSync(folder, { recursive: true, force: true });
  const scale = 3600 / CAPTURE_SECONDS;
  return {
    startBytes: started.wchar - before.wchar,
    bytesPerHour: (after.wchar - started.wchar) * scale,
    cpuPerHour: (after.cpu - started.cpu) * scale,
    liveBytes,
  };
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
const rows = [];
for (const size of SIZES) {
  const now = await run(REPLAY, size);
  const ref = REFERENCE ? await run(REFERENCE, size) : null;
  rows.push({ size, now, ref });
}
console.log(`load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}, ${os.cpus().length} cores`);
console.log(
  '| stored sessions | written per hour | CPU s per hour | store file | written at start-up |' +
    (REFERENCE ? ' reference: written per hour | reference: CPU s per hour | ratio written |' : ''),
);
console.log(`|---|---|---|---|---|${REFERENCE ? '---|---|---|' : ''}`);
for (const { size, now, ref } of rows) {
  let line = `| ${size.toLocaleString('en')} | ${mb(now.bytesPerHour)} | ${now.cpuPerHour.toFixed(1)} | ${mb(now.liveBytes)} | ${mb(now.startBytes)} |`;
  if (ref) {
    line += ` ${mb(ref.bytesPerHour)} | ${ref.cpuPerHour.toFixed(1)} | ${(now.bytesPerHour / ref.bytesPerHour).toFixed(3)} |`;
  }
  console.log(line);
}
const first = rows[0].now.bytesPerHour;
const last = rows.at(-1).now.bytesPerHour;
console.log(
  `written per hour at ${SIZES.at(-1).toLocaleString('en')} / at ${SIZES[0].toLocaleString('en')} stored sessions: ${(last / first).toFixed(2)}`,
);
