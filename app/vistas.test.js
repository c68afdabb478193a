// Mi semana, Clientes and Calidad: their figures, anomaly rules and markup,
// as tables. Dates are local, in a zone with both daylight-saving changes.
process.env.TZ = 'Europe/Madrid';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  diasDeCalendario, diasLaborables, anomaliaDe, anomalias, datosSemana, htmlSemana,
  limitesPeriodo, formaColumna, datosClientes, htmlClientes, datosCalidad, htmlCalidad, rangoBounds,
} from './app.js';

const local = (y, m, d, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const iso = (...a) => new Date(local(...a)).toISOString();
let n = 0;
const entrada = (inicio, seg, extra = {}) => ({
  id: `x${++n}`, status: 'finished', startedAt: iso(...inicio), endedAt: new Date(local(...inicio) + seg * 1000).toISOString(),
  durationSeconds: seg, clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '', ...extra,
});
const huerfana = (inicio, seg, extra = {}) => entrada(inicio, seg, { clientId: null, clientName: null, ...extra });
const CUENTAS = [
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'cometa-verde', name: 'Cometa Verde', categoria: 'Cliente', url: 'javascript:alert(1)' },
  { id: 'cat:interno', name: 'Trabajo interno', categoria: 'Trabajo interno' },
  { id: 'olmo-norte', name: 'Olmo Norte', categoria: 'Cliente', url: 'https://notion.example/olmo' },
  { id: 'aula', name: 'Árbol <b>Aula</b>', categoria: 'Cliente' },
];
// Thursday 10 December 2026, 12:00.
const JUEVES = local(2026, 12, 10, 12);

test('calendar days and working days, across the clock changes', () => {
  for (const [desde, hasta, dias] of [
    [local(2026, 3, 23), local(2026, 3, 29, 23), 6], // the week of the spring change
    [local(2026, 3, 29), local(2026, 3, 30), 1], // a 23-hour day is one day
    [local(2026, 10, 25), local(2026, 10, 26), 1], // a 25-hour day is one day
    [local(2026, 10, 19), local(2026, 10, 25, 23, 30), 6],
  ]) assert.equal(diasDeCalendario(desde, hasta), dias);
  for (const [rango, ahora, esperado] of [
    ['hoy', local(2026, 12, 13, 18), 1],
    ['semana', local(2026, 12, 7, 9), 1], // Monday
    ['semana', JUEVES, 4],
    ['semana', local(2026, 12, 11, 9), 5], // Friday
    ['semana', local(2026, 12, 13, 23), 5], // Sunday
    ['semana', local(2026, 3, 29, 12), 5], // Sunday of the spring change
    ['mes', local(2026, 12, 1, 8), 1],
    ['mes', local(2026, 12, 3, 8), 3],
    ['mes', local(2026, 12, 20, 8), 5],
  ]) assert.equal(diasLaborables(rango, rangoBounds(rango, ahora)[0], ahora), esperado, `${rango} ${new Date(ahora)}`);
});

test('anomaly rules: no account first, then more than 36000 s', () => {
  for (const [x, tipo] of [
    [entrada([2026, 12, 9, 8], 36000), null],
    [entrada([2026, 12, 9, 8], 36001), 'Más de 10 h'],
    [huerfana([2026, 12, 9, 8], 600), 'Huérfana'],
    [huerfana([2026, 12, 9, 8], 43200), 'Huérfana'],
    [entrada([2026, 12, 9, 8], 600, { clientId: '' }), 'Huérfana'],
  ]) assert.equal(anomaliaDe(x)?.tipo ?? null, tipo);
  const vieja = entrada([2026, 10, 1, 8], 40000);
  const revisada = huerfana([2026, 12, 9, 8], 60);
  const cola = anomalias([huerfana([2026, 12, 10, 8], 60), revisada, entrada([2026, 12, 9, 9], 60), vieja], new Set([revisada.id]));
  assert.deepEqual(cola.map((a) => [a.tipo, a.detalle]), [
    ['Huérfana', 'Se cerró sin cuenta asignada. Elige a quién se imputa.'],
    ['Más de 10 h', 'Probablemente se quedó abierta. Ajusta el cierre.'],
  ]);
});

test('Mi semana: an empty range', () => {
  const d = datosSemana({ history: [], clients: CUENTAS, user: { name: 'Ana' } }, {}, JUEVES);
  assert.deepEqual(d.kpis.map((k) => [k.value, k.label, k.bar]), [
    ['0 min', 'Horas registradas · semana 50', 0],
    ['—', 'Sincronizado en menos de 5 min', 0],
    ['0 / 4', 'Días con registro', 0],
    ['0', 'Sesiones sin cliente', 0],
  ]);
  const h = htmlSemana(d);
  assert.match(h.horas, /Sin horas en este rango.*Arranca un temporizador en Registro y aparecerá aquí\./);
  assert.equal(h.sesiones.length, 1);
  assert.match(h.sesiones[0][1], /Nada con este filtro.*Cambia el filtro para ver el resto de sesiones\./);
  assert.equal(h.horasTotal, '');
  assert.match(h.eyebrow, /^ANA · SEMANA 50 \(7–13 DIC\)$/);
});

