// The ordered offline queue: send, flush, back-off, adoption, the limit and
// two windows sharing one queue, against the fake service.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TimerStore, CLAVES, RUNNING, PAUSED, QUEUE_LIMIT, pauseSession } from './core.js';
import { startFakeService } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, hasta, asentar } from '../tests/fake-service/fakes.js';

let fake;
before(async () => { fake = await startFakeService(); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); fake.sinGuion(); });

function navegador(opciones) {
  const nav = crearNavegador(opciones);
  const reloj = crearReloj();
  const abrir = (extra = {}) => new TimerStore(entornoDe(nav.ventana(), reloj, { apiBase: fake.base, ...extra }));
  return { nav, reloj, abrir };
}

const inicio = (id, extra = {}) => ({
  id, clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: null, categoria: 'Cliente', notes: '', status: RUNNING,
  startedAt: '2026-11-12T09:00:00.000Z', lastResumedAt: '2026-11-12T09:00:00.000Z', accumulatedSeconds: 0,
  app: '0.5.0', type: 'Ejecución', billable: true, ...extra,
});
const cola = (nav) => JSON.parse(nav.datos.get(CLAVES.queue) ?? '[]');
const enviadas = () => fake.log.filter((r) => !r.preflight).map((r) => `${r.method} ${r.path}`);
const quieta = (s) => !s.flushing && s.enVuelo === 0;

describe('send', () => {
  test('posts directly when nothing waits, and returns the answer', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    const r = await s.send('/sessions/start', inicio('d1'));
    assert.equal(r.session.notionUrl, 'https://notion.example/sesion/d1');
    assert.equal(s.online, true);
    assert.deepEqual(fake.log[0].body, inicio('d1'));
    assert.equal(fake.log[0].headers['content-type'], 'application/json');
    assert.deepEqual(cola(nav), []);
  });
  test('a pause taken while the start flies waits behind it', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    fake.script('POST /sessions/start', { delay: 80 });
    const start = s.send('/sessions/start', inicio('o1'));
    assert.equal(s.enVuelo, 1);
    assert.equal(await s.send('/sessions/o1/pause', { at: 'x', motivo: 'manual' }), null);
    assert.deepEqual(s.queue.map((o) => o.path), ['/sessions/o1/pause'], 'the start in flight does not wait');
    assert.deepEqual(cola(nav).map((o) => [o.path, o.enviando]), [['/sessions/start', true], ['/sessions/o1/pause', undefined]],
      'both stored, in the order of the actions');
    assert.equal(enviadas().length <= 1, true);
    await start;
    await hasta(() => quieta(s) && !cola(nav).length);
    assert.deepEqual(enviadas(), ['POST /sessions/start', 'POST /sessions/o1/pause']);
    assert.deepEqual(fake.log.map((r) => r.respuesta), [200, 200]);
  });
  test('offline: in front with 0 tries, tried again at once, then 4 s, 8 s', async () => {
    const { abrir, nav, reloj } = navegador();
    const s = abrir();
    s.queue = [];
    fake.script('POST /sessions/p1/pause', { drop: true }, { drop: true }, { drop: true }, { status: 503 });
    s.online = true;
    assert.equal(await s.send('/sessions/p1/pause', { at: 'a', motivo: 'manual' }), null);
    assert.equal(s.online, false);
    // The drain started by the failed post tries again at once.
    await hasta(() => fake.log.length === 2 && quieta(s));
    assert.deepEqual(cola(nav).map((o) => o.tries), [1]);
    assert.deepEqual(reloj.pendientes(), [4000]);
    reloj.avanzar(3999);
    assert.equal(fake.log.length, 2);
    reloj.avanzar(1);
    await hasta(() => fake.log.length === 3 && quieta(s));
    assert.deepEqual(reloj.pendientes(), [8000]);
    reloj.avanzar(8000);
    await hasta(() => fake.log.length === 4 && quieta(s));
    assert.deepEqual(reloj.pendientes(), [16000], 'a 5xx backs off too; one retry timer only');
    assert.deepEqual(cola(nav).map((o) => o.tries), [3]);
  });
  test('a failed direct post goes in front of what was queued while it flew', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    const otra = abrir();
    fake.script('POST /sessions/start', { delay: 60, status: 502 });
    const p = s.send('/sessions/start', inicio('f1'));
    await fake.waitFor((l) => l.length === 1);
    otra.push({ path: '/sessions/zz/pause', body: { at: 'b' } });
    await p;
    await hasta(() => quieta(s) && quieta(otra) && !cola(nav).length);
    assert.deepEqual(enviadas(), ['POST /sessions/start', 'POST /sessions/start', 'POST /sessions/zz/pause']);
  });
});

