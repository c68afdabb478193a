// A person's day in the real app, step after step against the fake service
// on loopback: sign-in through the receiver into the keyring, a start by
// keyboard, the widget beside the work, pauses, an idle pause counted, the
// service gone and back, a manual entry and its correction, Calidad, a CSV,
// a quit and a new start, the sign-out. Each step is checked where its
// effect lands: the pages, the X windows, the keyring, the service's log and
// the files. The steps share one app and run in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startApp, makeHome, until, ensureSecretService, fakeBrowser, downloadFolder, keyring, useService,
  xdo, xprop, activeWindow, geometry, widgetPosFile, clickOn, handDrag, uniqueInstanceName, holderOf,
} from './harness.js';
import { captureScreen, savePng } from './screen.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { CLAVES } from '../../app/core.js';
import { aDia, aHora, rangoBounds } from '../../app/app.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const TOKEN = 'tok-un-dia';
const CONECTADO = 'Sincronizado con Notion · Ana Prueba';
const HORA_MS = 3600000;
const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-artifacts');

// The whole screen at a moment of the day, for a person to look at.
const foto = (nombre) => savePng(captureScreen(), { x: 0, y: 0, width: 1440, height: 900 }, path.join(artifacts, `app-dia-${nombre}.png`));

let fake;
let app;
let home;
let descargas;
// The app's name on the session bus, the same for both starts.
const instancia = { VOLCET_INSTANCE_NAME: uniqueInstanceName() };
before(async () => {
  if (skip) return;
  await ensureSecretService();
  keyring('clear');
  // The firm's usual idle threshold; the idle step lowers it for a while.
  fake = await fakeServiceOnPolicyPort({ token: TOKEN, config: { autopausaMin: 15 } });
  home = makeHome();
  fakeBrowser(home);
  descargas = downloadFolder(home);
  app = await startApp({ home, env: instancia });
});
after(async () => {
  await app?.kill();
  await fake?.close();
  keyring('clear');
});

const texto = (label, id) => app.eval(label, `return document.getElementById(${JSON.stringify(id)}).textContent`);
const oculto = (label, id) => app.eval(label, `return document.getElementById(${JSON.stringify(id)}).hidden`);
const guardado = (label, clave) => app.eval(label, `return JSON.parse(localStorage.getItem(${JSON.stringify(clave)}))`);
const sesion = () => guardado('panel', CLAVES.session);
const hastaTexto = (label, id, esperado, timeout) =>
  until(async () => (await texto(label, id)) === esperado, { what: `${id} saying "${esperado}"`, timeout });

// The session posts the service took (answered 200), in the order it took
// them; heartbeats aside.
const aceptadas = () => fake.log
  .filter((r) => r.method === 'POST' && r.respuesta === 200 && r.path.startsWith('/sessions/') && !r.path.endsWith('/heartbeat'))
  .map((r) => ({ path: r.path, body: r.body }));
const aceptada = (path, timeout = 15000) =>
  until(() => aceptadas().find((r) => r.path === path), { what: `${path} taken by the service`, timeout });

// Nothing the service took arrived twice.
function nadaDosVeces() {
  const vistas = aceptadas().map((r) => `${r.path} ${JSON.stringify(r.body)}`);
  assert.deepEqual(vistas.filter((v, i) => vistas.indexOf(v) !== i), []);
}

let panelId;
let id;  // the live session's id
let lugar;  // where the person left the widget

test('signs in through the loopback receiver: the token lands in the keyring', { skip }, async () => {
  await useService(app, fake.base);
  await until(async () => !(await oculto('panel', 'login')), { what: 'the sign-in screen', timeout: 20000 });
  await clickOn(app, 'panel', 'google');
  await hastaTexto('panel', 'connection', CONECTADO, 60000);
  assert.equal(keyring('lookup').stdout, TOKEN);
  const recibidas = fake.log.filter((r) => !r.preflight);
  const canje = recibidas.findIndex((r) => r.path === '/auth/exchange');
  assert.ok(canje >= 0, 'the code was exchanged');
  assert.equal(recibidas.slice(canje).find((r) => r.path === '/bootstrap')?.headers.authorization, `Bearer ${TOKEN}`);
});

