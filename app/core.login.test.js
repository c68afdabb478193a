// Sign-in with PKCE through the receiver and the fake service's
// authorisation page, its failures, and sign-out with and without network.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  TimerStore, CLAVES, RUNNING, retoS256, textoAleatorio, base64url, PLAZO_LLAVERO, SIN_LLAVERO,
} from './core.js';
import { startFakeService, CUENTAS } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, hasta, asentar } from '../tests/fake-service/fakes.js';

describe('PKCE', () => {
  test('the S256 challenge of RFC 7636, appendix B', async () => {
    assert.equal(await retoS256('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'), 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });
  test('verifier and state: 43 characters of base64url, fresh each time', () => {
    const vistos = new Set();
    for (let i = 0; i < 50; i++) {
      const t = textoAleatorio();
      assert.match(t, /^[A-Za-z0-9_-]{43}$/);
      vistos.add(t);
    }
    assert.equal(vistos.size, 50);
    assert.equal(base64url(new Uint8Array([251, 255, 191])), '-_-_');
  });
});

const TOKEN = 'tok-servicio';
let fake;
before(async () => { fake = await startFakeService({ token: TOKEN }); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); fake.state.config = { autopausaMin: 7 }; });

// One window whose shell plays the receiver and the system browser: the
// browser follows the authorisation page, whose redirect reaches the
// receiver, which checks the state and answers the code.
function ventana({ reloj = crearReloj(), nav = crearNavegador(), fetch } = {}) {
  const v = nav.ventana();
  const orden = [];
  let retorno;
  v.bridge.respuestas.oauth_wait = ({ state }) => {
    orden.push('oauth_wait');
    return new Promise((resolve, reject) => {
      retorno = (q) => (q.get('state') === state ? resolve(q.get('code'))
        : reject('El state no coincide: la respuesta no corresponde a esta petición'));
    });
  };
  v.bridge.opener.openUrl = async (url) => {
    orden.push('open');
    const r = await globalThis.fetch(url, { redirect: 'manual' });
    const destino = new URL(r.headers.get('location'));
    assert.equal(`${destino.origin}${destino.pathname}`, 'http://127.0.0.1:47821/callback');
    retorno(destino.searchParams);
  };
  const s = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base, ...(fetch ? { fetch } : {}) }));
  return { s, v, nav, reloj, orden };
}