describe('flush', () => {
  test('a refused stop is dropped and the next operation is sent at once', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    s.online = true;
    s.push({ path: '/sessions/nunca/stop', body: { at: 'a', endedAt: 'a' } });
    s.push({ path: '/sessions/start', body: inicio('n1') });
    await s.flush();
    assert.deepEqual(fake.log.map((r) => [r.path, r.respuesta]), [['/sessions/nunca/stop', 409], ['/sessions/start', 200]]);
    assert.deepEqual(cola(nav), []);
    assert.equal(s.online, true);
  });
  for (const status of [408, 429]) {
    test(`a ${status} keeps the operation and backs off`, async () => {
      const { abrir, nav, reloj } = navegador();
      const s = abrir();
      s.push({ path: '/sessions/start', body: inicio(`t${status}`) });
      s.push({ path: `/sessions/t${status}/stop`, body: { at: 'a', endedAt: 'a' } });
      fake.script('POST /sessions/start', { status });
      await s.flush();
      assert.deepEqual(cola(nav).map((o) => [o.path, o.tries]), [['/sessions/start', 1], [`/sessions/t${status}/stop`, 0]]);
      assert.deepEqual(reloj.pendientes(), [4000]);
      reloj.avanzar(4000);
      await hasta(() => !cola(nav).length && quieta(s));
      assert.deepEqual(fake.log.map((r) => r.respuesta), [status, 200, 200]);
    });
  }
  test('a 401 keeps the operation, asks for sign-in, and sends it after the next sign-in', async () => {
    const { abrir, nav, reloj } = navegador();
    const s = abrir();
    nav.llavero.token = 'viejo';
    s.push({ path: '/sessions/start', body: inicio('u1') });
    fake.script('POST /sessions/start', { status: 401, json: { error: 'No autorizado' } });
    await s.flush();
    assert.deepEqual([s.needsLogin, s.online, nav.llavero.token], [true, false, null]);
    assert.deepEqual(cola(nav).map((o) => o.tries), [1]);
    assert.equal(fake.log[0].headers.authorization, 'Bearer viejo');
    await s.guardarToken('nuevo');
    reloj.avanzar(4000);
    await hasta(() => !cola(nav).length && quieta(s));
    assert.equal(fake.log[1].headers.authorization, 'Bearer nuevo');
  });
  test('a 401 that arrives after the other window signed in keeps the new token', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    nav.llavero.token = 'viejo';
    s.push({ path: '/sessions/start', body: inicio('u2') });
    fake.script('POST /sessions/start', { delay: 40, status: 401 });
    const p = s.flush();
    await fake.waitFor((l) => l.length === 1);
    nav.llavero.token = 'recien';
    await p;
    assert.deepEqual([nav.llavero.token, s.needsLogin], ['recien', false]);
    assert.deepEqual(cola(nav).map((o) => o.tries), [1], 'the operation stays queued');
  });
  test('a stalled body does not leave the drain in flight for ever', async () => {
    const { abrir, nav, reloj } = navegador();
    const s = abrir();
    s.push({ path: '/sessions/start', body: inicio('b1') });
    fake.script('POST /sessions/start', { stall: true });
    const p = s.flush();
    await fake.waitFor((l) => l[0]?.respuesta === 'stall');
    await hasta(() => reloj.pendientes().includes(8000));
    reloj.avanzar(8000);
    await p;
    assert.equal(s.flushing, false);
    assert.deepEqual(cola(nav).map((o) => o.tries), [1]);
    assert.deepEqual(reloj.pendientes(), [4000]);
  });
  test('a 2xx answer that is not JSON keeps the operation first', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    s.push({ path: '/sessions/start', body: inicio('j1') });
    s.push({ path: '/sessions/j1/stop', body: { at: 'a', endedAt: 'a' } });
    fake.script('POST /sessions/start', { notJson: true });
    await s.flush();
    assert.deepEqual(cola(nav).map((o) => [o.path, o.tries]), [['/sessions/start', 1], ['/sessions/j1/stop', 0]]);
    assert.equal(fake.log.length, 1, 'nothing behind it is sent');
  });
  test('settles the operation it sent, even when another write put one in front meanwhile', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    s.push({ path: '/sessions/start', body: inicio('h1') });
    fake.script('POST /sessions/start', { delay: 40, status: 503 }, { delay: 40 });
    const frente = { path: '/sessions/otra/pause', body: { at: 'x' }, tries: 0, idOp: 'delante' };
    const p = s.flush();
    await fake.waitFor((l) => l.length === 1);
    nav.datos.set(CLAVES.queue, JSON.stringify([frente, ...cola(nav)]));
    await p;
    assert.deepEqual(cola(nav).map((o) => [o.idOp === 'delante', o.tries]), [[true, 0], [false, 1]], 'the failure counted on the operation sent');
    fake.script('POST /sessions/otra/pause', { status: 503 });
    nav.datos.set(CLAVES.queue, JSON.stringify(cola(nav).filter((o) => o.idOp !== 'delante')));
    const q = s.flush();
    await fake.waitFor((l) => l.length === 2);
    nav.datos.set(CLAVES.queue, JSON.stringify([frente, ...cola(nav)]));
    await q;
    assert.deepEqual(cola(nav).map((o) => [o.idOp, o.tries]), [['delante', 1]], 'success removed the operation sent, not the head');
    assert.deepEqual(enviadas(), ['POST /sessions/start', 'POST /sessions/start', 'POST /sessions/otra/pause']);
  });
  // Storage over its quota refuses the queue's writes; what this window
  // queued must still go out, re-reads included.
  const llenos = [
    ['a pushed operation', async (s) => { s.push({ path: '/sessions/start', body: inicio('q1') }); }],
    ['a direct post that failed', async (s) => {
      fake.script('POST /sessions/start', { status: 503 }, { status: 503 });
      await s.send('/sessions/start', inicio('q1'));
    }],
  ];
  for (const [nombre, poner] of llenos) {
    test(`${nombre} is kept while storage refuses the queue`, async () => {
      const { nav, reloj } = navegador();
      const v = nav.ventana();
      let lleno = true;
      const storage = {
        ...v.storage,
        setItem(k, texto) {
          if (lleno && k === CLAVES.queue) throw new DOMException('lleno', 'QuotaExceededError');
          v.storage.setItem(k, texto);
        },
      };
      const s = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base, storage }));
      await poner(s);
      await hasta(() => quieta(s));
      assert.equal(nav.datos.has(CLAVES.queue), false);
      s.reload();
      assert.deepEqual(s.queue.map((o) => o.path), ['/sessions/start']);
      lleno = false;
      s.flush();
      await hasta(() => quieta(s) && !s.queue.length);
      assert.deepEqual(fake.log.filter((r) => r.respuesta === 200).map((r) => r.body.id), ['q1']);
      assert.deepEqual(cola(nav), []);
    });
  }
  test('the window going online starts a drain', async () => {
    const { nav, reloj } = navegador();
    const v = nav.ventana();
    const s = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base }));
    s.push({ path: '/sessions/start', body: inicio('w1') });
    v.win.dispatchEvent(new Event('online'));
    await hasta(() => !cola(nav).length && quieta(s));
    assert.deepEqual(enviadas(), ['POST /sessions/start']);
  });
  test('flush returns at once with an empty queue or a post in flight', async () => {
    const { abrir } = navegador();
    const s = abrir();
    await s.flush();
    s.push({ path: '/sessions/start', body: inicio('e1') });
    s.enVuelo = 1;
    await s.flush();
    assert.equal(fake.log.length, 0);
  });
});

