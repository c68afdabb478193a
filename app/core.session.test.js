// The store's life against the fake service: load and refresh, the session
// actions as the service receives them, adoption, the minute timer, expiry
// and token renewal, and the demo mode, with an injected clock.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TimerStore, CLAVES, RUNNING, PAUSED, mockClients, VERSION } from './core.js';
import { startFakeService, CUENTAS } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, hasta, asentar } from '../tests/fake-service/fakes.js';

const TOKEN = 't1';
let fake;
before(async () => { fake = await startFakeService({ token: TOKEN }); });
after(() => fake.close());
beforeEach(() => {
  fake.log.length = 0;
  fake.state.sesiones.clear();
  Object.assign(fake.state, { token: TOKEN, activeSession: undefined, renewToken: undefined, config: undefined, extraRows: [] });
});

const T0 = Date.parse('2026-11-12T09:00:00.000Z');
const iso = (ms) => new Date(ms).toISOString();
const posts = () => fake.log.filter((r) => r.method === 'POST').map((r) => [r.path.replace(/\/sessions\/[^/]+\//, '/sessions/{id}/'), r.body]);
const recibidas = () => fake.recibidas();
const quietas = (...ss) => ss.every((s) => !s.flushing && s.enVuelo === 0 && !s.queue.length);

function navegador({ inicio = T0, token = TOKEN } = {}) {
  const nav = crearNavegador();
  nav.llavero.token = token;
  const reloj = crearReloj(inicio);
  const abrir = (extra = {}) => {
    const v = nav.ventana();
    const s = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base, ...extra }));
    s.v = v;
    return s;
  };
  return { nav, reloj, abrir };
}

const [BRUMA, INTERNO, QUIVEX] = CUENTAS;
const visible = (s) => s.v.bridge.llamadas.filter(([c]) => c === 'set_widget_visible').map(([, a]) => a.visible);