describe('login', () => {
  test('a whole sign-in: challenge, receiver before browser, exchange, token kept, load under it', async () => {
    const { s, nav, orden } = ventana();
    s.needsLogin = true;
    assert.equal(await s.login(), true);
    assert.deepEqual(orden, ['oauth_wait', 'open']);
    const url = fake.log.find((r) => r.path === '/auth/url');
    assert.match(url.query.state, /^[A-Za-z0-9_-]{43}$/);
    const canje = fake.log.find((r) => r.path === '/auth/exchange');
    assert.equal(createHash('sha256').update(canje.body.verifier).digest('base64url'), url.query.c);
    assert.equal(nav.llavero.token, TOKEN);
    const carga = fake.log.find((r) => r.path === '/bootstrap');
    assert.equal(carga.headers.authorization, `Bearer ${TOKEN}`);
    assert.deepEqual([s.needsLogin, s.online, s.logging, s.loginError, s.clients.length], [false, true, false, null, CUENTAS.length]);
    assert.deepEqual(s.config, { autopausaMin: 7 });
  });

  test('a second press while the first waits is refused and changes nothing', async () => {
    const { s, v } = ventana();
    let soltar;
    v.bridge.respuestas.oauth_wait = () => new Promise((r) => { soltar = r; });
    v.bridge.opener.openUrl = async () => null;
    const primero = s.login();
    await hasta(() => soltar);
    assert.equal(s.logging, true);
    assert.equal(await s.login(), false);
    assert.equal(fake.log.filter((r) => r.path === '/auth/url').length, 1);
    soltar('code-falso');
    assert.equal(await primero, true, 'an unknown code is exchanged as the service sees fit');
  });

  const fallos = [
    ['no shell bridge', ({ v }) => { v.bridge.puente = undefined; },
      'El acceso solo funciona desde la app de escritorio: un navegador no puede recibir el retorno de Google.'],
    ['Google refused', ({ v }) => { v.bridge.respuestas.oauth_wait = () => Promise.reject('Google devolvió: access_denied'); },
      'Google devolvió: access_denied'],
    ['the receiver timed out', ({ v }) => { v.bridge.respuestas.oauth_wait = () => Promise.reject('Se agotó el tiempo de espera del acceso'); },
      'Se agotó el tiempo de espera del acceso'],
    ['the service refused the URL', () => { fake.script('GET /auth/url', { status: 503 }); }, 'API 503'],
    ['an exchange answer without token', () => { fake.script('POST /auth/exchange', { status: 200, json: { token: '' } }); },
      'El backend no devolvió ninguna sesión.'],
    ['a verifier that does not match', ({ s }) => {
      const original = s.api.bind(s);
      s.api = (path, o) => original(path, path === '/auth/exchange' ? { ...o, body: o.body.replace(/"verifier":"[^"]+"/, '"verifier":"otro"') } : o);
    }, 'API 400'],
  ];
  for (const [nombre, preparar, mensaje] of fallos) {
    test(`a failed sign-in: ${nombre}`, async () => {
      const w = ventana();
      w.nav.llavero.token = 'anterior';
      w.s.needsLogin = true;
      preparar(w);
      assert.equal(await w.s.login(), false);
      assert.deepEqual([w.s.loginError, w.s.logging, w.s.needsLogin, w.nav.llavero.token], [mensaje, false, true, 'anterior']);
    });
  }

  test('/auth/url past its 1.8 s: the time-out text, and the receiver is never started', async () => {
    const w = ventana();
    fake.script('GET /auth/url', { delay: 200 });
    const login = w.s.login();
    await fake.waitFor((l) => l.some((r) => r.path === '/auth/url'));
    w.reloj.avanzar(1800);
    assert.equal(await login, false);
    assert.equal(w.s.loginError, 'El acceso tardó demasiado. Inténtalo otra vez.');
    assert.deepEqual(w.orden, []);
  });
});

describe('a keyring that never answers the sign-in\'s write', () => {
  test('the sign-in waits a minute for it, then ends with its own error line', { timeout: 5000 }, async () => {
    const w = ventana();
    w.s.needsLogin = true;
    let escrito = null;
    w.v.bridge.credentials.write = (t) => { escrito = t; return new Promise(() => {}); };
    const login = w.s.login();
    await hasta(() => escrito === TOKEN);
    w.reloj.avanzar(PLAZO_LLAVERO - 1);
    await asentar();
    assert.equal(w.s.logging, true, 'an unlock prompt has its minute');
    w.reloj.avanzar(1);
    assert.equal(await login, false);
    assert.deepEqual([w.s.loginError, w.s.logging, w.s.needsLogin], [SIN_LLAVERO, false, true]);
    assert.equal(fake.log.some((r) => r.path === '/bootstrap'), false, 'no load without a kept token');
  });

  test('an answer within the minute completes the sign-in', { timeout: 5000 }, async () => {
    const w = ventana();
    w.s.needsLogin = true;
    const escribir = w.v.bridge.credentials.write;
    let soltar;
    w.v.bridge.credentials.write = (t) => new Promise((r) => { soltar = () => r(escribir(t)); });
    const login = w.s.login();
    await hasta(() => soltar);
    w.reloj.avanzar(PLAZO_LLAVERO - 1000);
    soltar();
    assert.equal(await login, true);
    assert.deepEqual([w.s.loginError, w.s.needsLogin, w.nav.llavero.token], [null, false, TOKEN]);
    await hasta(() => fake.log.some((r) => r.path === '/sessions' && r.respuesta));
  });
});

describe('logout', () => {
  const viva = (id) => ({
    id, clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '', status: RUNNING,
    startedAt: '2026-11-12T08:00:00.000Z', lastResumedAt: '2026-11-12T08:00:00.000Z', accumulatedSeconds: 0,
  });
  function conSesion(opciones) {
    const w = ventana(opciones);
    w.nav.llavero.token = TOKEN;
    fake.state.sesiones.set('v1', { id: 'v1', status: RUNNING });
    w.nav.datos.set(CLAVES.session, JSON.stringify(viva('v1')));
    w.nav.datos.set(CLAVES.config, JSON.stringify({ autopausaMin: 3 }));
    w.nav.datos.set(CLAVES.widgetOculto, 'true');
    w.nav.datos.set(CLAVES.vivo, JSON.stringify({ pared: 1, inactivoS: 0 }));
    w.s.reload();
    return w;
  }
  const personales = [CLAVES.session, CLAVES.history, CLAVES.queue, CLAVES.rechazadas];

  test('with network: the stop reaches the service first, then everything personal goes, the settings stay', async () => {
    const { s, v, nav } = conSesion();
    assert.equal(await s.logout(), true);
    assert.equal(fake.state.sesiones.get('v1').status, 'finished');
    assert.deepEqual(personales.map((k) => nav.datos.has(k)), [false, false, false, false]);
    assert.deepEqual([CLAVES.config, CLAVES.widgetOculto, CLAVES.vivo].map((k) => nav.datos.has(k)), [true, true, true]);
    assert.deepEqual([nav.llavero.token, s.session, s.history, s.queue, s.user, s.needsLogin, s.online],
      [null, null, [], [], { name: '' }, true, false]);
    assert.deepEqual(s.config, { autopausaMin: 3 });
    await asentar();
    assert.deepEqual(v.bridge.llamadas.at(-1), ['set_widget_visible', { visible: false }]);
    assert.deepEqual(fake.recibidas(), ['POST /sessions/v1/stop'], 'no other call at sign-out');
  });

  test('waits for the other window\'s post in flight before wiping', async () => {
    const nav = crearNavegador();
    const reloj = crearReloj();
    const a = ventana({ nav, reloj });
    const b = ventana({ nav, reloj });
    nav.llavero.token = TOKEN;
    fake.state.sesiones.set('o1', { id: 'o1', status: RUNNING });
    fake.script('POST /sessions/o1/stop', { delay: 150 });
    const enVuelo = b.s.send('/sessions/o1/stop', { at: 'x', endedAt: 'x' });
    await fake.waitFor((l) => l.some((r) => r.path === '/sessions/o1/stop'));
    const salida = a.s.logout();
    const orden = [];
    await Promise.all([enVuelo.then(() => orden.push('post')), salida.then(() => orden.push('salida'))]);
    assert.deepEqual(orden, ['post', 'salida']);
    assert.equal(await salida, true);
    assert.equal(fake.log.find((r) => r.path === '/sessions/o1/stop').respuesta, 200, 'the post was not cut');
  });

  function sinRed() {
    const w = conSesion({ fetch: async () => { throw new TypeError('sin red'); } });
    const esperar = async (promesa) => {
      let listo = false;
      promesa.then(() => { listo = true; });
      for (let i = 0; i < 200 && !listo; i++) {
        w.reloj.avanzar(100);
        await asentar(3);
      }
      return promesa;
    };
    return { ...w, esperar };
  }

  test('without network and without a confirmation: waits the bound, then the unsent stop is wiped', async () => {
    const { s, nav, reloj, esperar } = sinRed();
    const t0 = reloj.now();
    assert.equal(await esperar(s.logout()), true);
    assert.ok(reloj.now() - t0 >= 9000 && reloj.now() - t0 <= 9200, `waited ${reloj.now() - t0} ms`);
    assert.deepEqual(personales.map((k) => nav.datos.has(k)), [false, false, false, false]);
  });

  test('without network, the person declines: nothing wiped, still signed in, the stop stays queued', async () => {
    const { s, nav, esperar } = sinRed();
    const preguntas = [];
    assert.equal(await esperar(s.logout({ confirmar: async (n) => { preguntas.push(n); return false; } })), false);
    assert.deepEqual(preguntas, [1]);
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.queue)).map((o) => o.path), ['/sessions/v1/stop']);
    assert.equal(JSON.parse(nav.datos.get(CLAVES.history))[0].id, 'v1');
    assert.equal(nav.datos.has(CLAVES.session), false, 'the live session was finished');
    assert.deepEqual([nav.llavero.token, s.needsLogin], [TOKEN, false]);
    // Agreeing wipes.
    assert.equal(await esperar(s.logout({ confirmar: async () => true })), true);
    assert.equal(nav.datos.has(CLAVES.queue), false);
  });

  test('what waits in the queue is sent at once: no wait for its retry, no question', async () => {
    const { s, nav, reloj } = ventana();
    nav.llavero.token = TOKEN;
    fake.state.sesiones.set('q1', { id: 'q1', status: RUNNING });
    // A stop left by a page that went mid-send, and one waiting for its retry.
    nav.datos.set(CLAVES.queue, JSON.stringify([
      { path: '/sessions/q1/pause', body: { at: 'a' }, tries: 0, idOp: 'p', enviando: true },
      { path: '/sessions/q1/stop', body: { at: 'b', endedAt: 'b' }, tries: 3, idOp: 's' },
    ]));
    s.reload();
    const t0 = reloj.now();
    const salida = s.logout({ confirmar: () => { throw new Error('no debe preguntar'); } });
    let listo = false;
    salida.then(() => { listo = true; });
    for (let i = 0; i < 100 && !listo; i++) {
      reloj.avanzar(100);
      await asentar(3);
    }
    assert.equal(await salida, true);
    assert.ok(reloj.now() - t0 < 2000, `waited ${reloj.now() - t0} ms`);
    assert.deepEqual(fake.recibidas(), ['POST /sessions/q1/pause', 'POST /sessions/q1/stop']);
    assert.equal(fake.state.sesiones.get('q1').status, 'finished');
  });

  test('no live session and nothing queued: no stop, no wait, no question', async () => {
    const { s, reloj } = ventana();
    const t0 = reloj.now();
    assert.equal(await s.logout({ confirmar: () => { throw new Error('no debe preguntar'); } }), true);
    assert.equal(reloj.now(), t0);
    assert.deepEqual(fake.log, []);
  });
});
