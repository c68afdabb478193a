// Start-up and memory of the real program (build/src/main/volcet-time, or
// VOLCET_PROGRAM) beside a bare WebKitGTK window, in the same run.
//   node bench/startup.bench.js [rounds, default 15]
// Needs an X display with a window manager and a session bus (see README).
//
// Start: from the program's start to the first frame its text is on screen,
// read from the window's pixels by screen_watch for both programs. Each round
// runs both with fresh homes, in alternating order, and gives one ratio.
// Memory: PSS and USS of the whole process tree (program, web and network
// processes) once the screen has settled, the app with both pages loaded,
// beside one bare view and two bare views sharing one web process.
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { buildDir, makeHome, homeEnv, sleep, withTimeout } from '../tests/app/harness.js';
import { treeMemory } from './proc.js';
import { spread } from './stats.js';

const rounds = Number(process.argv[2] ?? 15);
const program = process.env.VOLCET_PROGRAM ?? path.join(buildDir, 'src/main/volcet-time');
const bareWindow = path.join(buildDir, 'bench/bare_window');
const watcher = path.join(buildDir, 'bench/screen_watch');
// Memory is read this long after the screen settled: late loads and the
// first collections are over by then.
const MEMORY_AFTER_MS = 2000;

// The first frame from which the ink stays at half its settled amount or
// more: a frame of half-drawn window is not text.
function textOnScreen(frames, settledInk) {
  let at = null;
  for (const { ms, ink } of frames) {
    if (ink * 2 < settledInk) at = null;
    else at ??= ms;
  }
  return at;
}

// One start of `command` under the watcher, in a fresh home:
// { text: ms, pss, uss } (MiB).
async function measure(command, args, { waitFor } = {}) {
  const home = makeHome();
  // The accessibility bridge waits on the a11y bus in a fresh session and
  // adds a random delay to a start: off for every program alike.
  const env = { ...process.env, ...homeEnv(home), NO_AT_BRIDGE: '1', GTK_A11Y: 'none' };
  const child = spawn(watcher, ['--settle', '1500', command, ...args], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const frames = [];
  let pid = 0;
  let settled = null;
  let waited = !waitFor;
  const done = new Promise((resolve, reject) => {
    let buffer = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const [word, a, b] = line.split(' ');
        if (word === 'pid') pid = Number(a);
        if (word === 'frame') frames.push({ ms: Number(a), ink: Number(b) });
        if (word === 'settled') settled = Number(b);
        if (waitFor?.test(line)) waited = true;
        if (settled !== null && waited) resolve();
      }
    });
    child.on('exit', () => reject(new Error(`${path.basename(command)} ended before its screen settled`)));
  });
  try {
    await withTimeout(done, 60000, `${path.basename(command)}: no settled screen within 60 s`);
    await sleep(MEMORY_AFTER_MS);
    return { text: textOnScreen(frames, settled), ...treeMemory(pid) };
  } finally {
    if (pid) process.kill(pid, 'SIGKILL');
    await new Promise((r) => (child.exitCode === null ? child.on('exit', r) : r()));
    rmSync(home, { recursive: true, force: true });
  }
}

const runs = {
  bare: () => measure(bareWindow, []),
  app: () => measure(program, []),
  two: () => measure(bareWindow, ['two'], { waitFor: /^loaded 2$/ }),
};

const load = [loadavg()[0]];
// Not counted: the session's first start of each (the a11y bus is activated,
// files reach the page cache).
await runs.bare();
await runs.app();
const results = { bare: [], app: [], two: [] };
for (let i = 0; i < rounds; i++) {
  // Alternating order: neither program always follows the other.
  for (const name of i % 2 ? ['app', 'bare', 'two'] : ['bare', 'app', 'two']) results[name].push(await runs[name]());
}
load.push(loadavg()[0]);

const column = (name, key) => results[name].map((r) => r[key]);
const ratios = (a, b, key) => results[a].map((r, i) => r[key] / results[b][i][key]);
const line = (label, text) => console.log(`${label.padEnd(44)} ${text}`);
console.log(`${rounds} rounds, fresh homes, load average ${load.map((l) => l.toFixed(2)).join(' -> ')}`);
console.log('start: text on screen, ms from the start (median, IQR)');
line('  bare window', spread(column('bare', 'text'), 0));
line('  volcet-time', spread(column('app', 'text'), 0));
line('  ratio, per round', `${spread(ratios('app', 'bare', 'text'))} (goal <= 1.1)`);
console.log('memory of the process tree, MiB: PSS | USS (median, IQR)');
for (const [name, label] of [['bare', 'bare, one view'], ['two', 'bare, two views, one web process'],
  ['app', 'volcet-time, panel and widget']])
  line(`  ${label}`, `${spread(column(name, 'pss'), 1)} | ${spread(column(name, 'uss'), 1)}`);
line('  PSS ratio to two bare views, per round', `${spread(ratios('app', 'two', 'pss'))} (goal <= 1.05)`);
line('  USS ratio to two bare views, per round', spread(ratios('app', 'two', 'uss')));