describe('session actions', () => {
  test('start, pause, resume, count a pause and finish, as the service receives them', async () => {
    const { reloj, abrir } = navegador();
    const s = abrir();
    assert.equal(await s.arrancarEn(BRUMA, 'Revisión'), true);
    const id = s.session.id;
    assert.equal(s.session.notionUrl, `https://notion.example/sesion/${id}`, 'the start answer adopted');
    reloj.avanzar(600_000);
    s.pause();
    reloj.avanzar(60_000);
    await s.reanudar();
    reloj.avanzar(60_000);
    s.pause(iso(reloj.now() - 30_000), true);
    reloj.avanzar(1_200_000);
    await s.contarPausa();
    assert.equal(s.session.lastResumedAt, iso(T0 + 690_000), 'runs again from the start of the pause');
    reloj.avanzar(300_000);
    const fin = s.stop();
    await hasta(() => quietas(s) && posts().length === 6);
    const t = (ms) => iso(T0 + ms);
    assert.deepEqual(posts(), [
      ['/sessions/start', {
        id, clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: BRUMA.url, categoria: 'Cliente', notes: 'Revisión',
        status: RUNNING, startedAt: t(0), lastResumedAt: t(0), accumulatedSeconds: 0, app: VERSION, type: 'Ejecución', billable: true,
      }],
      ['/sessions/{id}/pause', { at: t(600_000), motivo: 'manual' }],
      ['/sessions/{id}/resume', { at: t(660_000) }],
      ['/sessions/{id}/pause', { at: t(690_000), motivo: 'inactividad' }],
      ['/sessions/{id}/resume', { at: t(1_920_000), recuperar: true }],
      ['/sessions/{id}/stop', { at: t(2_220_000), endedAt: t(2_220_000) }],
    ]);
    // 600 s before the manual pause, then everything from the resume on.
    assert.equal(fin.durationSeconds, 600 + (2_220 - 660));
    assert.deepEqual(fin.reanudadaEn, t(1_920_000));
    assert.deepEqual(visible(s), [true, true, true, false]);
    assert.equal(s.session, null);
    assert.equal(s.history[0].id, id);
  });

  test('the guards: pausing a pause, resuming or counting a running session, stopping nothing send nothing', async () => {
    const { abrir } = navegador();
    const s = abrir();
    assert.equal(s.stop(), null);
    assert.equal(await s.reanudar(), null);
    await s.arrancarEn(QUIVEX);
    const enMarcha = s.session;
    assert.equal(await s.reanudar(), enMarcha);
    assert.equal(await s.contarPausa(), enMarcha);
    const p = s.pause();
    assert.equal(s.pause(), p);
    await hasta(() => quietas(s));
    assert.deepEqual(posts().map(([p]) => p), ['/sessions/start', '/sessions/{id}/pause']);
    // A pause by hand cannot be counted: it resumes from now.
    const r = await s.contarPausa();
    assert.equal(r.status, RUNNING);
    assert.equal(r.reanudadaEn, undefined);
    await hasta(() => quietas(s) && posts().length === 3);
    assert.deepEqual(posts()[2][1], { at: r.lastResumedAt });
  });

  test('a switch of account: the stop leaves first, the widget stays up, the start is adopted from the queue', async () => {
    const { abrir } = navegador();
    const s = abrir();
    await s.arrancarEn(BRUMA);
    const primera = s.session.id;
    fake.script('POST /sessions/*/stop', { delay: 60 });
    assert.equal(await s.arrancarEn(INTERNO), true);
    const segunda = s.session.id;
    assert.equal(s.session.categoria, 'Trabajo interno');
    await hasta(() => quietas(s) && s.session.notionUrl);
    assert.deepEqual(recibidas().filter((r) => r.startsWith('POST')), [
      'POST /sessions/start', `POST /sessions/${primera}/stop`, 'POST /sessions/start',
    ]);
    assert.equal(s.session.notionUrl, `https://notion.example/sesion/${segunda}`);
    assert.deepEqual(visible(s), [true, true]);
    // On the account that runs: nothing; on a paused one: resumed.
    assert.equal(await s.arrancarEn(INTERNO, 'otra nota'), false);
    s.pause();
    assert.equal(await s.arrancarEn(INTERNO), false);
    assert.equal(s.session.status, RUNNING);
    assert.equal(s.session.notes, '');
    await assert.rejects(s.arrancarEn({ name: 'Sin id' }), /Selecciona un cliente/);
    assert.equal(s.session.id, segunda, 'a refused account finishes nothing');
  });

  test('a pause from an earlier day is closed when it began, whichever button closes it', async () => {
    const { nav, reloj, abrir } = navegador({ inicio: Date.parse('2026-11-13T08:00:00.000Z') });
    const ayer = {
      id: 'ayer', clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: '', categoria: 'Cliente', notes: null,
      status: PAUSED, startedAt: '2026-11-12T15:00:00.000Z', lastResumedAt: null, accumulatedSeconds: 3600,
      autoPausada: true, pausadaEn: '2026-11-12T16:30:00.000Z',
    };
    nav.datos.set(CLAVES.session, JSON.stringify(ayer));
    const s = abrir();
    // Counting it (an automatic pause) and resuming it both start anew.
    const nueva = await s.contarPausa();
    assert.notEqual(nueva.id, 'ayer');
    assert.deepEqual([nueva.clientId, nueva.clientUrl, nueva.notes, nueva.startedAt], ['bruma-azul', null, '', iso(reloj.now())]);
    const [cerrada] = s.history;
    assert.deepEqual([cerrada.id, cerrada.endedAt, cerrada.durationSeconds], ['ayer', '2026-11-12T16:30:00.000Z', 3600]);
    // The finish button on such a pause: closed at its pause instant too.
    s.save(null);
    nav.datos.set(CLAVES.session, JSON.stringify({ ...ayer, id: 'otra', pausadaEn: null }));
    s.reload();
    assert.equal(s.stop().endedAt, '2026-11-12T16:00:00.000Z', 'estimated from the counted seconds');
    await hasta(() => quietas(s));
  });

  test('the minute timer: heartbeats only while running, drains, closes a pause left from yesterday', async () => {
    const { nav, reloj, abrir } = navegador({ inicio: Date.parse('2026-11-12T22:50:00.000Z') });
    const s = abrir();
    await s.bootstrap();
    await s.arrancarEn(BRUMA);
    await hasta(() => quietas(s));
    reloj.avanzar(60_000);
    const latido = `/sessions/${s.session.id}/heartbeat`;
    await hasta(() => recibidas().includes(`POST ${latido}`));
    // Read by its path: a post the previous test left in flight may land after it.
    assert.deepEqual(fake.log.find((r) => r.path === latido).body, {});
    s.pause();
    await hasta(() => quietas(s));
    const antes = fake.log.length;
    reloj.avanzar(60_000);
    await asentar(20);
    assert.equal(fake.log.length, antes, 'no heartbeat while paused');
    // Midnight in Madrid passes: the next tick closes the pause.
    reloj.avanzar(10 * 60_000);
    await hasta(() => quietas(s) && !nav.datos.has(CLAVES.session));
    assert.match(recibidas().at(-1), /\/stop$/);
  });
});

