// Idle CPU of the whole process tree (app, web and network processes) with a
// running session, the panel shown and hidden, beside a bare WebKitGTK
// window whose page rewrites a text every 250 ms, in the same run. Needs an
// X display (and the build).
//   node bench/panel.bench.js [seconds per measure, default 60]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startApp, buildDir, until, sleep } from '../tests/app/harness.js';
import { cpuOver } from './proc.js';

const seconds = Number(process.argv[2] ?? 60);
// Start-up work (parsing, fonts, the first loads) goes on for seconds after
// the first paint on a software-rendered display: not idle yet.
const SETTLE_MS = 15000;

async function bare(...args) {
  const child = spawn(path.join(buildDir, 'bench/bare_window'), ['tick', ...args], { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve) => {
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => { if (/paint/.test(d)) resolve(); });
  });
  await sleep(SETTLE_MS);
  const cpu = await cpuOver(child.pid, seconds);
  child.kill('SIGKILL');
  return cpu;
}

async function panel() {
  const app = await startApp();
  try {
    // A running session on the demo data (nothing to send), in both pages.
    const ahora = new Date(Date.now() - 3600000).toISOString();
    const sesion = {
      id: 'bench', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '',
      status: 'running', startedAt: ahora, lastResumedAt: ahora, accumulatedSeconds: 0,
    };
    await app.eval('panel', `localStorage.setItem('volcet.time.api', 'mock');
      localStorage.setItem('volcet.time.session', ${JSON.stringify(JSON.stringify(sesion))}); return null;`);
    for (const w of ['panel', 'widget']) await app.eval(w, 'setTimeout(() => location.reload(), 0); return null;');
    await sleep(500);
    await until(() => app.eval('panel', 'return !document.getElementById("active").hidden'), { what: 'the live card' });
    await until(async () => (await app.info('panel')).visible, { what: 'the panel shown' });
    await sleep(SETTLE_MS);
    const shown = await cpuOver(app.pid, seconds);
    await app.eval('panel', 'await __VOLCET__.window.current().hide(); return null;');
    await until(async () => !(await app.info('panel')).visible, { what: 'the panel hidden' });
    await sleep(SETTLE_MS);
    const hidden = await cpuOver(app.pid, seconds);
    return { shown, hidden };
  } finally {
    await app.kill();
  }
}

const bareShown = await bare();
const bareHidden = await bare('hide');
const app = await panel();
const line = (name, cpu) => console.log(`${name.padEnd(40)} ${cpu.toFixed(2)} s CPU / ${seconds} s (${((cpu / seconds) * 100).toFixed(1)} % of a core)`);
line('bare window, 250 ms rewrite, shown', bareShown);
line('bare window, 250 ms rewrite, hidden', bareHidden);
line('volcet.time, running session, shown', app.shown);
line('volcet.time, running session, hidden', app.hidden);
console.log(`shown ratio  ${(app.shown / bareShown).toFixed(2)} (goal <= 0.4)`);
console.log(`hidden ratio ${(app.hidden / bareHidden).toFixed(2)} (goal <= 0.6)`);
