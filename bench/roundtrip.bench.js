// Command round trip from a page to the native side and back: the app's
// bridge and command table (`oauth_port`, which answers at once) beside a
// bare WebKitGTK window whose script message handler answers at once, with
// the same message and answer shapes. The same script measures both, in
// alternating rounds.
//   node bench/roundtrip.bench.js [rounds, default 6]
// Needs an X display and a session bus. The app is the test host (the real
// program plus the control socket that starts the script in its panel).
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { startApp, buildDir, makeHome, homeEnv, withTimeout } from '../tests/app/harness.js';
import { median, quantile, spread } from './stats.js';

const rounds = Number(process.argv[2] ?? 10);
const env = { NO_AT_BRIDGE: '1', GTK_A11Y: 'none' };

// Both pages first sit idle for a while: for the first seconds after a page
// loads, WebKit fades its overlay scrollbar in and out, repainting the
// scrollbar's strip 60 times a second. The panel scrolls, the bare one-line
// page does not, so measuring at once would time that fade, not the calls.
// Then, as the page's clock moves in 1 ms steps: single calls give the tail
// (p99), 50-call batches the typical call (their median per call), and 20000
// calls with 100 in flight the throughput.
const measure = `
  await new Promise((settled) => setTimeout(settled, 7000));
  for (let i = 0; i < 500; i++) await invoke();
  const single = [];
  for (let i = 0; i < 2000; i++) {
    const t = performance.now();
    await invoke();
    single.push(performance.now() - t);
  }
  const batches = [];
  for (let b = 0; b < 100; b++) {
    const t = performance.now();
    for (let i = 0; i < 50; i++) await invoke();
    batches.push((performance.now() - t) / 50);
  }
  const total = 20000;
  let sent = 0;
  const t = performance.now();
  await Promise.all(Array.from({ length: 100 }, async () => {
    while (sent < total) {
      sent++;
      if ((await invoke()) !== 47821) throw new Error('wrong answer');
    }
  }));
  return { single, batches, perSecond: total / ((performance.now() - t) / 1000) };`;

const figures = ({ single, batches, perSecond }) => ({
  median: median(batches),
  p99: quantile(single, 0.99),
  perSecond,
});

async function app() {
  const a = await startApp({ env });
  try {
    const invoke = "const invoke = () => __VOLCET__.puente.invoke('oauth_port');";
    return figures(await a.eval('panel', invoke + measure, 300000));
  } finally {
    await a.kill();
    rmSync(a.home, { recursive: true, force: true });
  }
}

async function bare() {
  const home = makeHome();
  const invoke = `const handler = window.webkit.messageHandlers.volcet;
    const invoke = () => handler.postMessage({ kind: 'command', command: 'oauth_port', args: {} })
      .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error)));`;
  const child = spawn(path.join(buildDir, 'bench/bare_window'), ['echo', invoke + measure], {
    env: { ...process.env, ...homeEnv(home), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    let out = '';
    child.stdout.setEncoding('utf8');
    const result = new Promise((resolve) => {
      child.stdout.on('data', (d) => {
        out += d;
        // Only a whole line: the result can come in more than one chunk.
        const m = /^result (.*)\n/m.exec(out);
        if (m) resolve(JSON.parse(m[1]));
      });
    });
    const value = await withTimeout(result, 300000, 'the bare window gave no result');
    if (!value) throw new Error('the bare window\'s script failed');
    return figures(value);
  } finally {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
}

const load = [loadavg()[0]];
const results = { bare: [], app: [] };
for (let i = 0; i < rounds; i++)
  for (const name of i % 2 ? ['app', 'bare'] : ['bare', 'app']) results[name].push(await (name === 'app' ? app() : bare()));
load.push(loadavg()[0]);

const column = (name, key) => results[name].map((r) => r[key]);
const ratios = (key) => results.app.map((r, i) => r[key] / results.bare[i][key]);
const line = (label, text) => console.log(`${label.padEnd(40)} ${text}`);
console.log(`${rounds} rounds, load average ${load.map((l) => l.toFixed(2)).join(' -> ')} (median, IQR over rounds)`);
for (const [key, label, digits] of [['median', 'round trip, median ms', 3], ['p99', 'round trip, p99 ms (1 ms clock)', 1],
  ['perSecond', 'calls/s, 100 in flight', 0]]) {
  console.log(label);
  line('  bare message handler', spread(column('bare', key), digits));
  line('  volcet.time command', spread(column('app', key), digits));
  const goal = { median: ' (goal <= 1.05)', perSecond: ' (goal >= 0.95)' }[key] ?? '';
  line('  ratio app / bare, per round', `${spread(ratios(key))}${goal}`);
}
