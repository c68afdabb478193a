// TimerStore over local storage: read rules, save, cross-window sync, the
// widget preference, links and the expiry step. No network here.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { TimerStore, CLAVES, RUNNING, PAUSED } from './core.js';
import { crearNavegador, crearReloj, asentar } from '../tests/fake-service/fakes.js';

function abrir(nav, reloj = crearReloj(), extra = {}) {
  const v = nav.ventana();
  const store = new TimerStore({
    storage: v.storage, bridge: v.bridge, fetch: async () => { throw new TypeError('sin red'); },
    now: reloj.now, monoNow: reloj.monoNow, setTimeout: reloj.setTimeout, clearTimeout: reloj.clearTimeout,
    locks: v.locks, channelFactory: v.channelFactory, win: v.win, apiBase: 'http://127.0.0.1:9/api', zona: 'Europe/Madrid',
    ...extra,
  });
  let cambios = 0;
  store.addEventListener('change', () => { cambios++; });
  return { store, v, cambios: () => cambios };
}

const sesion = (extra = {}) => ({
  id: 's1', clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: null, categoria: 'Cliente', notes: '',
  status: RUNNING, startedAt: '2026-11-12T09:00:00.000Z', lastResumedAt: '2026-11-12T09:00:00.000Z', accumulatedSeconds: 0, ...extra,
});

describe('reading the shared keys', () => {
  test('absent keys give the initial values', () => {
    const { store } = abrir(crearNavegador());
    assert.deepEqual([store.session, store.history, store.queue, store.config], [null, [], [], null]);
    assert.deepEqual(store.user, { name: '' });
    assert.deepEqual([store.online, store.needsLogin, store.sinConexion, store.enVuelo, store.flushing], [false, false, false, 0, false]);
  });
  const casos = [
    ['corrupt text', CLAVES.history, '{no json', 'history', []],
    ['history holding an object', CLAVES.history, '{"a":1}', 'history', []],
    ['history holding null', CLAVES.history, 'null', 'history', []],
    ['queue holding a string', CLAVES.queue, '"cola"', 'queue', []],
    ['queue holding a number', CLAVES.queue, '7', 'queue', []],
    ['session holding a list', CLAVES.session, '[1,2]', 'session', null],
    ['session holding a string', CLAVES.session, '"s"', 'session', null],
    ['session holding false', CLAVES.session, 'false', 'session', null],
    ['config holding a list', CLAVES.config, '[]', 'config', null],
  ];
  for (const [nombre, clave, texto, campo, esperado] of casos) {
    test(`${nombre} reads as absent`, () => {
      const nav = crearNavegador();
      nav.datos.set(clave, texto);
      const { store } = abrir(nav);
      assert.deepEqual(store[campo], esperado);
    });
  }
  test('list elements of the wrong shape are left out, good ones kept', () => {
    const nav = crearNavegador();
    nav.datos.set(CLAVES.queue, JSON.stringify([{ path: '/sessions/start', body: {}, tries: 0 }, 'x', null, { body: {} }, { path: '/p', body: 'b' }]));
    nav.datos.set(CLAVES.history, JSON.stringify([sesion({ status: 'finished', endedAt: '2026-11-12T10:00:00.000Z' }), 3, null]));
    const { store } = abrir(nav);
    assert.deepEqual(store.queue, [{ path: '/sessions/start', body: {}, tries: 0 }]);
    assert.equal(store.history.length, 1);
  });
  test('a corrupt config at reload keeps the configuration held', () => {
    const nav = crearNavegador();
    nav.datos.set(CLAVES.config, JSON.stringify({ autopausaMin: 10 }));
    const { store } = abrir(nav);
    nav.datos.set(CLAVES.config, '{roto');
    store.reload();
    assert.deepEqual(store.config, { autopausaMin: 10 });
    nav.datos.set(CLAVES.config, JSON.stringify({ autopausaMin: 5 }));
    store.reload();
    assert.deepEqual(store.config, { autopausaMin: 5 });
  });
  test('a storage that throws reads as empty and writes are ignored', () => {
    const roto = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('QuotaExceeded'); }, removeItem() { throw new Error('x'); } };
    const { store } = abrir(crearNavegador(), crearReloj(), { storage: roto });
    assert.equal(store.session, null);
    store.save(sesion());
    assert.equal(store.session.id, 's1');
  });
});

