// The history: trim, merge with the service, today's total, and the direct
// operations (manual entries, corrections, deletions) against the fake
// service, two windows over one storage.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  TimerStore, CLAVES, RUNNING, PAUSED, recortarHistorial, mezclarHistorial, segundosDeHoy, caducada, pausaRecuperable,
  medianocheLocal, SIN_REGISTRO, VERSION,
} from './core.js';
import { startFakeService } from '../tests/fake-service/server.js';
import { crearNavegador, crearReloj, entornoDe, asentar } from '../tests/fake-service/fakes.js';

const DIA = 86400000;
const AHORA = Date.parse('2026-11-12T12:00:00.000Z');
const iso = (ms) => new Date(ms).toISOString();
const entrada = (id, startedAt, extra = {}) => ({
  id, status: 'finished', startedAt, endedAt: startedAt, durationSeconds: 60, accumulatedSeconds: 60, ...extra,
});
const fila = (id, status, started, extra = {}) => ({
  id, status, client_page_id: 'bruma-azul', client_name: 'Bruma Azul', started_at: started, accumulated_seconds: '90', ended_at: started, ...extra,
});

describe('recortarHistorial', () => {
  test('drops entries 100 days old or more and invalid starts; keeps the future; keeps the order', () => {
    const lista = [
      entrada('futuro', iso(AHORA + DIA)),
      entrada('joven', iso(AHORA - 100 * DIA + 1)),
      entrada('viejo', iso(AHORA - 100 * DIA)),
      entrada('roto', 'ayer'),
      entrada('cincuenta', iso(AHORA - 50 * DIA)),
    ];
    assert.deepEqual(recortarHistorial(lista, AHORA).map((e) => e.id), ['futuro', 'joven', 'cincuenta']);
  });
  test('1000 entries at most: a new one first drops the last', () => {
    const mil = Array.from({ length: 1000 }, (_, i) => entrada(`e${i}`, iso(AHORA - i * 60000)));
    const r = recortarHistorial([entrada('nueva', iso(AHORA)), ...mil], AHORA);
    assert.equal(r.length, 1000);
    assert.deepEqual([r[0].id, r.at(-1).id], ['nueva', 'e998']);
  });
});

describe('mezclarHistorial', () => {
  const local = [
    entrada('a', '2026-11-12T10:00:00.000Z', { durationSeconds: 10 }),
    entrada('b', '2026-11-12T09:00:00.000Z'),
    entrada('c', '2026-11-12T08:00:00.000Z'),
    entrada('viejo', iso(AHORA - 50 * DIA)),
  ];
  test('the service\'s finished rows win, discarded ones go, the rest of the local list stays', () => {
    const filas = [
      fila('a', 'finished', '2026-11-12T10:00:00.000Z'),
      fila('b', 'discarded', '2026-11-12T09:00:00.000Z'),
      fila('c', 'running', '2026-11-12T08:00:00.000Z'),
      fila('remota', 'finished', '2026-11-12T11:00:00.000Z'),
      fila('pausada', 'paused', '2026-11-12T07:00:00.000Z'),
    ];
    const r = mezclarHistorial(local, filas, { ahoraMs: AHORA });
    assert.deepEqual(r.map((e) => e.id), ['remota', 'a', 'c', 'viejo']);
    assert.deepEqual([r[1].durationSeconds, r[1].accumulatedSeconds, r[1].clientName], [90, 90, 'Bruma Azul']);
    assert.equal(r[2], local[2], 'an entry whose stop is still on its way stays as it was');
  });
  test('a later row of the same id replaces the earlier one; ties keep the service first', () => {
    const r = mezclarHistorial([entrada('l', '2026-11-12T10:00:00.000Z')], [
      fila('x', 'finished', '2026-11-12T10:00:00.000Z', { accumulated_seconds: 1 }),
      fila('x', 'finished', '2026-11-12T10:00:00.000Z', { accumulated_seconds: 2 }),
    ], { ahoraMs: AHORA });
    assert.deepEqual(r.map((e) => [e.id, e.durationSeconds]), [['x', 2], ['l', 60]]);
  });
  test('a finished row whose times cannot be read is left out; the local entry of its id stays', () => {
    const sinCuenta = { client_page_id: null, client_name: null };
    const filas = [
      fila('sin-fin', 'finished', '2026-11-12T10:00:00.000Z', { ended_at: null }),
      fila('fin-roto', 'finished', '2026-11-12T10:00:00.000Z', { ended_at: 'ayer' }),
      fila('sin-cuenta', 'finished', '2026-11-12T10:00:00.000Z', { ...sinCuenta, ended_at: undefined }),
      fila('inicio-roto', 'finished', 'hoy', { ...sinCuenta, ended_at: '2026-11-12T10:00:00.000Z' }),
      fila('numero', 'finished', '2026-11-12T10:00:00.000Z', { ended_at: 1763000000000 }),
      fila('a', 'finished', '2026-11-12T10:00:00.000Z', { ended_at: {} }),
      fila('buena', 'finished', '2026-11-12T11:00:00.000Z', sinCuenta),
    ];
    const r = mezclarHistorial(local, filas, { ahoraMs: AHORA });
    assert.deepEqual(r.map((e) => e.id), ['buena', 'a', 'b', 'c', 'viejo']);
    assert.equal(r[1], local[0], 'the local entry of an unreadable row is kept as it was');
  });
  test('trims after merging: 35 days of rows into 1000 entries', () => {
    const mil = Array.from({ length: 1000 }, (_, i) => entrada(`l${i}`, iso(AHORA - 3600_000 - i * 3600_000)));
    const filas = Array.from({ length: 35 }, (_, i) => fila(`f${i}`, 'finished', iso(AHORA - i * DIA - 1800_000)));
    const r = mezclarHistorial(mil, filas, { ahoraMs: AHORA });
    assert.equal(r.length, 1000);
    assert.equal(r[0].id, 'f0');
    assert.equal(r.filter((e) => e.id.startsWith('f')).length, 35);
  });
});

