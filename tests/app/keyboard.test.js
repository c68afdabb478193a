// Control+Enter pressed for real in the panel, where the web view would
// submit the focused field's form by itself: with a live session it starts
// nothing from the start form; in the open entry editor it saves the entry
// once and starts nothing behind the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startApp, makeHome, until, ensureSecretService, fakeBrowser, keyring, useService, xdo, activeWindow, clickOn,
} from './harness.js';
import { fakeServiceOnPolicyPort, CUENTAS } from '../fake-service/server.js';
import { CLAVES } from '../../app/core.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const TOKEN = 'tok-teclado';

let fake;
let app;
before(async () => {
  if (skip) return;
  await ensureSecretService();
  keyring('clear');
  fake = await fakeServiceOnPolicyPort({ token: TOKEN, clients: [...CUENTAS, { id: 'velmora', name: 'Velmora', categoria: 'Cliente' }] });
  const home = makeHome();
  fakeBrowser(home);
  app = await startApp({ home });
  await useService(app, fake.base);
  await until(() => enPanel('return !document.getElementById("login").hidden'), { what: 'the sign-in screen', timeout: 20000 });
  await enPanel('document.getElementById("google").click(); return null;');
  await until(async () => (await enPanel('return document.getElementById("connection").textContent')) === 'Sincronizado con Notion · Ana Prueba',
    { what: 'the panel signed in', timeout: 60000 });
});
after(async () => {
  await app?.kill();
  await fake?.close();
  keyring('clear');
});

const enPanel = (script) => app.eval('panel', script);
const valor = (id) => enPanel(`return document.getElementById(${JSON.stringify(id)}).value`);
const sesion = () => enPanel(`return JSON.parse(localStorage.getItem(${JSON.stringify(CLAVES.session)}))`);
const viva = async () => {
  const s = await sesion();
  return s && { id: s.id, clientId: s.clientId, status: s.status };
};
const inicios = () => fake.log.filter((r) => r.method === 'POST' && r.path === '/sessions/start').length;

async function panelActivo() {
  const panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  await until(() => activeWindow() === panelId, { what: 'the panel active' });
}

// Bruma Azul live and chosen in the start form, started as the button does.
async function enBruma() {
  await enPanel(`
    location.hash = '#registro';
    const campo = document.getElementById('client');
    campo.value = 'bruma';
    campo.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('form').requestSubmit();
    return null;`);
  const s = await until(async () => {
    const v = await sesion();
    return v?.clientId === 'bruma-azul' && v.status === 'running' ? v : null;
  }, { what: 'Bruma Azul live' });
  // The service's answer is in the page, and with it the end of the form's
  // own handling (which folds the note): the count of starts stands still.
  await until(async () => (await sesion())?.notionPageId === `np-${s.id}`, { what: 'the start answered' });
  return s;
}

// The account field holds "velmora", its only match, with the list closed.
async function velmoraSinLista() {
  await panelActivo();
  await clickOn(app, 'panel', 'client');
  await until(() => enPanel('return document.activeElement?.id === "client"'), { what: 'the account field focused' });
  xdo('key', 'ctrl+a');
  xdo('type', '--delay', 40, 'velmora');
  xdo('key', 'Escape');
  await until(async () => (await valor('client')) === 'velmora'
    && (await enPanel('return document.getElementById("clientList").hidden')), { what: 'velmora typed, the list closed' });
}

// Control+Enter in the focused field. Once its key-up has come, the press
// has been handled, and whatever it started has begun.
async function ctrlEnter() {
  const n = await enPanel(`
    if (window.__soltados === undefined) {
      window.__soltados = 0;
      document.addEventListener('keyup', (e) => { if (e.key === 'Enter') window.__soltados++; }, true);
    }
    return window.__soltados;`);
  xdo('key', 'ctrl+Return');
  await until(async () => (await enPanel('return window.__soltados')) > n, { what: 'the press handled' });
}

test('with a live session, Control+Enter in the account field starts nothing', { skip }, async () => {
  await enBruma();
  const antes = await viva();
  const n = inicios();
  await velmoraSinLista();
  await ctrlEnter();
  assert.deepEqual(await viva(), antes, 'the live session as it was');
  assert.equal(inicios(), n);
});

test('with a live session, Control+Enter in the note starts nothing', { skip }, async () => {
  await enBruma();
  const antes = await viva();
  const n = inicios();
  await velmoraSinLista();
  await clickOn(app, 'panel', 'notaToggle');
  await until(() => enPanel('return document.activeElement?.id === "notes"'), { what: 'the note focused' });
  xdo('type', '--delay', 40, 'nota');
  await until(async () => (await valor('notes')) === 'nota', { what: 'the note typed' });
  await ctrlEnter();
  assert.deepEqual(await viva(), antes, 'the live session as it was');
  assert.equal(inicios(), n);
});

test('in the entry editor, Control+Enter saves the entry once and starts nothing behind the dialog', { skip }, async () => {
  // A start and a stop on Bruma Azul: it stays chosen in the start form.
  await enBruma();
  await enPanel('document.getElementById("stop").click(); return null;');
  await until(async () => (await sesion()) === null, { what: 'the session finished' });
  const n = inicios();

  await panelActivo();
  await clickOn(app, 'panel', 'nuevoRegistro');
  await until(() => enPanel('return document.getElementById("editor").open && document.activeElement?.id === "edCuenta"'),
    { what: 'the editor on its account field' });
  xdo('type', '--delay', 40, 'velmora');
  await until(() => enPanel('return !!document.querySelector("#edLista [data-edpick=velmora]")'), { what: 'Velmora offered' });
  xdo('key', 'Return');
  await until(async () => (await valor('edCuenta')) === 'Velmora', { what: 'Velmora picked' });
  await clickOn(app, 'panel', 'edNota');
  await until(() => enPanel('return document.activeElement?.id === "edNota"'), { what: 'the note focused' });
  xdo('type', '--delay', 40, 'Cierre de mes');
  await until(async () => (await valor('edNota')) === 'Cierre de mes', { what: 'the note typed' });
  xdo('key', 'ctrl+Return');

  await until(() => enPanel('return !document.getElementById("editor").open'), { what: 'the editor closed' });
  const altas = () => fake.log.filter((r) => r.method === 'POST' && r.path === '/sessions/manual');
  await until(() => altas().some((r) => r.respuesta === 200), { what: 'the entry taken by the service' });
  assert.equal(altas().length, 1, 'saved once');
  assert.equal(altas()[0].body.clientId, 'velmora');
  assert.equal(altas()[0].body.notes, 'Cierre de mes');
  const historia = await enPanel(`return JSON.parse(localStorage.getItem(${JSON.stringify(CLAVES.history)}))`);
  assert.equal(historia.filter((e) => e.notes === 'Cierre de mes').length, 1);
  assert.equal(await sesion(), null, 'nothing started behind the dialog');
  assert.equal(inicios(), n);
  assert.equal((await app.info('widget')).visible, false);
});
