// Pure rules of the store module: time, formatters, rows, accounts,
// versions and queue steps.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  RUNNING, PAUSED, RECUPERABLE_MAX_S, elapsed, makeSession, pauseSession, resumeSession, finishSession,
  fromRow, pausaDe, caducada, pausaRecuperable, medianocheLocal, formatClock, formatShort, initials,
  inicialesCuenta, estadoObjetivo, esInterna, esDeCasa, compacta, coincide, consultaWidget, cuentasWidget,
  pistaWidget, versionMenor, puedeActualizarSola, avisoDeVersion, VERSION, isPermanent, backoffMs,
  enqueue, alFrente, afterAttempt, mensajeDirecto, presenteDesde, numero, baseDeApi, API_BASE_INTEGRADA,
  enEspera, sinMarcas,
} from './core.js';

const T = (s) => `2026-11-12T${s}.000Z`;
const ms = (s) => Date.parse(T(s));

describe('elapsed', () => {
  const casos = [
    ['no session', null, ms('10:00:00'), 0],
    ['running from lastResumedAt', { status: RUNNING, startedAt: T('08:00:00'), lastResumedAt: T('09:00:00'), accumulatedSeconds: 60 }, ms('09:00:30') + 900, 60 + 30],
    ['running without lastResumedAt counts from startedAt', { status: RUNNING, startedAt: T('09:00:00'), accumulatedSeconds: 0 }, ms('09:10:00'), 600],
    ['clock went back: never negative', { status: RUNNING, startedAt: T('09:00:00'), lastResumedAt: T('11:00:00'), accumulatedSeconds: 120 }, ms('10:00:00'), 120],
    ['paused ignores now', { status: PAUSED, startedAt: T('09:00:00'), lastResumedAt: null, accumulatedSeconds: 300 }, ms('23:00:00'), 300],
    ['finished ignores now', { status: 'finished', accumulatedSeconds: 42 }, 0, 42],
    ['now given as an instant', { status: RUNNING, lastResumedAt: T('09:00:00'), accumulatedSeconds: 0 }, T('09:01:00'), 60],
    ['numeric text counts', { status: PAUSED, accumulatedSeconds: '125' }, 0, 125],
    ['non-numeric accumulated counts 0', { status: PAUSED, accumulatedSeconds: 'abc' }, 0, 0],
    ['infinite accumulated counts 0', { status: RUNNING, lastResumedAt: T('09:00:00'), accumulatedSeconds: Infinity }, ms('09:00:10'), 10],
    ['unreadable start counts only closed seconds', { status: RUNNING, lastResumedAt: 'ayer', accumulatedSeconds: 7 }, ms('09:00:10'), 7],
  ];
  for (const [nombre, s, now, esperado] of casos) {
    test(nombre, () => assert.equal(elapsed(s, now), esperado));
  }
  test('numero never gives NaN', () => {
    for (const v of [NaN, Infinity, -Infinity, 'x', undefined, null, {}, '  ']) assert.equal(numero(v), 0);
    assert.equal(numero('12.5'), 12.5);
  });
});