describe('two windows over one storage', () => {
  test('save announces, the other window rereads; save(null) removes the key', async () => {
    const nav = crearNavegador();
    const a = abrir(nav);
    const b = abrir(nav);
    a.store.save(sesion());
    assert.equal(a.cambios(), 1);
    assert.deepEqual(a.v.channelFactory && a.store.ch.enviados, ['change']);
    await asentar();
    assert.deepEqual(b.store.session, sesion());
    assert.ok(b.cambios() >= 1);
    assert.deepEqual(b.store.ch.enviados, [], 'a reload never echoes');
    a.store.save(null);
    assert.equal(nav.datos.has(CLAVES.session), false);
    await asentar();
    assert.equal(b.store.session, null);
  });
  test('without broadcast channels, storage events still carry session and history', async () => {
    const nav = crearNavegador({ canales: false });
    const a = abrir(nav);
    const b = abrir(nav);
    assert.equal(a.store.ch, null);
    a.store.save(sesion());
    await asentar();
    assert.equal(b.store.session?.id, 's1');
    nav.ventana().storage.setItem(CLAVES.history, JSON.stringify([sesion({ status: 'finished', endedAt: '2026-11-12T10:00:00.000Z' })]));
    await asentar();
    assert.equal(a.store.history.length, 1);
    assert.equal(b.store.history.length, 1);
    // A storage event for another key is ignored.
    const antes = b.cambios();
    nav.ventana().storage.setItem(CLAVES.vivo, '{}');
    await asentar();
    assert.equal(b.cambios(), antes);
  });
  test('clearing the whole storage makes the other window reload', async () => {
    const nav = crearNavegador({ canales: false });
    const a = abrir(nav);
    const b = abrir(nav);
    a.store.save(sesion());
    await asentar();
    assert.ok(b.store.session);
    a.v.storage.clear();
    await asentar();
    assert.equal(b.store.session, null);
  });
  test('pushes of both windows both stay in the stored queue', async () => {
    const nav = crearNavegador();
    const a = abrir(nav);
    const b = abrir(nav);
    a.store.push({ path: '/sessions/a/pause', body: { at: 'x' } });
    b.store.push({ path: '/sessions/b/pause', body: { at: 'y' } });
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.queue)).map((o) => o.path), ['/sessions/a/pause', '/sessions/b/pause']);
    await asentar();
    assert.equal(a.store.queue.length, 2);
    assert.ok(a.store.queue.every((o) => o.tries === 0 && typeof o.idOp === 'string'));
  });
  test('reload: resets a stale idle sample, reapplies the theme, keeps per-window fields', async () => {
    const nav = crearNavegador();
    const reloj = crearReloj();
    const a = abrir(nav, reloj);
    const b = abrir(nav, reloj);
    let temas = 0;
    b.v.win.volcetTema = { aplicar: () => { temas++; } };
    b.store.sondeo = { pared: reloj.now() - 60000, mono: 1, inactivoS: 30 };
    b.store.clients = [{ id: 'x', name: 'X' }];
    b.store.online = true;
    a.store.save(sesion({ startedAt: new Date(reloj.now()).toISOString(), lastResumedAt: new Date(reloj.now()).toISOString() }));
    await asentar();
    assert.deepEqual(b.store.sondeo, { pared: reloj.now(), mono: reloj.monoNow(), inactivoS: 0 });
    assert.ok(temas >= 1);
    assert.deepEqual([b.store.clients.length, b.store.online], [1, true]);
    // A paused session, or a sample taken after the resume, is left alone.
    const muestra = { pared: reloj.now() + 5000, mono: 2, inactivoS: 3 };
    b.store.sondeo = muestra;
    a.store.save(sesion({ status: PAUSED, lastResumedAt: null }));
    await asentar();
    assert.equal(b.store.sondeo, muestra);
  });
  test('a window on the sign-in screen without accounts refreshes once the other signs in', async () => {
    const nav = crearNavegador();
    const a = abrir(nav);
    const b = abrir(nav);
    const llamadas = [];
    b.store.refrescar = (auto) => { llamadas.push(auto); return Promise.resolve(true); };
    b.store.needsLogin = true;
    b.store.reload();
    await asentar();
    assert.deepEqual(llamadas, [], 'no token yet');
    await a.store.guardarToken('tok-1');
    a.store.changed();
    await asentar();
    assert.deepEqual(llamadas, [true]);
    // A window that only lost the network does not.
    b.store.needsLogin = false;
    b.store.sinConexion = true;
    b.store.reload();
    await asentar();
    assert.deepEqual(llamadas, [true]);
  });
});