describe('the local day', () => {
  const madrid = 'Europe/Madrid';
  test('segundosDeHoy: only what started today, plus the live session in full', () => {
    const hoy = Date.parse('2026-11-12T15:00:00.000Z');
    const historia = [
      entrada('hoy', '2026-11-12T08:00:00.000Z', { durationSeconds: 3600 }),
      entrada('cruza', '2026-11-11T22:30:00.000Z', { durationSeconds: 3600 }),
      entrada('medianoche', '2026-11-11T23:00:00.000Z', { durationSeconds: '120' }),
      entrada('sin', '2026-11-12T09:00:00.000Z', { durationSeconds: undefined }),
    ];
    const viva = { status: RUNNING, startedAt: '2026-11-11T22:00:00.000Z', lastResumedAt: '2026-11-11T22:00:00.000Z', accumulatedSeconds: 0 };
    assert.equal(segundosDeHoy(historia, null, hoy, madrid), 3720);
    assert.equal(segundosDeHoy(historia, viva, hoy, madrid), 3720 + 17 * 3600);
    assert.equal(segundosDeHoy([], null, hoy, madrid), 0);
  });
  // A pause that began at 23:59 of the day before is stale, one at the
  // first instant of the day is not, on ordinary days and on both changes
  // of Madrid's clock, and where the clock skips midnight itself.
  const dias = [
    ['Madrid, an ordinary day', madrid, '2026-11-12T15:00:00Z', '2026-11-11T23:00:00.000Z'],
    ['Madrid, spring forward', madrid, '2026-03-29T15:00:00Z', '2026-03-28T23:00:00.000Z'],
    ['Madrid, fall back', madrid, '2026-10-25T15:00:00Z', '2026-10-24T22:00:00.000Z'],
    ['Santiago, midnight skipped', 'America/Santiago', '2026-09-06T15:00:00Z', '2026-09-06T04:00:00.000Z'],
    ['Santiago, midnight repeated', 'America/Santiago', '2026-04-05T15:00:00Z', '2026-04-05T04:00:00.000Z'],
  ];
  for (const [nombre, zona, ahora, inicio] of dias) {
    test(`start of the day: ${nombre}`, () => {
      const ms = Date.parse(ahora);
      assert.equal(iso(medianocheLocal(ms, zona)), inicio);
      const pausa = (en) => ({ status: PAUSED, autoPausada: true, pausadaEn: iso(en) });
      assert.equal(caducada(pausa(Date.parse(inicio) - 60000), ms, zona), true);
      assert.equal(caducada(pausa(Date.parse(inicio)), ms, zona), false);
      assert.equal(pausaRecuperable(pausa(Date.parse(inicio)), Date.parse(inicio) + 3600_000, zona), 3600);
    });
  }
  test('the process\'s own zone, where it skips midnight', async () => {
    const { execFileSync } = await import('node:child_process');
    const script = `import('${new URL('./core.js', import.meta.url).href}').then((m) =>
      console.log(new Date(m.medianocheLocal(Date.parse('2026-09-06T15:00:00Z'))).toISOString()))`;
    const r = execFileSync(process.execPath, ['-e', script], { env: { ...process.env, TZ: 'America/Santiago' } }).toString().trim();
    assert.equal(r, '2026-09-06T04:00:00.000Z');
  });
});