describe('transitions', () => {
  test('makeSession builds a running record; the last four always win', () => {
    const s = makeSession({ clientId: 'a', clientName: 'A', status: 'finished', accumulatedSeconds: 99, notes: '' }, T('09:00:00'));
    assert.match(s.id, /^[0-9a-f-]{36}$/);
    assert.deepEqual({ ...s, id: 'x' }, {
      id: 'x', clientId: 'a', clientName: 'A', status: RUNNING, accumulatedSeconds: 0, notes: '',
      startedAt: T('09:00:00'), lastResumedAt: T('09:00:00'),
    });
    assert.equal(makeSession({ clientId: 'a', id: 'mio' }, T('09:00:00')).id, 'mio');
    for (const id of [undefined, null]) assert.match(makeSession({ clientId: 'a', id }).id, /^[0-9a-f-]{36}$/, `id ${id}`);
    assert.notEqual(makeSession({ clientId: 'a' }).id, makeSession({ clientId: 'a' }).id);
  });
  test('makeSession refuses an input without account', () => {
    for (const input of [{}, { clientId: '' }, { clientId: null }]) {
      assert.throws(() => makeSession(input), { message: 'Selecciona un cliente' });
    }
  });
  test('pause, pause again, resume, finish keep service fields and count right', () => {
    const s0 = { ...makeSession({ clientId: 'a' }, T('09:00:00')), notionUrl: 'https://n/x' };
    const p = pauseSession(s0, T('09:30:00'));
    assert.equal(p.status, PAUSED);
    assert.equal(p.accumulatedSeconds, 1800);
    assert.equal(p.lastResumedAt, null);
    assert.equal(p.notionUrl, 'https://n/x');
    assert.deepEqual(pauseSession(p, T('12:00:00')), p, 'pausing a paused session changes nothing');
    const r = resumeSession(p, T('10:00:00'));
    assert.equal(r.status, RUNNING);
    assert.equal(r.lastResumedAt, T('10:00:00'));
    assert.equal(r.accumulatedSeconds, 1800);
    const f = finishSession(r, T('10:15:00'));
    assert.deepEqual([f.status, f.endedAt, f.durationSeconds, f.accumulatedSeconds, f.lastResumedAt, f.notionUrl],
      ['finished', T('10:15:00'), 2700, 2700, null, 'https://n/x']);
    assert.equal(s0.status, RUNNING, 'input not changed in place');
  });
  test('finishing a paused session keeps the paused count and ends now', () => {
    const p = { status: PAUSED, startedAt: T('07:00:00'), accumulatedSeconds: 5400, lastResumedAt: null };
    const f = finishSession(p, T('11:00:00'));
    assert.equal(f.durationSeconds, 5400);
    assert.equal(f.endedAt, T('11:00:00'));
  });
});

describe('fromRow', () => {
  const fila = {
    id: 'r1', client_page_id: 'np1', client_name: 'Bruma', notion_url: '', task_page_id: null, task_name: 'T',
    category: null, status: PAUSED, pause_reason: 'inactividad', paused_at: T('10:00:00'), activity_type: 'Ejecución',
    billable: true, notes: null, started_at: T('09:00:00'), last_resumed_at: null, accumulated_seconds: '125',
    ended_at: '', notion_page_id: 'pg', extra: 'ignorada',
  };
  test('maps every column', () => {
    assert.deepEqual(fromRow(fila), {
      id: 'r1', clientId: 'np1', clientName: 'Bruma', clientUrl: null, taskId: null, taskName: 'T',
      categoria: 'Cliente', autoPausada: true, pausadaEn: T('10:00:00'), type: 'Ejecución', billable: true,
      notes: '', status: PAUSED, startedAt: T('09:00:00'), lastResumedAt: null, accumulatedSeconds: 125,
      endedAt: null, notionPageId: 'pg', notionUrl: null,
    });
  });
  const casos = [
    ['internal category from its name', { client_page_id: 'cat:formacion', client_name: 'Formación' }, 'categoria', 'Formación'],
    ['client work by default', { client_page_id: 'abc', client_name: 'X' }, 'categoria', 'Cliente'],
    ['category given wins', { client_page_id: 'cat:x', client_name: 'X', category: 'Liderazgo' }, 'categoria', 'Liderazgo'],
    ['no accumulated counts 0', {}, 'accumulatedSeconds', 0],
    ['non-numeric accumulated counts 0, not NaN', { accumulated_seconds: 'mucho' }, 'accumulatedSeconds', 0],
    ['running idle reason is no auto pause', { status: RUNNING, pause_reason: 'inactividad' }, 'autoPausada', false],
    ['one link column feeds both links', { notion_url: 'https://n/1' }, 'clientUrl', 'https://n/1'],
  ];
  for (const [nombre, row, campo, esperado] of casos) test(nombre, () => assert.equal(fromRow(row)[campo], esperado));
  test('null and absent come back as they are', () => {
    assert.equal(fromRow(null), null);
    assert.equal(fromRow(undefined), undefined);
  });
});

