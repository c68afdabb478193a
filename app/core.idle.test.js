// Idle auto-pause: the decision as a table, then the watcher, the wake
// check and the after-shutdown check of real stores over one storage.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  TimerStore, CLAVES, RUNNING, PAUSED, decidirInactividad, minutosAutopausa, dormidoEntre, SONDEO_MS,
} from './core.js';
import { startFakeService } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, hasta, asentar } from '../tests/fake-service/fakes.js';

const h = (hhmmss, dia = '2026-11-12') => Date.parse(`${dia}T${hhmmss.length === 5 ? `${hhmmss}:00` : hhmmss}.000Z`);
const iso = (ms) => new Date(ms).toISOString();
const corriendo = (desde, extra = {}) => ({
  id: 's1', status: RUNNING, startedAt: iso(h(desde)), lastResumedAt: iso(h(desde)), accumulatedSeconds: 0, ...extra,
});
const pausa = (en) => ({ accion: 'pausar', at: iso(typeof en === 'number' ? en : h(en)) });

describe('decidirInactividad', () => {
  const muestra = (hhmmss, inactivoS) => ({ pared: h(hhmmss), inactivoS });
  const casos = [
    ['no previous sample: pause where the idleness began',
      { sesion: corriendo('10:00'), inactivoS: 900, ahoraMs: h('10:30') }, pausa('10:15')],
    ['never before the last resume',
      { sesion: corriendo('09:00', { lastResumedAt: iso(h('10:20')) }), inactivoS: 1200, ahoraMs: h('10:30') }, pausa('10:20')],
    ['never before a counted resume',
      { sesion: corriendo('08:00', { lastResumedAt: iso(h('09:00')), reanudadaEn: iso(h('10:00')) }), inactivoS: 1800, ahoraMs: h('10:20') }, pausa('10:00')],
    ['under the threshold: nothing',
      { sesion: corriendo('10:00'), inactivoS: 899.9, ahoraMs: h('10:30') }, null],
    ['lid closed without input: the whole sleep is absence',
      { sesion: corriendo('11:00'), inactivoS: 25, ahoraMs: h('13:00:10'), previo: muestra('12:00:00', 10), dormidoS: 3595 }, pausa('11:59:50')],
    ['lid opened with an unlock that reset the counter',
      { sesion: corriendo('11:00'), inactivoS: 3, ahoraMs: h('13:00:10'), previo: muestra('12:00:00', 10), dormidoS: 3595 }, pausa('11:59:50')],
    ['a short sleep is no absence',
      { sesion: corriendo('11:00'), inactivoS: 25, ahoraMs: h('12:01:15'), previo: muestra('12:00:00', 10), dormidoS: 60 }, null],
    ['a session started after the previous sample slept nothing',
      { sesion: corriendo('12:30'), inactivoS: 3, ahoraMs: h('13:00:10'), previo: muestra('12:00:00', 10), dormidoS: 3595 }, null],
    ['... and only the plain rule applies to it',
      { sesion: corriendo('12:30'), inactivoS: 1000, ahoraMs: h('13:00:10'), previo: muestra('12:00:00', 10), dormidoS: 3595 }, pausa(h('13:00:10') - 1000000)],
    ['after a shutdown: the gap since the last sign of life',
      { sesion: corriendo('17:00', { startedAt: iso(h('17:00', '2026-11-11')), lastResumedAt: iso(h('17:00', '2026-11-11')) }), inactivoS: 0, ahoraMs: h('09:00'), previo: { pared: h('18:00', '2026-11-11'), inactivoS: 30 }, dormidoS: (h('09:00') - h('18:00', '2026-11-11')) / 1000 },
      pausa(h('17:59:30', '2026-11-11'))],
    ['after a shutdown a minute after a presence mark: nothing',
      { sesion: corriendo('11:00'), inactivoS: 0, ahoraMs: h('12:01'), previo: muestra('12:00:00', 0), dormidoS: 60 }, null],
    ['back after an automatic pause: one notice',
      { sesion: { id: 's', status: PAUSED, autoPausada: true, avisada: false }, inactivoS: 14.9 }, { accion: 'avisar' }],
    ['not back yet (15 seconds idle)',
      { sesion: { id: 's', status: PAUSED, autoPausada: true, avisada: false }, inactivoS: 15 }, null],
    ['the notice is given once',
      { sesion: { id: 's', status: PAUSED, autoPausada: true, avisada: true }, inactivoS: 1 }, null],
    ['a pause by hand gives no notice',
      { sesion: { id: 's', status: PAUSED, autoPausada: false }, inactivoS: 1 }, null],
    ['threshold 0: no pause', { sesion: corriendo('10:00'), inactivoS: 99999, umbralS: 0, ahoraMs: h('20:00') }, null],
    ['threshold 0: no notice', { sesion: { id: 's', status: PAUSED, autoPausada: true }, inactivoS: 1, umbralS: 0 }, null],
    ['a threshold of 30 seconds', { sesion: corriendo('10:00'), inactivoS: 30, umbralS: 30, ahoraMs: h('10:30') }, pausa('10:29:30')],
    ['an idle reading that is no number', { sesion: corriendo('10:00'), inactivoS: NaN, ahoraMs: h('10:30') }, null],
    ['an idle reading given as text', { sesion: corriendo('10:00'), inactivoS: '900', ahoraMs: h('10:30') }, null],
    ['no session', { sesion: null, inactivoS: 9999 }, null],
    ['a finished session', { sesion: { status: 'finished' }, inactivoS: 9999 }, null],
  ];
  for (const [nombre, entrada, esperado] of casos) test(nombre, () => assert.deepEqual(decidirInactividad(entrada), esperado));

  test('minutosAutopausa: only a finite number of at least 0 counts', () => {
    const tabla = [[0, 0], [0.5, 0.5], [30, 30], [null, 15], ['15', 15], [-5, 15], [undefined, 15], [Infinity, 15], [NaN, 15]];
    for (const [v, m] of tabla) assert.equal(minutosAutopausa({ autopausaMin: v }), m, String(v));
    assert.equal(minutosAutopausa(null), 15);
    assert.equal(minutosAutopausa(), 15);
  });
  test('dormidoEntre: wall time that the monotonic clock did not see', () => {
    assert.equal(dormidoEntre(null, { pared: 5, mono: 5 }), 0);
    assert.equal(dormidoEntre({ pared: 0, mono: 100 }, { pared: 3_615_000, mono: 15_100 }), 3600);
    assert.equal(dormidoEntre({ pared: 0, mono: 100 }, { pared: 60_000, mono: 60_100 }), 0, 'throttled timers: both clocks moved');
    assert.equal(dormidoEntre({ pared: 0, mono: 0 }, { pared: 1000, mono: 5000 }), 0, 'never negative');
  });
});