describe('load and refresh', () => {
  test('a good load: accounts, user, settings and a renewed token; an active session from another device adopted', async () => {
    const { nav, abrir } = navegador();
    Object.assign(fake.state, {
      config: { autopausaMin: 5, jornadaHoras: 8 },
      renewToken: 'renovado',
      activeSession: {
        id: 'remota', client_page_id: 'quivex', client_name: 'COMERCIAL QVX LAGUNA', status: 'running',
        started_at: '2026-11-12T08:00:00.000Z', last_resumed_at: '2026-11-12T08:00:00.000Z', accumulated_seconds: '0',
      },
    });
    const s = abrir();
    await s.bootstrap();
    assert.equal(fake.log[0].path, '/bootstrap');
    assert.deepEqual(fake.log[0].query, { v: VERSION });
    assert.deepEqual([s.online, s.sinConexion, s.needsLogin, s.clients.length, s.user.name], [true, false, false, 3, 'Ana Prueba']);
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.config)), { autopausaMin: 5, jornadaHoras: 8 });
    assert.equal(nav.llavero.token, 'renovado');
    assert.equal(s.session.id, 'remota');
    assert.equal(s.session.clientName, 'COMERCIAL QVX LAGUNA');
    assert.deepEqual(visible(s).at(-1), true);
    await hasta(() => recibidas().includes('GET /sessions'));
  });

  test('accounts that are not objects with a text id are left out of the load', async () => {
    fake.state.clients = [null, BRUMA, 7, 'velmora', { id: 12, name: 'Número' }, { name: 'Sin id' }, [QUIVEX], QUIVEX];
    try {
      const { abrir } = navegador();
      const s = abrir();
      await s.cargar(0, 8000);
      assert.deepEqual(s.clients, [BRUMA, QUIVEX]);
      assert.equal(s.online, true);
    } finally {
      fake.state.clients = CUENTAS;
    }
  });

  const activa = { id: 'x1', client_page_id: 'bruma-azul', client_name: 'Bruma Azul', status: 'running', started_at: '2026-11-12T08:00:00.000Z' };
  test('a session id from the service stays one path segment in every post', async () => {
    fake.state.activeSession = {
      id: 'a/../x?y', client_page_id: 'quivex', client_name: 'Q', status: 'running', started_at: '2026-11-12T08:00:00.000Z', last_resumed_at: '2026-11-12T08:00:00.000Z',
    };
    const { abrir } = navegador();
    const s = abrir();
    await s.cargar(0, 8000);
    s.pause();
    await hasta(() => quietas(s) && fake.log.some((r) => r.method === 'POST'));
    assert.equal(fake.log.find((r) => r.method === 'POST').path, '/sessions/a%2F..%2Fx%3Fy/pause');
  });

  test('a session finished here is not adopted back; a live one here wins over the service\'s', async () => {
    fake.state.activeSession = activa;
    const { nav, abrir } = navegador();
    nav.datos.set(CLAVES.history, JSON.stringify([{ id: 'x1', status: 'finished', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T08:30:00.000Z' }]));
    const s = abrir();
    await s.cargar(0, 8000);
    assert.equal(s.session, null);
    nav.datos.delete(CLAVES.history);
    const propia = { id: 'mia', clientId: 'quivex', status: RUNNING, startedAt: iso(T0) };
    s.save(propia);
    await s.cargar(0, 8000);
    assert.equal(s.session.id, 'mia');
  });

  test('a failed load: no accounts, retries 2 s, 4 s, 8 s on the short time-out; a good one cancels the chain', async () => {
    const { reloj, abrir } = navegador();
    const s = abrir();
    await s.bootstrap();
    assert.equal(s.clients.length, 3);
    fake.script('GET /bootstrap', { status: 503 }, { status: 502 }, { drop: true }, { status: 500 });
    assert.equal(await s.refrescar(), false);
    assert.deepEqual([s.online, s.sinConexion, s.clients], [false, true, []]);
    const esperas = () => reloj.pendientes().filter((ms) => ms !== 60_000 && ms !== 15_000);
    assert.deepEqual(esperas(), [2000]);
    reloj.avanzar(2000);
    await hasta(() => esperas()[0] === 4000);
    reloj.avanzar(4000);
    await hasta(() => esperas()[0] === 8000);
    // A refresh by hand loads at once and puts the chain back at 2 s.
    assert.equal(await s.refrescar(), false);
    assert.deepEqual(esperas(), [2000]);
    reloj.avanzar(2000);
    await hasta(() => s.online && fake.log.at(-1).path === '/sessions' && fake.log.at(-1).respuesta);
    await asentar(20);
    assert.deepEqual(esperas(), [], 'the good load cancelled the retry');
    assert.equal(s.clients.length, 3);
  });

  test('a load started while a retry is armed cancels it: two loads never overlap', async () => {
    const { reloj, abrir } = navegador();
    const s = abrir();
    fake.script('GET /bootstrap', { status: 503 }, { delay: 3000 });
    await s.cargar(0, 8000);
    assert.equal(s.reintentoCarga !== null, true);
    const carga = s.cargar(0, 8000);
    reloj.avanzar(2500);
    await asentar(20);
    await carga;
    assert.equal(fake.log.filter((r) => r.path === '/bootstrap').length, 2, 'the armed retry never ran');
    assert.equal(s.online, true);
  });

  test('automatic refreshes: refused within 120 s of a good load, and while a load is out; manual ones are not throttled', async () => {
    const { reloj, abrir } = navegador();
    const s = abrir();
    await s.refrescar();
    reloj.avanzar(119_000);
    assert.equal(await s.refrescar(true), false);
    assert.equal(await s.refrescar(), true);
    reloj.avanzar(120_000);
    assert.equal(await s.refrescar(true), true);
    fake.script('GET /bootstrap', { delay: 50 });
    const a = s.refrescar();
    assert.equal(await s.refrescar(), false);
    assert.equal(await a, true);
    assert.equal(fake.log.filter((r) => r.path === '/bootstrap').length, 4);
  });

  test('401: sign-in needed, no retry, the queue kept and sent after a new token', async () => {
    const { nav, abrir } = navegador({ token: 'caducado' });
    const s = abrir();
    s.push({ path: '/sessions/start', body: { id: 'q1', clientId: 'bruma-azul' } });
    await s.bootstrap();
    await hasta(() => quietas(s) || s.needsLogin);
    await asentar(20);
    assert.deepEqual([s.needsLogin, s.online, nav.llavero.token, s.reintentoCarga], [true, false, null, null]);
    assert.equal(JSON.parse(nav.datos.get(CLAVES.queue)).length, 1);
    nav.llavero.token = TOKEN;
    await s.refrescar();
    await hasta(() => quietas(s));
    assert.equal(s.needsLogin, false);
    assert.equal(fake.state.sesiones.has('q1'), true);
  });

  test('a keyring that never answers: the token read counts against the time-out, and the lock is let go', async () => {
    const { nav, reloj, abrir } = navegador();
    const s = abrir();
    s.v.bridge.credentials.read = () => new Promise(() => {});
    const envio = s.send('/sessions/start', { id: 'k1', clientId: 'bruma-azul' });
    await asentar();
    reloj.avanzar(8000);
    assert.equal(await envio, null);
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.queue)).map((o) => o.body.id), ['k1']);
    assert.equal(s.enVuelo, 0);
    // The drain that followed waits on the keyring too, and gives up the
    // lock at its own time-out.
    await asentar();
    assert.equal(s.flushing, true);
    reloj.avanzar(8000);
    await hasta(() => !s.flushing);
    // The other window is not held up: it takes the lock and sends.
    const otra = abrir();
    otra.flush();
    await hasta(() => quietas(otra) && !JSON.parse(nav.datos.get(CLAVES.queue)).length);
    assert.equal(fake.state.sesiones.has('k1'), true);
  });
});

