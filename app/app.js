// The panel's script.
import { VERSION } from './core.js';
import './actualizar.js';

document.getElementById('app').dataset.version = VERSION;

// ===========================================================================
// Mi semana

const RANGOS = [{ id: 'hoy', label: 'Hoy' }, { id: 'semana', label: 'Semana' }, { id: 'mes', label: 'Mes' }];
const FILTROS = [
  { id: 'todas', label: 'Todas' },
  { id: 'sinc', label: 'Sincronizadas' },
  { id: 'cola', label: 'En cola' },
  { id: 'huerfanas', label: 'Huérfanas' },
];
const LIMITE_ANOMALIA_S = 36000;

// Calendar days between the local days of two instants (a day with a clock
// change is still one day).
export function diasDeCalendario(desde, hasta) {
  const a = new Date(desde);
  const b = new Date(hasta);
  const dia = (d) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((dia(b) - dia(a)) / DIA);
}

// Working days a range counts up to today: one for "hoy", else the calendar
// days from its first day to today inclusive, between 1 and 5.
export function diasLaborables(rango, desde, ahora = Date.now()) {
  if (rango === 'hoy') return 1;
  return Math.min(5, Math.max(1, diasDeCalendario(desde, ahora) + 1));
}

const diasDistintos = (lista) => new Set(lista.map((x) => startOfDay(Date.parse(x.startedAt)))).size;
const sinCuenta = (x) => x.clientId === undefined || x.clientId === null || x.clientId === '';
const segundos = (x) => numero(x.durationSeconds);

// The two anomaly rules, in order: an entry has at most the first that
// applies. Calidad and Mi semana word them differently.
const REGLAS_ANOMALIA = [
  {
    aplica: sinCuenta, tipo: 'Huérfana', badge: 'tag-purple',
    detalle: 'Se cerró sin cuenta asignada. Elige a quién se imputa.',
    motivo: 'SIN CLIENTE', consejo: 'Se cerró sin cuenta asignada. Elige a quién se imputa.',
  },
  {
    aplica: (x) => segundos(x) > LIMITE_ANOMALIA_S, tipo: 'Más de 10 h', badge: 'tag-orange',
    detalle: 'Probablemente se quedó abierta. Ajusta el cierre.',
    motivo: 'MÁS DE 10 H', consejo: 'Probablemente se quedó abierta toda la noche. Ajusta el cierre.',
  },
];

export function anomaliaDe(x) {
  const regla = REGLAS_ANOMALIA.find((r) => r.aplica(x));
  if (!regla) return null;
  const { aplica: _aplica, ...textos } = regla;
  return textos;
}

// The review queue: every unreviewed anomaly of the whole history, in
// history order.
export function anomalias(history = s?.history ?? [], reviewed = ui.reviewed) {
  const cola = [];
  for (const x of history) {
    if (reviewed.has(x.id)) continue;
    const a = anomaliaDe(x);
    if (a) cola.push({ x, tipo: a.tipo, badge: a.badge, detalle: a.detalle });
  }
  return cola;
}

export function datosSemana(
  { history = [], clients = [], queue = [], user = {} } = {},
  { rango = 'semana', filtro = 'todas', reviewed = new Set() } = {},
  ahora = Date.now(),
) {
  const [desde, hasta] = rangoBounds(rango, ahora);
  const cola = queuedIds(queue);
  const lista = history.filter((x) => inRange(x, desde, hasta));
  const estados = lista.map((x) => syncOf(x, cola));
  const total = lista.reduce((t, x) => t + segundos(x), 0);
  const n = lista.length;
  const sincronizadas = estados.filter((e) => e.grupo === 'sinc').length;
  const dias = diasDistintos(lista);
  const huerfanas = lista.filter(sinCuenta).length;
  const laborables = diasLaborables(rango, desde, ahora);

  const kpis = [
    {
      value: total ? formatShort(total) : '0 min',
      label: `Horas registradas · ${rango === 'semana' ? `semana ${isoWeek(ahora)}` : rango}`,
      bar: Math.min(100, total / 1440),
    },
    {
      value: n ? `${Math.round((sincronizadas / n) * 100)} %` : '—',
      label: 'Sincronizado en menos de 5 min',
      bar: n ? (sincronizadas / n) * 100 : 0,
    },
    { value: `${dias} / ${laborables}`, label: 'Días con registro', bar: (dias / laborables) * 100 },
    {
      value: String(huerfanas),
      label: huerfanas === 1 ? 'Sesión sin cliente' : 'Sesiones sin cliente',
      bar: n ? (huerfanas / n) * 100 : 0,
    },
  ];

  const porCuenta = new Map();
  for (const x of lista) {
    const id = sinCuenta(x) ? '' : String(x.clientId);
    const fila = porCuenta.get(id) ?? { id, seg: 0, primera: x };
    fila.seg += segundos(x);
    porCuenta.set(id, fila);
  }
  const horas = [...porCuenta.values()]
    .sort((a, b) => b.seg - a.seg)
    .map(({ id, seg, primera }) => ({
      id,
      seg,
      nombre: id === '' ? 'Sin cliente asignado' : (clients.find((c) => c.id === id)?.name ?? primera.clientName ?? id),
      pct: total ? Math.round((seg / total) * 100) : 0,
      color: look(id || null, clients).bar,
    }));

  const sesiones = lista
    .map((x, i) => ({ x, sync: estados[i] }))
    .sort((a, b) => Date.parse(b.x.startedAt) - Date.parse(a.x.startedAt))
    .filter(({ sync }) => filtro === 'todas' || sync.grupo === filtro)
    .map(({ x, sync }) => ({ x, sync, anomalia: reviewed.has(x.id) ? null : anomaliaDe(x) }));

  return { rango, filtro, persona: user?.name ?? '', kpis, total, horas, sesiones, clients };
}

const vacioCentrado = (titulo, texto) =>
  `<div class="empty-center"><div class="vc-type-body-sm-medium">${titulo}</div><div class="vc-type-caption muted">${texto}</div></div>`;

