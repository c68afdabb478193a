// The panel's page: the views of the main window, drawn from the page's one
// TimerStore and the small view state `ui`.
//
// Nothing touches the DOM at import: every exported function is pure (or
// reads the clock through a defaulted argument) and imports under node, so
// the tests call them as tables. The store, the listeners and the tick are
// made by `arrancar` at the bottom, only when there is a document.

// ===========================================================================
// Imports

import {
  TimerStore, PAUSED, CLAVES, MODO_DEMO,
  elapsed, formatClock, formatShort, initials, inicialesCuenta, pausaRecuperable, segundosDeHoy,
  esInterna, esDeCasa, compacta, coincide, avisoDeVersion, estadoObjetivo, numero, uuid, esc, ticMientrasSeVe,
} from './core.js';
import * as actualizar from './actualizar.js';

export { esc };

// ===========================================================================
// Tables

export const VIEWS = ['registro', 'semana', 'clientes', 'calidad'];

const tono = (tint, ink, bar) => Object.freeze({
  tint: `var(--vc-${tint})`, ink: `var(--vc-${ink})`, bar: `var(--vc-${bar})`,
});

// Looks fixed by account id; their initials replace the computed ones.
export const PALETTE = Object.freeze({
  'cometa-verde': { ...tono('card-tint-rose', 'brand-pink-deep', 'brand-pink'), ini: 'CV' },
  'bruma-azul': { ...tono('card-tint-sky', 'brand-navy-mid', 'brand-teal'), ini: 'BA' },
  velmora: { ...tono('card-tint-peach', 'brand-orange-deep', 'brand-orange'), ini: 'VM' },
  'volcet-interno': { ...tono('card-tint-gray', 'charcoal', 'stone'), ini: 'VI' },
});

export const CYCLE = Object.freeze([
  tono('card-tint-rose', 'brand-pink-deep', 'brand-pink'),
  tono('card-tint-sky', 'brand-navy-mid', 'brand-teal'),
  tono('card-tint-peach', 'brand-orange-deep', 'brand-orange'),
  tono('card-tint-mint', 'brand-green-deep', 'brand-green'),
  tono('card-tint-gray', 'charcoal', 'stone'),
]);

export const SIN_CLIENTE = tono('card-tint-lavender', 'brand-purple-800', 'brand-purple');
export const INTERNO = tono('card-tint-gray', 'charcoal', 'stone');

export const DIA = 86400000;

export const GRUPOS = Object.freeze([
  { id: 'interno', titulo: 'Interno' },
  { id: 'tuyas', titulo: 'Tus cuentas' },
  { id: 'todas', titulo: 'Todas las cuentas' },
]);

export const ESTADO = Object.freeze({
  ok: { signo: '✓', texto: 'Cumple el objetivo' },
  aviso: { signo: '!', texto: 'Cerca del objetivo' },
  mal: { signo: '✕', texto: 'Lejos del objetivo' },
});

const CLAVE_REVIEWED = CLAVES.reviewed ?? 'volcet.time.reviewed';
const AVISO_4H_S = 14400;
const TICK_MS = 250;

// ===========================================================================
// Shared pure helpers

// -- safe links (text from data is escaped by `esc`, from core) -------------

