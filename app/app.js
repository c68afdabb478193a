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
  esInterna, esDeCasa, compacta, coincide, avisoDeVersion,
} from './core.js';
import * as actualizar from './actualizar.js';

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

// -- escaping and safe links ------------------------------------------------

// The one rule by which text from data enters markup.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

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

export function fmtDia(t) {
  return sinPunto(fecha(t).toLocaleDateString('es-ES', { weekday: 'short', day: 'numeric' }));
}

export function fmtHora(t) {
  return fecha(t).toLocaleTimeString('es-ES', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

export function hoyLabel(ahora = Date.now()) {
  const largo = fecha(ahora).toLocaleDateString('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });
  return `HOY · ${largo}`.toUpperCase();
}

export function semanaLabel(ahora = Date.now()) {
  const lunes = weekStart(ahora);
  const domingo = diaMas(lunes, 6);
  const mes = sinPunto(domingo.toLocaleDateString('es-ES', { month: 'short' })).toUpperCase();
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

export function inRange(entry, from, to) {
  const t = Date.parse(entry?.startedAt);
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
  }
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

export function htmlCombo(m, { hi = 0, query = '', user = null, cuentas = [] } = {}) {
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
    h += `<button type="button" role="option" aria-selected="${i === hi}" class="combo__opt${i === hi ? ' combo__opt--hi' : ''}" data-pick="${esc(a.id)}">`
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
  if (e.key === 'ArrowDown') {
    e.preventDefault();
    ui.comboOpen = true;
    ui.comboHi = Math.min(ui.comboHi + 1, Math.max(0, m.length - 1));
    renderCombo();
  } else if (e.key === 'ArrowUp') {
    e.preventDefault();
    ui.comboHi = Math.max(0, ui.comboHi - 1);
    renderCombo();
  } else if (e.key === 'Enter' && ui.comboOpen && m[ui.comboHi]) {
    e.preventDefault();
    pickClient(m[ui.comboHi].account.id);
  } else if (e.key === 'Escape') {
    ui.comboOpen = false;
    renderCombo();
  }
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

// Ctrl+Enter (and Meta+Enter) starts, as the button does.
function alTeclaGlobal(e) {
  if (!(e.metaKey || e.ctrlKey) || e.key !== 'Enter') return;
  if (s.session || ui.view !== 'registro' || s.needsLogin) return;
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

function renderSemana() {}

// ===========================================================================
// Clientes

function renderClientes() {}

// ===========================================================================
// Calidad

function renderCalidad() {}

async function revisar(_id) {}

// ===========================================================================
// Editor

function abrirEditor(_id) {}

function elegirEnEditor(_id) {}

// ===========================================================================
// Drawer

function abrirDrawer() {}

function pintarSwitchWidget() {}

// ===========================================================================
// Exports

function descargarCsvCliente(_id) {}

// ===========================================================================
// Dispatcher

// One handler per data attribute (one lowercase word, so `dataset` keys
// match); each takes the value as a string and does nothing when it is gone.
const ACCIONES = {
  pick: (id) => pickClient(id),
  edpick: (id) => elegirEnEditor(id),
  editar: (id) => { if (s.history.some((e) => e.id === id)) abrirEditor(id); },
  atajo: (id) => { const a = cuentaDe(id); if (a) arrancarEn(a); },
  goto: (id) => { location.hash = `#${id}`; },
  sel: (id) => { ui.sel = id; renderClientes(); },
  rango: (id) => { ui.rango = id; renderSemana(); },
  filtro: (id) => { ui.filtro = id; renderSemana(); },
  periodo: (id) => { ui.periodo = id; renderClientes(); },
  csvcliente: (id) => descargarCsvCliente(id),
  aprueba: (id) => revisar(id),
  guarda: (id) => revisar(id),
};
const SELECTOR_ACCIONES = Object.keys(ACCIONES).map((k) => `[data-${k}]`).join(',');

function alClic(e) {
  const el = e.target?.closest?.(SELECTOR_ACCIONES);
  if (!el) return;
  for (const [k, fn] of Object.entries(ACCIONES)) {
    const v = el.dataset[k];
    if (v) {
      fn(v);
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

// Writes only what changed, and nothing while the window is hidden: a shown
// window catches up through one redraw when it becomes visible.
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
  document.addEventListener('click', alClic);
  document.addEventListener('click', alClicFueraDelCombo);
  document.addEventListener('keydown', alTeclaGlobal);
  document.addEventListener('visibilitychange', () => { if (!document.hidden) render(); });
  window.addEventListener('hashchange', setViewFromHash);
  if (MODO_DEMO) $('refrescar').hidden = true;
  s.addEventListener('change', render);
  setInterval(tick, TICK_MS);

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
