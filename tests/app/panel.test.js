// The panel in the real app: it starts signed out against the fake service,
// signs in through the real receiver and the keyring, starts a session from
// the start form, and the widget comes up without taking the focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, until, sleep, ensureSecretService } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';

const haveBus = !!process.env.DBUS_SESSION_BUS_ADDRESS;
const skip = haveBus ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const TOKEN = 'tok-panel-app';

// The desktop's web browser for http links: it follows the authorisation
// page's redirect to the app's receiver, as a person's browser would.
function fakeBrowser(home) {
  const bin = path.join(home, 'bin', 'navegador');
  mkdirSync(path.dirname(bin), { recursive: true });
  writeFileSync(bin, '#!/bin/sh\nexec curl -s -L --max-time 20 -o /dev/null "$1"\n');
  chmodSync(bin, 0o755);
  const apps = path.join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'navegador-prueba.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=navegador-prueba.desktop\nx-scheme-handler/https=navegador-prueba.desktop\n');
}

let fake;
let app;
before(async () => {
  if (skip) return;
  await ensureSecretService();
  spawnSync('secret-tool', ['clear', 'application', 'com.volcetmedia.time']);
  fake = await fakeServiceOnPolicyPort({ token: TOKEN });
  const home = makeHome();
  fakeBrowser(home);
  app = await startApp({ home });
});
after(async () => {
  await app?.kill();
  await fake?.close();
  spawnSync('secret-tool', ['clear', 'application', 'com.volcetmedia.time']);
});

const enPanel = (script) => app.eval('panel', script);
const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

test('signed out at start, signed in through the receiver, a session started: the widget shows without the focus', { skip }, async () => {
  // Both pages on the fake service (the build has no service of its own).
  await enPanel(`localStorage.setItem('volcet.time.api', ${JSON.stringify(fake.base)}); return null;`);
  for (const w of ['panel', 'widget']) await app.eval(w, 'setTimeout(() => location.reload(), 0); return null;');
  await sleep(500);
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
  const guardado = spawnSync('secret-tool', ['lookup', 'application', 'com.volcetmedia.time'], { encoding: 'utf8' });
  assert.equal(guardado.stdout, TOKEN);

  // The panel has the focus; a start from the form keeps it there.
  const panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  await until(() => Number(xdo('getactivewindow')) === panelId, { what: 'the panel active' });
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
  assert.equal(Number(xdo('getactivewindow')), panelId, 'the panel keeps the focus');
  // The widget's own store sees the session through the shared storage.
  await until(() => app.eval('widget', 'return JSON.parse(localStorage.getItem("volcet.time.session"))?.clientId === "bruma-azul"'),
    { what: 'the session in the widget\'s storage' });
});