describe('stale and recoverable pauses', () => {
  const zona = 'Europe/Madrid';
  // 2026-11-12 in Madrid is UTC+1: local midnight is 23:00Z the day before.
  const medianoche = Date.parse('2026-11-11T23:00:00.000Z');
  test('local midnight in a given zone, and across a DST change', () => {
    assert.equal(medianocheLocal(ms('15:00:00'), zona), medianoche);
    assert.equal(medianocheLocal(Date.parse('2026-03-29T12:00:00Z'), zona), Date.parse('2026-03-28T23:00:00Z'));
    assert.equal(medianocheLocal(Date.parse('2026-03-30T12:00:00Z'), zona), Date.parse('2026-03-29T22:00:00Z'));
    assert.equal(medianocheLocal(Date.parse('2026-11-12T12:00:00Z'), 'America/New_York'), Date.parse('2026-11-12T05:00:00Z'));
    assert.equal(medianocheLocal(ms('15:00:00'), 'No/Existe'), medianocheLocal(ms('15:00:00')), 'an unknown zone falls back to the local one');
  });
  test('pausaDe estimates the pause of old records', () => {
    assert.equal(pausaDe({ startedAt: T('09:00:00'), accumulatedSeconds: 5400 }), T('10:30:00'));
    assert.equal(pausaDe({ pausadaEn: T('11:00:00'), startedAt: T('09:00:00') }), T('11:00:00'));
    assert.equal(pausaDe({ startedAt: 'nunca' }), null);
  });
  const pausa = (en, extra = {}) => ({ status: PAUSED, pausadaEn: en, autoPausada: true, startedAt: T('08:00:00'), ...extra });
  const casosCaducada = [
    ['23:59 yesterday local is stale', pausa(new Date(medianoche - 60000).toISOString()), true],
    ['00:00:00.000 today is not', pausa(new Date(medianoche).toISOString()), false],
    ['running is never stale', pausa(new Date(medianoche - 1e7).toISOString(), { status: RUNNING }), false],
    ['finished is never stale', pausa(new Date(medianoche - 1e7).toISOString(), { status: 'finished' }), false],
    ['absent is never stale', null, false],
  ];
  for (const [nombre, s, esperado] of casosCaducada) {
    test(`caducada: ${nombre}`, () => assert.equal(caducada(s, ms('15:00:00'), zona), esperado));
  }
  test('caducada follows the process zone when none is given', () => {
    const local = medianocheLocal(ms('15:00:00'));
    assert.equal(caducada(pausa(new Date(local - 1).toISOString()), ms('15:00:00')), true);
    assert.equal(caducada(pausa(new Date(local).toISOString()), ms('15:00:00')), false);
  });
  const inicio = ms('00:30:00');
  const casosRecup = [
    ['exactly 16 hours', pausa(T('00:30:00')), inicio + RECUPERABLE_MAX_S * 1000, 57600],
    ['one second more', pausa(T('00:30:00')), inicio + RECUPERABLE_MAX_S * 1000 + 1000, 0],
    ['at the pause instant', pausa(T('00:30:00')), inicio, 0],
    ['twenty minutes, rounded down', pausa(T('00:30:00')), inicio + 1200900, 1200],
    ['a pause by hand', pausa(T('00:30:00'), { autoPausada: false }), inicio + 60000, 0],
    ['without pausadaEn', pausa(null), inicio + 60000, 0],
    ['a stale pause', pausa('2026-11-11T22:00:00.000Z'), inicio + 60000, 0],
  ];
  for (const [nombre, s, ahora, esperado] of casosRecup) {
    test(`pausaRecuperable: ${nombre}`, () => assert.equal(pausaRecuperable(s, ahora, zona), esperado));
  }
  test('presenteDesde takes the later of resume and counted resume', () => {
    assert.equal(presenteDesde({ lastResumedAt: T('09:00:00'), reanudadaEn: T('10:00:00') }), ms('10:00:00'));
    assert.equal(presenteDesde({ startedAt: T('09:00:00') }), ms('09:00:00'));
    assert.equal(presenteDesde(null), 0);
  });
});

