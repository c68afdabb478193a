// Idle seconds under a Wayland session: Mutter's IdleMonitor on the bus
// (milliseconds), else the compositor's idle notifications; with neither the
// command fails (a ScreenSaver service is never asked: its reading may be
// silently wrong). Never blocks the main thread. The windows stay on the X
// display; the compositor is a stand-in on a socket of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, buildDir, until, sleep, expectAutomaticPause } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus';
const idleService = path.join(buildDir, 'tests/tools/volcet-idle-service');
const compositorTool = path.join(buildDir, 'tests/tools/volcet-wayland-idle');
const NO_TRUSTWORTHY = { error: 'no trustworthy idle time on this desktop' };

async function startService(...args) {
  const child = spawn(idleService, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error(`${args[0]} stand-in did not start`)));
  });
  return child;
}

// The compositor stand-in: `send` hands it a line and resolves once it is done.
async function startCompositor(...flags) {
  const socket = path.join(mkdtempSync(path.join(tmpdir(), 'volcet-wayland-')), 'wayland-prueba');
  const child = spawn(compositorTool, [...flags, socket], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffer += d;
    for (let i; (i = buffer.indexOf('\n')) >= 0; buffer = buffer.slice(i + 1)) waiting.shift()?.(buffer.slice(0, i));
  });
  const line = () => new Promise((resolve) => waiting.push(resolve));
  const started = await Promise.race([line(), new Promise((r) => child.once('exit', () => r('exited')))]);
  if (started !== 'ready') throw new Error('the compositor stand-in did not start');
  return {
    socket,
    async send(command) {
      const answer = line();
      child.stdin.write(`${command}\n`);
      assert.equal(await answer, 'ok', command);
    },
    kill: () => child.kill(),
  };
}

const underWayland = (compositor, env = {}) =>
  startApp({ env: { XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: compositor.socket, ...env } });

const idle = (app) =>
  app.eval('panel', `try { return { ok: await __VOLCET__.puente.invoke('inactividad_segundos') }; }
    catch (e) { return { error: e }; }`);

// The first reading once the notifications exist.
const firstReading = (app) => until(async () => {
  const r = await idle(app);
  return 'ok' in r ? r : null;
}, { what: 'a reading from the compositor' });

let fake;
before(async () => {
  if (!skip) fake = await fakeServiceOnPolicyPort();
});
after(async () => {
  await fake?.close();
});

// A store of the widget page's own on the fake service, its 15 s idle poll
// every 300 ms, and a session started; `entorno` (script text, which may use
// `bridge`) adds to or replaces what the store is given.
async function storeInWidget(app, entorno = '') {
  await app.eval('widget', `
    const core = await import('/core.js');
    const bridge = { ...window.__VOLCET__, credentials: { read: async () => null, write: async () => null, remove: async () => null } };
    const setTimeout = (fn, ms) => window.setTimeout(fn, ms === core.SONDEO_MS ? 300 : ms);
    window.__s = new core.TimerStore({ apiBase: ${JSON.stringify(fake.base)}, bridge, setTimeout, ${entorno} });
    await window.__s.bootstrap();
    await window.__s.arrancarEn(window.__s.clients[0]);
    return null;`);
}

test('under Wayland, Mutter\'s monitor comes first; a silent one falls to the compositor without holding anything up', { skip }, async () => {
  const compositor = await startCompositor();
  const app = await underWayland(compositor);
  const services = [];
  try {
    await compositor.send('idle');
    await until(async () => (await idle(app)).ok >= 1, { what: 'the compositor\'s idle reading' });

    services.push(await startService('mutter', '1500'));
    assert.deepEqual(await idle(app), { ok: 1.5 }, 'milliseconds from Mutter, before the compositor');

    // A Mutter that never answers: the compositor's reading after about a
    // second, and the main thread serves other calls meanwhile.
    services.pop().kill();
    services.push(await startService('mutter-silent'));
    const began = Date.now();
    const pending = idle(app);
    assert.equal(await app.eval('widget', 'return await __VOLCET__.puente.invoke("oauth_port")'), 47821);
    assert.ok(Date.now() - began < 500, 'the main thread was not held up');
    const r = await pending;
    assert.ok(r.ok >= 1, JSON.stringify(r));
    assert.ok(Date.now() - began < 2500);
  } finally {
    for (const s of services) s.kill();
    await app.kill();
    compositor.kill();
  }
});