describe('a keyring that never answers a write', () => {
  test('the load goes on without it: timers start, later loads run, one write at a time', { timeout: 5000 }, async () => {
    fake.state.renewToken = 'renovado';
    const { reloj, abrir } = navegador();
    const s = abrir();
    const escritos = [];
    s.v.bridge.credentials.write = (t) => { escritos.push(t); return new Promise(() => {}); };
    await s.bootstrap();
    assert.deepEqual([s.cargando, s.online, s.clients.length], [false, true, 3]);
    await hasta(() => fake.log.some((r) => r.path === '/sessions' && r.respuesta));
    await asentar();
    assert.deepEqual(reloj.pendientes().sort((a, b) => a - b), [15_000, 60_000], 'the watcher and the minute timer run');
    assert.equal(await s.refrescar(), true);
    assert.equal(fake.log.filter((r) => r.path === '/bootstrap').length, 2);
    assert.deepEqual(escritos, ['renovado'], 'no second write while the first is pending');
    await hasta(() => fake.log.filter((r) => r.path === '/sessions' && r.respuesta).length === 2);
  });

  test('a write that fails is let go, and the next load writes again', { timeout: 5000 }, async () => {
    fake.state.renewToken = 'renovado';
    const { nav, abrir } = navegador();
    const s = abrir();
    const escribir = s.v.bridge.credentials.write;
    s.v.bridge.credentials.write = () => Promise.reject(new Error('llavero bloqueado'));
    await s.bootstrap();
    await asentar();
    assert.equal(nav.llavero.token, TOKEN);
    s.v.bridge.credentials.write = escribir;
    assert.equal(await s.refrescar(), true);
    await hasta(() => nav.llavero.token === 'renovado');
    await hasta(() => fake.log.filter((r) => r.path === '/sessions' && r.respuesta).length === 2);
  });
});