// A link from data is drawn only for http and https addresses.
export function enlaceSeguro(url) {
  if (typeof url !== 'string' || url === '') return null;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

// -- dates (local time zone, calendar arithmetic) ----------------------------

const fecha = (t) => (t instanceof Date ? new Date(t.getTime()) : new Date(t));
const diaMas = (d, n) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

export function startOfDay(t = Date.now()) {
  const d = fecha(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

export function weekStart(t = Date.now()) {
  const d = startOfDay(t);
  return diaMas(d, -((d.getDay() + 6) % 7));
}

export function isoWeek(t = Date.now()) {
  const d = fecha(t);
  const u = new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));
  const dow = u.getUTCDay() || 7;
  u.setUTCDate(u.getUTCDate() + 4 - dow);
  const inicio = Date.UTC(u.getUTCFullYear(), 0, 1);
  return Math.ceil(((u.getTime() - inicio) / DIA + 1) / 7);
}

const sinPunto = (texto) => texto.replace('.', '');

// Formatters made once, at first use (the zone is the page's by then): a
// toLocale*String call builds a new one each time, which a list of a hundred
// rows pays a hundred times.
const formatos = new Map();
const formato = (nombre, opciones) => {
  if (!formatos.has(nombre)) formatos.set(nombre, new Intl.DateTimeFormat('es-ES', opciones));
  return formatos.get(nombre);
};

export function fmtDia(t) {
  return sinPunto(formato('dia', { weekday: 'short', day: 'numeric' }).format(fecha(t)));
}

export function fmtHora(t) {
  return formato('hora', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(fecha(t));
}

export function hoyLabel(ahora = Date.now()) {
  const largo = fecha(ahora).toLocaleDateString('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });
  return `HOY · ${largo}`.toUpperCase();
}

export function semanaLabel(ahora = Date.now()) {
  const lunes = weekStart(ahora);
  const domingo = diaMas(lunes, 6);
  const mes = sinPunto(formato('mes', { month: 'short' }).format(domingo)).toUpperCase();
  return `SEMANA ${isoWeek(ahora)} (${lunes.getDate()}–${domingo.getDate()} ${mes})`;
}

// [from, to) in milliseconds; every range ends at the end of today.
export function rangoBounds(rango, ahora = Date.now()) {
  const hoy = startOfDay(ahora);
  const to = diaMas(hoy, 1).getTime();
  if (rango === 'hoy') return [hoy.getTime(), to];
  if (rango === 'mes') return [new Date(hoy.getFullYear(), hoy.getMonth(), 1).getTime(), to];
  return [weekStart(ahora).getTime(), to];
}

// An entry's start in milliseconds, read once per entry object: the store
// hands the same entries to every redraw until the history changes, and a
// redraw reads each start several times.
const inicios = new WeakMap();
export function inicioDe(entry) {
  if (typeof entry !== 'object' || entry === null) return NaN;
  let t = inicios.get(entry);
  if (t === undefined || entry.startedAt !== t.texto) {
    t = { texto: entry.startedAt, ms: Date.parse(entry.startedAt) };
    inicios.set(entry, t);
  }
  return t.ms;
}

export function inRange(entry, from, to) {
  const t = inicioDe(entry);
  return t >= from && t < to;
}

// -- view state ----------------------------------------------------------------

// A corrupt value never stops the start: it reads as nothing reviewed.
export function readReviewed(storage) {
  try {
    const v = JSON.parse(storage?.getItem(CLAVE_REVIEWED) ?? '[]');
    return new Set(Array.isArray(v) ? v : []);
  } catch {
    return new Set();
  }
}

export function nuevoUi(storage = null) {
  return {
    view: 'registro',
    rango: 'semana',
    filtro: 'todas',
    periodo: 'mes',
    busqueda: '',
    sel: null,
    comboOpen: false,
    comboHi: 0,
    clienteId: null,
    avisoOculto: new Set(),
    reviewed: readReviewed(storage),
    conectando: false,
  };
}

// The page's store and view state; set by `arrancar`, absent under node.
let s = null;
const ui = nuevoUi();

// -- looks and names -------------------------------------------------------------

export function look(id, cuentas = s?.clients ?? []) {
  if (id === null || id === undefined || id === '') return SIN_CLIENTE;
  const lista = Array.isArray(cuentas) ? cuentas : [];
  const i = lista.findIndex((a) => a?.id === id);
  if (esInterna(id) || lista[i]?.interna === true) return INTERNO;
  if (Object.hasOwn(PALETTE, id)) return PALETTE[id];
  return CYCLE[(i < 0 ? 0 : i) % CYCLE.length];
}

export function ini(name, id) {
  return (typeof id === 'string' && Object.hasOwn(PALETTE, id)) ? PALETTE[id].ini : inicialesCuenta(name);
}

export function categoriaDe(entry) {
  if (entry?.categoria) return entry.categoria;
  if (esInterna(entry?.clientId)) return entry.clientName ?? '';
  return 'Cliente';
}

export function subtitulo(entry) {
  if (entry?.notes) return entry.notes;
  if (entry?.taskName && entry.taskName !== 'Sin tarea concreta') return entry.taskName;
  return esDeCasa(entry) ? 'Interno' : 'Cliente';
}

// -- derived data ------------------------------------------------------------------

export function queuedIds(cola = s?.queue ?? []) {
  const ids = new Set();
  for (const op of Array.isArray(cola) ? cola : []) {
    if (op?.body?.id) {
      ids.add(op.body.id);
      continue;
    }
    const m = /^\/sessions\/([^/]+)\//.exec(op?.path ?? '');
    if (!m) continue;
    try {
      ids.add(decodeURIComponent(m[1]));
    } catch {
      ids.add(m[1]);
    }
  }
  return ids;
}

// Ids of the sessions whose post the service refused for good, from the
// store's list of {id, status, at}.
export function idsRechazadas(lista = s?.rechazadas ?? []) {
  return new Set((Array.isArray(lista) ? lista : []).map((r) => r?.id).filter(Boolean));
}

export function syncOf(entry, encola = new Set(), rechazadas = new Set()) {
  if (!entry?.clientId) return { estado: 'Huérfana', badge: 'tag-purple', grupo: 'huerfanas' };
  if (rechazadas.has(entry.id)) return { estado: 'Rechazada', badge: 'tag-red', grupo: 'rechazadas' };
  if (encola.has(entry.id)) return { estado: 'En cola offline', badge: 'tag-orange', grupo: 'cola' };
  return { estado: 'Sincronizada', badge: 'tag-green', grupo: 'sinc' };
}

// The hours of a workday from the settings: 8 when missing, 0 or not a number.
export function jornada(config) {
  const n = Number(config?.jornadaHoras);
  return Number.isFinite(n) && n > 0 ? n : 8;
}

// -- markup makers -----------------------------------------------------------------

export function avatarSq(entry, extra = '', cuentas = s?.clients ?? []) {
  const l = look(entry?.clientId, cuentas);
  const texto = entry?.clientId ? ini(entry.clientName, entry.clientId) : '?';
  const clases = `vc-type-caption-bold avatar-sq${extra ? ` ${extra}` : ''}`;
  return `<span class="${esc(clases)}" style="background:${l.tint};color:${l.ink}">${esc(texto)}</span>`;
}

export function badge(variant, texto) {
  return `<span class="vc-badge vc-badge--${esc(variant)}">${esc(texto)}</span>`;
}

export function sinCorte(texto) {
  return String(texto ?? '').replace(/ (?=%)/g, '\u00a0').replace(/([≥<]) (?=\d)/g, '$1\u00a0');
}

export function statRow(kpis = []) {
  const celdas = kpis.map((k) => {
    const estado = k.estado && ESTADO[k.estado] ? k.estado : null;
    let h = `<div class="vc-stat-row__stat"${estado ? ` data-estado="${estado}"` : ''}>`;
    h += `<div class="vc-stat-row__value">${esc(k.value)}</div>`;
    h += `<div class="vc-stat-row__label">${esc(sinCorte(k.label))}</div>`;
    if (k.bar !== undefined && k.bar !== null) {
      const w = Math.min(100, Math.max(0, Number(k.bar) || 0));
      h += `<div class="vc-stat-row__track" aria-hidden="true"><div class="vc-stat-row__bar" style="width:${w}%"></div></div>`;
    }
    if (estado) {
      h += `<div class="kpi-estado"><span class="kpi-estado__icono" aria-hidden="true">${ESTADO[estado].signo}</span>${esc(k.estadoTxt || ESTADO[estado].texto)}</div>`;
    }
    return `${h}</div>`;
  });
  return `<div class="vc-stat-row__grid">${celdas.join('')}</div>`;
}

function tabs(clase, items, actual, accion) {
  return items.map((it) => {
    const activa = it.id === actual ? ` ${clase}--active` : '';
    return `<button type="button" role="tab" class="${clase}${activa}" data-${accion}="${esc(it.id)}">${esc(it.label)}</button>`;
  }).join('');
}
export const pillTabs = (items, actual, accion) => tabs('vc-pill-tab', items, actual, accion);
export const segTabs = (items, actual, accion) => tabs('vc-segmented-tab', items, actual, accion);

export function optsClientes(elegido, cuentas = s?.clients ?? []) {
  let h = '<option value="">Reasignar cliente…</option>';
  for (const a of cuentas) {
    h += `<option value="${esc(a.id)}"${a.id === elegido ? ' selected' : ''}>${esc(a.name)}</option>`;
  }
  return h;
}

// -- small DOM writers: a write only when the shown value really changes --------

const $ = (id) => document.getElementById(id);

function texto(el, valor) {
  if (el && el.textContent !== valor) el.textContent = valor;
}
function oculto(el, hidden) {
  if (el && el.hidden !== hidden) el.hidden = hidden;
}
function attr(el, nombre, valor) {
  if (el && el.getAttribute(nombre) !== valor) el.setAttribute(nombre, valor);
}
function html(el, markup) {
  // Rebuilt only when the markup differs: an unchanged list keeps its nodes
  // (and the focus or scroll inside them).
  if (el && el.__markup !== markup) {
    el.innerHTML = markup;
    el.__markup = markup;
    el.__filas = null;
  }
}

// A long list redrawn row by row: `filas` is [[key, markup], …] in order. A
// row whose markup is unchanged keeps its node (no parse, style or layout of
// its own), so one changed entry rebuilds one row and not the whole list.
const plantilla = typeof document === 'undefined' ? null : document.createElement('template');
function htmlFilas(el, filas) {
  if (!el) return;
  const antes = el.__filas ?? new Map();
  const ahora = new Map();
  for (const [clave, markup] of filas) {
    let nodo = antes.get(clave);
    if (!nodo || nodo.__markup !== markup || ahora.has(clave)) {
      plantilla.innerHTML = markup;
      nodo = plantilla.content.firstElementChild;
      nodo.__markup = markup;
    }
    ahora.set(clave, nodo);
  }
  // Rows that went away leave first, so a new row goes in at its place
  // without moving the rows after it.
  const quedan = new Set(ahora.values());
  for (const hijo of [...el.childNodes]) if (!quedan.has(hijo)) hijo.remove();
  let siguiente = el.firstChild;
  for (const nodo of ahora.values()) {
    if (nodo === siguiente) siguiente = siguiente.nextSibling;
    else el.insertBefore(nodo, siguiente);
  }
  el.__filas = ahora;
  el.__markup = undefined;
}

// ===========================================================================
// Chrome and sign-in

export function textoPendiente(n) {
  if (!n) return '';
  return `Tu sesión caducó. Quedan ${n} registro${n > 1 ? 's' : ''} sin sincronizar: entra otra vez y se envían solos, no se pierde nada.`;
}

// What the sign-in screen says: its line and whether it is the warning.
export function datosLogin({ logging = false, loginError = null, queue = [] } = {}) {
  const pendiente = textoPendiente(queue?.length ?? 0);
  if (logging) return { estado: 'Esperando a que completes el acceso en el navegador…', pend: false, deshabilitado: true };
  if (loginError) return { estado: String(loginError), pend: false, deshabilitado: false };
  return { estado: pendiente, pend: pendiente !== '', deshabilitado: false };
}

export function textoConexion(st, { demo = false, conectando = false } = {}) {
  const n = st?.queue?.length ?? 0;
  const pend = n ? ` · ${n} sin sincronizar` : '';
  if (demo) return 'Modo demostración · datos de ejemplo';
  if (st?.refrescando) return 'Actualizando cuentas desde Notion…';
  if (conectando) return 'Conectando con Notion…';
  if (st?.sinConexion) return `Sin conexión con el servidor · reintentando${pend}`;
  if (st?.online) return `Sincronizado con Notion · ${st?.user?.name ?? ''}${pend}`;
  return `Sin conexión · reintentando${pend}`;
}

export function semanaSegundos(history = [], session = null, ahora = Date.now()) {
  const [from, to] = rangoBounds('semana', ahora);
  let total = 0;
  for (const e of history) if (inRange(e, from, to)) total += Number(e.durationSeconds) || 0;
  if (session) total += elapsed(session, ahora);
  return total;
}

function renderChrome() {
  const pideLogin = Boolean(s.needsLogin);
  oculto($('login'), !pideLogin);
  oculto($('shell'), pideLogin);
  if (pideLogin) {
    const d = datosLogin(s);
    $('google').disabled = d.deshabilitado;
    texto($('loginState'), d.estado);
    $('loginState').classList.toggle('pend', d.pend);
    return false;
  }
  const nombre = s.user?.name ?? '';
  texto($('userName'), nombre);
  texto($('userAvatar'), initials(nombre));
  attr(document.querySelector('.user-chip'), 'title', nombre);
  const boton = $('refrescar');
  boton.disabled = Boolean(s.refrescando);
  attr(boton, 'aria-busy', s.refrescando ? 'true' : 'false');
  for (const a of document.querySelectorAll('#navLinks [data-view]')) {
    const activa = a.dataset.view === ui.view;
    a.classList.toggle('vc-top-nav__link--active', activa);
    if (activa) attr(a, 'aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  for (const p of document.querySelectorAll('[data-view-panel]')) oculto(p, p.id !== `view-${ui.view}`);
  return true;
}

function renderCabecera() {
  texto($('hoyFecha'), hoyLabel());
  $('connDot').className = s.online ? 'dot dot--ok' : 'dot dot--off';
  texto($('connection'), textoConexion(s, { demo: MODO_DEMO, conectando: ui.conectando }));
}

function renderAvisoVersion() {
  const aviso = avisoDeVersion({ config: s.config, actualizacion: s.actualizacion });
  oculto($('avisoVersion'), !aviso);
  texto($('avisoVersionTxt'), aviso?.texto ?? '');
  oculto($('descargarVersion'), aviso?.accion !== 'descargar');
  oculto($('reiniciarVersion'), aviso?.accion !== 'reiniciar');
  oculto($('avisoVersionPide'), aviso?.pide !== true);
}

function pintarSemana() {
  const seg = semanaSegundos(s.history, s.session);
  texto($('weekTotal'), seg > 0 ? formatShort(seg) : '0 min');
}

// Sign-in: the store disables nothing itself; the redraw does.
async function alEntrar() {
  const hecho = s.login();
  render();
  if (await hecho) fillClients();
  render();
}

// ===========================================================================
// Start form

// Options of the account list: each account once, in the first group that takes it.
export function opciones(query = '', cuentas = s?.clients ?? []) {
  const lista = Array.isArray(cuentas) ? cuentas : [];
  const tomadas = new Set();
  const out = [];
  const miembro = {
    interno: (a) => esDeCasa(a),
    tuyas: (a) => !esDeCasa(a) && a.asignado === true,
    todas: (a) => !esDeCasa(a),
  };
  for (const g of GRUPOS) {
    for (const a of lista) {
      if (!a || tomadas.has(a) || !miembro[g.id](a) || !coincide(a, query)) continue;
      tomadas.add(a);
      out.push({ account: a, grupo: g.id });
    }
  }
  return out;
}

export function detalle(account, query = '') {
  if (esDeCasa(account)) return account?.ayuda ?? '';
  const partes = [];
  if (account?.pista) partes.push(account.pista);
  const k = compacta(query);
  if (k !== '' && !compacta(account?.name).includes(k) && Array.isArray(account?.alias)) {
    const alias = account.alias.find((a) => compacta(a).includes(k));
    if (alias) partes.push(alias);
  }
  return partes.join(' · ');
}

export function avisoRol(user = s?.user) {
  if (user?.sinRol !== true || user?.manager === true) return '';
  return '<div class="vc-type-caption combo__none" role="presentation">¿Gestionas equipo? Pide que pongan tu Rol en Personas · Squads y verás también Liderazgo.</div>';
}

export function htmlCombo(m, { hi = 0, query = '', user = null, cuentas = [], accion = 'pick' } = {}) {
  if (!m.length) {
    return '<div class="vc-type-caption combo__none">Ninguna cuenta coincide. Prueba con el nombre comercial; si no está, hay que darla de alta en Clientes de Notion.</div>';
  }
  let h = '';
  m.forEach((o, i) => {
    const a = o.account;
    if (i === 0 || m[i - 1].grupo !== o.grupo) {
      const titulo = GRUPOS.find((g) => g.id === o.grupo).titulo;
      h += `<div class="vc-type-micro-uppercase combo__grupo" role="presentation">${titulo}</div>`;
    }
    const l = look(a.id, cuentas);
    const sub = detalle(a, query);
    h += `<button type="button" role="option" aria-selected="${i === hi}" class="combo__opt${i === hi ? ' combo__opt--hi' : ''}" data-${accion}="${esc(a.id)}">`
      + `<span class="vc-type-caption-bold avatar-sq" style="background:${l.tint};color:${l.ink}">${esc(ini(a.name, a.id))}</span>`
      + `<span class="combo__txt"><span class="vc-type-body-sm-medium cell-title">${esc(a.name)}</span>`
      + `${sub ? `<span class="vc-type-caption combo__pista">${esc(sub)}</span>` : ''}</span></button>`;
    if (o.grupo === 'interno' && m[i + 1]?.grupo !== 'interno') h += avisoRol(user);
  });
  return h;
}

// One-click buttons: the last three accounts used, then the internal categories.
export function atajos(cuentas = s?.clients ?? [], history = s?.history ?? []) {
  if (!cuentas.length) return [];
  const porId = new Map(cuentas.map((a) => [a.id, a]));
  const recientes = [];
  for (const e of history) {
    if (recientes.length >= 3) break;
    if (!recientes.includes(e?.clientId ?? null)) recientes.push(e?.clientId ?? null);
  }
  const out = [];
  const poner = (a) => { if (a && !out.includes(a)) out.push(a); };
  for (const id of recientes) poner(porId.get(id));
  for (const a of cuentas) if (esInterna(a.id)) poner(a);
  return out;
}

export function htmlAtajos(lista, activaId = null, cuentas = []) {
  return lista.map((a) => {
    const activa = a.id === activaId;
    const titulo = activa ? 'Es la sesión en curso' : `Empezar ya en ${a.name}`;
    return `<button type="button" class="atajo${activa ? ' atajo--activa' : ''}" data-atajo="${esc(a.id)}" title="${esc(titulo)}">`
      + `<span class="atajo__punto" style="background:${look(a.id, cuentas).bar}"></span>${esc(a.name)}</button>`;
  }).join('');
}

function cuentaDe(id) {
  return (s?.clients ?? []).find((a) => a.id === id) ?? null;
}

function renderCombo() {
  const campo = $('client');
  const m = opciones(campo.value);
  oculto($('clientList'), !ui.comboOpen);
  attr(campo, 'aria-expanded', ui.comboOpen ? 'true' : 'false');
  if (!ui.comboOpen) return;
  const lista = $('clientList');
  html(lista, htmlCombo(m, { hi: ui.comboHi, query: campo.value, user: s.user, cuentas: s.clients }));
  lista.querySelector('.combo__opt--hi')?.scrollIntoView({ block: 'nearest' });
}

function renderAtajos() {
  const lista = atajos();
  oculto($('atajos'), lista.length === 0);
  html($('atajos'), htmlAtajos(lista, s.session?.clientId ?? null, s.clients));
}

function renderForm() {
  const hay = s.clients.length > 0;
  $('iniciar').disabled = !hay;
  $('client').disabled = !hay;
  let ph = 'Busca un cliente o categoría…';
  if (!hay) ph = ui.conectando ? 'Cargando cuentas…' : 'Sin conexión: no hay cuentas disponibles';
  attr($('client'), 'placeholder', ph);
}

function pickClient(id) {
  const a = cuentaDe(id);
  if (!a) return;
  ui.clienteId = a.id;
  $('client').value = a.name;
  ui.comboOpen = false;
  renderCombo();
}

function plegarNota(abierta = false) {
  oculto($('notaCampo'), !abierta);
  oculto($('notaToggle'), abierta);
  attr($('notaToggle'), 'aria-expanded', abierta ? 'true' : 'false');
}

function fillClients() {
  if (!s.clients.length) return;
  if (ui.clienteId && cuentaDe(ui.clienteId)) {
    pickClient(ui.clienteId);
    return;
  }
  ui.clienteId = null;
  $('client').value = '';
}

async function arrancarEn(cuenta, nota = '') {
  const r = await s.arrancarEn(cuenta, nota);
  render();
  return r;
}

// The keyboard of an account list (the start form's and the editor's): what
// a key does to the open state and the highlighted option, or null when the
// key is not the list's.
export function teclaDeLista(key, { abierta, hi }, n) {
  if (key === 'ArrowDown') return { abierta: true, hi: Math.max(0, Math.min(hi + 1, n - 1)) };
  if (key === 'ArrowUp') return { abierta, hi: Math.max(0, hi - 1) };
  if (key === 'Enter' && abierta && hi < n) return { abierta, hi, elegir: true };
  if (key === 'Escape' && abierta) return { abierta: false, hi };
  return null;
}

function alEscribirCliente() {
  ui.comboOpen = true;
  ui.comboHi = 0;
  ui.clienteId = null;
  renderCombo();
}

function alEnfocarCliente() {
  ui.comboOpen = true;
  const i = opciones($('client').value).findIndex((o) => o.account.id === ui.clienteId);
  ui.comboHi = Math.max(0, i);
  renderCombo();
}

function alTeclaCliente(e) {
  const m = opciones($('client').value);
  const r = teclaDeLista(e.key, { abierta: ui.comboOpen, hi: ui.comboHi }, m.length);
  if (!r) return;
  e.preventDefault();
  if (r.elegir) {
    pickClient(m[r.hi].account.id);
    return;
  }
  ui.comboOpen = r.abierta;
  ui.comboHi = r.hi;
  renderCombo();
}

function alClicFueraDelCombo(e) {
  if (ui.comboOpen && !e.target.closest?.('.combo')) {
    ui.comboOpen = false;
    renderCombo();
  }
}

async function alEnviar(e) {
  e.preventDefault();
  const campo = $('client');
  if (!ui.clienteId) {
    const m = opciones(campo.value);
    if (m.length === 1) ui.clienteId = m[0].account.id;
  }
  const cuenta = cuentaDe(ui.clienteId);
  if (!cuenta) {
    campo.focus();
    ui.comboOpen = true;
    renderCombo();
    return;
  }
  const nota = $('notes').value.trim();
  if (await arrancarEn(cuenta, nota)) {
    $('notes').value = '';
    plegarNota(false);
    oculto($('notaAviso'), true);
  } else {
    oculto($('notaAviso'), nota === '');
  }
}

// Ctrl+Enter (and Meta+Enter) starts, as the button does. The web view
// submits a field's form on it by itself, so where the press starts nothing
// inside the start form its default is prevented too. The open entry editor
// and the settings drawer keep their keys: in the editor it saves, once.
function alTeclaGlobal(e) {
  if (!(e.metaKey || e.ctrlKey) || e.key !== 'Enter') return;
  if ($('editor').open) {
    e.preventDefault();
    $('edForm').requestSubmit();
    return;
  }
  if (e.target?.closest?.('#drawer')) return;
  if (s.session || ui.view !== 'registro' || s.needsLogin) {
    if (e.target?.closest?.('#form')) e.preventDefault();
    return;
  }
  e.preventDefault();
  $('form').requestSubmit();
}

// ===========================================================================
// Live card and today

export function textoInactivo(session, { minutos, recuperable }) {
  const hora = session?.pausadaEn ? fmtHora(session.pausadaEn) : null;
  if (recuperable > 0) {
    return `Se paró a las ${hora} tras ${minutos} min sin teclado ni ratón. Si estabas en una llamada o una reunión, cuenta ese rato; si no, pulsa Reanudar y no contará.`;
  }
  return `Se paró${hora ? ` a las ${hora}` : ''} tras ${minutos} min sin teclado ni ratón, y ese rato no cuenta. Pulsa Reanudar para seguir.`;
}

export function textoContar(segundos) {
  return `Contar ${formatShort(Math.floor(segundos / 60) * 60)}`;
}

export function estadoSesion(session) {
  if (session?.status !== PAUSED) return 'EN CURSO';
  return session.autoPausada ? 'PAUSADA POR INACTIVIDAD' : 'PAUSADA';
}

export function deHoy(history = [], ahora = Date.now()) {
  const hoy = startOfDay(ahora).getTime();
  return history
    .filter((e) => startOfDay(Date.parse(e?.startedAt)).getTime() === hoy)
    .sort((a, b) => Date.parse(a.startedAt) - Date.parse(b.startedAt));
}

export function resumenHoy(n) {
  if (n === 0) return 'Sin sesiones cerradas';
  return n === 1 ? '1 sesión cerrada' : `${n} sesiones cerradas`;
}

// Today's figure and bar, from the seconds worked today and the workday.
export function datosHoras(segundos, config) {
  const horas = jornada(config);
  return {
    figura: segundos >= 60 ? `· ${formatShort(segundos)}` : '',
    // Tenths of a percent: the bar moves without a write on every tick.
    ancho: Math.round(Math.min(100, (segundos / (horas * 3600)) * 100) * 10) / 10,
    max: String(horas * 60),
    ahora: String(Math.round(segundos / 60)),
    titulo: `${formatShort(segundos)} de una jornada de ${String(horas).replace('.', ',')} h`,
  };
}

export function htmlHoy(entradas, { encola = new Set(), rechazadas = new Set(), cuentas = [] } = {}) {
  let h = '<div class="card card--list tscroll"><div class="thead grid-hoy">'
    + '<span class="vc-type-micro-uppercase muted">HORARIO</span>'
    + '<span class="vc-type-micro-uppercase muted">CUENTA</span>'
    + '<span class="vc-type-micro-uppercase muted">CATEGORÍA</span>'
    + '<span class="vc-type-micro-uppercase muted tright">DURACIÓN</span>'
    + '<span class="vc-type-micro-uppercase muted">SINCRONIZACIÓN</span></div>';
  for (const e of entradas) {
    const st = syncOf(e, encola, rechazadas);
    const nombre = e.clientId ? e.clientName : 'Sin cliente';
    h += '<div class="trow grid-hoy">'
      + `<span class="vc-type-body-sm vc-num slate">${esc(fmtHora(e.startedAt))} – ${esc(fmtHora(e.endedAt))}</span>`
      + `<span class="cell-client">${avatarSq(e, '', cuentas)}<span class="cell-text">`
      + `<span class="vc-type-body-sm-medium cell-title">${esc(nombre)}</span>`
      + `<span class="vc-type-caption cell-sub">${esc(subtitulo(e))}</span></span></span>`
      + `<span class="vc-type-body-sm slate">${esc(categoriaDe(e))}</span>`
      + `<span class="vc-type-body-sm-medium vc-num tright">${esc(formatShort(e.durationSeconds))}</span>`
      + `<span class="cell-sync">${badge(st.badge, st.estado)}`
      + `<button type="button" class="vc-linkbtn" data-editar="${esc(e.id)}">${st.grupo === 'huerfanas' ? 'Asignar' : 'Editar'}</button></span>`
      + '</div>';
  }
  return `${h}</div>`;
}

export function htmlVacioHoy(minutos) {
  const parada = minutos > 0
    ? ` Si te olvidas de finalizar, se para sola tras ${minutos} min sin actividad, y lo que quede parado de un día se cierra a la hora en que se paró.`
    // With the auto-pause off, only the close of a stale pause is left to say.
    : ' Lo que quede parado de un día se cierra a la hora en que se paró.';
  const paso = (n, titulo, pie) => `<div class="step"><div class="vc-type-caption-bold">${n}</div>`
    + `<div class="vc-type-body-sm-medium">${titulo}</div><div class="vc-type-caption muted">${pie}</div></div>`;
  return '<div class="empty-card"><div class="empty-card__lead">'
    + '<h3 class="vc-type-h5" style="margin:0">Aún no has registrado nada hoy</h3>'
    + `<p class="vc-type-body-sm slate" style="margin:0">Elige la cuenta en la que estás y pulsa Iniciar temporizador, o usa un botón de un clic.${parada}</p></div>`
    + '<div class="steps">'
    + paso(1, 'Elige cuenta', 'Cualquiera de Notion; las tuyas, primero.')
    + paso(2, 'Arranca el reloj', 'El widget flotante queda a la vista.')
    + paso(3, 'Finaliza', 'Va a Notion en menos de 5 min.')
    + '</div></div>';
}


function tickAviso() {
  const sesion = s.session;
  if (!sesion) return;
  oculto($('aviso'), !(elapsed(sesion) > AVISO_4H_S && !ui.avisoOculto.has(sesion.id)));
}

function pintarContar() {
  const seg = s.session ? pausaRecuperable(s.session) : 0;
  oculto($('contarPausa'), seg === 0);
  if (seg > 0) texto($('contarPausa'), textoContar(seg));
}

function pintarHoras() {
  const d = datosHoras(segundosDeHoy(s.history, s.session, Date.now(), s.zona), s.config);
  texto($('hoyHoras'), d.figura);
  const barra = $('hoyBarra');
  const relleno = barra.firstElementChild;
  const ancho = `${d.ancho}%`;
  if (relleno.style.width !== ancho) relleno.style.width = ancho;
  attr(barra, 'aria-valuemax', d.max);
  attr(barra, 'aria-valuenow', d.ahora);
  attr(barra, 'title', d.titulo);
}

function pintarReloj() {
  texto($('clock'), formatClock(elapsed(s.session)));
}

function renderActiva() {
  const sesion = s.session;
  oculto($('active'), !sesion);
  oculto($('verWidget'), !(sesion && s.widgetOculto()));
  if (!sesion) return;
  const pausada = sesion.status === PAUSED;
  texto($('activeClient'), sesion.clientName ?? '');
  texto($('activeTask'), subtitulo(sesion));
  pintarReloj();
  $('estadoDot').style.background = pausada ? 'var(--vc-brand-yellow)' : 'var(--vc-brand-green)';
  texto($('activeAvatar'), sesion.clientId ? ini(sesion.clientName, sesion.clientId) : '?');
  texto($('status'), estadoSesion(sesion));
  const inactiva = pausada && Boolean(sesion.autoPausada);
  oculto($('avisoInactivo'), !inactiva);
  if (inactiva) {
    texto($('avisoInactivoTxt'), textoInactivo(sesion, { minutos: s.autopausaMin(), recuperable: pausaRecuperable(sesion) }));
  }
  pintarContar();
  texto($('pauseLabel'), pausada ? 'Reanudar' : 'Pausar');
  texto($('avisoTxt'), `Llevas más de 4 h seguidas en ${sesion.clientName ?? ''}. ¿Sigues en esta cuenta?`);
  tickAviso();
}

function renderHoy() {
  const hoy = deHoy(s.history);
  texto($('hoyResumen'), resumenHoy(hoy.length));
  pintarHoras();
  oculto($('avisoRegistro'), !s.avisoRegistro);
  texto($('avisoRegistro'), s.avisoRegistro ?? '');
  html($('history'), hoy.length
    ? htmlHoy(hoy, { encola: queuedIds(), rechazadas: idsRechazadas(), cuentas: s.clients })
    : htmlVacioHoy(s.autopausaMin()));
}

function renderRegistro() {
  renderCabecera();
  renderAtajos();
  renderAvisoVersion();
  renderForm();
  pintarSemana();
  renderActiva();
  renderHoy();
}

async function alPausar() {
  const sesion = s.session;
  if (!sesion) return;
  if (sesion.status === PAUSED) await s.reanudar();
  else await s.pause();
  render();
}

async function alContar() {
  await s.contarPausa();
  render();
}

async function alFinalizar() {
  await s.stop();
  render();
}

function alAbrir() {
  const sesion = s.session;
  if (!sesion) return;
  // Only web addresses from data are opened; with none the panel comes forward.
  s.open(enlaceSeguro(sesion.notionUrl) ?? enlaceSeguro(sesion.clientUrl));
}

function alAvisoOk() {
  if (s.session) ui.avisoOculto.add(s.session.id);
  tickAviso();
}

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

const diasDistintos = (lista) => new Set(lista.map((x) => startOfDay(inicioDe(x)).getTime())).size;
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

// What the views read from the store, the refused ids included.
function hechos() {
  return { history: s.history, clients: s.clients, queue: s.queue, user: s.user, rechazadas: idsRechazadas() };
}

export function datosSemana(
  { history = [], clients = [], queue = [], user = {}, rechazadas = new Set() } = {},
  { rango = 'semana', filtro = 'todas', reviewed = new Set() } = {},
  ahora = Date.now(),
) {
  const [desde, hasta] = rangoBounds(rango, ahora);
  const cola = queuedIds(queue);
  const lista = history.filter((x) => inRange(x, desde, hasta));
  const estados = lista.map((x) => syncOf(x, cola, rechazadas));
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
    .sort((a, b) => inicioDe(b.x) - inicioDe(a.x))
    .filter(({ sync }) => filtro === 'todas' || sync.grupo === filtro)
    .map(({ x, sync }) => ({ x, sync, anomalia: reviewed.has(x.id) ? null : anomaliaDe(x) }));

  return { rango, filtro, persona: user?.name ?? '', kpis, total, horas, sesiones, clients, ahora };
}

const vacioCentrado = (titulo, texto) =>
  `<div class="empty-center"><div class="vc-type-body-sm-medium">${titulo}</div><div class="vc-type-caption muted">${texto}</div></div>`;

// A reassign list is drawn with its first option only and gets every
// account when it is about to be used (pointer down or focus, before it
// opens): a review queue of 70 lines would otherwise put 14,000 options of
// 200 accounts into the page at each redraw.
const VACIA_REASIGNAR = '<option value="">Reasignar cliente…</option>';
const lineaReasignar = (x, atributo, texto) =>
  `<select class="vc-sel vc-sel--sm" data-reasigna="${esc(x.id)}" aria-label="Reasignar cliente">${VACIA_REASIGNAR}</select>`
  + `<button type="button" class="vc-ghostbtn" data-${atributo}="${esc(x.id)}">${texto}</button>`;

export function htmlSemana(d) {
  const horas = d.horas.length
    ? d.horas.map((h) => `<div class="hours-item"><div class="hours-item__head">`
      + `<span class="vc-type-body-sm-medium"${h.id === '' ? ' style="color:var(--vc-brand-purple-800)"' : ''}>${esc(h.nombre)}</span>`
      + `<span class="vc-type-body-sm vc-num slate">${formatShort(h.seg)} · ${h.pct} %</span></div>`
      + `<div class="bar"><span style="width:${h.pct}%;background:${h.color}"></span></div></div>`).join('')
    : vacioCentrado('Sin horas en este rango', 'Arranca un temporizador en Registro y aparecerá aquí.');
  const sesiones = d.sesiones.length
    ? d.sesiones.map(({ x, sync, anomalia }) => [x.id, `<div class="sem-row"><div class="trow grid-sem">`
      + `<span class="vc-type-caption vc-num muted">${esc(fmtDia(inicioDe(x)))}</span>`
      + `<div class="cell-client">${avatarSq(x)}<div class="cell-text">`
      + `<span class="vc-type-body-sm-medium cell-title">${esc(sinCuenta(x) ? 'Sin cliente' : x.clientName)}</span>`
      + `<span class="vc-type-caption cell-sub">${esc(subtitulo(x))}</span></div></div>`
      + `<span class="vc-type-body-sm vc-num tright">${formatShort(segundos(x))}</span>`
      + `<div class="cell-sync">${badge(sync.badge, sync.estado)}${botonEditar(x)}</div></div>`
      + (anomalia ? `<div class="anomalia"><span class="vc-type-caption-bold anomalia__motivo">${anomalia.motivo}</span>`
        + `<span class="vc-type-caption anomalia__consejo">${anomalia.consejo}</span>${lineaReasignar(x, 'guarda', 'Guardar')}</div>` : '')
      + '</div>'])
    : [['', vacioCentrado('Nada con este filtro', 'Cambia el filtro para ver el resto de sesiones.')]];
  return {
    eyebrow: `${d.persona.toUpperCase()} · ${semanaLabel(d.ahora)}`,
    rangoTabs: segTabs(RANGOS, d.rango, 'rango'),
    kpis: statRow(d.kpis),
    horasTotal: d.total ? formatShort(d.total) : '',
    horas,
    filtroTabs: pillTabs(FILTROS, d.filtro, 'filtro'),
    sesiones,
  };
}

function renderSemana() {
  const h = htmlSemana(datosSemana(hechos(), ui));
  texto($('semEyebrow'), h.eyebrow);
  texto($('horasTotal'), h.horasTotal);
  html($('rangoTabs'), h.rangoTabs);
  html($('kpisSemana'), h.kpis);
  html($('horasCliente'), h.horas);
  html($('filtroTabs'), h.filtroTabs);
  htmlFilas($('sesionesSemana'), h.sesiones);
}

// ===========================================================================
// Clientes

const PERIODOS = [{ id: 'semana', label: 'Semana' }, { id: 'mes', label: 'Mes' }, { id: 'trimestre', label: 'Trimestre' }];

// [start, end) of a Clientes period: this week, this month, or this month
// and the two before it; every period ends with today.
export function limitesPeriodo(periodo, ahora = Date.now()) {
  const hoy = new Date(ahora);
  const fin = new Date(hoy.getFullYear(), hoy.getMonth(), hoy.getDate() + 1).getTime();
  if (periodo === 'semana') return [weekStart(ahora).getTime(), fin];
  const atras = periodo === 'trimestre' ? 2 : 0;
  return [new Date(hoy.getFullYear(), hoy.getMonth() - atras, 1).getTime(), fin];
}

// "—" for nothing, else the short form without its first " min".
export const formaColumna = (seg) => (seg ? formatShort(seg).replace(' min', '') : '—');

export function datosClientes(
  { history = [], clients = [], queue = [], user = {}, rechazadas = new Set() } = {},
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
    filas.push({
      c, ses, seg: ses.reduce((t, x) => t + segundos(x), 0), ultima,
      encolada: ses.some((x) => cola.has(x.id)), rechazada: ses.some((x) => rechazadas.has(x.id)),
    });
  }
  const elegida = filas.find((f) => f.c.id === sel) ?? filas[0] ?? null;
  let detalle = null;
  if (elegida) {
    const lunes = weekStart(ahora);
    const semanas = [2, 1, 0].map((n) => {
      const inicio = diaMas(lunes, -7 * n);
      const fin = diaMas(inicio, 7);
      const seg = history.filter((x) => x.clientId === elegida.c.id && inRange(x, inicio.getTime(), fin.getTime()))
        .reduce((t, x) => t + segundos(x), 0);
      return { label: `S${isoWeek(inicio)}`, seg };
    });
    detalle = { ...elegida, semanas, url: enlaceSeguro(elegida.c.url) };
  }
  return { periodo, consulta, persona: user?.name ?? '', filas, sel: elegida?.c.id ?? null, detalle, ahora, clients };
}

// As for a single entry (syncOf): a refusal outweighs a wait in the queue.
function estadoCuenta(f) {
  if (f.rechazada) return ['tag-red', 'Rechazada'];
  return f.encolada ? ['tag-orange', 'En cola offline'] : ['tag-green', 'Sincronizado'];
}

function ultimaSesion(x, ahora) {
  if (!x) return '—';
  const fin = Date.parse(x.endedAt);
  return `${startOfDay(fin).getTime() === startOfDay(ahora).getTime() ? 'hoy' : fmtDia(fin)} ${fmtHora(fin)}`;
}

const cuadroCuenta = (c, talla, clients) => {
  const l = look(c.id, clients);
  return `<span class="vc-type-caption-bold avatar-sq avatar-sq--${talla}" style="background:${l.tint};color:${l.ink}">${esc(ini(c.name, c.id))}</span>`;
};

export function htmlClientes(d) {
  const cabecera = '<div class="thead grid-cli">'
    + '<span class="vc-type-micro-uppercase muted">CLIENTE</span><span class="vc-type-micro-uppercase muted tright">HORAS</span>'
    + '<span class="vc-type-micro-uppercase muted">ÚLTIMA SESIÓN</span><span class="vc-type-micro-uppercase muted tright">PERSONAS</span></div>';
  const filas = d.filas.length
    ? d.filas.map((f) => `<button type="button" class="cli-row${f.c.id === d.sel ? ' cli-row--sel' : ''}" data-sel="${esc(f.c.id)}">`
      + `<span class="cell-client">${cuadroCuenta(f.c, 30, d.clients)}<span class="cell-text">`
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
    detalle = `<div class="detail-head">${cuadroCuenta(x.c, 36, d.clients)}<div class="cell-text">`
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
  const d = datosClientes(hechos(), ui);
  ui.sel = d.sel;
  const h = htmlClientes(d);
  html($('periodoTabs'), h.periodoTabs);
  html($('clientesTabla'), h.tabla);
  html($('clienteDetalle'), h.detalle);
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
  { history = [], clients = [], queue = [], user = {}, rechazadas = new Set() } = {},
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
  const sincronizadas = semana.filter((x) => syncOf(x, cola, rechazadas).grupo === 'sinc').length;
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
    totalSemana: semana.reduce((t, x) => t + segundos(x), 0), cola: pendientes, resumen, ahora, clients,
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
      + `<div class="cell-text"><span class="vc-type-body-sm-medium cell-title">${esc(d.persona)}</span>`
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
  return { eyebrow: `OPERACIONES · ${semanaLabel(d.ahora)}`, kpis: statRow(d.kpis), equipo, resumen: d.resumen, cola };
}

function renderCalidad() {
  const h = htmlCalidad(datosCalidad(hechos(), ui.reviewed));
  texto($('calEyebrow'), h.eyebrow);
  texto($('colaResumen'), h.resumen);
  html($('kpisCalidad'), h.kpis);
  html($('equipoTabla'), h.equipo);
  html($('colaRevision'), h.cola);
}

function llenarReasignar(e) {
  const lista = e.target;
  if (lista?.tagName !== 'SELECT' || !lista.hasAttribute('data-reasigna') || lista.options.length > 1) return;
  lista.innerHTML = optsClientes(null);
}

function guardarRevisadas() {
  try {
    s.storage.setItem(CLAVE_REVIEWED, JSON.stringify([...ui.reviewed]));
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

// The edit button of a history row; drawn also on rows still queued, whose
// editor then says why they cannot change yet.
export function botonEditar(x, texto = 'Editar') {
  return `<button type="button" class="vc-linkbtn" data-editar="${esc(x.id)}">${esc(texto)}</button>`;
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
    ? htmlCombo(m, { hi: ed.hi, query: campo.value, cuentas: s.clients, accion: 'edpick' })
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
  const r = teclaDeLista(e.key, { abierta: ed.abierta, hi: ed.hi }, m.length);
  if (!r) return;
  e.preventDefault();
  if (r.elegir) {
    elegirEnEditor(m[r.hi].account.id);
    return;
  }
  ed.abierta = r.abierta;
  ed.hi = r.hi;
  renderEdLista();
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

function pintarSwitchWidget() {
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

function abrirDrawer() {
  $('drawer').hidden = false;
  pintarTema();
  pintarAutoPausa();
  pintarSwitchWidget();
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
  pintarSwitchWidget();
}

async function cerrarSesion() {
  $('drawer').hidden = true;
  await s.logout({ confirmar: async (n) => window.confirm(textoSalida(n)) });
}

function iniciarAjustes() {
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

export function filasCSV(entradas, cola = new Set(), rechazadas = new Set()) {
  const texto = (v) => sinFormula(v === undefined || v === null ? '' : String(v));
  return [CABECERA_CSV, ...entradas.map((x) => [
    x.startedAt,
    x.endedAt,
    texto(sinCuenta(x) ? '' : x.clientName),
    texto(categoriaDe(x)),
    texto(x.notes),
    String(Math.round(numero(x.durationSeconds))),
    syncOf(x, cola, rechazadas).estado,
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

const exportar = (nombre, entradas) =>
  descargarCSV(nombre, filasCSV(entradas, queuedIds(s.queue), idsRechazadas()));

function exportarSemana() {
  const [desde, hasta] = rangoBounds(ui.rango);
  exportar(nombreCSV(ui.rango), s.history.filter((x) => inRange(x, desde, hasta)));
}

function descargarCsvCliente(id) {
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

// ===========================================================================
// Dispatcher

// One handler per data attribute (one lowercase word, so `dataset` keys
// match); each takes the value as a string and does nothing when it is gone.
const ACCIONES = {
  pick: (id) => pickClient(id),
  edpick: (id) => elegirEnEditor(id),
  editar: (id) => { const x = s.history.find((e) => e.id === id); if (x) abrirEditor(x); },
  atajo: (id) => { const a = cuentaDe(id); if (a) arrancarEn(a); },
  goto: (id) => { location.hash = `#${id}`; },
  sel: (id) => { ui.sel = id; renderClientes(); },
  rango: (id) => { ui.rango = id; renderSemana(); },
  filtro: (id) => { ui.filtro = id; renderSemana(); },
  periodo: (id) => { ui.periodo = id; renderClientes(); },
  csvcliente: (id) => descargarCsvCliente(id),
  aprueba: (id, el) => revisar(id, el),
  guarda: (id, el) => revisar(id, el),
};
const SELECTOR_ACCIONES = Object.keys(ACCIONES).map((k) => `[data-${k}]`).join(',');

function alClic(e) {
  const el = e.target?.closest?.(SELECTOR_ACCIONES);
  if (!el) return;
  for (const [k, fn] of Object.entries(ACCIONES)) {
    const v = el.dataset[k];
    if (v) {
      fn(v, el);
      return;
    }
  }
}

// ===========================================================================
// Render, routing and tick

function render() {
  if (!s) return;
  const foco = document.activeElement;
  if (foco?.tagName === 'SELECT' && foco.hasAttribute('data-reasigna')) return;
  if (!renderChrome()) return;
  if (ui.view === 'registro') renderRegistro();
  else if (ui.view === 'semana') renderSemana();
  else if (ui.view === 'clientes') renderClientes();
  else renderCalidad();
}

export function vistaDeHash(hash = '') {
  const h = String(hash).replace(/^#/, '');
  return VIEWS.includes(h) ? h : 'registro';
}

function setViewFromHash() {
  ui.view = vistaDeHash(location.hash);
  render();
}

async function refrescar(auto = false) {
  if (!(await s.refrescar(auto))) return;
  if (document.activeElement !== $('client')) fillClients();
  render();
}

// Writes only what changed, and nothing while the window is hidden (the tick
// does not even run then): a shown window catches up through one redraw.
function tick() {
  if (!s?.session || document.hidden) return;
  pintarReloj();
  tickAviso();
  pintarContar();
  if (ui.view === 'registro') pintarHoras();
}

// ===========================================================================
// Start-up

const nada = { reiniciar() {} };
let updater = nada;

function escuchar(id, evento, fn) {
  $(id).addEventListener(evento, fn);
}

async function arrancar() {
  // 1. The store.
  s = new TimerStore();
  Object.assign(ui, nuevoUi(s.storage));

  // 2. Listeners, the redraw on change and the tick.
  escuchar('google', 'click', alEntrar);
  escuchar('refrescar', 'click', () => refrescar(false));
  escuchar('settings', 'click', () => abrirDrawer());
  escuchar('descargarVersion', 'click', () => s.open(s.config?.descargaUrl));
  escuchar('reiniciarVersion', 'click', () => updater.reiniciar());
  escuchar('client', 'input', alEscribirCliente);
  escuchar('client', 'focus', alEnfocarCliente);
  escuchar('client', 'keydown', alTeclaCliente);
  escuchar('form', 'submit', alEnviar);
  escuchar('notaToggle', 'click', () => { plegarNota(true); $('notes').focus(); });
  escuchar('notes', 'input', () => oculto($('notaAviso'), true));
  escuchar('pause', 'click', alPausar);
  escuchar('contarPausa', 'click', alContar);
  escuchar('stop', 'click', alFinalizar);
  escuchar('open', 'click', alAbrir);
  escuchar('verWidget', 'click', () => s.ocultarWidget(false));
  escuchar('avisoOk', 'click', alAvisoOk);
  escuchar('avisoStop', 'click', alFinalizar);
  escuchar('nuevoRegistro', 'click', () => abrirEditor(null));
  escuchar('clientSearch', 'input', alBuscarCliente);
  for (const evento of ['pointerdown', 'mousedown', 'focusin']) document.addEventListener(evento, llenarReasignar, true);
  iniciarEditor();
  iniciarAjustes();
  iniciarExportaciones();
  document.addEventListener('click', alClic);
  document.addEventListener('click', alClicFueraDelCombo);
  document.addEventListener('keydown', alTeclaGlobal);
  window.addEventListener('hashchange', setViewFromHash);
  if (MODO_DEMO) $('refrescar').hidden = true;
  s.addEventListener('change', render);
  ticMientrasSeVe(document, TICK_MS, tick, render);

  // 3-4. A first draw from local storage, before the service answers.
  updater = nada;
  ui.conectando = true;
  setViewFromHash();

  // 5-6. The store's start-up.
  try {
    await s.bootstrap();
  } finally {
    ui.conectando = false;
  }

  // 7. Native events and focus, only now: the window is created focused.
  const puente = globalThis.__VOLCET__;
  if (puente?.event?.listen) {
    puente.event.listen('panel-visible', () => refrescar(true));
    puente.event.listen('mostrar-widget', () => {
      s.ocultarWidget(false);
      pintarSwitchWidget();
      render();
    });
  }
  window.addEventListener('focus', () => refrescar(true));

  // 8. The update cycle.
  if (typeof actualizar.actualizaciones === 'function') updater = actualizar.actualizaciones(s) ?? nada;

  // 9-10.
  if (!s.needsLogin) fillClients();
  render();
}

if (typeof document !== 'undefined') arrancar();
