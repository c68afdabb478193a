// The service client and direct posts against the fake service.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { api, TimerStore, CLAVES } from './core.js';
import { startFakeService } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, hasta } from '../tests/fake-service/fakes.js';

let fake;
before(async () => { fake = await startFakeService(); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; });

const conReloj = (reloj, extra = {}) => ({
  base: fake.base, setTimeout: reloj.setTimeout, clearTimeout: reloj.clearTimeout, ...extra,
});

describe('api', () => {
  test('GET carries the JSON content type; no authorization header without a token', async () => {
    const r = await api('/bootstrap?v=0.5.0', { base: fake.base, token: null });
    assert.equal(r.user.name, 'Ana Prueba');
    const [pedido] = fake.log;
    assert.deepEqual([pedido.method, pedido.path, pedido.query.v], ['GET', '/bootstrap', '0.5.0']);
    assert.equal(pedido.headers['content-type'], 'application/json');
    assert.equal(pedido.headers.authorization, null);
    await api('/bootstrap', { base: fake.base, token: '' });
    assert.equal(fake.log[1].headers.authorization, null);
    await api('/bootstrap', { base: fake.base, token: 'tok-1' });
    assert.equal(fake.log[2].headers.authorization, 'Bearer tok-1');
  });
  const fallos = [
    ['JSON body with an error text', { status: 409, json: { error: 'Se solapa con otra sesión' } }, { status: 409, mensaje: 'Se solapa con otra sesión', message: 'API 409' }],
    ['JSON body without one', { status: 503, json: { ok: false } }, { status: 503, mensaje: null, message: 'API 503' }],
    ['a body that is not JSON', { status: 502, text: '<html>Bad gateway</html>' }, { status: 502, message: 'API 502' }],
  ];
  for (const [nombre, accion, esperado] of fallos) {
    test(`a failed answer: ${nombre}`, async () => {
      fake.script('GET /bootstrap', accion);
      const e = await api('/bootstrap', { base: fake.base }).catch((x) => x);
      const visto = { status: e.status, message: e.message };
      if ('mensaje' in e) visto.mensaje = e.mensaje;
      assert.deepEqual(visto, esperado);
      if (!('mensaje' in esperado)) assert.equal('mensaje' in e, false);
    });
  }
  test('a 2xx answer that is not JSON fails without a status', async () => {
    fake.script('POST /sessions/start', { notJson: true });
    const e = await api('/sessions/start', { base: fake.base, method: 'POST', body: '{}' }).catch((x) => x);
    assert.equal(e.name, 'SyntaxError');
    assert.equal(e.status, undefined);
  });
  test('a dropped connection fails without a status', async () => {
    fake.script('GET /bootstrap', { drop: true });
    const e = await api('/bootstrap', { base: fake.base }).catch((x) => x);
    assert.equal(e.status, undefined);
    assert.notEqual(e.name, 'AbortError');
  });
  test('the time-out aborts a request that gets no answer', async () => {
    const reloj = crearReloj();
    fake.script('GET /bootstrap', { timeout: true });
    const p = api('/bootstrap', conReloj(reloj, { timeout: 1800 })).catch((x) => x);
    await fake.waitFor((l) => l.length === 1);
    assert.deepEqual(reloj.pendientes(), [1800]);
    reloj.avanzar(1800);
    assert.equal((await p).name, 'AbortError');
  });
  test('the time-out also bounds the body of a good answer', async () => {
    const reloj = crearReloj();
    fake.script('POST /sessions/start', { stall: true });
    const p = api('/sessions/start', conReloj(reloj, { method: 'POST', body: '{}', timeout: 8000 })).catch((x) => x);
    await fake.waitFor((l) => l[0]?.respuesta === 'stall');
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(reloj.pendientes(), [8000], 'the timer is still armed while the body stalls');
    reloj.avanzar(8000);
    assert.equal((await p).name, 'AbortError');
  });
  test('a good answer cancels its timer', async () => {
    const reloj = crearReloj();
    await api('/bootstrap', conReloj(reloj));
    assert.deepEqual(reloj.pendientes(), []);
  });
  test('paths are appended to the base as they are', async () => {
    await api('/sessions?dias=35', { base: fake.base });
    assert.deepEqual([fake.log[0].path, fake.log[0].query.dias], ['/sessions', '35']);
  });
});