test('a session started by keyboard; the widget comes up without taking the focus', { skip }, async () => {
  panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  await until(() => activeWindow() === panelId, { what: 'the panel active' });
  await clickOn(app, 'panel', 'client');
  await until(() => app.eval('panel', 'return document.activeElement?.id === "client"'), { what: 'the account field focused' });
  xdo('type', '--delay', 60, 'bruma');
  await until(() => app.eval('panel', 'return document.getElementById("client").value === "bruma"'), { what: 'the typing' });
  // Control+Enter in the field with its list open picks the first match and starts.
  xdo('key', 'ctrl+Return');
  await until(async () => !(await oculto('panel', 'active')), { what: 'the live card' });
  assert.equal(await texto('panel', 'activeClient'), 'Bruma Azul');
  ({ id } = await sesion());
  const inicio = await aceptada('/sessions/start');
  assert.equal(inicio.body.id, id);
  assert.equal(inicio.body.clientId, 'bruma-azul');

  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  const widgetId = app.xid('widget');
  await until(() => geometry(widgetId).viewable, { what: 'the widget on the screen' });
  await hastaTexto('widget', 'wClient', 'Bruma Azul');
  assert.equal(activeWindow(), panelId, 'the panel keeps the focus');
  assert.equal((await app.info('widget')).focused, false);
  assert.match(xprop(widgetId, 'WM_HINTS'), /accepts input or input focus: False/);
  assert.match(xprop(widgetId, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);

  // The person moves it down by hand, out of the panel's way; the place is written.
  const desde = geometry(widgetId);
  lugar = { x: desde.x, y: desde.y + 650 };
  await handDrag(app, 'widget', 'wClock', 0, 650);
  await until(() => {
    const g = geometry(widgetId);
    return g.x === lugar.x && g.y === lugar.y;
  }, { what: 'the widget where it was dropped' });
  await until(() => existsSync(widgetPosFile(home))
    && readFileSync(widgetPosFile(home), 'utf8') === `{"puntos_x":${lugar.x},"puntos_y":${lugar.y}}`, { what: 'the drop written' });
  assert.equal(activeWindow(), panelId, 'the drag took no focus');
  foto('en-curso');
});

test('pause and resume from the widget; the panel follows', { skip }, async () => {
  await clickOn(app, 'widget', 'wPause');
  await hastaTexto('panel', 'status', 'PAUSADA');
  assert.equal(await texto('panel', 'pauseLabel'), 'Reanudar');
  assert.equal(await texto('widget', 'state'), 'PAUSADO');
  const pausa = await aceptada(`/sessions/${id}/pause`);
  assert.equal(pausa.body.motivo, 'manual');

  await clickOn(app, 'widget', 'wPause');
  await hastaTexto('panel', 'status', 'EN CURSO');
  assert.equal(await texto('panel', 'pauseLabel'), 'Pausar');
  assert.equal(await texto('widget', 'state'), 'EN CURSO');
  await aceptada(`/sessions/${id}/resume`);
  assert.equal(activeWindow(), panelId, 'clicks in the widget take no focus');
  nadaDosVeces();
});

test('idle: paused when the idleness began with the service\'s short threshold, and "Contar" counts the pause', { skip }, async () => {
  // The service now says three seconds; the refresh is the person's last input.
  fake.state.config = { autopausaMin: 0.05 };
  await clickOn(app, 'panel', 'refrescar');
  const tocado = Date.now();
  await until(async () => (await guardado('widget', CLAVES.config))?.autopausaMin === 0.05, { what: 'the service\'s threshold' });
  // Both windows poll the idle counter every 15 s.
  const s = await until(async () => {
    const v = await sesion();
    return v?.status === 'paused' ? v : null;
  }, { what: 'the automatic pause', timeout: 60000 });
  assert.equal(s.autoPausada, true);
  const at = Date.parse(s.pausadaEn);
  assert.ok(Math.abs(at - tocado) < 1500, `paused at ${s.pausadaEn}, the last input was at ${new Date(tocado).toISOString()}`);
  const pausa = await until(() => aceptadas().find((r) => r.path === `/sessions/${id}/pause` && r.body.motivo === 'inactividad'),
    { what: 'the idle pause sent' });
  assert.deepEqual(pausa.body, { at: s.pausadaEn, motivo: 'inactividad' });
  await hastaTexto('panel', 'status', 'PAUSADA POR INACTIVIDAD');
  await until(async () => !(await oculto('widget', 'wPausa')), { what: 'the widget\'s pause strip' });
  assert.match(await texto('widget', 'wContar'), /^Contar \d+ min$/);
  assert.match(await texto('panel', 'contarPausa'), /^Contar \d+ min$/);
  foto('inactivo');

  // Back at the machine, the firm's usual threshold again; "Contar" in the widget.
  fake.state.config = { autopausaMin: 15 };
  await clickOn(app, 'panel', 'refrescar');
  await until(async () => (await guardado('widget', CLAVES.config))?.autopausaMin === 15, { what: 'the usual threshold' });
  await clickOn(app, 'widget', 'wContar');
  const r = await until(async () => {
    const v = await sesion();
    return v?.status === 'running' ? v : null;
  }, { what: 'the session running again' });
  // Counted: the clock runs on from the moment of the pause.
  assert.equal(r.lastResumedAt, s.pausadaEn);
  assert.equal(r.accumulatedSeconds, s.accumulatedSeconds);
  const reanudada = await until(() => aceptadas().filter((x) => x.path === `/sessions/${id}/resume`).find((x) => x.body.recuperar),
    { what: 'the counted resume sent' });
  assert.deepEqual(reanudada.body, { at: r.reanudadaEn, recuperar: true });
  await hastaTexto('panel', 'status', 'EN CURSO');
  assert.equal(await oculto('widget', 'wPausa'), true);
  nadaDosVeces();
});

test('the service gone: the posts queue in order and the line says so; back: they drain in order, once, and the line says so', { skip }, async () => {
  const antes = aceptadas().length;
  fake.state.caido = true;
  try {
    await clickOn(app, 'widget', 'wPause');
    await until(async () => (await guardado('panel', CLAVES.queue))?.length === 1, { what: 'the pause queued' });
    await hastaTexto('widget', 'state', 'PAUSADO');
    // Resumed from the panel this time: both windows have tried the service.
    await clickOn(app, 'panel', 'pause');
    await until(async () => (await guardado('panel', CLAVES.queue))?.length === 2, { what: 'the resume queued' });
    await hastaTexto('widget', 'state', 'EN CURSO');
    const cola = await guardado('panel', CLAVES.queue);
    assert.deepEqual(cola.map((op) => op.path), [`/sessions/${id}/pause`, `/sessions/${id}/resume`]);
    await hastaTexto('panel', 'connection', 'Sin conexión · reintentando · 2 sin sincronizar');
    foto('sin-conexion');
    assert.equal(aceptadas().length, antes, 'nothing reached the service');
  } finally {
    fake.state.caido = false;
  }
  const cola = await guardado('panel', CLAVES.queue);
  // The retries back off up to a minute; nobody touches anything.
  await until(async () => ((await guardado('panel', CLAVES.queue)) ?? []).length === 0, { what: 'the queue drained', timeout: 90000 });
  await hastaTexto('panel', 'connection', CONECTADO, 30000);
  assert.deepEqual(aceptadas().slice(antes), cola.map((op) => ({ path: op.path, body: op.body })));
  nadaDosVeces();
});

// Where the person finds an entry to correct: today's list, else Mi semana
// over the week or the month.
async function abrirCorreccion(entrada) {
  const inicio = Date.parse(entrada.startedAt);
  const [hoy] = rangoBounds('hoy');
  const rango = ['semana', 'mes'].find((r) => rangoBounds(r)[0] <= inicio);
  if (inicio >= hoy) {
    await app.eval('panel', 'location.hash = "#registro"; return null;');
  } else {
    assert.ok(rango, 'an entry of today or of this month');
    await app.eval('panel', 'location.hash = "#semana"; return null;');
    await until(() => app.eval('panel', `const b = document.querySelector('[data-rango="${rango}"]'); b?.click(); return !!b;`),
      { what: 'Mi semana' });
  }
  await until(() => app.eval('panel', `const b = document.querySelector('[data-editar="${entrada.id}"]');
    if (b && b.offsetParent) b.click(); return document.getElementById('editor').open;`), { what: 'the editor on the entry' });
}

const poner = (campos) => app.eval('panel', `
  for (const [id, v] of Object.entries(${JSON.stringify(campos)})) {
    const el = document.getElementById(id);
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  return null;`);

async function calidad() {
  await app.eval('panel', 'location.hash = "#calidad"; return null;');
  await until(async () => !(await oculto('panel', 'view-calidad')) && (await texto('panel', 'colaResumen')) !== '',
    { what: 'Calidad' });
  return app.eval('panel', `return [...document.querySelectorAll('#colaRevision .cola-card')].map((c) => c.textContent)`);
}

let manual;
test('a manual entry of exactly 10 h is not flagged; corrected to 10 h 1 min, Calidad flags it', { skip }, async () => {
  // Ten hours that ended five minutes ago, in whole minutes.
  const fin = Math.floor(Date.now() / 60000) * 60000 - 5 * 60000;
  const inicio = fin - 10 * HORA_MS;
  await app.eval('panel', 'location.hash = "#registro"; document.getElementById("nuevoRegistro").click(); return null;');
  await until(() => app.eval('panel', 'return document.getElementById("editor").open'), { what: 'the editor' });
  await poner({ edCuenta: 'quivex' });
  await until(() => app.eval('panel', `const b = document.querySelector('#edLista [data-edpick="quivex"]'); b?.click(); return !!b;`),
    { what: 'the account picked' });
  await poner({ edDia: aDia(inicio), edDesde: aHora(inicio), edHasta: aHora(fin), edNota: 'Cierre de campaña' });
  assert.deepEqual(await app.eval('panel', 'return ["edH", "edM"].map((c) => document.getElementById(c).value)'), ['10', '0']);
  await app.eval('panel', 'document.getElementById("edGuardar").click(); return null;');
  await until(() => app.eval('panel', 'return !document.getElementById("editor").open'), { what: 'the editor closed' });
  const alta = await aceptada('/sessions/manual');
  assert.equal(Date.parse(alta.body.endedAt) - Date.parse(alta.body.startedAt), 10 * HORA_MS);
  assert.equal(alta.body.clientId, 'quivex');
  manual = (await guardado('panel', CLAVES.history)).find((e) => e.id === alta.body.id);
  assert.equal(manual.durationSeconds, 36000);
  assert.deepEqual(await calidad(), [], 'exactly 10 h is no anomaly');
  assert.equal(await texto('panel', 'colaResumen'), 'Todo revisado');

  await abrirCorreccion(manual);
  await poner({ edHasta: aHora(fin + 60000) });
  assert.deepEqual(await app.eval('panel', 'return ["edH", "edM"].map((c) => document.getElementById(c).value)'), ['10', '1']);
  await app.eval('panel', 'document.getElementById("edGuardar").click(); return null;');
  await until(() => app.eval('panel', 'return !document.getElementById("editor").open'), { what: 'the editor closed' });
  const correccion = await aceptada(`/sessions/${manual.id}/edit`);
  const { tz, ...cambios } = correccion.body;
  assert.deepEqual(cambios, { endedAt: new Date(fin + 60000).toISOString(), segundos: 36060 }, 'only what changed');
  assert.equal(typeof tz, 'string');
  await until(async () => (await guardado('panel', CLAVES.history)).find((e) => e.id === manual.id)?.durationSeconds === 36060,
    { what: 'the corrected entry' });
  const cola = await until(async () => {
    const c = await calidad();
    return c.length ? c : null;
  }, { what: 'the review queue' });
  assert.equal(cola.length, 1);
  assert.match(cola[0], /Más de 10 h/);
  assert.match(cola[0], /10 h 1 min en COMERCIAL QVX LAGUNA/);
  nadaDosVeces();
});

test('a CSV export lands in the download folder', { skip }, async () => {
  await app.eval('panel', 'location.hash = "#clientes"; return null;');
  await until(async () => !(await oculto('panel', 'view-clientes')), { what: 'Clientes' });
  await clickOn(app, 'panel', 'exportHist');
  const archivo = path.join(descargas, 'volcet-time-historico.csv');
  await until(() => existsSync(archivo) && readFileSync(archivo).length > 0, { what: archivo });
  await hastaTexto('panel', 'descargaAviso', `Guardado en ${archivo}`);
  const lineas = readFileSync(archivo, 'utf8').replace(/^\uFEFF/, '').split('\n');
  assert.equal(lineas[0], '"Inicio";"Fin";"Cuenta";"Categoría";"Nota";"Duración (s)";"Estado"');
  assert.ok(lineas.some((l) => l.startsWith(`"${manual.startedAt}";`) && l.includes('"COMERCIAL QVX LAGUNA";"Cliente";"Cierre de campaña";"36060"')),
    lineas.join('\n'));
});

test('Control+Q quits; the next start has the session and the widget where it was left', { skip }, async () => {
  await app.eval('panel', 'location.hash = "#registro"; return null;');
  const antes = await sesion();
  assert.equal(antes.status, 'running');
  xdo('windowactivate', '--sync', panelId);
  await until(() => activeWindow() === panelId, { what: 'the panel active' });
  assert.equal(holderOf(instancia.VOLCET_INSTANCE_NAME), app.pid);
  xdo('key', 'ctrl+q');
  assert.equal(await app.exit(20000), 0);
  assert.equal(holderOf(instancia.VOLCET_INSTANCE_NAME), 0, 'the bus name released');

  app = await startApp({ home, env: instancia });
  assert.equal(holderOf(instancia.VOLCET_INSTANCE_NAME), app.pid);
  panelId = Number(app.xid('panel'));
  await hastaTexto('panel', 'connection', CONECTADO, 30000);
  await until(async () => !(await oculto('panel', 'active')), { what: 'the live card' });
  assert.deepEqual(await sesion(), antes, 'the same session, as it was');
  assert.equal(await texto('panel', 'status'), 'EN CURSO');
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  const widgetId = app.xid('widget');
  await until(() => {
    const g = geometry(widgetId);
    return g.viewable && g.x === lugar.x && g.y === lugar.y;
  }, { what: 'the widget at its saved place' });
  await hastaTexto('widget', 'wClient', 'Bruma Azul');
  assert.equal(aceptadas().filter((r) => r.path === '/sessions/start').length, 1, 'no second start');
  nadaDosVeces();
});

test('sign-out: the session stopped and sent, everything personal gone, the keyring item removed', { skip }, async () => {
  await clickOn(app, 'panel', 'settings');
  await until(async () => !(await oculto('panel', 'drawer')), { what: 'the settings drawer' });
  await app.eval('panel', 'document.getElementById("logout").click(); return null;');
  await until(async () => !(await oculto('panel', 'login')), { what: 'the sign-in screen', timeout: 20000 });
  const parada = await aceptada(`/sessions/${id}/stop`);
  assert.ok(Date.parse(parada.body.endedAt) > 0);
  for (const label of ['panel', 'widget']) {
    for (const clave of [CLAVES.session, CLAVES.history, CLAVES.queue, CLAVES.rechazadas])
      assert.equal(await app.eval(label, `return localStorage.getItem(${JSON.stringify(clave)})`), null, `${clave} in the ${label}`);
  }
  // The firm's settings are not the person's: they stay.
  assert.equal((await guardado('panel', CLAVES.config)).autopausaMin, 15);
  const busca = keyring('lookup');
  assert.equal(busca.stdout, '');
  assert.notEqual(busca.status, 0, 'no keyring item');
  await until(async () => !(await app.info('widget')).visible, { what: 'the widget hidden' });
  await until(() => !geometry(app.xid('widget')).viewable, { what: 'the widget off the screen' });
  assert.equal(await oculto('panel', 'shell'), true, 'nothing of the day on show');
  nadaDosVeces();
});