describe('the queue as stored', () => {
  test('an entry stored with a null body is sent with an empty one', async () => {
    const { nav, abrir } = navegador();
    fake.state.sesiones.set('n1', { id: 'n1', status: RUNNING });
    nav.datos.set(CLAVES.queue, JSON.stringify([{ path: '/sessions/n1/stop', body: null, tries: 0 }]));
    const s = abrir();
    assert.deepEqual(s.queue, [{ path: '/sessions/n1/stop', body: {}, tries: 0 }]);
    await s.flush();
    assert.deepEqual(fake.log.map((r) => [r.path, r.body]), [['/sessions/n1/stop', {}]]);
    assert.equal(fake.state.sesiones.get('n1').status, 'finished');
  });

  test('storage refused this window\'s write: its new operations survive the other window\'s write, sent ones never return', async () => {
    const { nav, reloj } = navegador();
    const va = nav.ventana();
    let lleno = false;
    const storage = {
      ...va.storage,
      setItem(k, texto) {
        if (lleno && k === CLAVES.queue) throw new DOMException('lleno', 'QuotaExceededError');
        va.storage.setItem(k, texto);
      },
    };
    const a = new TimerStore(entornoDe(va, reloj, { apiBase: fake.base, storage }));
    const b = new TimerStore(entornoDe(nav.ventana(), reloj, { apiBase: fake.base }));
    const op = (id) => ({ path: '/sessions/start', body: { id, clientId: 'bruma-azul' }, idOp: `op-${id}` });
    a.push(op('viejo'));
    lleno = true;
    a.push(op('nuevo'));
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.queue)).map((o) => o.idOp), ['op-viejo']);
    // The other window sends what was stored and queues one of its own.
    b.reload();
    b.queue = [];
    nav.datos.set(CLAVES.queue, JSON.stringify([]));
    b.push(op('otra'));
    a.reload();
    assert.deepEqual(a.queue.map((o) => o.idOp), ['op-otra', 'op-nuevo']);
    lleno = false;
    await a.flush();
    assert.deepEqual(fake.log.map((r) => r.body.id), ['otra', 'nuevo'], '"viejo" was sent by the other window: never again');
  });
});

