// A process and its descendants (the web and network processes of a web
// view), read from /proc: memory and CPU time.
import { readFileSync, readdirSync } from 'node:fs';

export function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${entry}/status`, 'utf8'))[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

// Memory of the tree in MiB: PSS (each shared page split among the
// processes that map it, so libraries count once across the tree) and USS
// (the pages no other process maps). Only meaningful while no other program
// maps the same libraries: their share would go to that program.
export function treeMemory(pid) {
  let pss = 0;
  let uss = 0;
  for (const p of processTree(pid)) {
    let rollup;
    try {
      rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    pss += kib('Pss');
    uss += kib('Private_Clean') + kib('Private_Dirty');
  }
  return { pss: pss / 1024, uss: uss / 1024 };
}

// User plus system CPU time of each process of the tree, in clock ticks.
export function treeCpu(pid) {
  const ticks = new Map();
  for (const p of processTree(pid)) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks.set(p, Number(fields[11]) + Number(fields[12]));
    } catch {}
  }
  return ticks;
}

// CPU seconds the tree used over `seconds` (processes that start meanwhile
// count whole; the usual 100 ticks a second).
export async function cpuOver(pid, seconds, ticksPerSecond = 100) {
  const before = treeCpu(pid);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  let used = 0;
  for (const [p, t] of treeCpu(pid)) used += t - (before.get(p) ?? 0);
  return used / ticksPerSecond;
}
