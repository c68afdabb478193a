// Idle CPU of the whole process tree (app, web and network processes), beside
// a bare WebKitGTK window whose page rewrites a text every 250 ms, shown and
// hidden (the web view's default throttling), in the same run: a running
// session with the panel and the widget each shown and hidden, and the panel
// shown with no session. Needs an X display (and the build).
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

const shown = async (app, w) => (await app.info(w)).visible;

async function showPanel(app, visible) {
  await app.eval('panel', `await __VOLCET__.window.current().${visible ? 'show' : 'hide'}(); return null;`);
  await until(async () => (await shown(app, 'panel')) === visible, { what: `the panel ${visible ? 'shown' : 'hidden'}` });
}

async function showWidget(app, visible) {
  await app.eval('panel', `return await __VOLCET__.puente.invoke('set_widget_visible', { visible: ${visible} })`);
  await until(async () => (await shown(app, 'widget')) === visible, { what: `the widget ${visible ? 'shown' : 'hidden'}` });
}

// Both pages on the demo data (nothing to send), loaded again over `session`
// (none: the start form).
async function withApp(session, measure) {
  const app = await startApp();
  try {
    await app.eval('panel', `localStorage.setItem('volcet.time.api', 'mock');
      ${session ? `localStorage.setItem('volcet.time.session', ${JSON.stringify(JSON.stringify(session))});`
                : `localStorage.removeItem('volcet.time.session');`} return null;`);
    for (const w of ['panel', 'widget']) await app.eval(w, 'setTimeout(() => location.reload(), 0); return null;');
    await sleep(500);
    const card = session ? '!document.getElementById("active").hidden' : 'document.getElementById("active").hidden';
    await until(() => app.eval('panel', `return ${card}`), { what: session ? 'the live card' : 'the start form' });
    await until(() => shown(app, 'panel'), { what: 'the panel shown' });
    return await measure(app);
  } finally {
    await app.kill();
  }
}

async function idle() {
  await sleep(SETTLE_MS);
  return cpuOver(this.pid, seconds);
}

const started = new Date(Date.now() - 3600000).toISOString();
const running = {
  id: 'bench', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '',
  status: 'running', startedAt: started, lastResumedAt: started, accumulatedSeconds: 0,
};

const bareShown = await bare();
const bareHidden = await bare('hide');
const bareClock = await bare('clock');
const live = await withApp(running, async (app) => {
  const out = {};
  const cpu = idle.bind(app);
  await showWidget(app, true);
  out.both = await cpu();
  await showWidget(app, false);
  out.panel = await cpu();
  await showPanel(app, false);
  out.none = await cpu();
  await showWidget(app, true);
  out.widget = await cpu();
  return out;
});
const noSession = await withApp(null, (app) => idle.call(app));

const line = (name, cpu) => console.log(`${name.padEnd(44)} ${cpu.toFixed(2)} s CPU / ${seconds} s (${((cpu / seconds) * 100).toFixed(1)} % of a core)`);
line('bare window, 250 ms rewrite, shown', bareShown);
line('bare window, 250 ms rewrite, hidden', bareHidden);
line('bare 304 x 64 window, 1 s rewrite, shown', bareClock);
line('session: panel and widget shown', live.both);
line('session: panel shown, widget hidden', live.panel);
line('session: panel hidden, widget shown', live.widget);
line('session: panel and widget hidden', live.none);
line('no session: panel shown', noSession);
const ratio = (name, cpu, base, goal) =>
  console.log(`ratio ${name.padEnd(38)} ${(cpu / base).toFixed(2)}${goal ? ` (goal <= ${goal})` : ''}`);
ratio('shown, widget shown / bare shown', live.both, bareShown, 0.4);
ratio('shown, widget hidden / bare shown', live.panel, bareShown, 0.4);
ratio('hidden, widget shown / bare hidden', live.widget, bareHidden, 0.6);
ratio('hidden, widget hidden / bare hidden', live.none, bareHidden, 0.6);
ratio('no session, shown / bare shown', noSession, bareShown);
// A shown clock repaints once a second whatever the page does: a bare window
// of the pill's size doing only that is the floor for the widget shown.
ratio('bare 1 s clock / bare hidden', bareClock, bareHidden);
ratio('hidden, widget shown / bare 1 s clock', live.widget, bareClock);