describe('refused posts', () => {
  test('are remembered by session, forgotten when the service reports the session finished, wiped at sign-out', async () => {
    const { nav, reloj, abrir } = navegador();
    const s = abrir();
    fake.script('POST /sessions/r1/stop', { status: 409, json: { error: 'Ya estaba parada' } });
    s.push({ path: '/sessions/r1/stop', body: { at: iso(T0) } });
    await s.flush();
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.rechazadas)), [{ id: 'r1', status: 409, at: iso(reloj.now()) }]);
    assert.deepEqual(s.rechazadas.map((r) => r.id), ['r1']);
    const otra = abrir();
    assert.deepEqual(otra.rechazadas.map((r) => r.id), ['r1']);
    fake.state.extraRows = [{ id: 'r1', status: 'paused', started_at: iso(T0 - 3600_000) }];
    await s.sincronizarHistorial();
    assert.deepEqual(s.rechazadas.map((r) => r.id), ['r1'], 'still open on the service');
    fake.state.extraRows = [{ id: 'r1', status: 'finished', started_at: iso(T0 - 3600_000), accumulated_seconds: 60 }];
    await s.sincronizarHistorial();
    assert.equal(nav.datos.has(CLAVES.rechazadas), false);
    // A direct post refused: remembered, and the other window hears of it.
    fake.script('POST /sessions/r2/stop', { status: 404 });
    assert.equal(await s.send('/sessions/r2/stop', {}), null);
    await asentar();
    assert.deepEqual(otra.rechazadas, [{ id: 'r2', status: 404, at: iso(reloj.now()) }]);
    await s.logout();
    assert.equal(nav.datos.has(CLAVES.rechazadas), false);
  });
});

