// The panel's pure pieces, as tables. Dates are local: the zone is fixed to
// one with both daylight-saving changes (2026: 29 March and 25 October).
process.env.TZ = 'Europe/Madrid';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  esc, enlaceSeguro, look, ini, categoriaDe, subtitulo, PALETTE, CYCLE, INTERNO, SIN_CLIENTE,
  startOfDay, weekStart, isoWeek, fmtDia, fmtHora, hoyLabel, semanaLabel, rangoBounds, inRange,
  readReviewed, queuedIds, syncOf, idsRechazadas, jornada, avatarSq, badge, sinCorte, statRow, pillTabs, segTabs,
  optsClientes, textoPendiente, datosLogin, textoConexion, semanaSegundos, opciones, detalle, avisoRol, htmlCombo,
  atajos, htmlAtajos, textoInactivo, textoContar, estadoSesion, deHoy, resumenHoy, datosHoras, htmlHoy, htmlVacioHoy,
  vistaDeHash, teclaDeLista,
} from './app.js';

const local = (y, m, d, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s);
const iso = (y, m, d, h = 0, min = 0) => local(y, m, d, h, min).toISOString();
const memoria = (datos = {}) => ({ getItem: (k) => (k in datos ? datos[k] : null) });

const CUENTAS = [
  { id: 'olmo-norte', name: 'Olmo Norte', categoria: 'Cliente', pista: 'Estudio Lumen' },
  { id: 'cat:formacion', name: 'Formación', categoria: 'Formación', ayuda: 'Recibida o impartida en casa.' },
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'academia', name: 'Academia Sur', categoria: 'Cliente', alias: ['Centro de Formación Sur'], pista: 'Sin empresa' },
  { id: 'casa', name: 'Casa', categoria: 'Cliente', interna: true },
  { id: 'cat:interno', name: 'Trabajo interno', categoria: 'Trabajo interno', ayuda: 'Operaciones.' },
];