const lineaReasignar = (x, atributo, texto) =>
  `<select class="vc-sel vc-sel--sm" data-reasigna="${esc(x.id)}" aria-label="Reasignar cliente">${optsClientes(null)}</select>`
  + `<button type="button" class="vc-ghostbtn" data-${atributo}="${esc(x.id)}">${texto}</button>`;

export function htmlSemana(d) {
  const horas = d.horas.length
    ? d.horas.map((h) => `<div class="hours-item"><div class="hours-item__head">`
      + `<span class="vc-type-body-sm-medium"${h.id === '' ? ' style="color:var(--vc-brand-purple-800)"' : ''}>${esc(h.nombre)}</span>`
      + `<span class="vc-type-body-sm vc-num slate">${formatShort(h.seg)} · ${h.pct} %</span></div>`
      + `<div class="bar"><span style="width:${h.pct}%;background:var(${h.color})"></span></div></div>`).join('')
    : vacioCentrado('Sin horas en este rango', 'Arranca un temporizador en Registro y aparecerá aquí.');
  const sesiones = d.sesiones.length
    ? d.sesiones.map(({ x, sync, anomalia }) => `<div class="sem-row"><div class="trow grid-sem">`
      + `<span class="vc-type-caption vc-num muted">${esc(fmtDia(Date.parse(x.startedAt)))}</span>`
      + `<div class="cell-client">${avatarSq(x)}<div class="cell-client__txt">`
      + `<span class="vc-type-body-sm-medium cell-title">${esc(sinCuenta(x) ? 'Sin cliente' : x.clientName)}</span>`
      + `<span class="vc-type-caption cell-sub">${esc(subtitulo(x))}</span></div></div>`
      + `<span class="vc-type-body-sm vc-num tright">${formatShort(segundos(x))}</span>`
      + `<div class="cell-sync">${badge(sync.badge, sync.estado)}${botonEditar(x)}</div></div>`
      + (anomalia ? `<div class="anomalia"><span class="vc-type-caption-bold anomalia__motivo">${anomalia.motivo}</span>`
        + `<span class="vc-type-caption anomalia__consejo">${anomalia.consejo}</span>${lineaReasignar(x, 'guarda', 'Guardar')}</div>` : '')
      + '</div>').join('')
    : vacioCentrado('Nada con este filtro', 'Cambia el filtro para ver el resto de sesiones.');
  return {
    eyebrow: `${d.persona.toUpperCase()} · ${semanaLabel()}`,
    rangoTabs: segTabs(RANGOS, d.rango, 'rango'),
    kpis: statRow(d.kpis),
    horasTotal: d.total ? formatShort(d.total) : '',
    horas,
    filtroTabs: pillTabs(FILTROS, d.filtro, 'filtro'),
    sesiones,
  };
}

function renderSemana() {
  const h = htmlSemana(datosSemana(s, ui));
  $('semEyebrow').textContent = h.eyebrow;
  $('horasTotal').textContent = h.horasTotal;
  for (const id of ['rangoTabs', 'kpisSemana', 'horasCliente', 'filtroTabs', 'sesionesSemana']) {
    $(id).innerHTML = { rangoTabs: h.rangoTabs, kpisSemana: h.kpis, horasCliente: h.horas, filtroTabs: h.filtroTabs, sesionesSemana: h.sesiones }[id];
  }
}

// ===========================================================================
// Clientes

const PERIODOS = [{ id: 'semana', label: 'Semana' }, { id: 'mes', label: 'Mes' }, { id: 'trimestre', label: 'Trimestre' }];

// [start, end) of a Clientes period: this week, this month, or this month
// and the two before it; every period ends with today.
export function limitesPeriodo(periodo, ahora = Date.now()) {
  const hoy = new Date(ahora);
  const fin = new Date(hoy.getFullYear(), hoy.getMonth(), hoy.getDate() + 1).getTime();
  if (periodo === 'semana') return [weekStart(ahora), fin];
  const atras = periodo === 'trimestre' ? 2 : 0;
  return [new Date(hoy.getFullYear(), hoy.getMonth() - atras, 1).getTime(), fin];
}

const masDias = (t, n) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
};

// "—" for nothing, else the short form without its first " min".
export const formaColumna = (seg) => (seg ? formatShort(seg).replace(' min', '') : '—');

const esWeb = (url) => {
  try {
    return ['http:', 'https:'].includes(new URL(String(url)).protocol);
  } catch {
    return false;
  }
};

export function datosClientes(
  { history = [], clients = [], queue = [], user = {} } = {},
  { periodo = 'mes', busqueda = '', sel = null } = {},
  ahora = Date.now(),
) {
  const [desde, hasta] = limitesPeriodo(periodo, ahora);
  const cola = queuedIds(queue);
  const consulta = String(busqueda ?? '').trim().toLowerCase();
  const filas = [];
  for (const c of clients) {
    if (esDeCasa(c)) continue;
    if (consulta && !String(c.name ?? '').toLowerCase().includes(consulta)) continue;
    const ses = history.filter((x) => x.clientId === c.id && inRange(x, desde, hasta));
    if (!consulta && !c.asignado && !ses.length) continue;
    let ultima = null;
    for (const x of ses) if (!ultima || Date.parse(x.endedAt) > Date.parse(ultima.endedAt)) ultima = x;
    filas.push({ c, ses, seg: ses.reduce((t, x) => t + segundos(x), 0), ultima, encolada: ses.some((x) => cola.has(x.id)) });
  }
  const elegida = filas.find((f) => f.c.id === sel) ?? filas[0] ?? null;
  let detalle = null;
  if (elegida) {
    const lunes = weekStart(ahora);
    const semanas = [2, 1, 0].map((n) => {
      const inicio = masDias(lunes, -7 * n);
      const fin = masDias(inicio, 7);
      const seg = history.filter((x) => x.clientId === elegida.c.id && inRange(x, inicio, fin))
        .reduce((t, x) => t + segundos(x), 0);
      return { label: `S${isoWeek(inicio)}`, seg };
    });
    detalle = { ...elegida, semanas, url: esWeb(elegida.c.url) ? String(elegida.c.url) : null };
  }
  return { periodo, consulta, persona: user?.name ?? '', filas, sel: elegida?.c.id ?? null, detalle, ahora, clients };
}