describe('widget and links', () => {
  test('ocultarWidget stores the preference and applies it', async () => {
    const nav = crearNavegador();
    const { store, v, cambios } = abrir(nav);
    store.save(sesion());
    store.ocultarWidget();
    assert.equal(nav.datos.get(CLAVES.widgetOculto), 'true');
    assert.equal(store.widgetOculto(), true);
    await asentar();
    assert.deepEqual(v.bridge.llamadas.at(-1), ['set_widget_visible', { visible: false }]);
    assert.equal(store.session.status, RUNNING, 'the session is untouched');
    assert.equal(cambios(), 2);
    store.widget(true);
    await asentar();
    assert.deepEqual(v.bridge.llamadas.at(-1), ['set_widget_visible', { visible: false }], 'the preference wins');
    store.ocultarWidget(false);
    assert.equal(nav.datos.has(CLAVES.widgetOculto), false, 'false is never stored');
    await asentar();
    assert.deepEqual(v.bridge.llamadas.at(-1), ['set_widget_visible', { visible: true }]);
    store.save(null);
    store.ocultarWidget(false);
    await asentar();
    assert.deepEqual(v.bridge.llamadas.at(-1), ['set_widget_visible', { visible: false }], 'no session: hidden');
  });
  test('widget without the bridge does nothing; a failing command is ignored', async () => {
    const sin = abrir(crearNavegador({ puente: false }));
    sin.store.widget(true);
    const con = abrir(crearNavegador());
    con.v.bridge.respuestas.set_widget_visible = () => Promise.reject('sin ventana');
    con.store.widget(true);
    await asentar();
  });
  test('panel: the shell command, else a 460 by 760 browser window', async () => {
    const con = abrir(crearNavegador());
    await con.store.panel();
    assert.deepEqual(con.v.bridge.llamadas, [['show_panel', {}]]);
    assert.deepEqual(con.v.win.abiertas, []);
    con.v.bridge.respuestas.show_panel = () => Promise.reject('no');
    await con.store.panel();
    assert.deepEqual(con.v.win.abiertas, [['./index.html', 'volcet-time-panel', 'width=460,height=760']]);
    const sin = abrir(crearNavegador({ puente: false }));
    await sin.store.open('');
    assert.deepEqual(sin.v.win.abiertas, [['./index.html', 'volcet-time-panel', 'width=460,height=760']]);
  });
  test('open: links go through the opener; only its schemes are ever opened', async () => {
    const { store, v } = abrir(crearNavegador());
    await store.open('https://notion.example/p/1');
    await store.open('mailto:ana@example.com');
    for (const malo of ['javascript:alert(1)', 'file:///etc/passwd', 'volcet://app/index.html', 'data:text/html,x', 'no es una url', 'ftp://x/y']) {
      await store.open(malo);
    }
    assert.deepEqual(v.bridge.abiertas, ['https://notion.example/p/1', 'mailto:ana@example.com']);
    assert.deepEqual(v.win.abiertas, []);
    await store.open(null);
    assert.deepEqual(v.bridge.llamadas, [['show_panel', {}]], 'an empty link shows the panel');
  });
  test('open: without the opener, or when it fails, a browser window for the same schemes only', async () => {
    const { store, v } = abrir(crearNavegador());
    v.bridge.opener.openUrl = () => Promise.reject('fallo');
    await store.open('https://notion.example/p/2');
    await store.open('javascript:alert(1)');
    assert.deepEqual(v.win.abiertas, [['https://notion.example/p/2', '_blank']]);
    const sin = abrir(crearNavegador({ puente: false }));
    await sin.store.open('http://ejemplo.test/');
    await sin.store.open('file:///etc/passwd');
    assert.deepEqual(sin.v.win.abiertas, [['http://ejemplo.test/', '_blank']]);
  });
});

describe('expiry step', () => {
  test('clears the token that was refused', async () => {
    const nav = crearNavegador();
    const a = abrir(nav);
    nav.llavero.token = 'viejo';
    a.store.online = true;
    await a.store.expired('viejo');
    assert.deepEqual([nav.llavero.token, a.store.needsLogin, a.store.online], [null, true, false]);
    assert.deepEqual(a.store.ch.enviados, ['change']);
  });
  test('a late 401 does not wipe a fresh sign-in of the other window', async () => {
    const nav = crearNavegador();
    const a = abrir(nav);
    nav.llavero.token = 'nuevo';
    a.store.online = true;
    await a.store.expired('viejo');
    assert.deepEqual([nav.llavero.token, a.store.needsLogin, a.store.online], ['nuevo', false, true]);
    // Without a token to compare, it always clears.
    await a.store.expired();
    assert.deepEqual([nav.llavero.token, a.store.needsLogin], [null, true]);
  });
  test('without a credential store the token lives in memory only', async () => {
    const { store } = abrir(crearNavegador({ puente: false }));
    await store.guardarToken('t');
    assert.equal(await store.leerToken(), 't');
    await store.expired('t');
    assert.equal(await store.leerToken(), null);
  });
});
