// Start-up and memory of the app beside a bare WebKitGTK window, and the
// median command round trip. Needs an X display (and the build).
//   node bench/startup.bench.js [runs]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startApp, buildDir, until, sleep } from '../tests/app/harness.js';
import { treeRss } from './proc.js';

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function bare() {
  const started = Date.now();
  const child = spawn(path.join(buildDir, 'bench/bare_window'), [], { stdio: ['ignore', 'pipe', 'ignore'] });
  const paint = await new Promise((resolve) => {
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      const m = /paint ([\d.]+)/.exec(d);
      if (m) resolve(Number(m[1]));
    });
  });
  await sleep(1000);
  const rss = treeRss(child.pid);
  child.kill('SIGKILL');
  return { startup: paint - started, rss };
}

async function app() {
  const started = Date.now();
  const a = await startApp({ waitForPages: false });
  const paint = await until(
    () =>
      a.eval('panel', `const p = performance.getEntriesByName('first-contentful-paint')[0];
                       return p ? performance.timeOrigin + p.startTime : null`),
    { interval: 20, timeout: 30000, what: 'first paint' },
  );
  await sleep(1000);
  const rss = treeRss(a.pid);
  // The page's clock is coarse: time batches of calls, one after the other.
  const trips = await a.eval('panel', `
    const batches = [];
    for (let b = 0; b < 30; b++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) await __VOLCET__.puente.invoke('oauth_port');
      batches.push((performance.now() - t) / 20);
    }
    return batches;`);
  await a.kill();
  return { startup: paint - started, rss, roundTrip: median(trips) };
}

const bares = [];
const apps = [];
for (let i = 0; i < runs; i++) {
  bares.push(await bare());
  apps.push(await app());
}
const row = (name, xs, key, unit, digits = 1) =>
  console.log(`${name.padEnd(28)} ${median(xs.map((x) => x[key])).toFixed(digits)} ${unit}`);
row('bare window: first paint', bares, 'startup', 'ms');
row('volcet.time: first paint', apps, 'startup', 'ms');
console.log(`start-up ratio               ${(median(apps.map((x) => x.startup)) / median(bares.map((x) => x.startup))).toFixed(2)} (goal <= 1.5)`);
row('bare window: RSS', bares, 'rss', 'MiB');
row('volcet.time: RSS', apps, 'rss', 'MiB');
console.log(`memory ratio                 ${(median(apps.map((x) => x.rss)) / median(bares.map((x) => x.rss))).toFixed(2)}`);
row('command round trip (median)', apps, 'roundTrip', 'ms (goal < 1)', 3);