const estadoCuenta = (f) => (f.encolada ? ['tag-orange', 'En cola offline'] : ['tag-green', 'Sincronizado']);

function ultimaSesion(x, ahora) {
  if (!x) return '—';
  const fin = Date.parse(x.endedAt);
  return `${startOfDay(fin) === startOfDay(ahora) ? 'hoy' : fmtDia(fin)} ${fmtHora(fin)}`;
}

const cuadroCuenta = (c, talla, clients) => {
  const l = look(c.id, clients);
  return `<span class="vc-type-caption-bold avatar-sq avatar-sq--${talla}" style="background:var(${l.tint});color:var(${l.ink})">${esc(ini(c.name, c.id))}</span>`;
};

export function htmlClientes(d) {
  const cabecera = '<div class="thead grid-cli">'
    + '<span class="vc-type-micro-uppercase muted">CLIENTE</span><span class="vc-type-micro-uppercase muted tright">HORAS</span>'
    + '<span class="vc-type-micro-uppercase muted">ÚLTIMA SESIÓN</span><span class="vc-type-micro-uppercase muted tright">PERSONAS</span></div>';
  const filas = d.filas.length
    ? d.filas.map((f) => `<button type="button" class="cli-row${f.c.id === d.sel ? ' cli-row--sel' : ''}" data-sel="${esc(f.c.id)}">`
      + `<span class="cell-client">${cuadroCuenta(f.c, 30, d.clients)}<span class="cell-client__txt">`
      + `<span class="vc-type-body-sm-medium cell-title">${esc(f.c.name)}</span>${badge(...estadoCuenta(f))}</span></span>`
      + `<span class="vc-type-body-sm vc-num tright">${f.seg ? formatShort(f.seg) : '—'}</span>`
      + `<span class="vc-type-caption vc-num slate">${esc(ultimaSesion(f.ultima, d.ahora))}</span>`
      + `<span class="vc-type-body-sm vc-num tright">${f.seg > 0 ? 1 : '—'}</span></button>`).join('')
    : vacioCentrado('Sin coincidencias', d.consulta ? 'Ninguna cuenta de Notion se llama así.'
      : 'Aquí salen tus cuentas y las que has cronometrado en el periodo. Busca para ver cualquier otra.');
  const x = d.detalle;
  let detalle = '<p class="vc-type-caption muted empty-center">Selecciona un cliente.</p>';
  if (x) {
    const total = x.semanas.reduce((t, w) => t + w.seg, 0);
    detalle = `<div class="detail-head">${cuadroCuenta(x.c, 36, d.clients)}<div class="cell-client__txt">`
      + `<div class="vc-type-h5">${esc(x.c.name)}</div>`
      + `<div class="vc-type-caption muted">${estadoCuenta(x)[1]} · ${esc(d.periodo)}</div></div>`
      + (x.url ? `<a class="vc-type-caption" href="${esc(x.url)}" target="_blank" rel="noopener">Abrir en Notion ↗</a>` : '')
      + '</div><div class="detail-stats">'
      + `<div class="detail-stat"><div class="vc-type-h5 vc-num">${x.seg ? formatShort(x.seg) : '0 min'}</div><div class="vc-type-caption muted">En el periodo</div></div>`
      + `<div class="detail-stat"><div class="vc-type-h5 vc-num">${x.seg > 0 ? 1 : 0}</div><div class="vc-type-caption muted">Personas</div></div>`
      + `<div class="detail-stat"><div class="vc-type-h5 vc-num">${x.ses.length}</div><div class="vc-type-caption muted">Sesiones</div></div></div>`
      + '<div class="vc-type-micro-uppercase muted" style="margin-bottom:var(--vc-space-xs)">HORAS POR PERSONA Y SEMANA</div>'
      + '<div class="detail-table"><div class="thead grid-det"><span class="vc-type-micro-uppercase muted">PERSONA</span>'
      + x.semanas.map((w) => `<span class="vc-type-micro-uppercase muted tright">${w.label}</span>`).join('')
      + '<span class="vc-type-micro-uppercase muted tright">TOTAL</span></div>'
      + `<div class="trow grid-det"><span class="vc-type-body-sm" title="${esc(d.persona)}">${esc(d.persona)}</span>`
      + x.semanas.map((w) => `<span class="vc-type-body-sm vc-num tright">${formaColumna(w.seg)}</span>`).join('')
      + `<span class="vc-type-body-sm-medium vc-num tright">${formaColumna(total)}</span></div></div>`
      + `<div class="detail-actions"><button type="button" class="vc-btn vc-btn--secondary" data-csvcliente="${esc(x.c.id)}">Descargar CSV</button>`
      + '<button type="button" class="vc-btn vc-btn--ghost" data-goto="semana">Ver todas las sesiones</button></div>';
  }
  return { periodoTabs: pillTabs(PERIODOS, d.periodo, 'periodo'), tabla: cabecera + filas, detalle };
}

function renderClientes() {
  const d = datosClientes(s, ui);
  ui.sel = d.sel;
  const h = htmlClientes(d);
  $('periodoTabs').innerHTML = h.periodoTabs;
  $('clientesTabla').innerHTML = h.tabla;
  $('clienteDetalle').innerHTML = h.detalle;
}

function alBuscarCliente(e) {
  ui.busqueda = e.target.value;
  renderClientes();
}

// ===========================================================================
// Calidad

const COLOR_ESTADO = { ok: '--vc-brand-green-deep', aviso: '--vc-brand-orange', mal: '--vc-error' };
const conComa = (v) => v.toFixed(1).replace('.', ',');

