// The store in the real app against the fake service: the shared queue
// raced by both windows, a whole sign-in through the receiver into the
// keyring, and an idle auto-pause driven by the real idle counter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { startApp, ensureSecretService, until, keyring, expectAutomaticPause } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { carreraDeDosVentanas } from '../fake-service/race.js';

const haveBus = !!process.env.DBUS_SESSION_BUS_ADDRESS;
const skip = haveBus ? false : 'needs a D-Bus session bus (run under dbus-run-session)';

let fake;
let app;
before(async () => {
  // The one loopback origin the pages' policy admits besides the service's.
  fake = await fakeServiceOnPolicyPort();
  if (haveBus) await ensureSecretService();
  app = await startApp();
});
after(async () => {
  await app?.kill();
  await fake?.close();
});

const enVentana = (label) => (fn, arg) => app.eval(label, `return await (${fn})(${JSON.stringify(arg ?? null)})`);

test('two windows racing over one queue: each operation accepted once, in its window\'s order', async () => {
  for (const label of ['panel', 'widget']) {
    // A store of the page's own, on the fake service, with no keyring.
    await app.eval(label, `
      const core = await import('/core.js');
      window.__s = new core.TimerStore({ apiBase: ${JSON.stringify(fake.base)}, bridge: { credentials: { read: async () => null } } });`);
  }
  await carreraDeDosVentanas(fake, [enVentana('panel'), enVentana('widget')]);
});

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

test('a whole sign-in: the authorisation page sends the browser to the receiver, the token lands in the keyring, the load runs with it', { skip }, async () => {
  const TOKEN = `tok-app-${Date.now()}`;
  keyring('clear');
  fake.log.length = 0;
  fake.state.token = TOKEN;
  try {
    // The panel's store, with the real bridge (receiver, keyring) except the
    // system browser, which the test plays.
    await app.eval('panel', `
      const core = await import('/core.js');
      window.__abiertas = [];
      const bridge = { ...window.__VOLCET__, opener: { openUrl: async (url) => { window.__abiertas.push(url); return null; } } };
      window.__s = new core.TimerStore({ apiBase: ${JSON.stringify(fake.base)}, bridge });
      window.__login = window.__s.login();
      return null;`);
    const [url] = await until(async () => {
      const a = await app.eval('panel', 'return window.__abiertas');
      return a.length ? a : null;
    }, { what: 'the authorisation page to be opened' });
    const pagina = await get(url);
    assert.equal(pagina.status, 302);
    assert.match(pagina.headers.location, /^http:\/\/127\.0\.0\.1:47821\/callback\?state=[A-Za-z0-9_-]{43}&code=/);
    const retorno = await get(pagina.headers.location);
    assert.equal(retorno.status, 200);
    assert.equal(await app.eval('panel', 'return await window.__login'), true);
    assert.deepEqual(await app.eval('panel', 'const s = window.__s; return [s.needsLogin, s.online, s.loginError, s.clients.length]'),
      [false, true, null, 3]);
    assert.equal(keyring('lookup').stdout, TOKEN, 'the token is in the keyring');
    const recibidas = fake.log.filter((r) => !r.preflight);
    const carga = recibidas.find((r) => r.path === '/bootstrap');
    assert.equal(carga.headers.authorization, `Bearer ${TOKEN}`);
    assert.ok(recibidas.indexOf(carga) > recibidas.findIndex((r) => r.path === '/auth/exchange'));
  } finally {
    fake.state.token = null;
    keyring('clear');
  }
});

test('an idle auto-pause from the real idle counter, with the service\'s short threshold', { skip }, async () => {
  fake.log.length = 0;
  fake.state.sesiones.clear();
  fake.state.config = { autopausaMin: 0.05 };
  try {
    // Someone at the machine when the session starts.
    execFileSync('xdotool', ['mousemove', '3', '3', 'mousemove', '13', '13']);
    // The watcher's 15 s poll runs every 300 ms here; everything else as is.
    await app.eval('widget', `
      const core = await import('/core.js');
      const bridge = { ...window.__VOLCET__, credentials: { read: async () => null, write: async () => null, remove: async () => null } };
      const setTimeout = (fn, ms) => window.setTimeout(fn, ms === core.SONDEO_MS ? 300 : ms);
      window.__s = new core.TimerStore({ apiBase: ${JSON.stringify(fake.base)}, bridge, setTimeout });
      await window.__s.bootstrap();
      await window.__s.arrancarEn(window.__s.clients[0]);
      return null;`);
    await new Promise((r) => setTimeout(r, 1000));
    // Input one second into the session; then nobody touches anything.
    execFileSync('xdotool', ['mousemove', '7', '7', 'mousemove', '17', '17']);
    const tocado = Date.now();
    await expectAutomaticPause(app, fake, tocado);
  } finally {
    fake.state.config = undefined;
  }
});