test('esc replaces the five characters; null and absent give the empty text', () => {
  assert.equal(esc(`Smith & "Hijos" l'Ebre <b>`), 'Smith &amp; &quot;Hijos&quot; l&#39;Ebre &lt;b&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
});

test('links from data: only http and https', () => {
  for (const [url, esperado] of [
    ['https://notion.example/p', 'https://notion.example/p'],
    ['http://a.example/', 'http://a.example/'],
    ['javascript:alert(1)', null],
    ['data:text/html,x', null],
    ['file:///etc/passwd', null],
    ['no es url', null],
    ['', null],
    [null, null],
  ]) assert.equal(enlaceSeguro(url), esperado, String(url));
});

test('look, initials, category and sub-line', () => {
  assert.equal(look('nadie', CUENTAS), CYCLE[0]);
  assert.equal(look('cat:formacion', CUENTAS), INTERNO);
  assert.equal(look('casa', CUENTAS), INTERNO);
  assert.equal(look(null, CUENTAS), SIN_CLIENTE);
  assert.equal(look('', CUENTAS), SIN_CLIENTE);
  assert.equal(look('bruma-azul', CUENTAS), PALETTE['bruma-azul']);
  assert.equal(look('academia', CUENTAS), CYCLE[3]);
  assert.equal(look('olmo-norte', CUENTAS), CYCLE[0]);
  assert.equal(ini('volcet. (interno)', 'volcet-interno'), 'VI');
  assert.equal(ini('Talleres Murvela', 'talleres-murvela'), 'TM');
  for (const [entrada, esperado] of [
    [{ categoria: 'Formación', clientId: 'cat:formacion' }, 'Formación'],
    [{ clientId: 'cat:reunion', clientName: 'Reunión interna' }, 'Reunión interna'],
    [{ clientId: 'olmo-norte', clientName: 'Olmo Norte' }, 'Cliente'],
  ]) assert.equal(categoriaDe(entrada), esperado);
  for (const [entrada, esperado] of [
    [{ notes: 'Revisión', taskName: 'Sin tarea concreta', clientId: 'olmo-norte' }, 'Revisión'],
    [{ notes: '', taskName: 'Sin tarea concreta', clientId: 'olmo-norte', categoria: 'Cliente' }, 'Cliente'],
    [{ taskName: 'Sin tarea concreta', clientId: 'cat:interno' }, 'Interno'],
    [{ taskName: 'Campaña de marca', clientId: 'olmo-norte' }, 'Campaña de marca'],
  ]) assert.equal(subtitulo(entrada), esperado);
});

test('dates by calendar, across both daylight-saving changes', () => {
  assert.equal(isoWeek(local(2027, 1, 1)), 53);
  assert.equal(isoWeek(local(2025, 12, 29)), 1);
  assert.equal(isoWeek(local(2026, 3, 29, 23, 30)), 13);
  // A Sunday belongs to the week that began six days before; a Monday to its own.
  for (const [dia, lunes] of [
    [local(2026, 11, 15, 18), local(2026, 11, 9)],
    [local(2026, 11, 16, 0, 0), local(2026, 11, 16)],
    // The week of the spring change: Monday 23 March, even an hour short.
    [local(2026, 3, 29, 23, 59), local(2026, 3, 23)],
    [local(2026, 3, 30, 0, 30), local(2026, 3, 30)],
    // The week of the autumn change.
    [local(2026, 10, 25, 23, 30), local(2026, 10, 19)],
    [local(2026, 10, 26, 0, 10), local(2026, 10, 26)],
  ]) assert.equal(weekStart(dia).getTime(), lunes.getTime(), dia.toString());
  assert.equal(startOfDay(local(2026, 3, 29, 12)).getTime(), local(2026, 3, 29).getTime());
  assert.equal(fmtHora(local(2026, 1, 1, 9, 5)), '09:05');
  assert.equal(fmtHora(local(2026, 1, 1, 23, 59)), '23:59');
  assert.equal(fmtDia(local(2026, 12, 18)), 'vie 18');
  assert.equal(hoyLabel(local(2026, 12, 16, 10)), 'HOY · MIÉRCOLES, 16 DE DICIEMBRE');
  assert.equal(semanaLabel(local(2026, 12, 30)), 'SEMANA 53 (28–3 ENE)');
  assert.equal(semanaLabel(local(2026, 9, 9)), 'SEMANA 37 (7–13 SEPT)');
});

test('ranges end with today; days and months span by calendar', () => {
  const horas = ([a, b]) => (b - a) / 3600000;
  // The day of the spring change has 23 hours, the autumn one 25.
  assert.equal(horas(rangoBounds('hoy', local(2026, 3, 29, 12))), 23);
  assert.equal(horas(rangoBounds('hoy', local(2026, 10, 25, 12))), 25);
  assert.deepEqual(rangoBounds('hoy', local(2026, 10, 25, 12)), [local(2026, 10, 25).getTime(), local(2026, 10, 26).getTime()]);
  // On the first of a month, `mes` spans that one day.
  assert.deepEqual(rangoBounds('mes', local(2026, 12, 1, 9)), [local(2026, 12, 1).getTime(), local(2026, 12, 2).getTime()]);
  // The 31st of a month, at the last minute of the year.
  assert.deepEqual(rangoBounds('mes', local(2026, 12, 31, 23, 59)), [local(2026, 12, 1).getTime(), local(2027, 1, 1).getTime()]);
  assert.deepEqual(rangoBounds('mes', local(2026, 3, 31, 12)), [local(2026, 3, 1).getTime(), local(2026, 4, 1).getTime()]);
  assert.deepEqual(rangoBounds('semana', local(2026, 11, 1, 10)), [local(2026, 10, 26).getTime(), local(2026, 11, 2).getTime()]);
  assert.deepEqual(rangoBounds('otro', local(2026, 11, 1, 10)), rangoBounds('semana', local(2026, 11, 1, 10)));
  const [a, b] = rangoBounds('hoy', local(2026, 5, 5, 10));
  assert.equal(inRange({ startedAt: new Date(a).toISOString() }, a, b), true);
  assert.equal(inRange({ startedAt: new Date(b).toISOString() }, a, b), false);
  assert.equal(inRange({ startedAt: 'no' }, a, b), false);
  assert.equal(inRange(null, a, b), false);
  // A start read once is read again when the same entry gets another one.
  const x = { startedAt: new Date(a).toISOString() };
  assert.equal(inRange(x, a, b), true);
  x.startedAt = new Date(b).toISOString();
  assert.equal(inRange(x, a, b), false);
});

test('reviewed ids: a list gives its set, anything else none', () => {
  const k = 'volcet.time.reviewed';
  assert.deepEqual(readReviewed(memoria({ [k]: '["a","b"]' })), new Set(['a', 'b']));
  for (const v of ['{"a":1}', 'no json', '7', 'null']) assert.deepEqual(readReviewed(memoria({ [k]: v })), new Set(), v);
  assert.deepEqual(readReviewed(memoria()), new Set());
});

test('queued ids and the sync state of an entry', () => {
  const cola = [
    { path: '/sessions/start', body: { id: 's1', clientId: 'x' } },
    { path: '/sessions/s1/stop', body: { at: 'x', endedAt: 'x' } },
    { path: '/sessions/s2/pause', body: { at: 'x' } },
    { path: '/sessions/manual', body: {} },
    { path: '/otra/cosa' },
  ];
  assert.deepEqual(queuedIds(cola), new Set(['s1', 's2']));
  const encola = new Set(['q', 'h']);
  const rechazadas = idsRechazadas([{ id: 'r', status: 409, at: 'x' }, { id: 'h' }, null]);
  assert.deepEqual(rechazadas, new Set(['r', 'h']));
  assert.deepEqual(idsRechazadas(null), new Set());
  for (const [entrada, estado, variante, grupo] of [
    [{ id: 'h', clientId: null }, 'Huérfana', 'tag-purple', 'huerfanas'],
    [{ id: 'r', clientId: 'a' }, 'Rechazada', 'tag-red', 'rechazadas'],
    [{ id: 'h', clientId: 'a' }, 'Rechazada', 'tag-red', 'rechazadas'],
    [{ id: 'q', clientId: 'a' }, 'En cola offline', 'tag-orange', 'cola'],
    [{ id: 'ok', clientId: 'a' }, 'Sincronizada', 'tag-green', 'sinc'],
  ]) assert.deepEqual(syncOf(entrada, encola, rechazadas), { estado, badge: variante, grupo }, entrada.id);
});

test('markup makers escape data and hold bars within 0-100', () => {
  const av = avatarSq({ clientId: 'x"><img', clientName: '<b>Ñu & Co</b>' }, 'avatar-sq--30', []);
  assert.ok(!av.includes('<b>') && !av.includes('<img'));
  assert.match(av, /class="vc-type-caption-bold avatar-sq avatar-sq--30"/);
  assert.match(avatarSq({ clientId: null }, '', []), />\?<\/span>$/);
  assert.equal(badge('tag-green', 'A<b>'), '<span class="vc-badge vc-badge--tag-green">A&lt;b&gt;</span>');
  assert.equal(sinCorte('objetivo ≥ 99 % y < 5 h'), 'objetivo ≥\u00a099\u00a0% y <\u00a05 h');
  assert.match(statRow([{ value: '1', label: 'x', bar: 130 }]), /width:100%/);
  assert.match(statRow([{ value: '1', label: 'x', bar: -5 }]), /width:0%/);
  assert.ok(!statRow([{ value: '1', label: 'x' }]).includes('vc-stat-row__track'));
  const mal = statRow([{ value: '0 %', label: 'l', bar: 0, estado: 'mal' }]);
  assert.match(mal, /data-estado="mal"/);
  assert.match(mal, /kpi-estado__icono" aria-hidden="true">✕<\/span>Lejos del objetivo/);
  assert.match(statRow([{ value: '1', label: 'l', estado: 'ok', estadoTxt: 'Bien' }]), />✓<\/span>Bien</);
  assert.equal(pillTabs([{ id: 'hoy', label: 'Hoy' }, { id: 'mes', label: 'Mes' }], 'mes', 'rango'),
    '<button type="button" role="tab" class="vc-pill-tab" data-rango="hoy">Hoy</button>'
    + '<button type="button" role="tab" class="vc-pill-tab vc-pill-tab--active" data-rango="mes">Mes</button>');
  assert.match(segTabs([{ id: 'a', label: 'A' }], 'a', 'filtro'), /class="vc-segmented-tab vc-segmented-tab--active" data-filtro="a"/);
  const opts = optsClientes('bruma-azul', [{ id: 'bruma-azul', name: 'Bruma' }, { id: 'z"', name: '<Z>' }]);
  assert.match(opts, /^<option value="">Reasignar cliente…<\/option><option value="bruma-azul" selected>Bruma<\/option>/);
  assert.match(opts, /value="z&quot;">&lt;Z&gt;</);
});

test('sign-in screen: the pending count, the wait and the error', () => {
  const cola = (n) => Array.from({ length: n }, () => ({ path: '/x' }));
  for (const [estado, texto, pend, deshabilitado] of [
    [{ queue: cola(3) }, textoPendiente(3), true, false],
    [{ queue: cola(1) }, 'Tu sesión caducó. Quedan 1 registro sin sincronizar: entra otra vez y se envían solos, no se pierde nada.', true, false],
    [{ queue: [] }, '', false, false],
    [{ logging: true, queue: cola(3) }, 'Esperando a que completes el acceso en el navegador…', false, true],
    [{ loginError: 'Google devolvió: <access_denied>', queue: cola(2) }, 'Google devolvió: <access_denied>', false, false],
  ]) assert.deepEqual(datosLogin(estado), { estado: texto, pend, deshabilitado }, texto);
  assert.match(textoPendiente(3), /Quedan 3 registros sin/);
});

test('the connection line, first row that applies', () => {
  const q2 = [{}, {}];
  for (const [st, opciones, esperado] of [
    [{ online: true, user: { name: 'Ana' } }, { demo: true }, 'Modo demostración · datos de ejemplo'],
    [{ refrescando: true, sinConexion: true }, {}, 'Actualizando cuentas desde Notion…'],
    [{ online: false }, { conectando: true }, 'Conectando con Notion…'],
    [{ sinConexion: true, online: true, queue: q2 }, {}, 'Sin conexión con el servidor · reintentando · 2 sin sincronizar'],
    [{ online: true, user: { name: 'Ana' }, queue: q2 }, {}, 'Sincronizado con Notion · Ana · 2 sin sincronizar'],
    [{ online: false, queue: [{}] }, {}, 'Sin conexión · reintentando · 1 sin sincronizar'],
    // A failure after a good start never reads as demo.
    [{ online: false }, { demo: false }, 'Sin conexión · reintentando'],
  ]) assert.equal(textoConexion(st, opciones), esperado);
});

test('the week total counts all of a session running since last Sunday', () => {
  const ahora = local(2026, 12, 16, 10);
  const history = [
    { startedAt: iso(2026, 12, 14, 9), durationSeconds: 3600 },
    { startedAt: iso(2026, 12, 13, 9), durationSeconds: 7200 },
  ];
  const sesion = { status: 'running', startedAt: iso(2026, 12, 13, 10), lastResumedAt: iso(2026, 12, 13, 10), accumulatedSeconds: 0 };
  assert.equal(semanaSegundos(history, null, ahora), 3600);
  assert.equal(semanaSegundos(history, sesion, ahora), 3600 + 3 * 86400);
});

test('account list: groups, each account once, sub-lines and the role notice', () => {
  const m = opciones('formacion', CUENTAS);
  assert.deepEqual(m.map((o) => [o.account.id, o.grupo]), [['cat:formacion', 'interno'], ['academia', 'todas']]);
  assert.equal(detalle(CUENTAS[1], 'formacion'), 'Recibida o impartida en casa.');
  assert.equal(detalle(CUENTAS[3], 'formacion'), 'Sin empresa · Centro de Formación Sur');
  // A name match shows no alias, even when an alias also matches.
  assert.equal(detalle(CUENTAS[3], 'sur'), 'Sin empresa');
  assert.equal(detalle(CUENTAS[0], ''), 'Estudio Lumen');
  const todas = opciones('', CUENTAS);
  assert.deepEqual(todas.map((o) => [o.account.id, o.grupo]), [
    ['cat:formacion', 'interno'], ['cat:interno', 'interno'],
    ['bruma-azul', 'tuyas'], ['olmo-norte', 'todas'], ['academia', 'todas'], ['casa', 'todas'],
  ]);
  assert.equal(avisoRol({ sinRol: true, manager: true }), '');
  assert.equal(avisoRol({ sinRol: false }), '');
  const sinRol = { sinRol: true };
  const h = htmlCombo(todas, { hi: 2, user: sinRol, cuentas: CUENTAS });
  assert.deepEqual([...h.matchAll(/combo__grupo" role="presentation">([^<]+)/g)].map((x) => x[1]), ['Interno', 'Tus cuentas', 'Todas las cuentas']);
  // The notice follows the last internal option.
  assert.ok(h.indexOf('¿Gestionas equipo?') > h.indexOf('data-pick="cat:interno"'));
  assert.ok(h.indexOf('¿Gestionas equipo?') < h.indexOf('Tus cuentas'));
  assert.match(h, /aria-selected="true" class="combo__opt combo__opt--hi" data-pick="bruma-azul"/);
  assert.ok(!htmlCombo(opciones('olmo', CUENTAS), { user: sinRol, cuentas: CUENTAS }).includes('Gestionas'));
  assert.match(htmlCombo([], {}), /Ninguna cuenta coincide/);
  const raro = [{ account: { id: 'x"y', name: '<img src=x>', categoria: 'Cliente', pista: '<i>' }, grupo: 'todas' }];
  const hr = htmlCombo(raro, { cuentas: [] });
  assert.ok(!hr.includes('<img') && !hr.includes('<i>'));
  assert.match(hr, /data-pick="x&quot;y"/);
});

test('one-click buttons: three distinct recent ids, then the internal categories', () => {
  const c = [
    { id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'c', name: 'C' }, { id: 'd', name: 'D' },
    { id: 'cat:interno', name: 'Interno' }, { id: 'cat:formacion', name: 'Formación' },
  ];
  const ids = (h) => atajos(c, h.map((clientId) => ({ clientId }))).map((a) => a.id);
  assert.deepEqual(ids(['a', 'a', 'b', 'c', 'd']), ['a', 'b', 'c', 'cat:interno', 'cat:formacion']);
  assert.deepEqual(ids(['a', null, 'b', 'c']), ['a', 'b', 'cat:interno', 'cat:formacion']);
  assert.deepEqual(ids(['cat:formacion', 'gone']), ['cat:formacion', 'cat:interno']);
  assert.deepEqual(atajos([], [{ clientId: 'a' }]), []);
  const h = htmlAtajos([{ id: 'x', name: 'Ñ "<b>' }, { id: 'a', name: 'A' }], 'a', []);
  assert.match(h, /title="Empezar ya en Ñ &quot;&lt;b&gt;"/);
  assert.match(h, /class="atajo atajo--activa" data-atajo="a" title="Es la sesión en curso"/);
  assert.ok(!h.includes('<b>'));
});

test('live card texts', () => {
  const pausa = { status: 'paused', autoPausada: true, pausadaEn: iso(2026, 12, 16, 10, 0) };
  assert.equal(textoInactivo(pausa, { minutos: 15, recuperable: 1200 }),
    'Se paró a las 10:00 tras 15 min sin teclado ni ratón. Si estabas en una llamada o una reunión, cuenta ese rato; si no, pulsa Reanudar y no contará.');
  assert.equal(textoInactivo(pausa, { minutos: 15, recuperable: 0 }),
    'Se paró a las 10:00 tras 15 min sin teclado ni ratón, y ese rato no cuenta. Pulsa Reanudar para seguir.');
  assert.equal(textoInactivo({ ...pausa, pausadaEn: null }, { minutos: 15, recuperable: 0 }),
    'Se paró tras 15 min sin teclado ni ratón, y ese rato no cuenta. Pulsa Reanudar para seguir.');
  assert.equal(textoContar(20 * 60 + 59), 'Contar 20 min');
  assert.equal(textoContar(3600 + 29), 'Contar 1 h');
  for (const [sesion, esperado] of [
    [{ status: 'running' }, 'EN CURSO'],
    [{ status: 'paused', autoPausada: true }, 'PAUSADA POR INACTIVIDAD'],
    [{ status: 'paused', autoPausada: false }, 'PAUSADA'],
  ]) assert.equal(estadoSesion(sesion), esperado);
});

test('today: entries of today only, oldest first; the summary; the figure and bar', () => {
  const ahora = local(2026, 3, 29, 12);
  const h = [
    { id: '3', startedAt: iso(2026, 3, 29, 11) },
    { id: '2', startedAt: iso(2026, 3, 29, 9) },
    { id: 'ayer', startedAt: iso(2026, 3, 28, 23, 30), endedAt: iso(2026, 3, 29, 1) },
    { id: '1', startedAt: iso(2026, 3, 29, 0, 10) },
  ];
  assert.deepEqual(deHoy(h, ahora).map((e) => e.id), ['1', '2', '3']);
  assert.deepEqual([0, 1, 4].map(resumenHoy), ['Sin sesiones cerradas', '1 sesión cerrada', '4 sesiones cerradas']);
  assert.deepEqual(datosHoras(3 * 3600 + 45 * 60, { jornadaHoras: 7.5 }),
    { figura: '· 3 h 45 min', ancho: 50, max: '450', ahora: '225', titulo: '3 h 45 min de una jornada de 7,5 h' });
  assert.equal(datosHoras(59, {}).figura, '');
  assert.equal(datosHoras(12 * 3600, { jornadaHoras: 8 }).ancho, 100);
  for (const j of [undefined, 0, 'x', -2, null]) assert.equal(jornada({ jornadaHoras: j }), 8, String(j));
  assert.equal(datosHoras(3600, null).max, '480');
});

test('today\'s table: escaped data, orphan row, refused row, the editor button always there', () => {
  const entradas = [
    { id: 'o', clientId: null, clientName: null, startedAt: iso(2026, 12, 16, 9), endedAt: iso(2026, 12, 16, 10), durationSeconds: 3600 },
    { id: 'x', clientId: 'k', clientName: '<script>alert(1)</script>', notes: 'a & b', categoria: 'Cliente', startedAt: iso(2026, 12, 16, 10, 5), endedAt: iso(2026, 12, 16, 11), durationSeconds: 3300 },
    { id: 'r', clientId: 'k', clientName: 'K', startedAt: iso(2026, 12, 16, 12), endedAt: iso(2026, 12, 16, 13), durationSeconds: 3600 },
  ];
  const h = htmlHoy(entradas, { encola: new Set(['x']), rechazadas: new Set(['r']), cuentas: [] });
  assert.ok(!h.includes('<script>'));
  assert.match(h, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.match(h, /a &amp; b/);
  assert.match(h, /Sin cliente/);
  assert.match(h, /vc-badge--tag-purple">Huérfana<\/span><button type="button" class="vc-linkbtn" data-editar="o">Asignar/);
  assert.match(h, /vc-badge--tag-orange">En cola offline<\/span><button type="button" class="vc-linkbtn" data-editar="x">Editar/);
  assert.match(h, /vc-badge--tag-red">Rechazada/);
  assert.match(h, />09:00 – 10:00</);
  assert.equal((h.match(/class="trow grid-hoy"/g) ?? []).length, 3);
  assert.match(htmlVacioHoy(15), /se para sola tras 15 min sin actividad/);
  assert.ok(!htmlVacioHoy(0).includes('se para sola'));
});

test('routing: a fragment that names no view shows Registro', () => {
  for (const [hash, vista] of [['#semana', 'semana'], ['#calidad', 'calidad'], ['', 'registro'], ['#nada', 'registro'], ['#', 'registro']]) {
    assert.equal(vistaDeHash(hash), vista, hash);
  }
});

test('an account list\'s keyboard: arrows move within the list, Enter picks, Escape closes', () => {
  const cerrada = { abierta: false, hi: 0 };
  const abierta = { abierta: true, hi: 1 };
  for (const [tecla, estado, n, esperado] of [
    ['ArrowDown', cerrada, 3, { abierta: true, hi: 1 }], // opens and moves on
    ['ArrowDown', { abierta: true, hi: 2 }, 3, { abierta: true, hi: 2 }], // stays on the last
    ['ArrowDown', cerrada, 0, { abierta: true, hi: 0 }], // an empty list
    ['ArrowUp', abierta, 3, { abierta: true, hi: 0 }],
    ['ArrowUp', { abierta: true, hi: 0 }, 3, { abierta: true, hi: 0 }],
    ['Enter', abierta, 3, { abierta: true, hi: 1, elegir: true }],
    ['Enter', cerrada, 3, null], // a closed list leaves Enter to the form
    ['Enter', { abierta: true, hi: 0 }, 0, null], // nothing to pick
    ['Escape', abierta, 3, { abierta: false, hi: 1 }],
    ['Escape', cerrada, 3, null], // a closed list leaves Escape to the dialog
    ['a', abierta, 3, null],
  ]) assert.deepEqual(teclaDeLista(tecla, estado, n), esperado, `${tecla} ${JSON.stringify(estado)} ${n}`);
});