export function datosCalidad(
  { history = [], queue = [], user = {} } = {},
  reviewed = new Set(),
  ahora = Date.now(),
) {
  const [desde, hasta] = rangoBounds('semana', ahora);
  const cola = queuedIds(queue);
  const semana = history.filter((x) => inRange(x, desde, hasta));
  const dias = diasDistintos(semana);
  const laborables = diasLaborables('semana', desde, ahora);
  const compliance = Math.round((dias / laborables) * 100);
  const n = semana.length;
  const sincronizadas = semana.filter((x) => syncOf(x, cola).grupo === 'sinc').length;
  const huerfanas = semana.filter(sinCuenta).length;
  const sync = n ? Math.round((sincronizadas / n) * 100) : null;
  const orfandad = n ? Math.round((huerfanas / n) * 1000) / 10 : null;
  const pendientes = anomalias(history, reviewed);
  const sinDatos = history.length === 0;
  const estados = {
    compliance: estadoObjetivo(compliance, { objetivo: 85, margen: 70 }),
    sync: estadoObjetivo(sync, { objetivo: 99, margen: 95 }),
    orfandad: estadoObjetivo(orfandad, { objetivo: 3, margen: 6, menorEsMejor: true }),
  };
  const etiquetas = [
    'Compliance semanal · objetivo ≥ 85 %',
    'Sincronización < 5 min · objetivo ≥ 99 %',
    'Sesiones sin cliente · objetivo < 3 %',
    'Anomalías pendientes de revisar',
  ];
  const kpis = sinDatos
    ? ['—', '—', '—', '0'].map((value, i) => ({ value, label: etiquetas[i] }))
    : [
      { value: `${compliance} %`, label: etiquetas[0], bar: compliance, estado: estados.compliance },
      { value: sync === null ? '—' : `${sync} %`, label: etiquetas[1], bar: sync ?? 0, estado: estados.sync },
      { value: orfandad === null ? '—' : `${conComa(orfandad)} %`, label: etiquetas[2], bar: orfandad ?? 0, estado: estados.orfandad },
      pendientes.length
        ? { value: String(pendientes.length), label: etiquetas[3], bar: 100, estado: 'aviso', estadoTxt: 'Por revisar' }
        : { value: '0', label: etiquetas[3], bar: 0, estado: 'ok', estadoTxt: 'Nada pendiente' },
    ];
  const p = pendientes.length;
  const r = reviewed.size;
  let resumen = 'Todo revisado';
  if (sinDatos) resumen = 'Sin anomalías todavía';
  else if (p) resumen = `${p} pendiente${p > 1 ? 's' : ''} · ${r} resuelta${r === 1 ? '' : 's'}`;
  return {
    sinDatos, kpis, compliance, estadoCompliance: estados.compliance, persona: user?.name ?? '',
    totalSemana: semana.reduce((t, x) => t + segundos(x), 0), cola: pendientes, resumen,
  };
}

export function htmlCalidad(d) {
  let equipo = vacioCentrado('Sin semanas completas todavía',
    'El porcentaje de días con registro aparece aquí en cuanto se cierre la primera semana del piloto.');
  if (!d.sinDatos) {
    const color = COLOR_ESTADO[d.estadoCompliance] ?? '--vc-slate';
    equipo = '<div class="thead grid-cal"><span class="vc-type-micro-uppercase muted">PERSONA</span>'
      + '<span class="vc-type-micro-uppercase muted">DÍAS CON REGISTRO</span>'
      + '<span class="vc-type-micro-uppercase muted tright">HORAS</span><span class="vc-type-micro-uppercase muted tright">ANOM.</span></div>'
      + `<div class="trow grid-cal"><div class="cell-client"><span class="vc-type-caption-bold avatar-round">${esc(initials(d.persona))}</span>`
      + `<div class="cell-client__txt"><span class="vc-type-body-sm-medium cell-title">${esc(d.persona)}</span>`
      + '<span class="vc-type-caption cell-sub">Operaciones</span></div></div>'
      + `<div><span class="vc-type-body-sm-medium vc-num" style="color:var(${color})">${d.compliance} %</span>`
      + `<span class="pct-bar"><span style="width:${Math.max(0, d.compliance)}%;background:var(${color})"></span></span></div>`
      + `<span class="vc-type-body-sm vc-num tright">${d.totalSemana ? formatShort(d.totalSemana) : '—'}</span>`
      + `<span class="vc-type-body-sm vc-num tright">${d.cola.length}</span></div>`
      + '<p class="vc-type-caption muted empty-center">Los datos del resto del equipo llegarán con el backend del piloto (semana 4).</p>';
  }
  let cola;
  if (d.sinDatos) {
    cola = '<div class="empty-card"><div class="empty-card__lead"><h3 class="vc-type-h5" style="margin:0">Todavía sin datos suficientes</h3>'
      + '<p class="vc-type-body-sm slate" style="margin:0">El compliance se calcula sobre semanas completas. Con 3 personas registrando 3 días ya verás la primera lectura fiable.</p></div></div>';
  } else if (d.cola.length) {
    cola = '<div class="cola-list">' + d.cola.map(({ x, tipo, badge: variante, detalle }) => {
      const inicio = Date.parse(x.startedAt);
      const fin = Date.parse(x.endedAt);
      const donde = sinCuenta(x) ? ' sin cliente' : ` en ${esc(x.clientName)}`;
      return '<div class="cola-card"><div class="cola-card__row"><div class="cola-card__body">'
        + `<div class="cola-card__meta">${badge(variante, tipo)}<span class="vc-type-caption muted">${esc(fmtDia(inicio))} · ${esc(fmtHora(inicio))} – ${esc(fmtHora(fin))}</span></div>`
        + `<div class="vc-type-body-sm-medium">${esc(d.persona)} · ${formatShort(segundos(x))}${donde}</div>`
        + `<div class="vc-type-caption slate">${detalle}</div></div>`
        + `<div class="cola-card__acts">${lineaReasignar(x, 'aprueba', 'Aprobar')}</div></div></div>`;
    }).join('') + '</div>';
  } else {
    cola = '<div class="cola-clean"><h3 class="vc-type-h5" style="margin:0 0 var(--vc-space-xs)">Cola limpia</h3>'
      + '<p class="vc-type-body-sm slate" style="margin:0">No hay sesiones huérfanas ni de más de 10 h esta semana. Se revisa cada noche al cerrar el día.</p></div>';
  }
  return { eyebrow: `OPERACIONES · ${semanaLabel()}`, kpis: statRow(d.kpis), equipo, resumen: d.resumen, cola };
}