let fake;
before(async () => { fake = await startFakeService({ token: 't1' }); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); fake.state.extraRows = []; });

function dosVentanas() {
  const nav = crearNavegador();
  nav.llavero.token = 't1';
  const reloj = crearReloj(AHORA);
  const abrir = () => new TimerStore(entornoDe(nav.ventana(), reloj, { apiBase: fake.base }));
  return { nav, a: abrir(), b: abrir() };
}
const guardada = (nav) => JSON.parse(nav.datos.get(CLAVES.history) ?? '[]');

describe('sync and direct operations', () => {
  test('the merge reads the stored list afresh, and both windows see it', async () => {
    const { nav, a, b } = dosVentanas();
    fake.state.extraRows = [fila('remota', 'finished', '2026-11-12T07:00:00.000Z')];
    const sync = a.sincronizarHistorial();
    // The other window finishes a session while the read is out.
    b.ponerEnHistorial(entrada('recien', '2026-11-12T11:00:00.000Z'));
    await sync;
    assert.deepEqual(fake.log[0].query, { dias: '35' });
    assert.deepEqual(guardada(nav).map((e) => e.id), ['recien', 'remota']);
    await asentar();
    assert.deepEqual(b.history.map((e) => e.id), ['recien', 'remota']);
  });

  test('a failed or malformed read changes nothing; a 401 asks for sign-in', async () => {
    const { nav, a } = dosVentanas();
    a.ponerEnHistorial(entrada('mia', '2026-11-12T11:00:00.000Z'));
    fake.script('GET /sessions', { status: 500 }, { status: 200, json: { sesiones: 'no' } }, { status: 401 });
    await a.sincronizarHistorial();
    await a.sincronizarHistorial();
    assert.deepEqual(guardada(nav).map((e) => e.id), ['mia']);
    assert.equal(a.needsLogin, false);
    await a.sincronizarHistorial();
    assert.deepEqual([a.needsLogin, nav.llavero.token], [true, null]);
  });

  test('a manual entry: posted with its id, app and zone; a retry after a lost answer saves it once', async () => {
    const { nav, a, b } = dosVentanas();
    const input = {
      id: 'man-1', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente',
      startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:30:00.000Z',
    };
    fake.script('POST /sessions/manual', { status: 504 });
    await assert.rejects(a.registrarAMano(input), { message: 'El servidor no pudo guardarlo (504). Inténtalo en un momento.' });
    assert.equal(nav.datos.has(CLAVES.history), false);
    const e = await a.registrarAMano(input);
    assert.deepEqual(fake.log.at(-1).body, { ...input, notes: '', app: VERSION, tz: 'Europe/Madrid' });
    assert.deepEqual([e.id, e.durationSeconds, e.status], ['man-1', 5400, 'finished']);
    assert.equal(fake.state.sesiones.size, 1);
    await asentar();
    assert.deepEqual(b.history.map((x) => x.id), ['man-1']);
  });

  test('stored entries whose times cannot be read are left out, with or without an account', async () => {
    const { nav, a } = dosVentanas();
    const buena = entrada('buena', '2026-11-12T08:00:00.000Z', { endedAt: '2026-11-12T09:00:00.000Z' });
    const sinCuenta = { clientId: null, clientName: null };
    nav.datos.set(CLAVES.history, JSON.stringify([
      entrada('sin-fin', '2026-11-12T10:00:00.000Z', { endedAt: undefined }),
      entrada('fin-roto', '2026-11-12T10:00:00.000Z', { endedAt: 'Invalid Date', ...sinCuenta }),
      entrada('inicio-roto', '2026-11-12T99:00:00.000Z', { endedAt: '2026-11-12T10:00:00.000Z' }),
      entrada('fin-nulo', '2026-11-12T10:00:00.000Z', { endedAt: null, ...sinCuenta }),
      buena,
    ]));
    a.reload();
    assert.deepEqual(a.history, [buena]);
    // The next writer keeps only what it read.
    a.ponerEnHistorial(entrada('otra', '2026-11-12T07:00:00.000Z'));
    assert.deepEqual(guardada(nav).map((e) => e.id), ['buena', 'otra']);
  });

  test('a direct answer whose times cannot be read leaves the history as it was', async () => {
    const { nav, a } = dosVentanas();
    a.ponerEnHistorial(entrada('x', '2026-11-12T08:00:00.000Z'));
    const antes = nav.datos.get(CLAVES.history);
    fake.script('POST /sessions/x/edit', { status: 200, json: { session: fila('x', 'finished', '2026-11-12T08:00:00.000Z', { ended_at: null }) } });
    await a.corregir('x', { notes: 'n' });
    assert.equal(nav.datos.get(CLAVES.history), antes);
    assert.deepEqual(a.history.map((e) => [e.id, e.endedAt]), [['x', '2026-11-12T08:00:00.000Z']]);
  });

  test('a 2xx answer without the entry is an error, and nothing enters the history', async () => {
    const { nav, a } = dosVentanas();
    a.ponerEnHistorial(entrada('x', '2026-11-12T08:00:00.000Z'));
    const antes = nav.datos.get(CLAVES.history);
    fake.script('POST /sessions/manual', { status: 200, json: { ok: true } });
    await assert.rejects(a.registrarAMano({ clientId: 'bruma-azul', startedAt: 'a', endedAt: 'b' }), { message: SIN_REGISTRO });
    fake.script('POST /sessions/x/edit', { status: 200, json: { session: null } });
    await assert.rejects(a.corregir('x', { notes: 'n' }), { message: SIN_REGISTRO });
    assert.equal(nav.datos.get(CLAVES.history), antes);
  });

  test('a correction keeps the service\'s notice; a refusal shows its text and leaves the entry', async () => {
    const { nav, a } = dosVentanas();
    const e = await a.registrarAMano({ id: 'c1', clientId: 'bruma-azul', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:00:00.000Z' });
    assert.equal(e.durationSeconds, 3600);
    assert.deepEqual(await a.corregir('c1', { segundos: 1800, notes: 'n' }), { aviso: 'Corregido.' });
    assert.deepEqual(fake.log.at(-1).body, { segundos: 1800, notes: 'n', tz: 'Europe/Madrid' });
    assert.deepEqual([a.avisoRegistro, guardada(nav)[0].durationSeconds, guardada(nav)[0].notes], ['Corregido.', 1800, 'n']);
    fake.script('POST /sessions/c1/edit', { status: 409, json: { error: 'Se solapa con otra entrada' } });
    await assert.rejects(a.corregir('c1', { segundos: 60 }), { message: 'Se solapa con otra entrada' });
    assert.equal(guardada(nav)[0].durationSeconds, 1800);
  });

  test('a deletion removes the entry in both windows and keeps the notice; a failed one removes nothing', async () => {
    const { nav, a, b } = dosVentanas();
    await a.registrarAMano({ id: 'd1', clientId: 'bruma-azul', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:00:00.000Z' });
    fake.script('POST /sessions/d1/delete', { drop: true });
    await assert.rejects(a.borrar('d1'), { message: 'Sin conexión: guárdalo cuando vuelva la red.' });
    assert.equal(guardada(nav).length, 1);
    assert.equal(await a.borrar('d1'), true);
    assert.deepEqual(fake.log.at(-1).body, { tz: 'Europe/Madrid' });
    assert.equal(a.avisoRegistro, 'Borrado.');
    assert.deepEqual(guardada(nav), []);
    await asentar();
    assert.deepEqual(b.history, []);
  });
});