test('the compositor\'s idle notifications: 0 while the person is there, the seconds since the last input once away', { skip }, async () => {
  const compositor = await startCompositor();
  const app = await underWayland(compositor);
  try {
    assert.deepEqual(await firstReading(app), { ok: 0 }, 'the person starts at the machine');

    const sent = Date.now();
    await compositor.send('idle');
    const done = Date.now();
    // Before the notification's second is up the reading is still 0.
    const r = await until(async () => {
      const before = Date.now();
      const v = await idle(app);
      return v.ok >= 2 ? { ...v, before, after: Date.now() } : null;
    }, { what: 'two seconds idle' });
    assert.ok(r.ok >= (r.before - done) / 1000 - 0.5 && r.ok <= (r.after - sent) / 1000 + 0.5,
      `${r.ok} s idle, ${(r.before - done) / 1000} to ${(r.after - sent) / 1000} s after the last input`);
    assert.notEqual(r.ok, Math.floor(r.ok), 'the fraction is kept');

    await compositor.send('input');
    assert.deepEqual(await idle(app), { ok: 0 }, 'input: the person is back');
  } finally {
    await app.kill();
    compositor.kill();
  }
});

test('the compositor hanging up: the command fails from then on', { skip }, async () => {
  const compositor = await startCompositor();
  const app = await underWayland(compositor);
  try {
    await compositor.send('idle');
    await until(async () => (await idle(app)).ok >= 1, { what: 'the compositor\'s idle reading' });
    await compositor.send('close');
    assert.deepEqual(await idle(app), NO_TRUSTWORTHY, 'never its last reading');
    // The stand-in still listens: a source that came back would read again.
    await compositor.send('input');
    await compositor.send('idle');
    await sleep(1500);  // past the notification's time-out: nothing happens to await
    assert.deepEqual(await idle(app), NO_TRUSTWORTHY);
  } finally {
    await app.kill();
    compositor.kill();
  }
});

test('with the service\'s short threshold the store pauses the session where the idleness began, and posts it', { skip }, async () => {
  const compositor = await startCompositor();
  const app = await underWayland(compositor);
  fake.log.length = 0;
  fake.state.sesiones.clear();
  fake.state.config = { autopausaMin: 0.05 };
  try {
    await firstReading(app);
    await storeInWidget(app);
    // Someone at the machine for a second of the session; then nobody.
    await sleep(1000);
    await compositor.send('idle');
    const tocado = Date.now();
    await expectAutomaticPause(app, fake, tocado);
  } finally {
    fake.state.config = undefined;
    await app.kill();
    compositor.kill();
  }
});

test('a compositor without idle notifications and only a ScreenSaver service on the bus: the command fails', { skip }, async () => {
  const compositor = await startCompositor('--no-notifier');
  const app = await underWayland(compositor);
  const screensaver = await startService('screensaver', '42');
  try {
    assert.deepEqual(await idle(app), NO_TRUSTWORTHY);
  } finally {
    screensaver.kill();
    await app.kill();
    compositor.kill();
  }
});

test('with no idle source a running session keeps its hours through failing polls and a new load', { skip }, async () => {
  const compositor = await startCompositor('--no-notifier');
  const app = await underWayland(compositor);
  fake.log.length = 0;
  fake.state.sesiones.clear();
  try {
    // Three hours of failing polls on the store's clock (half an hour each,
    // wall and monotonic alike: no sleep), then a new load, as a sign-in or
    // a restart runs it.
    await app.eval('widget', 'window.__reloj = Date.now(); window.__fallidos = 0; return null;');
    await storeInWidget(app, `
      now: () => window.__reloj, monoNow: () => window.__reloj,
      bridge: { ...bridge, puente: { invoke: async (cmd, args) => {
        if (cmd === 'inactividad_segundos' && window.__fallidos < 6) {
          window.__reloj += 30 * 60000;
          try { return await window.__VOLCET__.puente.invoke(cmd, args); } finally { window.__fallidos++; }
        }
        return window.__VOLCET__.puente.invoke(cmd, args);
      } } },`);
    await until(() => app.eval('widget', 'return window.__fallidos >= 6'), { what: 'six failed polls' });
    const s = await app.eval('widget', `
      await window.__s.bootstrap();
      const core = await import('/core.js');
      return { ...window.__s.session, contadoS: core.elapsed(window.__s.session, window.__reloj) };`);
    assert.equal(s.status, 'running');
    assert.ok(s.contadoS >= 3 * 3600, `${s.contadoS} s counted`);
    assert.ok(!fake.log.some((r) => !r.preflight && r.path.endsWith('/pause')), 'no pause posted');
  } finally {
    await app.kill();
    compositor.kill();
  }
});

test('under X11 the screen-saver counter still answers', async () => {
  const app = await startApp();
  try {
    const r = await idle(app);
    assert.equal(typeof r.ok, 'number');
  } finally {
    await app.kill();
  }
});