describe('adopt', () => {
  test('a queued start answered after a pause keeps the pause and gains the link', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    const otra = abrir();
    const { app, type, billable, ...vivo } = inicio('a1');
    s.save(vivo);
    s.push({ path: '/sessions/start', body: inicio('a1') });
    // The other window pauses while the start waits.
    otra.reload();
    otra.save({ ...pauseSession(vivo, '2026-11-12T09:10:00.000Z'), autoPausada: false, avisada: false, pausadaEn: '2026-11-12T09:10:00.000Z' });
    await s.flush();
    const guardada = JSON.parse(nav.datos.get(CLAVES.session));
    assert.deepEqual([guardada.status, guardada.accumulatedSeconds, guardada.pausadaEn, guardada.lastResumedAt], [PAUSED, 600, '2026-11-12T09:10:00.000Z', null]);
    assert.equal(guardada.notionUrl, 'https://notion.example/sesion/a1');
    assert.equal(guardada.notionPageId, 'np-a1');
    assert.equal(guardada.taskName, 'Sin tarea concreta');
    await asentar();
    assert.equal(otra.session.notionUrl, 'https://notion.example/sesion/a1');
  });
  test('an answer for another session, or for another path, is not adopted', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    s.save({ ...inicio('vivo') });
    s.adopt({ path: '/sessions/start' }, { session: { id: 'otra', notionUrl: 'x' } });
    s.adopt({ path: '/sessions/vivo/pause' }, { session: { id: 'vivo', notionUrl: 'x' } });
    s.adopt({ path: '/sessions/start' }, { ok: true });
    assert.equal(JSON.parse(nav.datos.get(CLAVES.session)).notionUrl, undefined);
  });
});

