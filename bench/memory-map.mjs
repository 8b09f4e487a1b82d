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