function renderCalidad() {
  const h = htmlCalidad(datosCalidad(s, ui.reviewed));
  $('calEyebrow').textContent = h.eyebrow;
  $('colaResumen').textContent = h.resumen;
  $('kpisCalidad').innerHTML = h.kpis;
  $('equipoTabla').innerHTML = h.equipo;
  $('colaRevision').innerHTML = h.cola;
}

function guardarRevisadas() {
  try {
    localStorage.setItem(CLAVE_REVISADAS, JSON.stringify([...ui.reviewed]));
  } catch { /* storage refused: the set still holds for this page */ }
}

// "Aprobar" (Calidad) and "Guardar" (Mi semana): give the entry the account
// chosen beside the button, if any, then mark it reviewed.
async function revisar(id, boton) {
  const lista = boton.closest('.cola-card, .anomalia')?.querySelector('select[data-reasigna]');
  const cuenta = lista?.value ? s.clients.find((c) => c.id === lista.value) : null;
  if (cuenta) {
    if (MODO_DEMO) {
      s.amend(id, { clientId: cuenta.id, clientName: cuenta.name, clientUrl: cuenta.url ?? null });
    } else {
      boton.disabled = true;
      try {
        await s.corregir(id, { clientId: cuenta.id, clientName: cuenta.name });
      } catch (e) {
        boton.disabled = false;
        window.alert(e?.message ?? String(e));
        return;
      }
    }
  }
  ui.reviewed.add(id);
  guardarRevisadas();
  render();
}

// ===========================================================================
// Entry editor

const HORA_MS = 3600000;
const MAX_REGISTRO_MS = 16 * HORA_MS;
const MAX_OPCIONES_EDITOR = 80;
const dosCifras = (n) => String(n).padStart(2, '0');