describe('formatters', () => {
  const reloj = [[3725, '01:02:05'], [-5, '00:00:00'], [12.9, '00:00:12'], [360000, '100:00:00'], [undefined, '00:00:00'], [NaN, '00:00:00'], ['61', '00:01:01']];
  for (const [s, t] of reloj) test(`formatClock(${s})`, () => assert.equal(formatClock(s), t));
  const corto = [[29, '0 min'], [30, '1 min'], [3600, '1 h'], [5400, '1 h 30 min'], [3599, '1 h'], [7170, '2 h'], [3570, '1 h'], [3569, '59 min'], [undefined, '0 min'], [NaN, '0 min']];
  for (const [s, t] of corto) test(`formatShort(${s})`, () => assert.equal(formatShort(s), t));
  const ini = [['', '·'], ['   ', '·'], [undefined, '·'], ['ana', 'A'], ['ana  maría lópez', 'AM'], ['élan vital', 'ÉV']];
  for (const [s, t] of ini) test(`initials(${JSON.stringify(s)})`, () => assert.equal(initials(s), t));
  const cuenta = [['volcet. (interno)', 'VI'], [null, '·'], ['(  ) Bruma', 'B'], ['Ñandú 42', 'Ñ4']];
  for (const [s, t] of cuenta) test(`inicialesCuenta(${JSON.stringify(s)})`, () => assert.equal(inicialesCuenta(s), t));
  const obj = { objetivo: 85, margen: 70 };
  const techo = { objetivo: 3, margen: 6, menorEsMejor: true };
  const semaforo = [[85, obj, 'ok'], [84.9, obj, 'aviso'], [70, obj, 'aviso'], [69, obj, 'mal'], ['', obj, null], [null, obj, null],
    [undefined, obj, null], ['90', obj, 'ok'], ['x', obj, null], [Infinity, obj, null],
    [2.9, techo, 'ok'], [3, techo, 'aviso'], [6, techo, 'mal']];
  for (const [v, o, t] of semaforo) test(`estadoObjetivo(${v}, ${JSON.stringify(o)})`, () => assert.equal(estadoObjetivo(v, o), t));
});

