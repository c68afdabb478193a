// The panel in the real app: it starts signed out against the fake service,
// signs in through the real receiver and the keyring, starts a session from
// the start form, and the widget comes up without taking the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeHome, until, sleep, ensureSecretService, fakeBrowser, keyring, useService, xdo, activeWindow } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';

const haveBus = !!process.env.DBUS_SESSION_BUS_ADDRESS;
const skip = haveBus ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const TOKEN = 'tok-panel-app';

let fake;
let app;
before(async () => {
  if (skip) return;
  await ensureSecretService();
  keyring('clear');
  fake = await fakeServiceOnPolicyPort({ token: TOKEN });
  const home = makeHome();
  fakeBrowser(home);
  app = await startApp({ home });
});
after(async () => {
  await app?.kill();
  await fake?.close();
  keyring('clear');
});

const enPanel = (script) => app.eval('panel', script);

test('signed out at start, signed in through the receiver, a session started: the widget shows without the focus', { skip }, async () => {
  // Both pages on the fake service (the build has no service of its own).
  await useService(app, fake.base);
  await until(() => enPanel('return !!window.__VOLCET__ && !document.getElementById("login").hidden'),
    { what: 'the sign-in screen', timeout: 20000 });
  assert.equal(await enPanel('return document.getElementById("shell").hidden'), true);
  assert.ok(fake.log.some((r) => r.path === '/bootstrap' && r.respuesta === 401));

  await enPanel('document.getElementById("google").click(); return null;');
  await until(async () => (await enPanel('return document.getElementById("connection").textContent')) === 'Sincronizado con Notion · Ana Prueba',
    { what: 'the panel signed in', timeout: 30000 });
  assert.equal(await enPanel('return document.getElementById("login").hidden'), true);
  const canje = fake.log.find((r) => r.method === 'POST' && r.path === '/auth/exchange');
  assert.match(canje.body.code, /^code-\d+$/);
  assert.equal(keyring('lookup').stdout, TOKEN);

  // The panel has the focus; a start from the form keeps it there.
  const panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  await until(() => activeWindow() === panelId, { what: 'the panel active' });
  await enPanel(`
    const campo = document.getElementById('client');
    campo.focus();
    campo.value = 'bruma';
    campo.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('form').requestSubmit();
    return null;`);
  await until(() => enPanel('return !document.getElementById("active").hidden'), { what: 'the live card' });
  assert.equal(await enPanel('return document.getElementById("activeClient").textContent'), 'Bruma Azul');
  await fake.waitFor((log) => log.some((r) => r.method === 'POST' && r.path === '/sessions/start'), 10000);
  const inicio = fake.log.find((r) => r.method === 'POST' && r.path === '/sessions/start');
  assert.equal(inicio.body.clientId, 'bruma-azul');
  assert.equal(inicio.headers.authorization, `Bearer ${TOKEN}`);

  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  await sleep(400);
  assert.equal((await app.info('widget')).focused, false);
  assert.equal(activeWindow(), panelId, 'the panel keeps the focus');
  // The widget's own store sees the session through the shared storage.
  await until(() => app.eval('widget', 'return JSON.parse(localStorage.getItem("volcet.time.session"))?.clientId === "bruma-azul"'),
    { what: 'the session in the widget\'s storage' });
});