export const aDia = (t) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${dosCifras(d.getMonth() + 1)}-${dosCifras(d.getDate())}`;
};
export const aHora = (t) => {
  const d = new Date(t);
  return `${dosCifras(d.getHours())}:${dosCifras(d.getMinutes())}`;
};
export const minuto = (t) => Math.floor(t / 60000);

// The editable window in days: the administration's `edicionDias` when it
// is a number, else 14; the limit is local midnight that many days back.
export function edDias(config = s?.config) {
  const v = config?.edicionDias;
  return typeof v === 'number' && Number.isFinite(v) ? v : 14;
}
export function limiteEdicion(dias, ahora = Date.now()) {
  const d = new Date(ahora);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - dias).getTime();
}

// The span the form's day, "Desde" and "Hasta" describe; an end not after
// the start is on the next day.
export function tramoDelForm(dia, desde, hasta) {
  const f = /^(\d{4})-(\d{2})-(\d{2})$/.exec(dia ?? '');
  const a = /^(\d{2}):(\d{2})(?::\d{2})?$/.exec(desde ?? '');
  const b = /^(\d{2}):(\d{2})(?::\d{2})?$/.exec(hasta ?? '');
  if (!f || !a || !b) return null;
  const [y, mes, d] = [Number(f[1]), Number(f[2]) - 1, Number(f[3])];
  const dentro = (h) => Number(h[1]) < 24 && Number(h[2]) < 60;
  const fecha = new Date(y, mes, d);
  if (!dentro(a) || !dentro(b) || fecha.getMonth() !== mes || fecha.getDate() !== d) return null;
  const inicio = new Date(y, mes, d, Number(a[1]), Number(a[2])).getTime();
  let fin = new Date(y, mes, d, Number(b[1]), Number(b[2])).getTime();
  if (fin <= inicio) fin = new Date(y, mes, d + 1, Number(b[1]), Number(b[2])).getTime();
  return { inicio, fin, cruzaDia: aDia(fin) !== dia };
}

// The form holds whole minutes, entries carry seconds: a time left in the
// entry's own minute keeps the entry's exact instant.
export function instantesReales(tramo, x = null) {
  if (!x) return { inicio: tramo.inicio, fin: tramo.fin };
  const a = Date.parse(x.startedAt);
  const b = Date.parse(x.endedAt);
  return {
    inicio: minuto(tramo.inicio) === minuto(a) ? a : tramo.inicio,
    fin: minuto(tramo.fin) === minuto(b) ? b : tramo.fin,
  };
}

const segundosEntre = (a, b) => Math.round((b - a) / 1000);

// Worked seconds to propose: the whole span when adding; when correcting,
// the entry's worked time plus exactly the time its ends moved, within the span.
export function duracionPropuesta(reales, x = null) {
  const tramo = segundosEntre(reales.inicio, reales.fin);
  if (!x) return tramo;
  const p = numero(x.durationSeconds) + segundosEntre(reales.inicio, Date.parse(x.startedAt))
    + segundosEntre(Date.parse(x.endedAt), reales.fin);
  return Math.min(tramo, Math.max(0, p));
}

export function segundosDelForm(horas, minutos) {
  const entero = (v) => {
    const n = Math.round(Number(v));
    return Number.isFinite(n) && n > 0 ? n : 0;
  };
  return entero(horas) * 3600 + entero(minutos) * 60;
}

export function camposDuracion(seg) {
  const m = Math.round(seg / 60);
  return { h: Math.floor(m / 60), m: m % 60 };
}

export function ayudaDuracion(tramo, reales, trabajados) {
  if (!tramo) return '';
  const pausa = segundosEntre(reales.inicio, reales.fin) - trabajados;
  return [
    tramo.cruzaDia ? 'Termina al día siguiente.' : '',
    pausa >= 60
      ? `Descuenta ${formatShort(pausa)} de pausas entre las ${aHora(tramo.inicio)} y las ${aHora(tramo.fin)}.`
      : 'Sin pausas: cuenta todo el tramo.',
  ].filter(Boolean).join(' ');
}

export function bloqueoDe(x, { cola = new Set(), demo = false, dias = 14, ahora = Date.now() } = {}) {
  if (!x || demo) return null;
  if (cola.has(x.id)) return 'Este registro aún está en la cola, sin llegar al servidor. Podrás corregirlo en cuanto se sincronice.';
  if (!(Date.parse(x.startedAt) >= limiteEdicion(dias, ahora))) {
    return `Solo se pueden tocar los últimos ${dias} días. Para algo anterior, habla con tu manager.`;
  }
  return null;
}

// The save checks, in order. The time checks apply only when the times or
// the worked time were changed: an entry the form cannot show faithfully
// (24 h or more) keeps its times when only its note or account changes.
export function errorAlGuardar({ cuenta, tramo, reales, trabajados, ahora = Date.now(), horasCambiadas = true }) {
  if (!cuenta) return 'Elige el cliente o la categoría.';
  if (!horasCambiadas) return null;
  if (!tramo) return 'Indica el día y las horas.';
  if (tramo.fin - ahora > 60000) return 'No se puede registrar tiempo en el futuro.';
  if (reales.fin - reales.inicio > MAX_REGISTRO_MS) return 'Un registro no puede pasar de 16 h: pártelo en varios.';
  if (trabajados < 60) return 'El tiempo trabajado tiene que ser de al menos 1 minuto.';
  if (trabajados > segundosEntre(reales.inicio, reales.fin)) {
    return 'El tiempo trabajado no puede pasar de lo que va de «Desde» a «Hasta».';
  }
  return null;
}

const iso = (t) => new Date(t).toISOString();

export function peticionManual({ id, cuenta, reales, nota, trabajados, tocada }) {
  const p = {
    id,
    clientId: cuenta.id,
    clientName: cuenta.name,
    categoria: cuenta.categoria || (esInterna(cuenta.id) ? cuenta.name : 'Cliente'),
    startedAt: iso(reales.inicio),
    endedAt: iso(reales.fin),
    notes: nota,
  };
  if (tocada) p.segundos = trabajados;
  return p;
}

// Only what differs from the entry; times and worked time only when the
// person changed them.
export function cambiosDeCorreccion(x, { cuenta, reales, trabajados, nota, tocada, horasCambiadas = true }) {
  const c = {};
  if (cuenta.id !== x.clientId) {
    c.clientId = cuenta.id;
    c.clientName = cuenta.name;
  }
  if (horasCambiadas) {
    if (reales.inicio !== Date.parse(x.startedAt)) c.startedAt = iso(reales.inicio);
    if (reales.fin !== Date.parse(x.endedAt)) c.endedAt = iso(reales.fin);
  }
  if (nota !== (x.notes ?? '')) c.notes = nota;
  if (horasCambiadas && (c.startedAt || c.endedAt
    || (tocada && Math.round(trabajados / 60) !== Math.round(numero(x.durationSeconds) / 60)))) {
    c.segundos = trabajados;
  }
  return c;
}

let ed = null;
const camposEditor = () => ['edCuenta', 'edDia', 'edDesde', 'edHasta', 'edH', 'edM', 'edNota'].map($);
const textosHoras = () => [$('edDia').value, $('edDesde').value, $('edHasta').value].join('|');

function tramoActual() {
  return tramoDelForm($('edDia').value, $('edDesde').value, $('edHasta').value);
}

function ponerDuracion(seg) {
  const { h, m } = camposDuracion(seg);
  $('edH').value = String(h);
  $('edM').value = String(m);
}

function pintarDuracion() {
  const tramo = tramoActual();
  if (!tramo) {
    $('edDurAyuda').textContent = '';
    return;
  }
  const reales = instantesReales(tramo, ed.x);
  if (!ed.tocada) ponerDuracion(duracionPropuesta(reales, ed.x));
  $('edDurAyuda').textContent = ayudaDuracion(tramo, reales, segundosDelForm($('edH').value, $('edM').value));
}

function errorEditor(texto) {
  $('edError').textContent = texto ?? '';
  $('edError').hidden = !texto;
}

const opcionesEditor = (todas = false) => {
  const m = opciones($('edCuenta').value);
  return todas ? m : m.slice(0, MAX_OPCIONES_EDITOR);
};

function renderEdLista() {
  const campo = $('edCuenta');
  const lista = $('edLista');
  campo.setAttribute('aria-expanded', String(ed.abierta));
  lista.hidden = !ed.abierta;
  if (!ed.abierta) return;
  const m = opcionesEditor();
  lista.innerHTML = m.length
    ? htmlOpciones(m, ed.hi, 'edpick', campo.value)
    : '<div class="vc-type-caption combo__none">Ninguna cuenta coincide.</div>';
  lista.querySelector('.combo__opt--hi')?.scrollIntoView({ block: 'nearest' });
}

function abrirEditor(x = null) {
  const ahora = Date.now();
  ed = { x, nuevo: !x, id: x ? x.id : uuid(), cuenta: null, tocada: false, borrar: false, abierta: false, hi: 0 };
  if (x && !sinCuenta(x)) {
    ed.cuenta = s.clients.find((c) => c.id === x.clientId)
      ?? { id: x.clientId, name: x.clientName, categoria: x.categoria };
  }
  $('edTitulo').textContent = !x ? 'Añadir registro' : ed.cuenta ? 'Corregir registro' : 'Asignar cuenta al registro';
  $('edCuenta').value = ed.cuenta?.name ?? '';
  const ahoraMinuto = new Date(ahora).setSeconds(0, 0);
  const inicio = x ? Date.parse(x.startedAt) : ahoraMinuto - HORA_MS;
  const fin = x ? Date.parse(x.endedAt) : ahoraMinuto;
  $('edDia').value = aDia(inicio);
  $('edDesde').value = aHora(inicio);
  $('edHasta').value = aHora(fin);
  $('edNota').value = x?.notes ?? '';
  const dias = edDias();
  $('edDia').min = aDia(limiteEdicion(dias, ahora));
  $('edDia').max = aDia(ahora);
  const bloqueo = bloqueoDe(x, { cola: queuedIds(s.queue), demo: MODO_DEMO, dias, ahora });
  $('edBloqueo').textContent = bloqueo ?? '';
  $('edBloqueo').hidden = !bloqueo;
  for (const el of [...camposEditor(), $('edGuardar'), $('edBorrar')]) el.disabled = Boolean(bloqueo);
  $('edBorrar').hidden = !x;
  $('edBorrar').textContent = 'Borrar registro';
  errorEditor(null);
  renderEdLista();
  if (x) ponerDuracion(numero(x.durationSeconds));
  ed.horasIniciales = textosHoras();
  pintarDuracion();
  $('editor').showModal();
  (x ? $('edDesde') : $('edCuenta')).focus();
}

function cerrarEditor() {
  if (ed) ed.abierta = false;
  $('edLista').hidden = true;
  $('editor').close();
}

function elegirEnEditor(id) {
  const cuenta = s.clients.find((c) => c.id === id);
  if (!cuenta || !ed) return;
  ed.cuenta = cuenta;
  $('edCuenta').value = cuenta.name;
  ed.abierta = false;
  renderEdLista();
}

async function guardarEditor(e) {
  e.preventDefault();
  if (!ed || $('edGuardar').disabled) return;
  const tramo = tramoActual();
  const reales = tramo ? instantesReales(tramo, ed.x) : null;
  const trabajados = segundosDelForm($('edH').value, $('edM').value);
  const horasCambiadas = ed.nuevo || ed.tocada || textosHoras() !== ed.horasIniciales;
  const error = errorAlGuardar({ cuenta: ed.cuenta, tramo, reales, trabajados, horasCambiadas });
  if (error) {
    if (!ed.cuenta) $('edCuenta').focus();
    errorEditor(error);
    return;
  }
  const nota = $('edNota').value.trim();
  const boton = $('edGuardar');
  boton.disabled = true;
  boton.textContent = 'Guardando…';
  try {
    if (ed.nuevo) {
      await s.registrarAMano(peticionManual({ id: ed.id, cuenta: ed.cuenta, reales, nota, trabajados, tocada: ed.tocada }));
    } else {
      const cambios = cambiosDeCorreccion(ed.x, { cuenta: ed.cuenta, reales, trabajados, nota, tocada: ed.tocada, horasCambiadas });
      if (Object.keys(cambios).length) await s.corregir(ed.x.id, cambios);
    }
    cerrarEditor();
    render();
  } catch (err) {
    errorEditor(err?.message ?? String(err));
  } finally {
    boton.disabled = false;
    boton.textContent = 'Guardar';
  }
}

async function alBorrarRegistro() {
  if (!ed?.x) return;
  const boton = $('edBorrar');
  if (!ed.borrar) {
    ed.borrar = true;
    boton.textContent = '¿Seguro? Pulsa otra vez para borrarlo';
    return;
  }
  boton.disabled = true;
  try {
    await s.borrar(ed.x.id);
    cerrarEditor();
    render();
  } catch (err) {
    errorEditor(err?.message ?? String(err));
  } finally {
    boton.disabled = false;
  }
}

function alTeclearCuenta() {
  ed.abierta = true;
  ed.hi = 0;
  ed.cuenta = null;
  renderEdLista();
}

function alEnfocarCuenta() {
  const i = ed.cuenta ? opcionesEditor(true).findIndex((o) => o.account.id === ed.cuenta.id) : -1;
  ed.abierta = true;
  ed.hi = Math.max(0, i);
  renderEdLista();
}

function alTeclaCuenta(e) {
  const m = opcionesEditor();
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    ed.abierta = true;
    ed.hi = Math.max(0, Math.min(ed.hi + 1, m.length - 1));
    renderEdLista();
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    ed.hi = Math.max(0, ed.hi - 1);
    renderEdLista();
  } else if (e.key === 'Enter' && ed.abierta && m[ed.hi]) {
    e.preventDefault();
    elegirEnEditor(m[ed.hi].account.id);
  } else if (e.key === 'Escape' && ed.abierta) {
    e.preventDefault();
    ed.abierta = false;
    renderEdLista();
  }
}

function alCambiarHoras() {
  errorEditor(null);
  pintarDuracion();
}

function alCambiarTrabajado() {
  ed.tocada = true;
  alCambiarHoras();
}

function iniciarEditor() {
  $('edForm').addEventListener('submit', guardarEditor);
  $('edCerrar').addEventListener('click', cerrarEditor);
  $('edCancelar').addEventListener('click', cerrarEditor);
  $('edBorrar').addEventListener('click', alBorrarRegistro);
  $('edCuenta').addEventListener('input', alTeclearCuenta);
  $('edCuenta').addEventListener('focus', alEnfocarCuenta);
  $('edCuenta').addEventListener('keydown', alTeclaCuenta);
  for (const id of ['edDia', 'edDesde', 'edHasta']) $(id).addEventListener('input', alCambiarHoras);
  for (const id of ['edH', 'edM']) $(id).addEventListener('input', alCambiarTrabajado);
  // The dialog's own Escape closes it; an open list takes the first one.
  $('editor').addEventListener('cancel', (e) => {
    if (ed?.abierta) e.preventDefault();
  });
  $('editor').addEventListener('click', (e) => {
    if (ed?.abierta && !e.target.closest('.combo')) {
      ed.abierta = false;
      renderEdLista();
    }
  });
}

// ===========================================================================
// Settings drawer

export function textoAutoPausa(m) {
  return m > 0
    ? `Tras ${m} min sin teclado ni ratón se para y ese rato no cuenta. Se reanuda a mano. La configura administración.`
    : 'Desactivada por administración.';
}

export function textoSalida(n) {
  return n === 1
    ? 'Queda 1 registro sin enviar; si sales se perderá.'
    : `Quedan ${n} registros sin enviar; si sales se perderán.`;
}

const temaGuardado = () => {
  try {
    return window.volcetTema?.leer?.() ?? 'sistema';
  } catch {
    return 'sistema';
  }
};

function pintarTema() {
  const t = temaGuardado();
  for (const b of document.querySelectorAll('#temaSel [data-tema]')) b.setAttribute('aria-pressed', String(b.dataset.tema === t));
}

function pintarAutoPausa() {
  $('autoPausaTxt').textContent = textoAutoPausa(s.autopausaMin());
}

function pintarSwWidget() {
  $('swWidget').setAttribute('aria-checked', String(!s.widgetOculto()));
}

// The launch-at-login switch shows what the desktop's autostart entry says;
// a press writes or removes it, and a failure shows the old state again.
async function pintarInicio() {
  const arranque = window.__VOLCET__?.autostart;
  const sw = $('swInicio');
  if (!arranque) return;
  try {
    sw.setAttribute('aria-checked', String(Boolean(await arranque.isEnabled())));
  } catch { /* unknown: the switch keeps what it showed */ }
}

async function alPulsarInicio() {
  const sw = $('swInicio');
  const antes = sw.getAttribute('aria-checked') === 'true';
  sw.setAttribute('aria-checked', String(!antes));
  const arranque = window.__VOLCET__?.autostart;
  if (!arranque) return;
  sw.disabled = true;
  try {
    await (antes ? arranque.disable() : arranque.enable());
  } catch {
    sw.setAttribute('aria-checked', String(antes));
  } finally {
    sw.disabled = false;
  }
  await pintarInicio();
}

function abrirAjustes() {
  $('drawer').hidden = false;
  pintarTema();
  pintarAutoPausa();
  pintarSwWidget();
  pintarInicio();
}

function alElegirTema(e) {
  const b = e.target.closest('[data-tema]');
  if (!b) return;
  try {
    window.volcetTema?.poner?.(b.dataset.tema);
  } catch { /* no theme switcher: nothing stored */ }
  pintarTema();
  s.changed(true);
}

function alPulsarWidget(e) {
  e.preventDefault();
  s.ocultarWidget(!s.widgetOculto());
  pintarSwWidget();
}

async function cerrarSesion() {
  $('drawer').hidden = true;
  await s.logout({ confirmar: async (n) => window.confirm(textoSalida(n)) });
}

function iniciarAjustes() {
  $('settings').addEventListener('click', abrirAjustes);
  $('close').addEventListener('click', () => { $('drawer').hidden = true; });
  $('temaSel').addEventListener('click', alElegirTema);
  $('swWidget').addEventListener('click', alPulsarWidget);
  $('swInicio').addEventListener('click', (e) => {
    e.preventDefault();
    alPulsarInicio();
  });
  $('logout').addEventListener('click', cerrarSesion);
  pintarTema();
  pintarAutoPausa();
}

// ===========================================================================
// CSV exports

const BOM = '\uFEFF';
const CABECERA_CSV = ['Inicio', 'Fin', 'Cuenta', 'Categoría', 'Nota', 'Duración (s)', 'Estado'];
// A text from data or from the person that a spreadsheet would take for a
// formula gets a leading apostrophe.
export const sinFormula = (v) => (/^[=+\-@\t\r]/.test(v) ? `'${v}` : v);