describe('the limit', () => {
  const op = (i) => ({ path: `/sessions/x${i}/pause`, body: { at: String(i) }, tries: 0, idOp: `o${i}` });
  test('200 queued plus one appended keep the newest 200', async () => {
    const { abrir, nav } = navegador();
    nav.datos.set(CLAVES.queue, JSON.stringify(Array.from({ length: QUEUE_LIMIT }, (_, i) => op(i))));
    const s = abrir();
    s.flushing = true; // keep the drain out of this test
    await s.send('/sessions/nuevo/pause', { at: 'n' });
    const q = cola(nav);
    assert.equal(q.length, 200);
    assert.equal(q[0].idOp, 'o1');
    assert.equal(q[199].path, '/sessions/nuevo/pause');
  });
  test('a failed direct post put in front of 200 keeps itself and the 199 oldest', async () => {
    const { abrir, nav } = navegador();
    const s = abrir();
    fake.script('POST /sessions/start', { delay: 40, status: 503 });
    const p = s.send('/sessions/start', inicio('l1'));
    await fake.waitFor((l) => l.length === 1);
    nav.datos.set(CLAVES.queue, JSON.stringify(Array.from({ length: QUEUE_LIMIT }, (_, i) => op(i))));
    s.flushing = true;
    await p;
    const q = cola(nav);
    assert.equal(q.length, 200);
    assert.equal(q[0].path, '/sessions/start');
    assert.equal(q[199].idOp, 'o198');
  });
});