describe('accounts and search', () => {
  const c = (id, name, extra = {}) => ({ id, name, categoria: 'Cliente', ...extra });
  test('esInterna', () => {
    for (const [id, r] of [[null, false], ['', false], ['cat:', true], ['cat:x', true], ['CAT:x', false], [undefined, false]]) {
      assert.equal(esInterna(id), r, String(id));
    }
  });
  test('esDeCasa', () => {
    const casos = [
      [{ id: 'x', categoria: 'Cliente' }, false], [{ id: 'x', categoria: 'Formación' }, true], [{ id: 'x' }, false],
      [{ clientId: 'cat:formacion' }, true], [{ id: null, clientId: 'cat:x' }, true], [{ id: 'x', categoria: '' }, false],
      [{ id: 'sess-1', clientId: 'cat:x', categoria: 'Cliente' }, false], [null, false],
    ];
    for (const [r, esperado] of casos) assert.equal(esDeCasa(r), esperado, JSON.stringify(r));
  });
  test('compacta', () => {
    const casos = [[undefined, ''], ['Formación', 'formacion'], ["D'Uvallé", 'duvalle'], ['El Faro', 'elfaro'], ['-- ¿? !', ''], ['Ñandú', 'nandu'], [42, '42']];
    for (const [t, r] of casos) assert.equal(compacta(t), r);
  });
  const quivex = c('quivex', 'COMERCIAL QVX LAGUNA', { alias: ['Quivex'] });
  const olmo = c('olmo', 'Olmo Norte', { pista: 'Estudio Lumen' });
  test('coincide by name, alias or hint; empty and sign-only queries match all', () => {
    const casos = [[quivex, 'comercial', true], [quivex, 'quivex', true], [quivex, 'QUI vex', true], [olmo, 'lumen', true],
      [olmo, 'quivex', false], [quivex, '', true], [quivex, ' - ', true], [c('x', undefined), 'a', false], [{ id: 'y', alias: [null] }, 'a', false]];
    for (const [a, q, r] of casos) assert.equal(coincide(a, q), r, `${a.name} / ${q}`);
  });
  test('consultaWidget', () => {
    assert.equal(consultaWidget('  -'), '');
    assert.equal(consultaWidget('  Bruma Azul  '), 'Bruma Azul');
    assert.equal(consultaWidget(undefined), '');
  });

  const interna = (id, name) => ({ id, name, categoria: name });
  const lista = [
    c('a1', 'Asignada Uno', { asignado: true }), c('a2', 'Asignada Dos', { asignado: true }),
    interna('cat:interno', 'Trabajo interno'), interna('cat:formacion', 'Formación'),
    ...Array.from({ length: 14 }, (_, i) => c(`r${i}`, `Recién ${i}`)), quivex, olmo,
  ];
  const hist = (...ids) => ids.map((clientId, i) => ({ id: `h${i}`, clientId }));
  test('twelve recent accounts: only the nine newest', () => {
    const r = cuentasWidget({ clients: lista, history: hist(...Array.from({ length: 12 }, (_, i) => `r${i}`)) });
    assert.deepEqual(r.map((a) => a.id), ['r0', 'r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8']);
  });
  test('groups in order: recent, assigned, internal; never the live account, never twice', () => {
    const r = cuentasWidget({ clients: lista, history: hist('a1', 'r3', 'a1', 'desconocida', 'quivex'), actual: 'r3' });
    assert.deepEqual(r.map((a) => a.id), ['a1', 'quivex', 'a2', 'cat:interno', 'cat:formacion']);
  });
  test('a query filters the groups, then adds any other match', () => {
    assert.deepEqual(cuentasWidget({ clients: lista, history: hist('r1') }, 'lumen').map((a) => a.id), ['olmo']);
    assert.deepEqual(cuentasWidget({ clients: lista, history: hist('r12') }, 'recién 1').map((a) => a.id), ['r12', 'r1', 'r10', 'r11', 'r13']);
    assert.deepEqual(cuentasWidget({ clients: lista }, 'nadaquecoincida'), []);
    assert.deepEqual(cuentasWidget({ clients: lista }, ' . ').map((a) => a.id), ['a1', 'a2', 'cat:interno', 'cat:formacion']);
  });
  test('defaults: no clients gives an empty list', () => {
    assert.deepEqual(cuentasWidget(), []);
    assert.deepEqual(cuentasWidget(null), []);
    assert.deepEqual(cuentasWidget({ clients: [null, undefined] }, 'x'), []);
  });
  test('pistaWidget', () => {
    const p1 = c('aula-prisma-latam', 'Aula Prisma', { pista: 'volcet. Latam, Equipo Sur' });
    const p2 = c('aula-prisma', 'Aula Prisma', { pista: 'Sin empresa' });
    assert.equal(pistaWidget(p1, [p1, p2], 'aula'), 'volcet. Latam, Equipo Sur');
    assert.equal(pistaWidget(p2, [p1, p2]), 'Sin empresa');
    assert.equal(pistaWidget(p1, [p1, olmo]), '');
    assert.equal(pistaWidget(quivex, [quivex], 'quivex'), 'Quivex');
    assert.equal(pistaWidget(quivex, [quivex], 'comercial'), '');
    assert.equal(pistaWidget(quivex, [quivex], 'zzz'), '');
  });
});