export function campoCSV(v) {
  const t = v === undefined || v === null ? '' : String(v);
  return `"${t.replaceAll('"', '""')}"`;
}

export function textoCSV(filas) {
  return BOM + filas.map((f) => f.map(campoCSV).join(';')).join('\n');
}

export function filasCSV(entradas, cola = new Set()) {
  const texto = (v) => sinFormula(v === undefined || v === null ? '' : String(v));
  return [CABECERA_CSV, ...entradas.map((x) => [
    x.startedAt,
    x.endedAt,
    texto(sinCuenta(x) ? '' : x.clientName),
    texto(categoriaDe(x)),
    texto(x.notes),
    String(Math.round(numero(x.durationSeconds))),
    syncOf(x, cola).estado,
  ])];
}

// An account id in a file name keeps letters, digits, "-", "_" and ".".
export const nombreCSV = (parte) => `volcet-time-${String(parte ?? '').replace(/[^\p{L}\p{N}._-]+/gu, '-')}.csv`;

// The blob's address lives until the download has surely begun: the web
// view starts a download after the click returns.
const VIDA_ENLACE_MS = 60000;

function descargarCSV(nombre, filas) {
  const url = URL.createObjectURL(new Blob([textoCSV(filas)], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = nombre;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), VIDA_ENLACE_MS);
}