describe('two windows, one queue', () => {
  test('a window whose own posts failed is online again once the other window has drained the queue', async () => {
    const { abrir, nav } = navegador();
    const a = abrir();
    const b = abrir();
    fake.script('POST /sessions/start', { status: 503 }, { status: 503 });
    await a.send('/sessions/start', inicio('o1'));
    await hasta(() => quieta(a) && a.retry !== null);
    assert.equal(a.online, false);
    await asentar();
    await b.flush();
    await asentar();
    assert.deepEqual(cola(nav), []);
    assert.equal(a.online, true, 'the other window\'s drain reached the service');
  });
  // Each window takes its own session through start, pauses, resumes and
  // stop, pushing and draining at once with the other.
  function guion(pref, n) {
    const ops = [{ path: '/sessions/start', body: inicio(pref) }];
    for (let i = 0; i < n; i++) ops.push({ path: `/sessions/${pref}/${i % 2 ? 'resume' : 'pause'}`, body: { at: `${pref}-${i}` } });
    ops.push({ path: `/sessions/${pref}/stop`, body: { at: `${pref}-fin`, endedAt: `${pref}-fin` } });
    return ops;
  }
  const clave = (r) => (r.path === '/sessions/start' ? `start:${r.body.id}` : `${r.path}:${r.body.at}`);

  async function carrera({ fallos = 0 } = {}) {
    const { abrir, nav, reloj } = navegador();
    const a = abrir();
    const b = abrir();
    const ga = guion('ventana-a', 12);
    const gb = guion('ventana-b', 12);
    // Random small delays shuffle the interleaving of the two windows.
    fake.script(() => true, ...Array.from({ length: 40 }, (_, i) => (i % 7 === 3 && fallos-- > 0 ? { status: 503 } : { delay: (i * 7) % 11 })));
    const pendientes = [];
    for (let i = 0; i < ga.length; i++) {
      pendientes.push(a.send(ga[i].path, ga[i].body));
      if (i % 3 === 0) b.push(gb[i]); else pendientes.push(b.send(gb[i].path, gb[i].body));
      if (i % 2) { a.flush(); b.flush(); }
      await new Promise((r) => setTimeout(r, i % 4));
    }
    await Promise.all(pendientes);
    // Retries wait on the fake clock: move it on only while nothing flies,
    // or the move would time out requests in flight.
    for (let vuelta = 0; vuelta < 50; vuelta++) {
      await hasta(() => quieta(a) && quieta(b), 5000, 'both windows idle');
      if (!cola(nav).length) break;
      reloj.avanzar(300000);
    }
    assert.deepEqual(cola(nav), [], 'queue drained');
    return { ga, gb };
  }

  test('every operation reaches the service exactly once, in each window\'s order', async () => {
    const { ga, gb } = await carrera();
    const llegadas = fake.log.filter((r) => r.method === 'POST');
    assert.deepEqual(llegadas.map((r) => r.respuesta).filter((x) => x !== 200), [], 'the service accepted every one: no stop before its start');
    const vistas = llegadas.map(clave);
    assert.equal(new Set(vistas).size, vistas.length, 'nothing sent twice');
    for (const g of [ga, gb]) {
      const propias = vistas.filter((k) => g.some((o) => clave(o) === k));
      assert.deepEqual(propias, g.map(clave));
    }
    assert.equal(vistas.length, ga.length + gb.length);
  });

  test('with transient failures, each operation is accepted exactly once and in order', async () => {
    const { ga, gb } = await carrera({ fallos: 3 });
    const llegadas = fake.log.filter((r) => r.method === 'POST');
    assert.ok(llegadas.some((r) => r.respuesta === 503), 'failures happened');
    const aceptadas = llegadas.filter((r) => r.respuesta === 200).map(clave);
    assert.equal(new Set(aceptadas).size, aceptadas.length, 'nothing accepted twice');
    assert.equal(llegadas.filter((r) => r.respuesta !== 200 && r.respuesta !== 503).length, 0);
    for (const g of [ga, gb]) {
      assert.deepEqual(aceptadas.filter((k) => g.some((o) => clave(o) === k)), g.map(clave));
    }
  });

  test('only one window sends at a time', async () => {
    let enCurso = 0;
    let maximo = 0;
    const contar = async (...args) => {
      enCurso++;
      maximo = Math.max(maximo, enCurso);
      try { return await fetch(...args); } finally { enCurso--; }
    };
    fake.script(() => true, ...Array.from({ length: 10 }, () => ({ delay: 15 })));
    const { abrir, nav } = navegador();
    const x = abrir({ fetch: contar });
    const y = abrir({ fetch: contar });
    for (let i = 0; i < 5; i++) {
      x.push({ path: '/sessions/start', body: inicio(`x${i}`) });
      y.push({ path: '/sessions/start', body: inicio(`y${i}`) });
    }
    await Promise.all([x.flush(), y.flush(), x.flush(), y.send('/sessions/start', inicio('y5'))]);
    await hasta(() => !cola(nav).length && quieta(x) && quieta(y));
    assert.equal(maximo, 1);
    assert.equal(fake.log.length, 11);
    assert.equal(new Set(fake.log.map((r) => r.body.id)).size, 11);
  });
});