describe('versions', () => {
  test('versionMenor', () => {
    const casos = [['0.5.0', '0.10.0', true], ['0.10.0', '0.5.0', false], ['0.5', '0.5.0', false], ['0.5.0', '0.5', false],
      ['1.2.3.4', '1.2.3.5', false], ['1.x.0', '1.0.1', true], ['', '0.0.1', true], [null, undefined, false], ['2', '10', true]];
    for (const [a, b, r] of casos) assert.equal(versionMenor(a, b), r, `${a} < ${b}`);
  });
  test('puedeActualizarSola', () => {
    assert.equal(puedeActualizarSola({ sesion: { status: PAUSED } }), false);
    assert.equal(puedeActualizarSola({}), true);
    assert.equal(puedeActualizarSola(), true);
    assert.equal(puedeActualizarSola(null), true);
    assert.equal(puedeActualizarSola({ enVuelo: 1 }), false);
    assert.equal(puedeActualizarSola({ flushing: true }), false);
    assert.equal(puedeActualizarSola({ panelVisible: true }), false);
    assert.equal(puedeActualizarSola({ necesitaAdmin: true }), false);
    assert.equal(puedeActualizarSola({ enVuelo: 0, sesion: null }), true);
  });
  const descarga = 'https://volcet.example/descarga';
  const casos = [
    ['searching says nothing', { actualizacion: { estado: 'buscando' }, config: { versionUltima: '9.0.0' } }, null],
    ['downloading says nothing', { actualizacion: { estado: 'descargando' } }, null],
    ['installing', { actualizacion: { estado: 'instalando', version: '0.6.0' } }, { texto: 'Instalando la 0.6.0…', accion: null }],
    ['ready, unattended', { actualizacion: { estado: 'lista', version: '0.6.0' } },
      { texto: 'La 0.6.0 está descargada. Se instala sola cuando no tengas nada en marcha y esta ventana esté cerrada.', accion: 'reiniciar' }],
    ['ready, needs an administrator', { actualizacion: { estado: 'lista', version: '0.6.0', necesitaAdmin: true } },
      { texto: 'La 0.6.0 está descargada. Instalarla pide la contraseña de un administrador de este equipo.', accion: 'reiniciar' }],
    ['error with nothing newer', { actualizacion: { estado: 'error' }, config: {} }, null],
    ['error with a newer version and a link', { actualizacion: { estado: 'error' }, config: { versionUltima: '0.6.0', descargaUrl: descarga } },
      { texto: 'Hay una versión nueva de volcet.time, la 0.6.0. Tú tienes la 0.5.0. No se ha podido instalar sola: descárgala y reinstálala.', accion: 'descargar', pide: false }],
    ['minimum wins over latest', { config: { versionMinima: '0.6.0', versionUltima: '0.7.0' } },
      { texto: 'Tienes la 0.5.0 y administración pide al menos la 0.6.0: esta puede dejar de funcionar bien.', accion: null, pide: true }],
    ['minimum equal to running is not old', { config: { versionMinima: '0.5.0' } }, null],
    ['no cycle and no settings', undefined, null],
    ['a null record reads as none', null, null],
    ['explicit version', { version: '0.4.0', config: { versionUltima: '0.5.0' } },
      { texto: 'Hay una versión nueva de volcet.time, la 0.5.0. Tú tienes la 0.4.0.', accion: null, pide: true }],
  ];
  for (const [nombre, entrada, esperado] of casos) test(`avisoDeVersion: ${nombre}`, () => assert.deepEqual(avisoDeVersion(entrada), esperado));
  test('VERSION is the package version', () => assert.equal(VERSION, '0.5.0'));
});

describe('queue steps', () => {
  test('isPermanent', () => {
    for (const s of [400, 403, 404, 409, 422, 499]) assert.equal(isPermanent(s), true, String(s));
    // 408 and 429 pass with time: a rate limit must not drop a start or stop.
    for (const s of [401, 408, 429, 500, 503, undefined, null, 200, '404', 404.5]) assert.equal(isPermanent(s), false, String(s));
  });
  test('backoffMs', () => {
    const casos = [[undefined, 2000], [0, 2000], [1, 4000], [7, 256000], [8, 300000], [20, 300000], [NaN, 2000], [-3, 2000]];
    for (const [t, r] of casos) assert.equal(backoffMs(t), r, String(t));
  });
  const op = (n) => ({ path: `/sessions/s${n}/pause`, body: { n }, idOp: `op${n}`, tries: 3 });
  const doscientas = Array.from({ length: 200 }, (_, i) => ({ ...op(i), tries: 0 }));
  test('enqueue keeps the newest 200, alFrente the first 200', () => {
    const a = enqueue(doscientas, op(200));
    assert.equal(a.length, 200);
    assert.equal(a[0].idOp, 'op1');
    assert.deepEqual(a[199], { ...op(200), tries: 0 });
    const f = alFrente(doscientas, op(-1));
    assert.equal(f.length, 200);
    assert.deepEqual(f[0], { ...op(-1), tries: 0 });
    assert.equal(f[199].idOp, 'op198');
    assert.equal(doscientas.length, 200, 'input untouched');
    assert.deepEqual(enqueue(undefined, op(1)), [{ ...op(1), tries: 0 }]);
    assert.equal(enqueue([op(1), op(2)], op(3), 2).length, 2);
  });
  test('afterAttempt on the head', () => {
    const q = [op(1), op(2)];
    assert.deepEqual(afterAttempt([], { ok: true }), { queue: [], stop: true });
    assert.deepEqual(afterAttempt(q, { ok: true }), { queue: [op(2)], stop: false });
    assert.deepEqual(afterAttempt(q, { ok: false, permanent: true }), { queue: [op(2)], stop: false });
    assert.deepEqual(afterAttempt(q, { ok: false }), { queue: [{ ...op(1), tries: 4 }, op(2)], stop: true });
  });
  test('afterAttempt settles the operation sent, wherever it now stands', () => {
    // The other window put an operation in front meanwhile.
    const q = [op(9), op(1), op(2)];
    assert.deepEqual(afterAttempt(q, { ok: true }, op(1)).queue, [op(9), op(2)]);
    assert.deepEqual(afterAttempt(q, { ok: false }, op(1)).queue, [op(9), { ...op(1), tries: 4 }, op(2)]);
    // Already gone: nothing else is removed.
    assert.deepEqual(afterAttempt([op(2)], { ok: true }, op(1)), { queue: [op(2)], stop: false });
    assert.deepEqual(afterAttempt([op(2)], { ok: false }, op(1)), { queue: [op(2)], stop: true });
    // Older entries without an id are matched by path and body.
    const viejo = { path: '/sessions/x/stop', body: { at: 'a' }, tries: 0 };
    assert.deepEqual(afterAttempt([op(5), viejo], { ok: true }, { ...viejo }).queue, [op(5)]);
    // A non-numeric tries still counts up from 0.
    assert.equal(afterAttempt([{ ...op(1), tries: 'x' }], { ok: false }).queue[0].tries, 1);
  });
});

