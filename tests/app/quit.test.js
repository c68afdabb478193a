// The app quits while a session post flies: the service holds its answer,
// the page goes with the app, and the next start sends the post again. What
// counts is the service's own record of the session, not the page's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeHome, until, useService, clickOn, xdo, activeWindow, uniqueInstanceName } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { CLAVES } from '../../app/core.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus (run under dbus-run-session)';

let fake;
let app;
let home;
// The same running instance for every start.
const instancia = { VOLCET_INSTANCE_NAME: uniqueInstanceName() };
before(async () => {
  if (skip) return;
  // No token asked: the pages load without signing in.
  fake = await fakeServiceOnPolicyPort();
  home = makeHome();
  app = await startApp({ home, env: instancia });
  await useService(app, fake.base);
});
after(async () => {
  await app?.kill();
  await fake?.close();
});

// Both pages loaded, the panel on the service.
const enLinea = () => until(async () => {
  for (const w of ['panel', 'widget']) if (!(await app.eval(w, 'return document.readyState === "complete" && !!window.__VOLCET__'))) return false;
  return (await app.eval('panel', 'return document.getElementById("connection").textContent')).startsWith('Sincronizado');
}, { what: 'both pages on the service', timeout: 30000 });

// A session started from the widget's store, taken by the service.
async function sesionEnCurso() {
  await until(() => app.eval('widget', 'return (await import("/widget.js")).tienda()?.clients.length > 0'),
    { what: 'the widget\'s accounts', timeout: 20000 });
  const id = await app.eval('widget', `const s = (await import('/widget.js')).tienda();
    await s.arrancarEn(s.clients.find((c) => c.id === 'bruma-azul')); return s.session.id;`);
  await until(() => fake.state.sesiones.get(id)?.status === 'running', { what: 'the start taken by the service' });
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  await until(() => app.eval('panel', 'return !document.getElementById("active").hidden'), { what: 'the live card' });
  return id;
}

// Control+Q in the panel while the post waits for its answer; then the next
// start. Returns the service's state of the session between the two.
async function salirYVolver(ruta, id) {
  await fake.waitFor((l) => l.some((r) => r.method === 'POST' && r.path === ruta), 10000);
  const panel = Number(app.xid('panel'));
  await app.eval('panel', 'await __VOLCET__.window.current().show(); return null;');
  xdo('windowactivate', '--sync', panel);
  await until(() => activeWindow() === panel, { what: 'the panel active' });
  xdo('key', 'ctrl+q');
  assert.equal(await app.exit(20000), 0);
  const entre = fake.state.sesiones.get(id).status;
  app = await startApp({ home, env: instancia });
  return entre;
}

const posts = (ruta) => fake.log.filter((r) => r.method === 'POST' && r.path === ruta);

// A stop from the panel and a pause from the widget: each answer held, the
// app gone, the same post sent again by the next start.
const casos = [
  { nombre: 'a stop', ventana: 'panel', boton: 'stop', accion: 'stop', estado: 'finished' },
  { nombre: 'a pause from the widget', ventana: 'widget', boton: 'wPause', accion: 'pause', estado: 'paused', motivo: 'manual' },
];
for (const { nombre, ventana, boton, accion, estado, motivo } of casos) {
  test(`${nombre} whose answer the app did not wait for reaches the service at the next start`, { skip }, async () => {
    await enLinea();
    const id = await sesionEnCurso();
    const ruta = `/sessions/${id}/${accion}`;
    fake.script(`POST ${ruta}`, { hold: true });
    await clickOn(app, ventana, boton);
    assert.equal(await salirYVolver(ruta, id), 'running', 'the service never did the first one');
    await until(() => fake.state.sesiones.get(id).status === estado, { what: `the session ${estado} on the service`, timeout: 30000 });
    const [primero, otro] = posts(ruta);
    assert.deepEqual(otro.body, primero.body, `the same ${accion}, sent again`);
    if (motivo) assert.equal(otro.body.motivo, motivo);
    await until(async () => (await app.eval('panel', `return localStorage.getItem(${JSON.stringify(CLAVES.queue)})`)) === '[]',
      { what: 'the queue emptied' });
  });
}