describe('directo', () => {
  function tienda(extra = {}) {
    const nav = crearNavegador();
    const reloj = crearReloj();
    const v = nav.ventana();
    const store = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base, ...extra }));
    return { nav, reloj, v, store };
  }
  test('adds tz last, replacing one in the body; success sets online', async () => {
    const { store } = tienda();
    const r = await store.directo('/sessions/manual', {
      tz: 'UTC', id: 'm1', clientId: 'bruma-azul', clientName: 'Bruma Azul', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:30:00.000Z',
    });
    assert.equal(r.session.accumulated_seconds, '5400');
    const cuerpo = fake.log[0].body;
    assert.equal(cuerpo.tz, 'Europe/Madrid');
    assert.equal(Object.keys(cuerpo).at(-1), 'tz');
    assert.equal(store.online, true);
  });
  const casos = [
    ['the service text of a 409', { status: 409, json: { error: 'Ya hay una sesión a esa hora' } }, 'Ya hay una sesión a esa hora'],
    ['the status of a 409 without JSON', { status: 409, text: 'conflict' }, 'El servidor no pudo guardarlo (409). Inténtalo en un momento.'],
    ['a 503', { status: 503 }, 'El servidor no pudo guardarlo (503). Inténtalo en un momento.'],
    ['a 2xx answer that is not JSON', { notJson: true }, 'Sin conexión: guárdalo cuando vuelva la red.'],
    ['a dropped connection', { drop: true }, 'Sin conexión: guárdalo cuando vuelva la red.'],
  ];
  for (const [nombre, accion, mensaje] of casos) {
    test(`failure: ${nombre}`, async () => {
      const { store, nav } = tienda();
      fake.script('POST /sessions/*/edit', accion);
      await assert.rejects(store.directo('/sessions/x1/edit', { notes: 'n' }), { message: mensaje });
      assert.equal(store.online, false, 'online unchanged');
      assert.equal(nav.datos.has(CLAVES.queue), false, 'nothing queued');
    });
  }
  test('a correction that times out after 20 seconds', async () => {
    const { store, reloj } = tienda();
    fake.script('POST /sessions/x1/edit', { timeout: true });
    const p = store.directo('/sessions/x1/edit', { notes: 'n' }).catch((e) => e);
    await fake.waitFor((l) => l.length === 1);
    await hasta(() => reloj.pendientes().length === 1);
    reloj.avanzar(19999);
    assert.deepEqual(reloj.pendientes(), [20000]);
    reloj.avanzar(1);
    assert.equal((await p).message, 'El servidor tardó demasiado. Vuelve a guardar: no se duplicará.');
  });
  test('a 401 asks for sign-in and clears the refused token', async () => {
    const { store, nav } = tienda();
    nav.llavero.token = 'caducado';
    fake.script('POST /sessions/x1/delete', { status: 401, json: { error: 'No autorizado' } });
    await assert.rejects(store.directo('/sessions/x1/delete'), { message: 'Tu acceso caducó: vuelve a entrar y repite el cambio.' });
    assert.equal(fake.log[0].headers.authorization, 'Bearer caducado');
    assert.deepEqual([store.needsLogin, nav.llavero.token], [true, null]);
  });
  test('no network at all', async () => {
    const { store } = tienda({ apiBase: 'http://127.0.0.1:9/api' });
    await assert.rejects(store.directo('/sessions/manual', {}), { message: 'Sin conexión: guárdalo cuando vuelva la red.' });
  });
});