test('a post marked as being sent does not wait; marks come off all at once or one by one', () => {
  const q = [{ idOp: 'a', enviando: true }, { idOp: 'b' }, { idOp: 'c', enviando: true }];
  assert.deepEqual(enEspera(q).map((o) => o.idOp), ['b']);
  assert.deepEqual(sinMarcas(q), [{ idOp: 'a' }, { idOp: 'b' }, { idOp: 'c' }]);
  assert.deepEqual(sinMarcas(q, { idOp: 'c' }), [{ idOp: 'a', enviando: true }, { idOp: 'b' }, { idOp: 'c' }]);
  const limpia = [{ idOp: 'b' }];
  assert.equal(enEspera(limpia), limpia, 'nothing marked: the same list');
  assert.equal(sinMarcas(limpia), limpia);
  assert.equal(sinMarcas(q, { idOp: 'b' }), q, 'that operation carries no mark');
  assert.deepEqual([enEspera(undefined), sinMarcas(null)], [[], []]);
});

test('the service base: the override as typed, else the built-in one', () => {
  const st = (v) => ({ getItem: () => v });
  assert.equal(baseDeApi(st('http://127.0.0.1:4317/api')), 'http://127.0.0.1:4317/api');
  assert.equal(baseDeApi(st('mock')), 'mock');
  assert.equal(baseDeApi(st('')), API_BASE_INTEGRADA);
  assert.equal(baseDeApi(st(null)), API_BASE_INTEGRADA);
  assert.equal(baseDeApi({ getItem() { throw new Error('SecurityError'); } }), API_BASE_INTEGRADA);
  assert.equal(baseDeApi(null), API_BASE_INTEGRADA);
  // Under node there is no shell: no built-in service, so the demo data.
  assert.equal(API_BASE_INTEGRADA, 'mock');
});

describe('direct post messages', () => {
  const casos = [
    [{ status: 401, mensaje: 'x' }, 'Tu acceso caducó: vuelve a entrar y repite el cambio.'],
    [{ status: 409, mensaje: 'Se solapa con otra sesión' }, 'Se solapa con otra sesión'],
    [{ name: 'AbortError' }, 'El servidor tardó demasiado. Vuelve a guardar: no se duplicará.'],
    [{ status: 409 }, 'El servidor no pudo guardarlo (409). Inténtalo en un momento.'],
    [{ status: 503, mensaje: null }, 'El servidor no pudo guardarlo (503). Inténtalo en un momento.'],
    [new TypeError('fetch failed'), 'Sin conexión: guárdalo cuando vuelva la red.'],
    [new SyntaxError('Unexpected token'), 'Sin conexión: guárdalo cuando vuelva la red.'],
  ];
  for (const [e, m] of casos) test(m, () => assert.equal(mensajeDirecto(e), m));
});
