// Where a process tree's memory goes, from /proc: each process's proportional set size
// (smaps_rollup) with its role, and inside a process, its mappings grouped by what they hold.
import fs from 'node:fs';
import path from 'node:path';
import { descendants } from './proc-stats.mjs';

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// Pss, Pss_Anon, Pss_File, Pss_Shmem, Rss and the private pages (Private_Clean + Private_Dirty,
// what no other process shares: unlike PSS, the same whatever else runs on the machine) in kB
// (0 when the process has ended).
export function rollup(pid) {
  const text = read(`/proc/${pid}/smaps_rollup`);
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return {
    pss: field('Pss'),
    anon: field('Pss_Anon'),
    file: field('Pss_File'),
    shmem: field('Pss_Shmem'),
    rss: field('Rss'),
    priv: field('Private_Clean') + field('Private_Dirty'),
  };
}

// What a process is, from its command line: the program, WebKit's helpers, Chromium's kinds.
export function roleOf(pid) {
  let argv = read(`/proc/${pid}/cmdline`).split('\0').filter(Boolean);
  // Chromium's helpers rewrite their command line as one space-separated string.
  if (argv.length === 1) argv = argv[0].split(' ');
  const exe = argv[0] ?? '';
  if (/WebKitWebProcess/.test(exe)) return 'web process';
  if (/WebKitNetworkProcess/.test(exe)) return 'network process';
  const type = argv.find((a) => a.startsWith('--type='))?.slice(7);
  if (!type) return /chrom/.test(exe) ? 'browser' : 'program';
  const sub = argv.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
  if (type === 'utility' && sub) return /network/i.test(sub) ? 'network (utility)' : `utility (${sub.split('.').pop()})`;
  if (type === 'zygote') return argv.includes('--no-zygote-sandbox') ? 'zygote (no sandbox)' : 'zygote';
  return type;
}

export function processTable(root) {
  return descendants(root)
    .map((pid) => ({ pid, role: roleOf(pid), ...rollup(pid) }))
    .filter((p) => p.pss > 0);
}

// The mappings of /proc/PID/smaps grouped by what they hold, PSS in kB per group.
export function mappingGroups(pid) {
  const groups = {};
  let name = null;
  let exec = false;
  for (const line of read(`/proc/${pid}/smaps`).split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \d+\s*(.*)$/);
    if (head) {
      exec = head[1][2] === 'x';
      name = groupOf(head[2].trim(), exec);
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/);
    if (pss && name) groups[name] = (groups[name] ?? 0) + Number(pss[1]);
  }
  return groups;
}

// The `count` files mapped by a process with the largest PSS (kB), by their base name, after its
// anonymous memory (heaps, the JavaScript heap and DOM in a web process).
export function largestMappings(pid, count = 6) {
  const sizes = {};
  let name = null;
  for (const line of read(`/proc/${pid}/smaps`).split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S{4} \S+ \S+ \d+\s*(.*)$/);
    if (head) {
      const file = head[1].trim();
      name = file === '' || file === '[heap]' ? 'anonymous' : file.startsWith('[') ? null : path.basename(file);
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/);
    if (pss && name) sizes[name] = (sizes[name] ?? 0) + Number(pss[1]);
  }
  return Object.entries(sizes)
    .sort((a, b) => b[1] - a[1])
    .slice(0, count);
}

function groupOf(file, exec) {
  if (file === '') return exec ? 'JIT code' : 'anonymous (JS heap, DOM, WebKit and GLib heaps)';
  if (file === '[heap]') return 'anonymous (JS heap, DOM, WebKit and GLib heaps)';
  if (file.startsWith('[stack') || file.startsWith('[anon:')) return 'stacks and other anonymous';
  if (/^\/memfd:|^\/dev\/shm|^\/SYSV|\(deleted\)$/.test(file)) return 'shared memory (backing stores, IPC)';
  if (/\/fonts\/|\.(ttf|otf|ttc|pfb)$/.test(file)) return 'fonts';
  if (/\.so(\.|$)/.test(file)) return 'libraries (code and data)';
  if (/icu|\.dat$/.test(file)) return 'ICU data';
  if (file.startsWith('[')) return 'kernel';
  return 'the program file and other files';
}

// Summed over the processes of `table` with this role.
export function sumByRole(table) {
  const out = {};
  for (const p of table) out[p.role] = (out[p.role] ?? 0) + p.pss;
  return out;
}

export const total = (table) => table.reduce((s, p) => s + p.pss, 0);

// The PSS of a group of processes as if nothing else ran on the machine (kB): each resident page
// the group maps counted once, from /proc/PID/pagemap (page frame numbers need root; null
// without them). Other programs mapping the same library pages lower
// each process's PSS by their share, which on a busy machine moves the figure by tens of MiB.
export function pssAlone(pids) {
  const frames = new Set();
  for (const pid of pids) {
    let fd;
    try {
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    try {
      let range = null;
      for (const line of read(`/proc/${pid}/smaps`).split('\n')) {
        const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (head) {
          range = [Number.parseInt(head[1], 16) / 4096, Number.parseInt(head[2], 16) / 4096];
          continue;
        }
        const rss = line.match(/^Rss:\s+(\d+) kB/);
        if (!rss || !range || Number(rss[1]) === 0) continue;
        const [first, end] = range;
        const buf = Buffer.alloc((end - first) * 8);
        fs.readSync(fd, buf, 0, buf.length, first * 8);
        for (let i = 0; i < buf.length; i += 8) {
          const entry = buf.readBigUInt64LE(i);
          if (!(entry >> 63n)) continue;
          const frame = entry & ((1n << 55n) - 1n);
          if (frame === 0n) return null;
          frames.add(frame);
        }
      }
    } finally {
      fs.closeSync(fd);
    }
  }
  // Each page shared within the group counts once in all: its shares add up to one.
  return frames.size * 4;
}
