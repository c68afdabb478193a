// The entry editor's rules and the CSV exports, as tables. Local dates in a
// zone with both daylight-saving changes.
process.env.TZ = 'Europe/Madrid';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  tramoDelForm, instantesReales, duracionPropuesta, segundosDelForm, camposDuracion, ayudaDuracion, bloqueoDe,
  errorAlGuardar, peticionManual, cambiosDeCorreccion, edDias, limiteEdicion,
  sinFormula, textoCSV, filasCSV, nombreCSV, textoAutoPausa, textoSalida,
} from './app.js';

const local = (y, m, d, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const iso = (...a) => new Date(local(...a)).toISOString();
const H = 3600000;
const cuenta = { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente' };

test('tramoDelForm: the span of day, Desde and Hasta', () => {
  for (const [dia, desde, hasta, esperado] of [
    ['2026-12-10', '09:00', '10:30', { inicio: local(2026, 12, 10, 9), fin: local(2026, 12, 10, 10, 30), cruzaDia: false }],
    ['2026-12-10', '22:00', '01:00', { inicio: local(2026, 12, 10, 22), fin: local(2026, 12, 11, 1), cruzaDia: true }],
    ['2026-12-10', '09:00', '09:00', { inicio: local(2026, 12, 10, 9), fin: local(2026, 12, 11, 9), cruzaDia: true }],
    // The night of the autumn change: 5 h on the clock are 6 h of time.
    ['2026-10-24', '23:00', '04:00', { inicio: local(2026, 10, 24, 23), fin: local(2026, 10, 25, 4), cruzaDia: true }],
    ['', '09:00', '10:00', null],
    ['2026-12-10', '', '10:00', null],
    ['2026-02-30', '09:00', '10:00', null],
    ['2026-12-10', '25:00', '10:00', null],
  ]) assert.deepEqual(tramoDelForm(dia, desde, hasta), esperado, `${dia} ${desde} ${hasta}`);
  const otono = tramoDelForm('2026-10-24', '23:00', '04:00');
  assert.equal(otono.fin - otono.inicio, 6 * H);
});

test('real instants keep the entry\'s seconds; the proposal moves by what the ends moved', () => {
  const x = { startedAt: iso(2026, 12, 10, 9, 0, 40), endedAt: iso(2026, 12, 10, 10, 0, 10), durationSeconds: 3000 };
  const mismo = instantesReales(tramoDelForm('2026-12-10', '09:00', '10:00'), x);
  assert.deepEqual(mismo, { inicio: Date.parse(x.startedAt), fin: Date.parse(x.endedAt) });
  assert.equal(duracionPropuesta(mismo, x), 3000);
  assert.deepEqual(camposDuracion(3000), { h: 0, m: 50 });

  const y = { startedAt: iso(2026, 12, 10, 9), endedAt: iso(2026, 12, 10, 11), durationSeconds: 6000 };
  for (const [desde, hasta, propuesta, entrada = y] of [
    ['08:30', '11:00', 7800], // 2 h 10 min
    ['09:00', '10:00', 2400], // 40 min
    ['08:00', '09:30', 4200],
    ['10:50', '11:00', 0], // never below 0
    ['09:00', '11:00', 7200, { ...y, durationSeconds: 7300 }], // never above the span
  ]) assert.equal(duracionPropuesta(instantesReales(tramoDelForm('2026-12-10', desde, hasta), entrada), entrada), propuesta, `${desde}-${hasta}`);
  assert.equal(duracionPropuesta({ inicio: local(2026, 12, 10, 9), fin: local(2026, 12, 10, 10) }), 3600);
});

test('worked seconds of the fields and the help line', () => {
  for (const [h, m, s] of [['1', '30', 5400], ['2', '75', 12 * 900 + 900], ['', '', 0], ['x', '5', 300], ['-2', '10', 600], ['0.6', '0', 3600]]) {
    assert.equal(segundosDelForm(h, m), s, `${h} ${m}`);
  }
  const t = tramoDelForm('2026-12-10', '09:00', '10:00');
  assert.equal(ayudaDuracion(t, t, 2700), 'Descuenta 15 min de pausas entre las 09:00 y las 10:00.');
  assert.equal(ayudaDuracion(t, t, 3559), 'Sin pausas: cuenta todo el tramo.');
  const noche = tramoDelForm('2026-12-09', '23:20', '00:20');
  assert.equal(ayudaDuracion(noche, noche, 3600), 'Termina al día siguiente. Sin pausas: cuenta todo el tramo.');
  assert.equal(ayudaDuracion(null, null, 0), '');
});

test('save checks, in order, with their boundaries', () => {
  const ahora = local(2026, 12, 10, 10, 17, 42);
  const caso = (desde, hasta, trabajados, extra = {}) => {
    const tramo = tramoDelForm('2026-12-10', desde, hasta);
    return errorAlGuardar({ cuenta, tramo, reales: tramo && instantesReales(tramo), trabajados, ahora, ...extra });
  };
  for (const [args, error] of [
    [['09:00', '10:00', 3600, { cuenta: null }], 'Elige el cliente o la categoría.'],
    [['', '10:00', 3600], 'Indica el día y las horas.'],
    [['09:18', '10:18', 3600, { ahora: local(2026, 12, 10, 10, 17) }], null], // 60 s after now
    [['09:18', '10:18', 3600, { ahora: local(2026, 12, 10, 10, 16, 59) }], 'No se puede registrar tiempo en el futuro.'], // 61 s
    [['09:00', '09:00', 3600, { ahora: local(2026, 12, 12) }], 'Un registro no puede pasar de 16 h: pártelo en varios.'],
    [['08:00', '00:00', 16 * 3600, { ahora: local(2026, 12, 12) }], null], // exactly 16 h
    [['09:00', '10:00', 59], 'El tiempo trabajado tiene que ser de al menos 1 minuto.'],
    [['09:00', '10:00', 3660], 'El tiempo trabajado no puede pasar de lo que va de «Desde» a «Hasta».'],
    [['09:00', '10:00', 3600], null],
    // Times untouched: only the account is checked.
    [['09:00', '09:00', 0, { horasCambiadas: false }], null],
  ]) assert.equal(caso(...args), error, JSON.stringify(args));
});

test('the window of editable days and the blocks', () => {
  assert.deepEqual([{ edicionDias: 7 }, { edicionDias: '7' }, {}, null, { edicionDias: NaN }].map(edDias), [7, 14, 14, 14, 14]);
  const ahora = local(2026, 12, 16, 12);
  assert.equal(limiteEdicion(14, ahora), local(2026, 12, 2));
  const x = (inicio, id = 'a') => ({ id, startedAt: new Date(inicio).toISOString() });
  assert.equal(bloqueoDe(x(local(2026, 12, 1, 23, 59)), { dias: 14, ahora }),
    'Solo se pueden tocar los últimos 14 días. Para algo anterior, habla con tu manager.');
  assert.equal(bloqueoDe(x(local(2026, 12, 2)), { dias: 14, ahora }), null);
  const cola = new Set(['a']);
  assert.equal(bloqueoDe(x(ahora - H), { cola, ahora }),
    'Este registro aún está en la cola, sin llegar al servidor. Podrás corregirlo en cuanto se sincronice.');
  assert.equal(bloqueoDe(x(ahora - H), { cola, demo: true, ahora }), null);
  assert.equal(bloqueoDe(null, { cola, ahora }), null);
});

test('what a save sends: the manual entry and the correction\'s changes', () => {
  const reales = { inicio: local(2026, 12, 10, 9), fin: local(2026, 12, 10, 10) };
  assert.deepEqual(peticionManual({ id: 'u1', cuenta, reales, nota: 'x', trabajados: 3000, tocada: false }), {
    id: 'u1', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente',
    startedAt: iso(2026, 12, 10, 9), endedAt: iso(2026, 12, 10, 10), notes: 'x',
  });
  assert.equal(peticionManual({ id: 'u1', cuenta: { id: 'cat:formacion', name: 'Formación' }, reales, nota: '', trabajados: 3000, tocada: true }).segundos, 3000);
  assert.equal(peticionManual({ id: 'u1', cuenta: { id: 'cat:formacion', name: 'Formación' }, reales, nota: '' }).categoria, 'Formación');

  const x = { id: 'e', clientId: 'bruma-azul', startedAt: iso(2026, 12, 10, 9, 0, 40), endedAt: iso(2026, 12, 10, 10, 0, 10), durationSeconds: 3000 };
  const igual = { cuenta, reales: { inicio: Date.parse(x.startedAt), fin: Date.parse(x.endedAt) }, trabajados: 3000, nota: '', tocada: false };
  assert.deepEqual(cambiosDeCorreccion(x, igual), {});
  assert.deepEqual(cambiosDeCorreccion(x, { ...igual, nota: 'nota' }), { notes: 'nota' });
  assert.deepEqual(cambiosDeCorreccion(x, { ...igual, cuenta: { id: 'velmora', name: 'Velmora' } }), { clientId: 'velmora', clientName: 'Velmora' });
  assert.deepEqual(cambiosDeCorreccion(x, { ...igual, reales: { ...igual.reales, inicio: local(2026, 12, 10, 8, 30) }, trabajados: 4760 }),
    { startedAt: iso(2026, 12, 10, 8, 30), segundos: 4760 });
  assert.deepEqual(cambiosDeCorreccion(x, { ...igual, tocada: true, trabajados: 3020 }), {}); // same whole minutes
  assert.deepEqual(cambiosDeCorreccion(x, { ...igual, tocada: true, trabajados: 2400 }), { segundos: 2400 });
  // A 17 h entry the form cannot show: a note change leaves its times and seconds alone.
  const largo = { id: 'l', clientId: 'bruma-azul', startedAt: iso(2026, 12, 9, 6), endedAt: iso(2026, 12, 9, 23), durationSeconds: 61200 };
  const forma = tramoDelForm('2026-12-09', '06:00', '23:00');
  assert.deepEqual(cambiosDeCorreccion(largo, { cuenta, reales: instantesReales(forma, largo), trabajados: 57600, nota: 'n', tocada: false, horasCambiadas: false }), { notes: 'n' });
  const treinta = { ...largo, endedAt: iso(2026, 12, 10, 12), durationSeconds: 108000 };
  const f30 = tramoDelForm('2026-12-09', '06:00', '12:00');
  assert.deepEqual(cambiosDeCorreccion(treinta, { cuenta, reales: instantesReales(f30, treinta), trabajados: duracionPropuesta(instantesReales(f30, treinta), treinta), nota: '', tocada: false, horasCambiadas: false }), {});
});

test('CSV: bytes, quotes, no final line feed, the formula guard', () => {
  assert.equal(textoCSV(filasCSV([])), '\uFEFF"Inicio";"Fin";"Cuenta";"Categoría";"Nota";"Duración (s)";"Estado"');
  const x = {
    id: 'a', startedAt: '2026-12-10T08:00:00.000Z', endedAt: '2026-12-10T09:00:00.000Z', clientId: 'b', clientName: 'Bruma; "Azul"',
    categoria: 'Cliente', notes: 'dos\nlíneas', durationSeconds: 3600,
  };
  const h = { id: 'h', startedAt: '2026-12-10T10:00:00Z', endedAt: '-', clientId: null, clientName: null, notes: null, durationSeconds: 59.6 };
  const texto = textoCSV(filasCSV([x, h], new Set(['a'])));
  assert.equal(texto.split('\n').length, 4);
  assert.equal(texto.split('\n')[1], '"2026-12-10T08:00:00.000Z";"2026-12-10T09:00:00.000Z";"Bruma; ""Azul""";"Cliente";"dos');
  assert.equal(texto.split('\n').slice(2).join('\n'), 'líneas";"3600";"En cola offline"\n"2026-12-10T10:00:00Z";"-";"";"Cliente";"";"60";"Huérfana"');
  assert.ok(!texto.endsWith('\n') && !texto.includes('\r'));
  assert.equal(Buffer.from(texto, 'utf8').subarray(0, 3).toString('hex'), 'efbbbf');
  assert.equal(textoCSV(filasCSV([{ ...x, clientId: 'b' }], new Set(), new Set(['a']))).split('\n')[2].endsWith('"Rechazada"'), true);

  for (const [v, esperado] of [
    ['=SUM(A1)', "'=SUM(A1)"], ['+34 600', "'+34 600"], ['-x', "'-x"], ['@cmd', "'@cmd"], ['\tx', "'\tx"], ['\rx', "'\rx"],
    ['Bruma', 'Bruma'], ['a=b', 'a=b'], ['', ''],
  ]) assert.equal(sinFormula(v), esperado, JSON.stringify(v));
  const peligro = { ...x, clientName: '=HYPERLINK("http://x")', categoria: '@cat', notes: '+1', clientId: 'b' };
  const fila = textoCSV(filasCSV([peligro])).split('\n')[1];
  assert.equal(fila, '"2026-12-10T08:00:00.000Z";"2026-12-10T09:00:00.000Z";"\'=HYPERLINK(""http://x"")";"\'@cat";"\'+1";"3600";"Sincronizada"');

  assert.deepEqual(['semana', 'historico', 'cat:formacion', '../../x y', 'ñu'].map(nombreCSV),
    ['volcet-time-semana.csv', 'volcet-time-historico.csv', 'volcet-time-cat-formacion.csv', 'volcet-time-..-..-x-y.csv', 'volcet-time-ñu.csv']);
});

test('drawer texts', () => {
  assert.equal(textoAutoPausa(20), 'Tras 20 min sin teclado ni ratón se para y ese rato no cuenta. Se reanuda a mano. La configura administración.');
  assert.equal(textoAutoPausa(0), 'Desactivada por administración.');
  assert.equal(textoSalida(3), 'Quedan 3 registros sin enviar; si sales se perderán.');
  assert.equal(textoSalida(1), 'Queda 1 registro sin enviar; si sales se perderá.');
});