describe('a page that goes mid-send', () => {
  // A window whose page goes while a post flies: the post has left, its
  // requests are cut, its lock is let go, and its code never runs again.
  function paginaQueSeVa(nav) {
    const v = nav.ventana();
    const corte = new AbortController();
    let irse;
    const ida = new Promise((r) => { irse = r; });
    const muda = (p) => new Promise((resolve, reject) => {
      p.then((x) => { if (!corte.signal.aborted) resolve(x); }, (e) => { if (!corte.signal.aborted) reject(e); });
    });
    const locks = { request: (nombre, opciones, cb) => muda(v.locks.request(nombre, opciones, (l) => Promise.race([cb(l), ida]))) };
    const fetchDePagina = (url, init = {}) => muda(fetch(url, { ...init, signal: corte.signal }));
    const s = new TimerStore(entornoDe(v, crearReloj(), { apiBase: fake.base, locks, fetch: fetchDePagina }));
    return { s, irse: () => { corte.abort(); irse(); } };
  }
  const viva = (id) => {
    const { app, type, billable, ...s } = inicio(id);
    fake.state.sesiones.set(id, { ...s });
    return s;
  };
  const otraVentana = (nav) => new TimerStore(entornoDe(nav.ventana(), crearReloj(), { apiBase: fake.base }));

  test('its post stays first, shown nowhere as waiting; the other window sends it again once the page has gone', async () => {
    const nav = crearNavegador();
    const b = otraVentana(nav);
    const a = paginaQueSeVa(nav);
    a.s.save(viva('g1'));
    fake.script('POST /sessions/g1/stop', { hold: true });
    const fin = a.s.stop();
    await fake.waitFor((l) => l.length === 1);
    await asentar();
    assert.deepEqual([a.s.queue, b.queue, a.s.enVuelo], [[], [], 1], 'being sent, not waiting');
    assert.deepEqual(cola(nav).map((o) => [o.path, o.enviando]), [['/sessions/g1/stop', true]]);
    const drenaje = b.flush();
    await asentar();
    assert.equal(fake.log.length, 1, 'the other window waits while the page sends');
    a.irse();
    await drenaje;
    assert.equal(fake.state.sesiones.get('g1').status, 'finished');
    const cuerpo = { at: fin.endedAt, endedAt: fin.endedAt };
    assert.deepEqual(fake.log.map((r) => [r.path, r.body]), [['/sessions/g1/stop', cuerpo], ['/sessions/g1/stop', cuerpo]]);
    assert.deepEqual(cola(nav), []);
  });

  // The page goes with its post unanswered; the next start sends it.
  const acciones = [
    ['a stop', (s) => s.stop(), 'finished'],
    ['a pause', (s) => s.pause(), 'paused'],
  ];
  for (const [nombre, accion, estado] of acciones) {
    test(`${nombre} whose page went is sent again by the next start`, async () => {
      const nav = crearNavegador();
      const a = paginaQueSeVa(nav);
      a.s.save(viva('n1'));
      fake.script('POST /sessions/n1/*', { hold: true });
      accion(a.s);
      await fake.waitFor((l) => l.length === 1);
      a.irse();
      const siguiente = otraVentana(nav);
      await siguiente.bootstrap();
      await hasta(() => quieta(siguiente) && !cola(nav).length);
      assert.equal(fake.state.sesiones.get('n1').status, estado);
      const [primera, otra] = fake.log.filter((r) => r.method === 'POST');
      assert.deepEqual([otra.path, otra.body], [primera.path, primera.body], 'the same post again');
    });
  }

  test('an answer lost with the page: the post sent again is refused, and the refusal goes with the service\'s finished row', async () => {
    const nav = crearNavegador();
    const a = paginaQueSeVa(nav);
    a.s.save(viva('r1'));
    fake.script('POST /sessions/r1/stop', { hold: true });
    a.s.stop();
    await fake.waitFor((l) => l.length === 1);
    a.irse();
    // The service did stop it; the answer reached no one.
    fake.soltar();
    await fake.waitFor((l) => l[0].respuesta === 200);
    // Sent again, it is refused after the load has merged the history.
    fake.script('POST /sessions/r1/stop', { status: 409, delay: 60 });
    const siguiente = otraVentana(nav);
    await siguiente.bootstrap();
    await hasta(() => quieta(siguiente) && !cola(nav).length);
    await fake.waitFor((l) => l.some((r) => r.path === '/sessions' && r.respuesta === 200) && l.at(-1).respuesta === 409);
    await hasta(() => siguiente.history[0]?.type === 'Ejecución', 5000, 'the service\'s row merged');
    assert.deepEqual(siguiente.history.map((e) => [e.id, e.status]), [['r1', 'finished']]);
    assert.deepEqual([siguiente.rechazadas, nav.datos.has(CLAVES.rechazadas)], [[], false], 'not shown as refused');
  });

  test('a direct post goes only while it is first in the queue; otherwise the drain sends it in its place', async () => {
    const nav = crearNavegador();
    const s = otraVentana(nav);
    fake.state.sesiones.set('d1', { id: 'd1', status: RUNNING });
    const delante = { path: '/sessions/d1/pause', body: { at: 'antes' }, tries: 0, idOp: 'delante' };
    const envio = s.send('/sessions/d1/stop', { at: 'fin', endedAt: 'fin' });
    // Put ahead of it before the window takes the lock.
    nav.datos.set(CLAVES.queue, JSON.stringify([delante, ...cola(nav)]));
    assert.equal(await envio, null);
    await hasta(() => quieta(s) && !cola(nav).length);
    assert.deepEqual(enviadas(), ['POST /sessions/d1/pause', 'POST /sessions/d1/stop']);
  });
});
