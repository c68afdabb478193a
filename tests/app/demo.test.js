// Demo mode from a fresh home, as a new person's first start of a build
// without a service (`scripts/run`): the panel shows the demo accounts, a
// session starts, runs and finishes on this machine, and nothing is sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, until } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { CLAVES, USUARIO_DEMO, mockClients } from '../../app/core.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus (run under dbus-run-session)';

let fake;
let app;
before(async () => {
  if (skip) return;
  // The one loopback origin the pages' policy admits: anything sent would land here.
  fake = await fakeServiceOnPolicyPort();
  app = await startApp();
});
after(async () => {
  await app?.kill();
  await fake?.close();
});

const enPanel = (script) => app.eval('panel', script);
const guardado = (window, clave) => app.eval(window, `return JSON.parse(localStorage.getItem(${JSON.stringify(clave)}))`);
const colaVacia = async () => {
  for (const w of ['panel', 'widget']) assert.deepEqual((await guardado(w, CLAVES.queue)) ?? [], [], `the ${w}'s queue`);
};

test('a fresh home on a build without a service: demo accounts, a session run and finished locally, nothing sent', { skip }, async (t) => {
  if (await enPanel('return __VOLCET__.apiBase || ""')) return t.skip('this build talks to a service');
  await until(() => enPanel('return document.getElementById("login").hidden && !document.getElementById("shell").hidden'),
    { what: 'the panel without a sign-in', timeout: 20000 });
  await until(async () => (await enPanel('return document.getElementById("userName").textContent')) === USUARIO_DEMO,
    { what: 'the demo user' });

  // The account picker offers the demo accounts.
  const ofrecidas = await enPanel(`
    const campo = document.getElementById('client');
    campo.focus();
    campo.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 100));
    return [...document.querySelectorAll('#clientList [data-pick]')].map((b) => b.dataset.pick);`);
  assert.deepEqual(new Set(ofrecidas), new Set(mockClients.map((c) => c.id)));

  // Started from the form: the live card, the widget, the session stored.
  await enPanel(`
    const campo = document.getElementById('client');
    campo.value = 'bruma';
    campo.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('form').requestSubmit();
    return null;`);
  await until(() => enPanel('return !document.getElementById("active").hidden'), { what: 'the live card' });
  assert.equal(await enPanel('return document.getElementById("activeClient").textContent'), 'Bruma Azul');
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  const sesion = await guardado('widget', CLAVES.session);
  assert.equal(sesion.clientId, 'bruma-azul');
  assert.equal(sesion.status, 'running');

  // It runs: the clock moves on.
  await until(async () => (await enPanel('return document.getElementById("clock").textContent')) >= '00:00:02',
    { what: 'the clock past two seconds' });
  await colaVacia();

  // Finished: into today's history, here only.
  await enPanel('document.getElementById("stop").click(); return null;');
  await until(() => enPanel('return document.getElementById("active").hidden'), { what: 'the live card gone' });
  assert.equal(await guardado('panel', CLAVES.session), null);
  const historial = await guardado('panel', CLAVES.history);
  const hecha = historial.find((e) => e.id === sesion.id);
  assert.equal(hecha?.status, 'finished');
  assert.ok(hecha.durationSeconds >= 2, `${hecha.durationSeconds} s`);
  await until(async () => !(await app.info('widget')).visible, { what: 'the widget hidden' });
  await until(() => enPanel(`return document.getElementById('history').textContent.includes('Bruma Azul')`),
    { what: 'the entry in today\'s list' });

  // Nothing was sent: the queue stays empty, the loopback service saw no
  // request, and every resource either page loaded is the app's own.
  await colaVacia();
  assert.deepEqual(fake.log, []);
  for (const w of ['panel', 'widget']) {
    const ajenas = await app.eval(w, `return performance.getEntriesByType('resource').map((e) => e.name)
      .filter((u) => !u.startsWith('volcet://app/'))`);
    assert.deepEqual(ajenas, [], `the ${w}'s loads`);
  }
});