let fake;
before(async () => { fake = await startFakeService({ token: 't1', config: { autopausaMin: 10 } }); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); fake.state.config = { autopausaMin: 10 }; });

const pausas = () => fake.log.filter((r) => /\/pause$/.test(r.path));

function navegador(inicio = h('09:00')) {
  const nav = crearNavegador();
  nav.llavero.token = 't1';
  const reloj = crearReloj(inicio);
  const abrir = () => {
    const v = nav.ventana();
    let inactivo = 0;
    v.bridge.respuestas.inactividad_segundos = () => inactivo;
    const s = new TimerStore(entornoDe(v, reloj, { apiBase: fake.base }));
    return { s, v, inactivo: (x) => { inactivo = x; } };
  };
  return { nav, reloj, abrir };
}

const cuenta = { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente' };
const quietas = (...ss) => ss.every((s) => !s.flushing && s.enVuelo === 0 && !s.queue.length);

describe('the watcher', () => {
  test('polls every 15 s, pauses back-dated once across both windows, then notices the return', async () => {
    const { nav, reloj, abrir } = navegador();
    const a = abrir();
    const b = abrir();
    await a.s.bootstrap();
    await b.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await asentar();
    assert.equal(b.s.session?.status, RUNNING);
    const llamadas = () => [a, b].map((x) => x.v.bridge.llamadas.filter(([c]) => c === 'inactividad_segundos').length);
    reloj.avanzar(SONDEO_MS);
    await asentar();
    assert.deepEqual(llamadas(), [1, 1]);
    assert.deepEqual(JSON.parse(nav.datos.get(CLAVES.vivo)), { pared: reloj.now(), inactivoS: 0 });
    reloj.avanzar(20 * 60000);
    await asentar(20);
    // Ten minutes (the service's threshold) without input, seen by both.
    a.inactivo(600);
    b.inactivo(600);
    reloj.avanzar(SONDEO_MS);
    await hasta(() => quietas(a.s, b.s) && pausas().length);
    await asentar(20);
    const enPausa = JSON.parse(nav.datos.get(CLAVES.session));
    assert.equal(enPausa.status, PAUSED);
    assert.equal(enPausa.autoPausada, true);
    assert.equal(enPausa.pausadaEn, iso(reloj.now() - 600000));
    assert.deepEqual(pausas().map((r) => r.body), [{ at: enPausa.pausadaEn, motivo: 'inactividad' }], 'one pause post, not two');
    // The person is back: one notice, kept in the shared session.
    a.inactivo(2);
    b.inactivo(2);
    reloj.avanzar(SONDEO_MS);
    await asentar(20);
    assert.equal(JSON.parse(nav.datos.get(CLAVES.session)).avisada, true);
    assert.equal(pausas().length, 1);
  });

  test('a sign-in\'s second bootstrap starts no second timer or watcher', async () => {
    const { reloj, abrir } = navegador();
    const a = abrir();
    await a.s.bootstrap();
    await a.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await hasta(() => quietas(a.s));
    fake.log.length = 0;
    reloj.avanzar(60000);
    await hasta(() => fake.log.some((r) => /heartbeat$/.test(r.path)));
    await asentar(20);
    assert.equal(fake.log.filter((r) => /heartbeat$/.test(r.path)).length, 1, 'one heartbeat a minute');
    assert.equal(a.v.bridge.llamadas.filter(([c]) => c === 'inactividad_segundos').length, 4, 'one poll each 15 s');
  });

  test('a pause by hand after the machine slept becomes one automatic, back-dated pause', async () => {
    const { reloj, abrir } = navegador();
    const a = abrir();
    await a.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await hasta(() => quietas(a.s));
    a.inactivo(5);
    reloj.avanzar(SONDEO_MS);
    await asentar();
    const ultima = reloj.now() - 5000;
    reloj.dormir(3600_000);
    const p = a.s.pause();
    assert.deepEqual([p.status, p.autoPausada, p.pausadaEn], [PAUSED, true, iso(ultima)]);
    await hasta(() => quietas(a.s) && pausas().length);
    assert.deepEqual(pausas().map((r) => r.body.motivo), ['inactividad']);
  });

  test('the watcher is not started without the shell\'s bridge', async () => {
    const nav = crearNavegador({ puente: false });
    const reloj = crearReloj();
    const s = new TimerStore(entornoDe(nav.ventana(), reloj, { apiBase: fake.base }));
    s.vigilarInactividad();
    assert.deepEqual(reloj.pendientes(), []);
  });
});

describe('after a shutdown', () => {
  test('yesterday\'s running session is paused at the last sign of life, then closed there; posted once by two windows', async () => {
    const { nav, abrir } = navegador(h('09:00', '2026-11-13'));
    const ayer = (x) => iso(h(x, '2026-11-12'));
    nav.datos.set(CLAVES.session, JSON.stringify({
      id: 'ayer', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '',
      status: RUNNING, startedAt: ayer('17:00'), lastResumedAt: ayer('17:00'), accumulatedSeconds: 0,
    }));
    nav.datos.set(CLAVES.vivo, JSON.stringify({ pared: h('18:00', '2026-11-12'), inactivoS: 30 }));
    fake.state.sesiones.set('ayer', { id: 'ayer', clientId: 'bruma-azul', status: RUNNING });
    const a = abrir();
    const b = abrir();
    await Promise.all([a.s.bootstrap(), b.s.bootstrap()]);
    await hasta(() => quietas(a.s, b.s) && fake.log.some((r) => /stop$/.test(r.path)));
    await asentar(20);
    const posts = fake.log.filter((r) => r.method === 'POST').map((r) => [r.path, r.body]);
    assert.deepEqual(posts, [
      ['/sessions/ayer/pause', { at: ayer('17:59:30'), motivo: 'inactividad' }],
      ['/sessions/ayer/stop', { at: ayer('17:59:30'), endedAt: ayer('17:59:30') }],
    ]);
    assert.equal(nav.datos.has(CLAVES.session), false);
    const [e] = JSON.parse(nav.datos.get(CLAVES.history));
    assert.deepEqual([e.id, e.endedAt, e.durationSeconds], ['ayer', ayer('17:59:30'), 3570]);
  });
  test('an unreadable last sign of life does nothing', () => {
    const { nav, abrir } = navegador();
    nav.datos.set(CLAVES.session, JSON.stringify(corriendo('08:00')));
    nav.datos.set(CLAVES.vivo, '{roto');
    assert.equal(abrir().s.trasApagado(), null);
  });
});

describe('an idle source that fails', () => {
  // Every poll fails, as on a desktop without an idle source.
  function sinFuente(inicio) {
    const x = navegador(inicio);
    const abrirSinFuente = () => {
      const w = x.abrir();
      w.v.bridge.respuestas.inactividad_segundos = () => { throw new Error('sin fuente de inactividad'); };
      return w;
    };
    return { ...x, abrir: abrirSinFuente };
  }
  // The clock moves tick by tick, each tick's poll settled before the next.
  const correr = async (reloj, ms) => {
    for (let t = 0; t < ms; t += SONDEO_MS) {
      reloj.avanzar(Math.min(SONDEO_MS, ms - t));
      await asentar(3);
    }
  };
  const vivo = (nav) => JSON.parse(nav.datos.get(CLAVES.vivo));

  test('three hours of failing polls keep the session and its hours, at a second load and after a restart', async () => {
    const { nav, reloj, abrir } = sinFuente();
    const a = abrir();
    await a.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await hasta(() => quietas(a.s));
    await correr(reloj, 3 * 3600_000);
    assert.ok(a.v.bridge.llamadas.filter(([c]) => c === 'inactividad_segundos').length >= 700, 'the polls ran');
    assert.deepEqual(vivo(nav), { pared: h('12:00'), inactivoS: 0 }, 'the last tick is the sign of life');
    // The load a sign-in runs.
    await a.s.bootstrap();
    await hasta(() => quietas(a.s));
    assert.equal(a.s.session.status, RUNNING);
    assert.equal(a.s.session.pausadaEn ?? null, null);
    // A restart: a new window over the same storage, at once.
    const b = abrir();
    await b.s.bootstrap();
    await hasta(() => quietas(a.s, b.s));
    assert.equal(JSON.parse(nav.datos.get(CLAVES.session)).status, RUNNING);
    assert.equal(b.s.session.status, RUNNING);
    assert.equal(pausas().length, 0, 'no pause posted');
    const fin = b.s.stop();
    assert.equal(fin.durationSeconds, 3 * 3600);
  });

  test('a sleep while the polls fail is still seen: the stop pauses at the last tick before it', async () => {
    const { reloj, abrir } = sinFuente();
    const a = abrir();
    await a.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await hasta(() => quietas(a.s));
    await correr(reloj, 30 * 60000);
    const ultimoTic = h('09:30');
    reloj.dormir(3 * 3600_000);
    const fin = a.s.stop();
    await hasta(() => quietas(a.s) && pausas().length);
    assert.deepEqual(pausas().map((r) => r.body), [{ at: iso(ultimoTic), motivo: 'inactividad' }]);
    assert.equal(fin.durationSeconds, 30 * 60);
  });

  test('a fresh window with a running session leaves its own sign of life', async () => {
    const { nav, reloj, abrir } = sinFuente();
    nav.datos.set(CLAVES.session, JSON.stringify(corriendo('08:30')));
    nav.datos.set(CLAVES.vivo, JSON.stringify({ pared: h('08:59'), inactivoS: 0 }));
    const a = abrir();
    await a.s.bootstrap();
    assert.equal(a.s.session.status, RUNNING, 'a minute since the last sign of life is no absence');
    reloj.avanzar(SONDEO_MS);
    await asentar(20);
    assert.deepEqual(vivo(nav), { pared: h('09:00:15'), inactivoS: 0 });
  });

  test('a real absence of the app still pauses at its last sign of life', async () => {
    const { nav, reloj, abrir } = sinFuente();
    const a = abrir();
    await a.s.bootstrap();
    await a.s.arrancarEn(cuenta);
    await hasta(() => quietas(a.s));
    await correr(reloj, 20 * 60000);
    // The app is gone for three hours (no ticks), then starts again.
    const b = sinFuente(h('12:20'));
    for (const [k, v] of nav.datos) b.nav.datos.set(k, v);
    b.nav.llavero.token = 't1';
    const nueva = b.abrir();
    await nueva.s.bootstrap();
    await hasta(() => quietas(nueva.s) && pausas().length);
    assert.deepEqual(pausas().map((r) => r.body), [{ at: iso(h('09:20')), motivo: 'inactividad' }]);
    const s = JSON.parse(b.nav.datos.get(CLAVES.session));
    assert.deepEqual([s.status, s.pausadaEn, s.accumulatedSeconds], [PAUSED, iso(h('09:20')), 20 * 60]);
  });
});