test('Mi semana: figures, hours per account, filters and anomaly lines', () => {
  const largo = entrada([2026, 12, 8, 8], 36001, { clientId: 'cometa-verde', clientName: 'Cometa Verde' });
  const sola = huerfana([2026, 12, 9, 20], 3600);
  const encolada = entrada([2026, 12, 10, 9], 5400);
  const fuera = entrada([2026, 12, 4, 9], 7200); // last week
  const revisada = huerfana([2026, 12, 7, 9], 1800);
  const ida = entrada([2026, 12, 7, 11], 1800, { clientId: 'olvidada', clientName: 'Cuenta antigua' });
  const history = [encolada, sola, largo, ida, revisada, fuera];
  const queue = [{ path: `/sessions/${encolada.id}/stop`, body: {} }];
  const d = datosSemana({ history, clients: CUENTAS, queue, user: { name: 'Ana' } },
    { rango: 'semana', filtro: 'todas', reviewed: new Set([revisada.id]) }, JUEVES);
  const total = 36001 + 3600 + 5400 + 1800 + 1800;
  assert.deepEqual(d.kpis.map((k) => k.value), ['13 h 30 min', '40 %', '4 / 4', '2']);
  assert.equal(d.kpis[0].bar, total / 1440);
  assert.equal(d.kpis[1].bar, 40);
  assert.equal(d.kpis[3].label, 'Sesiones sin cliente');
  assert.deepEqual(d.horas.map((h) => [h.nombre, h.seg, h.pct]), [
    ['Cometa Verde', 36001, 74],
    ['Bruma Azul', 5400, 11], // equal sums keep the order of first appearance
    ['Sin cliente asignado', 5400, 11],
    ['Cuenta antigua', 1800, 4],
  ]);
  assert.deepEqual(d.sesiones.map((x) => [x.x.id, x.sync.grupo, x.anomalia?.motivo ?? null]), [
    [encolada.id, 'cola', null], [sola.id, 'huerfanas', 'SIN CLIENTE'], [largo.id, 'sinc', 'MÁS DE 10 H'],
    [ida.id, 'sinc', null], [revisada.id, 'huerfanas', null],
  ]);
  const h = htmlSemana(d);
  // One row per entry, keyed by its id, so a redraw rebuilds only what changed.
  assert.deepEqual(h.sesiones.map(([clave]) => clave), d.sesiones.map((x) => x.x.id));
  const sesiones = h.sesiones.map(([, markup]) => markup).join('');
  assert.equal((sesiones.match(/class="anomalia"/g) ?? []).length, 2);
  assert.match(sesiones, /data-guarda="x\d+">Guardar</);
  assert.match(sesiones, /data-reasigna="x\d+"/);
  assert.match(h.horas, /color:var\(--vc-brand-purple-800\)">Sin cliente asignado/);
  for (const [filtro, ids] of [
    ['cola', [encolada.id]], ['huerfanas', [sola.id, revisada.id]], ['sinc', [largo.id, ida.id]],
  ]) {
    const f = datosSemana({ history, clients: CUENTAS, queue }, { filtro }, JUEVES);
    assert.deepEqual(f.sesiones.map((x) => x.x.id), ids, filtro);
  }
  // One orphan: the label in the singular; 36 h fill 90 % of the bar.
  const una = datosSemana({ history: [huerfana([2026, 12, 8, 8], 36 * 3600)] }, {}, JUEVES);
  assert.equal(una.kpis[3].label, 'Sesión sin cliente');
  assert.equal(una.kpis[0].bar, 90);
  // The month may count 12 days over 5.
  const mes = datosSemana({ history: Array.from({ length: 12 }, (_, i) => entrada([2026, 12, i + 1, 9], 60)) },
    { rango: 'mes' }, local(2026, 12, 20, 9));
  assert.deepEqual([mes.kpis[0].label, mes.kpis[2].value, mes.kpis[2].bar], ['Horas registradas · mes', '12 / 5', 240]);
});

test('Clientes: period bounds, rows, search and selection', () => {
  assert.deepEqual(limitesPeriodo('trimestre', local(2027, 1, 15, 9)), [local(2026, 11, 1), local(2027, 1, 16)]);
  assert.deepEqual(limitesPeriodo('mes', JUEVES), [local(2026, 12, 1), local(2026, 12, 11)]);
  assert.deepEqual(limitesPeriodo('semana', JUEVES), [local(2026, 12, 7), local(2026, 12, 11)]);
  assert.deepEqual([5400, 2700, 7200, 0].map(formaColumna), ['1 h 30', '45', '2 h', '—']);

  const hoy = entrada([2026, 12, 10, 8, 5], 3600, { clientId: 'olmo-norte', clientName: 'Olmo Norte' });
  const ayer = entrada([2026, 12, 9, 8], 3600, { clientId: 'cometa-verde', clientName: 'Cometa Verde' });
  const interna = entrada([2026, 12, 9, 10], 3600, { clientId: 'cat:interno', clientName: 'Trabajo interno' });
  const hace3 = entrada([2026, 11, 24, 9], 5400, { clientId: 'olmo-norte', clientName: 'Olmo Norte' });
  const history = [hoy, interna, ayer, hace3];
  const d = datosClientes({ history, clients: CUENTAS, queue: [{ path: '/sessions/start', body: { id: ayer.id } }], user: { name: 'Ana' } },
    { periodo: 'semana' }, JUEVES);
  assert.deepEqual(d.filas.map((f) => [f.c.id, f.seg, f.encolada]), [
    ['bruma-azul', 0, false], ['cometa-verde', 3600, true], ['olmo-norte', 3600, false],
  ]);
  assert.equal(d.sel, 'bruma-azul');
  // The badge and the detail's caption: a refused entry of the period outweighs
  // a queued one; one refused outside the period does not count.
  const estado = (f) => /vc-badge--([\w-]+)">([^<]+)</.exec(htmlClientes({ ...d, filas: [f], sel: null }).tabla).slice(1);
  const conRechazos = datosClientes({
    history, clients: CUENTAS, queue: [{ path: '/sessions/start', body: { id: ayer.id } }], rechazadas: new Set([ayer.id, hace3.id]),
  }, { periodo: 'semana', sel: 'cometa-verde' }, JUEVES);
  assert.deepEqual([...d.filas, ...conRechazos.filas].map((f) => [f.c.id, ...estado(f)]), [
    ['bruma-azul', 'tag-green', 'Sincronizado'], ['cometa-verde', 'tag-orange', 'En cola offline'], ['olmo-norte', 'tag-green', 'Sincronizado'],
    ['bruma-azul', 'tag-green', 'Sincronizado'], ['cometa-verde', 'tag-red', 'Rechazada'], ['olmo-norte', 'tag-green', 'Sincronizado'],
  ]);
  assert.match(htmlClientes(conRechazos).detalle, />Rechazada · semana</);
  const sel = datosClientes({ history, clients: CUENTAS, user: { name: 'Ana' } }, { periodo: 'semana', sel: 'olmo-norte' }, JUEVES);
  // Three weeks whatever the period: S48 holds the entry of 24 November.
  assert.deepEqual(sel.detalle.semanas, [{ label: 'S48', seg: 5400 }, { label: 'S49', seg: 0 }, { label: 'S50', seg: 3600 }]);
  assert.equal(sel.detalle.url, 'https://notion.example/olmo');
  const h = htmlClientes(sel);
  assert.match(h.tabla, /hoy 09:05/);
  assert.match(h.tabla, /mié 9 09:00/);
  assert.match(h.detalle, /href="https:\/\/notion.example\/olmo" target="_blank" rel="noopener">Abrir en Notion ↗/);
  assert.match(h.detalle, />1 h 30<.*>—<.*>1 h<.*>2 h 30</s);
  assert.match(h.detalle, /data-csvcliente="olmo-norte">Descargar CSV/);
  // A link that is not http or https is not drawn.
  const mal = htmlClientes(datosClientes({ history, clients: CUENTAS }, { sel: 'cometa-verde' }, JUEVES));
  assert.doesNotMatch(mal.detalle, /Abrir en Notion|javascript/);
  // Search: lower case, anywhere, no accent folding; internal accounts never.
  for (const [busqueda, ids] of [
    ['  NORTE ', ['olmo-norte']], ['arbol', []], ['árbol', ['aula']], ['interno', []], ['', ['bruma-azul', 'cometa-verde', 'olmo-norte']],
  ]) assert.deepEqual(datosClientes({ history, clients: CUENTAS }, { periodo: 'semana', busqueda }, JUEVES).filas.map((f) => f.c.id), ids, busqueda);
  const nada = htmlClientes(datosClientes({ history, clients: CUENTAS }, { busqueda: 'zzz' }, JUEVES));
  assert.match(nada.tabla, /Sin coincidencias.*Ninguna cuenta de Notion se llama así\./);
  assert.match(nada.detalle, /Selecciona un cliente\./);
  assert.match(htmlClientes(datosClientes({ clients: CUENTAS }, { busqueda: 'aula' })).tabla, /Árbol &lt;b&gt;Aula&lt;\/b&gt;/);
  const vacia = htmlClientes(datosClientes({ history, clients: [] }, {}, JUEVES));
  assert.match(vacia.tabla, /Aquí salen tus cuentas y las que has cronometrado en el periodo\./);
});

test('Calidad: figures against their targets', () => {
  const semana = (dias, extra = () => ({})) => dias.map((d, i) => entrada([2026, 12, d, 9], 3600, extra(i)));
  const kpis = (history, ahora = JUEVES, reviewed = new Set()) => datosCalidad({ history }, reviewed, ahora).kpis
    .map((k) => [k.value, k.estado ?? null]);
  assert.deepEqual(kpis([]), [['—', null], ['—', null], ['—', null], ['0', null]]);
  assert.deepEqual(kpis([entrada([2026, 11, 2, 9], 36001)]),
    [['0 %', 'mal'], ['—', null], ['—', null], ['1', 'aviso']]);
  assert.deepEqual(kpis(semana([7, 8, 9, 10])).slice(0, 1), [['100 %', 'ok']]);
  assert.deepEqual(kpis(semana([7, 8, 9])).slice(0, 1), [['75 %', 'aviso']]);
  assert.deepEqual(kpis(semana([7, 8])).slice(0, 1), [['50 %', 'mal']]);
  assert.deepEqual(kpis(semana([7, 8, 9, 10, 11, 12, 13]), local(2026, 12, 13, 20)).slice(0, 1), [['140 %', 'ok']]);
  const n70 = () => Array.from({ length: 70 }, (_, i) => entrada([2026, 12, 7 + (i % 4), 9], 60));
  const h70 = n70();
  const cola = (k) => h70.slice(0, k).map((x) => ({ path: `/sessions/${x.id}/stop`, body: {} }));
  const sync = (k) => datosCalidad({ history: h70, queue: cola(k) }, new Set(), JUEVES).kpis[1];
  assert.deepEqual([sync(1).value, sync(1).estado], ['99 %', 'ok']);
  assert.deepEqual([sync(4).value, sync(4).estado], ['94 %', 'mal']);
  const orfandad = (huerfanas, total) => {
    const h = Array.from({ length: total }, (_, i) => (i < huerfanas ? huerfana : entrada)([2026, 12, 8, 9], 60));
    const k = datosCalidad({ history: h }, new Set(h.map((x) => x.id)), JUEVES).kpis[2];
    return [k.value, k.estado];
  };
  assert.deepEqual(orfandad(1, 40), ['2,5 %', 'ok']);
  assert.deepEqual(orfandad(1, 30), ['3,3 %', 'aviso']);
  assert.deepEqual(orfandad(2, 30), ['6,7 %', 'mal']);
  assert.deepEqual(orfandad(3, 100), ['3,0 %', 'aviso']);
  assert.deepEqual(orfandad(0, 10), ['0,0 %', 'ok']);
});

test('Calidad: the queue summary, the per-person row and the cards', () => {
  const a = huerfana([2026, 12, 9, 9], 3600);
  const b = entrada([2026, 12, 8, 8], 40000, { clientName: 'Bruma <Azul>' });
  const c = huerfana([2026, 12, 7, 9], 60);
  const resumen = (history, reviewed) => datosCalidad({ history }, new Set(reviewed), JUEVES).resumen;
  assert.equal(resumen([], []), 'Sin anomalías todavía');
  assert.equal(resumen([a, c], [c.id]), '1 pendiente · 1 resuelta');
  assert.equal(resumen([a, b], []), '2 pendientes · 0 resueltas');
  assert.equal(resumen([a], [a.id]), 'Todo revisado');
  const d = datosCalidad({ history: [a, b], user: { name: 'Ana Ruiz' } }, new Set(), JUEVES);
  const h = htmlCalidad(d);
  assert.match(h.equipo, />AR<.*Ana Ruiz.*Operaciones.*color:var\(--vc-error\)">50 %<.*width:50%.*>12 h 7 min<.*>2</s);
  assert.match(h.cola, /Huérfana<\/span><span class="vc-type-caption muted">mié 9 · 09:00 – 10:00/);
  assert.match(h.cola, /Ana Ruiz · 1 h sin cliente/);
  assert.match(h.cola, /Ana Ruiz · 11 h 7 min en Bruma &lt;Azul&gt;/);
  assert.equal((h.cola.match(/data-aprueba=/g) ?? []).length, 2);
  assert.match(htmlCalidad(datosCalidad({ history: [] }, new Set(), JUEVES)).cola, /Todavía sin datos suficientes/);
  assert.match(htmlCalidad(datosCalidad({ history: [a] }, new Set([a.id]), JUEVES)).cola, /Cola limpia/);
  assert.match(htmlCalidad(datosCalidad({ history: [] }, new Set(), JUEVES)).equipo, /Sin semanas completas todavía/);
});
