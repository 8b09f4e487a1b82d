// Reading a process tree's cost from /proc, shared by the benchmarks that measure the app.
import fs from 'node:fs';

export const TICKS = 100; // USER_HZ on Linux

// The fields of /proc/PID/stat after the command name (which may hold spaces): [0] is the state,
// [1] the parent, [11] and [12] user and system ticks, [19] the start time in ticks.
export function statFields(file) {
  const stat = fs.readFileSync(file, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// `root` and every process below it.
export function descendants(root) {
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

// Proportional set size in kB; 0 for a process that has ended.
export function pssKb(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