const exportar = (nombre, entradas) => descargarCSV(nombre, filasCSV(entradas, queuedIds(s.queue)));

function exportarSemana() {
  const [desde, hasta] = rangoBounds(ui.rango);
  exportar(nombreCSV(ui.rango), s.history.filter((x) => inRange(x, desde, hasta)));
}

function exportarCliente(id) {
  exportar(nombreCSV(id), s.history.filter((x) => x.clientId === id));
}

// Where the shell put a download, or why it could not.
function alDescargar({ payload } = {}) {
  const aviso = $('descargaAviso');
  aviso.textContent = payload?.ruta ? `Guardado en ${payload.ruta}` : `No se pudo guardar: ${payload?.error ?? 'error desconocido'}`;
  aviso.hidden = false;
  clearTimeout(alDescargar.temporizador);
  alDescargar.temporizador = setTimeout(() => { aviso.hidden = true; }, 10000);
}

function iniciarExportaciones() {
  $('exportWeek').addEventListener('click', exportarSemana);
  $('exportHist').addEventListener('click', () => exportar(nombreCSV('historico'), s.history));
  $('exportInforme').addEventListener('click', () => exportar(nombreCSV('informe-calidad'), anomalias().map((a) => a.x)));
  window.__VOLCET__?.event?.listen?.('descarga', alDescargar).catch?.(() => {});
}