describe('demo mode', () => {
  function demo() {
    const nav = crearNavegador();
    const reloj = crearReloj(T0);
    const pedidos = [];
    const abrir = () => {
      const v = nav.ventana();
      const s = new TimerStore(entornoDe(v, reloj, { apiBase: 'mock', fetch: async (...a) => { pedidos.push(a); throw new TypeError('sin red'); } }));
      s.v = v;
      return s;
    };
    return { nav, reloj, abrir, pedidos };
  }

  test('the whole day runs locally: nothing is sent, nothing queued, no timer runs', async () => {
    const { nav, reloj, abrir, pedidos } = demo();
    const s = abrir();
    assert.deepEqual([s.clients.length, s.user], [14, { name: 'Usuario Demo' }]);
    await s.bootstrap();
    assert.deepEqual(s.user, { name: 'Usuario Demo', manager: true });
    assert.equal(s.clients[10].name, 'Aula Prisma');
    assert.deepEqual(reloj.pendientes(), [], 'no minute timer, no idle watcher');
    await s.arrancarEn(mockClients[0]);
    s.pause();
    await s.reanudar();
    await s.arrancarEn(mockClients[3]);
    s.stop();
    assert.equal(await s.refrescar(), false);
    await s.sincronizarHistorial();
    s.heartbeat();
    await s.flush();
    await asentar(20);
    reloj.avanzar(600_000);
    await asentar(20);
    assert.deepEqual(pedidos, []);
    assert.equal(nav.datos.has(CLAVES.queue), false);
    assert.deepEqual([s.queue, s.enVuelo, s.retry, s.history.length], [[], 0, null, 2]);
    assert.equal(s.needsLogin, false);
  });

  test('manual entries, corrections and deletions stay local', async () => {
    const { abrir, pedidos } = demo();
    const s = abrir();
    const e = await s.registrarAMano({
      clientId: 'velmora', clientName: 'Velmora', categoria: 'Cliente', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:30:00.000Z',
    });
    assert.deepEqual([e.durationSeconds, e.accumulatedSeconds, e.manual, e.status, e.notes, typeof e.id], [5400, 5400, true, 'finished', '', 'string']);
    assert.equal('segundos' in e, false);
    const conSegundos = await s.registrarAMano({ id: 'm2', clientId: 'velmora', startedAt: '2026-11-12T10:00:00.000Z', endedAt: '2026-11-12T11:00:00.000Z', segundos: 1800 });
    assert.deepEqual([conSegundos.segundos, conSegundos.durationSeconds], [1800, 1800]);
    assert.deepEqual(s.history.map((x) => x.id), ['m2', e.id], 'in start order');
    assert.deepEqual(await s.corregir(e.id, { notes: 'nota' }), { aviso: null });
    assert.deepEqual([s.history[1].notes, s.history[1].durationSeconds], ['nota', 5400]);
    await s.corregir(e.id, { segundos: 600 });
    assert.deepEqual([s.history[1].durationSeconds, s.history[1].accumulatedSeconds], [600, 600]);
    assert.equal(await s.borrar('m2'), true);
    assert.deepEqual(s.history.map((x) => x.id), [e.id]);
    assert.deepEqual(pedidos, []);
  });

  test('a correction keeps what the other window wrote a moment before', async () => {
    const { abrir } = demo();
    const a = abrir();
    const b = abrir();
    const e = await a.registrarAMano({
      id: 'm1', clientId: 'velmora', clientName: 'Velmora', startedAt: '2026-11-12T07:00:00.000Z', endedAt: '2026-11-12T08:00:00.000Z',
    });
    await asentar();
    // The other window finishes a session and corrects the entry's time;
    // this window has not re-read yet.
    await b.arrancarEn(mockClients[0]);
    b.stop();
    await b.corregir(e.id, { segundos: 600 });
    assert.deepEqual(a.history.map((x) => x.id), ['m1'], 'a still holds the old list');
    await a.corregir(e.id, { notes: 'nota' });
    const guardada = JSON.parse(a.v.storage.getItem(CLAVES.history));
    assert.equal(guardada.length, 2, 'the fresh entry stays');
    assert.deepEqual([guardada[1].id, guardada[1].notes, guardada[1].durationSeconds], ['m1', 'nota', 600]);
  });

  test('the demo start-up closes a pause from an earlier day', async () => {
    const { nav, abrir } = demo();
    nav.datos.set(CLAVES.session, JSON.stringify({
      id: 'd', clientId: 'velmora', status: PAUSED, startedAt: '2026-11-11T10:00:00.000Z', accumulatedSeconds: 60, pausadaEn: '2026-11-11T10:01:00.000Z',
    }));
    const s = abrir();
    await s.bootstrap();
    assert.equal(s.session, null);
    assert.equal(s.history[0].endedAt, '2026-11-11T10:01:00.000Z');
  });
});
