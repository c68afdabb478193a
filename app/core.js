// The pages' store: session rules, the per-window TimerStore over local
// storage, the service client and the ordered offline queue. Both pages
// import this module; nothing here touches `window`, `localStorage` or
// `location` at load time without a guard, so it also runs under node.

// ---------------------------------------------------------------------------
// Constants

export const RUNNING = 'running';
export const PAUSED = 'paused';
export const VERSION = '0.5.0';
export const RECUPERABLE_MAX_S = 57600;

export const QUEUE_LIMIT = 200;
export const PLAZO_API = 1800;
export const PLAZO_REFRESCO = 8000;
export const PLAZO_ENVIO = 8000;
export const PLAZO_DIRECTO = 20000;
export const PLAZO_CANJE = 20000;
// Long enough for the keyring's unlock prompt at the end of a sign-in.
export const PLAZO_LLAVERO = 60000;
export const REFRESCO_MIN_MS = 120000;
export const MINUTO_MS = 60000;

export const HISTORIAL_DIAS = 100;
export const HISTORIAL_MAX = 1000;
const DIA_MS = 86400000;

export const AUTOPAUSA_MIN = 15;
export const SONDEO_MS = 15000;
export const AVISO_S = 15;
export const TOLERANCIA_S = 2;

export const CANAL = 'volcet-time';
// Web Locks name that keeps one sender of the shared queue at a time.
export const CERROJO_COLA = 'volcet-time-cola';

export const CLAVES = Object.freeze({
  session: 'volcet.time.session',
  history: 'volcet.time.history',
  queue: 'volcet.time.queue',
  vivo: 'volcet.time.vivo',
  widgetOculto: 'volcet.time.widget.oculto',
  config: 'volcet.time.config',
  api: 'volcet.time.api',
  rechazadas: 'volcet.time.rechazadas',
});

// Built-in service base: a build setting that the shell hands over with its
// bridge. With no service configured, or outside the shell, the pages run on
// the demo data.
export const API_BASE_INTEGRADA = globalThis.__VOLCET__?.apiBase || 'mock';

// Schemes the shell's URL opener accepts; nothing else is ever opened.
const ESQUEMAS_ABRIBLES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

// ---------------------------------------------------------------------------
// Small helpers

const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const vacio = (v) => v === undefined || v === null || v === '';

const ENTIDADES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
// The one rule by which text from data enters markup, in both pages.
export const esc = (v) => String(v ?? '').replace(/[&<>"']/g, (c) => ENTIDADES[c]);

// A page's tick, which only draws: it runs every `ms` while the document
// shows and not at all while it is hidden, so a hidden page neither wakes
// nor writes (the store's own timers, which decide, go on). Shown again,
// `redibujar` brings the page up to date once and the ticks resume.
export function ticMientrasSeVe(doc, ms, tic, redibujar, reloj = globalThis) {
  let id = null;
  const seguir = () => {
    if (doc.hidden && id !== null) {
      reloj.clearInterval(id);
      id = null;
    } else if (!doc.hidden && id === null) {
      id = reloj.setInterval(tic, ms);
    }
  };
  doc.addEventListener('visibilitychange', () => {
    seguir();
    if (!doc.hidden) redibujar();
  });
  seguir();
}

// A number that is never NaN or infinite: anything else counts 0.
export function numero(v) {
  if (typeof v === 'string' && v.trim() === '') return 0;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

function aMs(t) {
  if (typeof t === 'number') return t;
  if (t instanceof Date) return t.getTime();
  if (vacio(t)) return NaN;
  return Date.parse(t);
}

function aInstante(t) {
  if (t === undefined) return new Date().toISOString();
  if (typeof t === 'string') return t;
  const ms = aMs(t);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : new Date().toISOString();
}

function aleatorio16(cripto) {
  const b = new Uint8Array(16);
  if (cripto?.getRandomValues) cripto.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  return b;
}

export function uuid(cripto = globalThis.crypto) {
  try {
    if (cripto?.randomUUID) return cripto.randomUUID();
  } catch { /* not a secure context: build it by hand */ }
  const b = aleatorio16(cripto);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function zonaLocal() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

const formatosZona = new Map();
function partesEnZona(ms, zona) {
  let f = formatosZona.get(zona);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zona, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
      hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
    formatosZona.set(zona, f);
  }
  const p = {};
  for (const { type, value } of f.formatToParts(ms)) p[type] = Number(value);
  return p;
}

function desfaseZona(ms, zona) {
  const p = partesEnZona(ms, zona);
  const comoUtc = Date.UTC(p.year, p.month - 1, p.day, p.hour % 24, p.minute, p.second);
  return comoUtc - Math.floor(ms / 1000) * 1000;
}

const fechaDe = (p) => p.year * 10000 + p.month * 100 + p.day;
const partesLocales = (ms) => {
  const d = new Date(ms);
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
};

// The first instant whose local calendar date is `fecha`, searched from a
// candidate that may fall on the day before (where the clock skips
// midnight, the day begins at the jump, e.g. 01:00).
function inicioDelDia(candidato, fecha, partes) {
  if (fechaDe(partes(candidato)) >= fecha) return candidato;
  let bajo = candidato;
  let alto = candidato + 6 * 3600000;
  while (alto - bajo > 1) {
    const medio = Math.floor((bajo + alto) / 2);
    if (fechaDe(partes(medio)) >= fecha) alto = medio; else bajo = medio;
  }
  return alto;
}

// 00:00:00.000 local time of the day holding ahoraMs (the start of that
// calendar day); `zona` (an IANA name) makes it independent of the
// process's own zone.
export function medianocheLocal(ahoraMs, zona) {
  if (zona) {
    try {
      return medianocheEnZona(ahoraMs, zona);
    } catch { /* unknown zone name: the process's own zone */ }
  }
  const hoy = partesLocales(ahoraMs);
  const candidato = new Date(hoy.year, hoy.month - 1, hoy.day, 0, 0, 0, 0).getTime();
  return inicioDelDia(candidato, fechaDe(hoy), partesLocales);
}

function medianocheEnZona(ahoraMs, zona) {
  const p = partesEnZona(ahoraMs, zona);
  const fecha = fechaDe(p);
  const base = Date.UTC(p.year, p.month - 1, p.day);
  const enZona = (ms) => partesEnZona(ms, zona);
  // Midnight at each offset the zone has around that day; the earliest
  // that falls on the day itself is its start.
  let mejor = Infinity;
  for (const cerca of [base - DIA_MS, base, base + DIA_MS]) {
    const t = base - desfaseZona(cerca, zona);
    if (t < mejor && fechaDe(enZona(t)) === fecha) mejor = t;
  }
  if (mejor === Infinity) mejor = inicioDelDia(base - desfaseZona(base, zona), fecha, enZona);
  return mejor;
}

// ---------------------------------------------------------------------------
// Session record and time rules

export function elapsed(session, now = Date.now()) {
  if (!session) return 0;
  const cerrados = numero(session.accumulatedSeconds);
  if (session.status !== RUNNING) return cerrados;
  const desde = aMs(vacio(session.lastResumedAt) ? session.startedAt : session.lastResumedAt);
  const hasta = aMs(now);
  if (!Number.isFinite(desde) || !Number.isFinite(hasta)) return cerrados;
  return cerrados + Math.max(0, Math.floor((hasta - desde) / 1000));
}

export function makeSession(input = {}, now) {
  if (vacio(input?.clientId)) throw new Error('Selecciona un cliente');
  const t = aInstante(now);
  const { id, ...resto } = input;
  return {
    id: id === undefined || id === null ? uuid() : id,
    ...resto,
    status: RUNNING,
    startedAt: t,
    lastResumedAt: t,
    accumulatedSeconds: 0,
  };
}

export function pauseSession(session, now) {
  const t = aInstante(now);
  return { ...session, status: PAUSED, accumulatedSeconds: elapsed(session, t), lastResumedAt: null };
}

export function resumeSession(session, now) {
  return { ...session, status: RUNNING, lastResumedAt: aInstante(now) };
}

export function finishSession(session, now) {
  const t = aInstante(now);
  const d = elapsed(session, t);
  return {
    ...session, status: 'finished', endedAt: t, durationSeconds: d, accumulatedSeconds: d, lastResumedAt: null,
  };
}

const ESTADO_RELOJ = ['status', 'lastResumedAt', 'accumulatedSeconds', 'autoPausada', 'avisada', 'pausadaEn'];

// The service's record laid over the live session, keeping the local timer.
function conRegistro(local, remote) {
  if (!esObjeto(remote)) return { ...local };
  const resto = { ...remote };
  for (const k of ESTADO_RELOJ) delete resto[k];
  return { ...local, ...resto };
}

const oNulo = (v) => (vacio(v) ? null : v);

export function fromRow(row) {
  if (row === null || row === undefined) return row;
  const cat = vacio(row.category)
    ? (String(row.client_page_id ?? '').startsWith('cat:') ? row.client_name : 'Cliente')
    : row.category;
  return {
    id: row.id,
    clientId: row.client_page_id,
    clientName: row.client_name,
    clientUrl: oNulo(row.notion_url),
    taskId: oNulo(row.task_page_id),
    taskName: oNulo(row.task_name),
    categoria: cat,
    autoPausada: row.status === PAUSED && row.pause_reason === 'inactividad',
    pausadaEn: oNulo(row.paused_at),
    type: row.activity_type,
    billable: row.billable,
    notes: vacio(row.notes) ? '' : row.notes,
    status: row.status,
    startedAt: row.started_at,
    lastResumedAt: row.last_resumed_at,
    accumulatedSeconds: numero(row.accumulated_seconds),
    endedAt: oNulo(row.ended_at),
    notionPageId: oNulo(row.notion_page_id),
    notionUrl: oNulo(row.notion_url),
  };
}

export function pausaDe(session) {
  if (!session) return null;
  if (!vacio(session.pausadaEn)) return session.pausadaEn;
  const inicio = aMs(session.startedAt);
  if (!Number.isFinite(inicio)) return null;
  return new Date(inicio + numero(session.accumulatedSeconds) * 1000).toISOString();
}

export function caducada(session, ahoraMs = Date.now(), zona) {
  if (!session || session.status !== PAUSED) return false;
  const p = aMs(pausaDe(session));
  if (!Number.isFinite(p)) return false;
  return p < medianocheLocal(ahoraMs, zona);
}

export function pausaRecuperable(session, ahoraMs = Date.now(), zona) {
  if (!session || session.status !== PAUSED || session.autoPausada !== true) return 0;
  if (vacio(session.pausadaEn) || caducada(session, ahoraMs, zona)) return 0;
  const desde = aMs(session.pausadaEn);
  if (!Number.isFinite(desde)) return 0;
  const s = Math.floor((ahoraMs - desde) / 1000);
  return s > 0 && s <= RECUPERABLE_MAX_S ? s : 0;
}

// Since when the person is known present with the session running.
export function presenteDesde(session) {
  if (!session) return 0;
  const a = aMs(vacio(session.lastResumedAt) ? session.startedAt : session.lastResumedAt);
  const b = vacio(session.reanudadaEn) ? 0 : aMs(session.reanudadaEn);
  return Math.max(Number.isFinite(a) ? a : 0, Number.isFinite(b) ? b : 0);
}

const dos = (n) => String(n).padStart(2, '0');

export function formatClock(seconds = 0) {
  const s = Math.max(0, Math.floor(numero(seconds)));
  return `${dos(Math.floor(s / 3600))}:${dos(Math.floor((s % 3600) / 60))}:${dos(s % 60)}`;
}

export function formatShort(seconds = 0) {
  const m = Math.max(0, Math.floor(numero(seconds) / 60 + 0.5));
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h === 0) return `${r} min`;
  if (r === 0) return `${h} h`;
  return `${h} h ${r} min`;
}

export function initials(text = '') {
  const palabras = String(text ?? '').split(/\s+/).filter(Boolean).slice(0, 2);
  if (!palabras.length) return '·';
  return palabras.map((p) => Array.from(p)[0]).join('').toUpperCase();
}

export function inicialesCuenta(name) {
  const limpio = String(name ?? '')
    .split(/\s+/)
    .map((p) => p.replace(/[^\p{L}\p{N}]/gu, ''))
    .filter(Boolean)
    .join(' ');
  return initials(limpio);
}

export function estadoObjetivo(value, { objetivo, margen, menorEsMejor = false } = {}) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  if (menorEsMejor) return n < objetivo ? 'ok' : n < margen ? 'aviso' : 'mal';
  return n >= objetivo ? 'ok' : n >= margen ? 'aviso' : 'mal';
}

// ---------------------------------------------------------------------------
// Account rules and search

// An account the pages can use: an object with a text id.
const esCuenta = (c) => esObjeto(c) && typeof c.id === 'string';

export function esInterna(id) {
  return String(id ?? '').startsWith('cat:');
}

export function esDeCasa(record) {
  if (!record) return false;
  const id = record.id === undefined || record.id === null ? record.clientId : record.id;
  if (esInterna(id)) return true;
  return typeof record.categoria === 'string' && record.categoria !== '' && record.categoria !== 'Cliente';
}

// Search form of a text; memoised because the switcher compacts the same
// names on every keystroke.
const compactas = new Map();
export function compacta(text) {
  const t = vacio(text) ? '' : String(text);
  let c = compactas.get(t);
  if (c === undefined) {
    c = t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
    if (compactas.size > 20000) compactas.clear();
    compactas.set(t, c);
  }
  return c;
}

function contiene(account, k) {
  if (!account) return false;
  if (!vacio(account.name) && compacta(account.name).includes(k)) return true;
  if (Array.isArray(account.alias)) {
    for (const a of account.alias) if (!vacio(a) && compacta(a).includes(k)) return true;
  }
  return !vacio(account.pista) && compacta(account.pista).includes(k);
}

export function coincide(account, query) {
  const k = compacta(query);
  if (k === '') return true;
  return contiene(account, k);
}

export function consultaWidget(query) {
  if (compacta(query) === '') return '';
  return String(query).trim();
}

export const MAX_WIDGET = 9;

export function cuentasWidget(record, query = '') {
  const { clients = [], history = [], actual = null } = record ?? {};
  const q = consultaWidget(query);
  const k = compacta(q);
  const lista = Array.isArray(clients) ? clients : [];
  const vistos = new Set([actual]);
  const out = [];
  const ofrecer = (a) => {
    if (out.length >= MAX_WIDGET || !a || vistos.has(a.id)) return;
    if (k !== '' && !contiene(a, k)) return;
    vistos.add(a.id);
    out.push(a);
  };
  const porId = new Map();
  for (const a of lista) if (a && !porId.has(a.id)) porId.set(a.id, a);
  const recientes = new Set();
  for (const e of Array.isArray(history) ? history : []) {
    if (out.length >= MAX_WIDGET) return out;
    const id = e?.clientId;
    if (recientes.has(id)) continue;
    recientes.add(id);
    ofrecer(porId.get(id));
  }
  for (const a of lista) { if (out.length >= MAX_WIDGET) return out; if (a?.asignado === true) ofrecer(a); }
  for (const a of lista) { if (out.length >= MAX_WIDGET) return out; if (esDeCasa(a)) ofrecer(a); }
  if (q !== '') for (const a of lista) { if (out.length >= MAX_WIDGET) return out; ofrecer(a); }
  return out;
}

export function pistaWidget(account, list = [], query = '') {
  if (!account) return '';
  const k = compacta(query);
  if (k !== '' && !compacta(account.name).includes(k) && Array.isArray(account.alias)) {
    const alias = account.alias.find((a) => !vacio(a) && compacta(a).includes(k));
    if (alias !== undefined) return alias;
  }
  if (!vacio(account.pista)) {
    let iguales = 0;
    for (const a of Array.isArray(list) ? list : []) if (a && a.name === account.name) iguales++;
    if (iguales >= 2) return account.pista;
  }
  return '';
}

// ---------------------------------------------------------------------------
// Version rules

function piezasVersion(v) {
  const p = String(v ?? '').split('.');
  return [0, 1, 2].map((i) => {
    const n = Number(p[i] === undefined || p[i] === '' ? 0 : p[i]);
    return Number.isFinite(n) ? n : 0;
  });
}

export function versionMenor(a, b) {
  const x = piezasVersion(a);
  const y = piezasVersion(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i];
  return false;
}

export function puedeActualizarSola(record) {
  const { sesion, enVuelo, flushing, panelVisible, necesitaAdmin } = record ?? {};
  return !sesion && !enVuelo && !flushing && !panelVisible && !necesitaAdmin;
}

export function avisoDeVersion(record) {
  const { version = VERSION, config = null, actualizacion = null } = record ?? {};
  const estado = actualizacion?.estado;
  if (estado === 'buscando' || estado === 'descargando') return null;
  if (estado === 'instalando') return { texto: `Instalando la ${actualizacion.version}…`, accion: null };
  if (estado === 'lista') {
    const texto = actualizacion.necesitaAdmin
      ? `La ${actualizacion.version} está descargada. Instalarla pide la contraseña de un administrador de este equipo.`
      : `La ${actualizacion.version} está descargada. Se instala sola cuando no tengas nada en marcha y esta ventana esté cerrada.`;
    return { texto, accion: 'reiniciar' };
  }
  const minima = config?.versionMinima;
  const ultima = config?.versionUltima;
  const vieja = !vacio(minima) && versionMenor(version, minima);
  const nueva = !vacio(ultima) && versionMenor(version, ultima);
  if (!vieja && !nueva) return null;
  let texto = vieja
    ? `Tienes la ${version} y administración pide al menos la ${minima}: esta puede dejar de funcionar bien.`
    : `Hay una versión nueva de volcet.time, la ${ultima}. Tú tienes la ${version}.`;
  if (estado === 'error') texto += ' No se ha podido instalar sola: descárgala y reinstálala.';
  const hayEnlace = !vacio(config?.descargaUrl);
  return { texto, accion: hayEnlace ? 'descargar' : null, pide: !hayEnlace };
}

// ---------------------------------------------------------------------------
// History: trim, merge with the service, today's total

// No entry 100 days old or more, at most 1000; the order is kept.
export function recortarHistorial(list, ahoraMs = Date.now()) {
  const out = [];
  for (const e of Array.isArray(list) ? list : []) {
    const t = aMs(e?.startedAt);
    if (!Number.isFinite(t) || ahoraMs - t >= HISTORIAL_DIAS * DIA_MS) continue;
    out.push(e);
    if (out.length >= HISTORIAL_MAX) break;
  }
  return out;
}

// A time the views can read: a text that parses to an instant.
const instanteLegible = (t) => typeof t === 'string' && Number.isFinite(Date.parse(t));

// A finished entry the views can draw: both its times readable. The history
// holds only finished sessions; whatever else a reader meets is left out.
const entradaLegible = (e) => esObjeto(e) && instanteLegible(e.startedAt) && instanteLegible(e.endedAt);

export function entradaDeFila(row) {
  const s = fromRow(row);
  return s ? { ...s, durationSeconds: s.accumulatedSeconds } : s;
}

// Newest first by start; equal starts keep their order. Each start is
// parsed once, not on every comparison.
function porInicio(list) {
  const claves = list.map((e, i) => {
    const t = aMs(e?.startedAt);
    return { t: Number.isFinite(t) ? t : -Infinity, i, e };
  });
  return claves.sort((a, b) => (b.t - a.t) || (a.i - b.i));
}

// Sorted and trimmed as recortarHistorial would, on the starts parsed once.
function ordenarYRecortar(list, ahoraMs) {
  const out = [];
  for (const { t, e } of porInicio(list)) {
    if (t === -Infinity || ahoraMs - t >= HISTORIAL_DIAS * DIA_MS) continue;
    out.push(e);
    if (out.length >= HISTORIAL_MAX) break;
  }
  return out;
}

export function mezclarHistorial(local, rows, { ahoraMs = Date.now() } = {}) {
  const borradas = new Set();
  const delServidor = new Map();
  for (const r of Array.isArray(rows) ? rows : []) {
    if (!esObjeto(r)) continue;
    if (r.status === 'discarded') borradas.add(r.id);
    else if (r.status === 'finished' && instanteLegible(r.started_at) && instanteLegible(r.ended_at)) {
      delServidor.delete(r.id);
      delServidor.set(r.id, entradaDeFila(r));
    }
  }
  const quedan = (Array.isArray(local) ? local : []).filter((e) => !borradas.has(e?.id) && !delServidor.has(e?.id));
  return ordenarYRecortar([...delServidor.values(), ...quedan], ahoraMs);
}

export function segundosDeHoy(history, session, ahoraMs = Date.now(), zona) {
  const desde = medianocheLocal(ahoraMs, zona);
  let total = 0;
  for (const e of Array.isArray(history) ? history : []) {
    const t = aMs(e?.startedAt);
    if (Number.isFinite(t) && t >= desde) total += numero(e.durationSeconds);
  }
  return total + (session ? elapsed(session, ahoraMs) : 0);
}

// Session ids whose post the service refused for good, as {id, status, at}:
// kept like the history (100 days, 1000 at most), newest first.
export function recortarRechazadas(list, ahoraMs = Date.now()) {
  const out = [];
  for (const r of Array.isArray(list) ? list : []) {
    const t = aMs(r?.at);
    if (!esObjeto(r) || !Number.isFinite(t) || ahoraMs - t >= HISTORIAL_DIAS * DIA_MS) continue;
    out.push(r);
    if (out.length >= HISTORIAL_MAX) break;
  }
  return out;
}

// The session a queued post is about: the start's body, else the path.
export function sesionDeOp(op) {
  if (op?.path === '/sessions/start') return op.body?.id ?? null;
  const m = /^\/sessions\/([^/]+)\/[a-z]+$/.exec(String(op?.path ?? ''));
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

// ---------------------------------------------------------------------------
// Idle rules

export function minutosAutopausa(config) {
  const v = config?.autopausaMin;
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : AUTOPAUSA_MIN;
}

export function dormidoEntre(previo, ahora) {
  if (!previo || !ahora) return 0;
  const s = ((ahora.pared - previo.pared) - (ahora.mono - previo.mono)) / 1000;
  return Number.isFinite(s) ? Math.max(0, s) : 0;
}

const pausarEn = (t, desde) => ({ accion: 'pausar', at: new Date(Math.max(t, desde)).toISOString() });

export function decidirInactividad({
  sesion, inactivoS, umbralS = AUTOPAUSA_MIN * 60, ahoraMs = Date.now(), previo = null, dormidoS = 0,
} = {}) {
  if (!sesion || typeof inactivoS !== 'number' || !Number.isFinite(inactivoS)) return null;
  if (!(typeof umbralS === 'number' && umbralS > 0)) return null;
  if (sesion.status === RUNNING) {
    const desde = presenteDesde(sesion);
    if (previo && dormidoS > 0 && desde <= previo.pared) {
      const previoS = numero(previo.inactivoS);
      const ultima = previo.pared - previoS * 1000;
      const despiertoS = Math.max(0, (ahoraMs - previo.pared) / 1000 - dormidoS);
      if (inactivoS + TOLERANCIA_S >= previoS + despiertoS) {
        return (ahoraMs - ultima) / 1000 >= umbralS ? pausarEn(ultima, desde) : null;
      }
      if (previoS + dormidoS >= umbralS) return pausarEn(ultima, desde);
    }
    return inactivoS >= umbralS ? pausarEn(ahoraMs - inactivoS * 1000, desde) : null;
  }
  if (sesion.status === PAUSED && sesion.autoPausada === true && sesion.avisada !== true && inactivoS < AVISO_S) {
    return { accion: 'avisar' };
  }
  return null;
}

// ---------------------------------------------------------------------------
// Sign-in: PKCE (RFC 7636, S256)

export function base64url(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// 32 random bytes as 43 base64url characters: a verifier or a state.
export function textoAleatorio(cripto = globalThis.crypto) {
  const b = new Uint8Array(32);
  cripto.getRandomValues(b);
  return base64url(b);
}

export async function retoS256(verifier, cripto = globalThis.crypto) {
  const digest = await cripto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

// A sign-in whose token the keyring did not take within PLAZO_LLAVERO.
export const SIN_LLAVERO = 'El llavero del sistema no respondió y la sesión no se guardó. Desbloquéalo e inténtalo otra vez.';

// ---------------------------------------------------------------------------
// Demo mode

export const mockClients = Object.freeze([
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'cometa-verde', name: 'Cometa Verde', categoria: 'Cliente', asignado: true },
  { id: 'cat:interno', name: 'Trabajo interno', categoria: 'Trabajo interno', ayuda: 'Operaciones, herramientas o administración que no son de ningún cliente.' },
  { id: 'cat:formacion', name: 'Formación', categoria: 'Formación', ayuda: 'Recibida o impartida en casa. La que das a un cliente va a ese cliente.' },
  { id: 'cat:reunion', name: 'Reunión interna', categoria: 'Reunión interna', ayuda: 'Sin cliente concreto. Si es sobre un cliente, elige el cliente.' },
  { id: 'cat:liderazgo', name: 'Liderazgo', categoria: 'Liderazgo', ayuda: 'One-to-ones, reuniones de tu squad y gestión del equipo.' },
  { id: 'olmo-norte', name: 'Olmo Norte', categoria: 'Cliente', pista: 'Estudio Lumen' },
  { id: 'quivex', name: 'COMERCIAL QVX LAGUNA', categoria: 'Cliente', alias: ['Quivex'] },
  { id: 'vantro', name: 'Vantro', categoria: 'Cliente', alias: ['MOTION APPAREL GROUP, INC'] },
  { id: 'talleres-murvela', name: 'Talleres Murvela', categoria: 'Cliente' },
  { id: 'aula-prisma-latam', name: 'Aula Prisma', categoria: 'Cliente', pista: 'volcet. Latam, Equipo Sur' },
  { id: 'aula-prisma', name: 'Aula Prisma', categoria: 'Cliente', pista: 'Sin empresa' },
  { id: 'velmora', name: 'Velmora', categoria: 'Cliente' },
  { id: 'capacitacion-valdemira', name: 'CAPACITACION Y OFICIOS DE VALDEMIRA', categoria: 'Cliente', pista: 'Estudio Lumen' },
].map((c) => Object.freeze(c)));

export const USUARIO_DEMO = 'Usuario Demo';

// ---------------------------------------------------------------------------
// Queue steps

// A refusal that sending again cannot change. 401 (sign in again), 408 (the
// service timed out) and 429 (rate limit) pass with time: dropping a queued
// start or stop on them would lose hours.
const TRANSITORIOS_4XX = new Set([401, 408, 429]);
export function isPermanent(status) {
  return Number.isInteger(status) && status >= 400 && status <= 499 && !TRANSITORIOS_4XX.has(status);
}

export function backoffMs(tries = 0) {
  const t = Math.max(0, numero(tries));
  return Math.min(300000, 2000 * 2 ** Math.min(t, 8));
}

export function enqueue(queue, op, limit = QUEUE_LIMIT) {
  const q = [...(queue ?? []), { ...op, tries: 0 }];
  return q.length > limit ? q.slice(q.length - limit) : q;
}

export function alFrente(queue, op, limit = QUEUE_LIMIT) {
  const q = [{ ...op, tries: 0 }, ...(queue ?? [])];
  return q.length > limit ? q.slice(0, limit) : q;
}

// A direct post is stored before it leaves, marked `enviando` while a window
// sends it: what waits is the rest. The list itself when nothing is marked.
export function enEspera(queue) {
  const q = queue ?? [];
  return q.some((op) => op?.enviando) ? q.filter((op) => !op?.enviando) : q;
}

// The queue with the marks taken off: every one, or only that of `op` (the
// same list when there is none to take).
export function sinMarcas(queue, op) {
  const q = queue ?? [];
  const marcada = (x) => x?.enviando && (op === undefined || mismaOp(x, op));
  if (!q.some(marcada)) return q;
  return q.map((x) => {
    if (!marcada(x)) return x;
    const { enviando: _enviando, ...resto } = x;
    return resto;
  });
}

// Two queue entries are the same operation: by their id when they carry
// one, else (entries queued by older versions) by path and body.
export function mismaOp(a, b) {
  if (!a || !b) return false;
  if (a.idOp || b.idOp) return a.idOp === b.idOp;
  return a.path === b.path && JSON.stringify(a.body ?? {}) === JSON.stringify(b.body ?? {});
}

// Settle one attempt. Without `op` the head is the operation just sent;
// with it, that operation is found by identity wherever it now stands (the
// other window may have rewritten the stored queue meanwhile).
export function afterAttempt(queue, outcome, op) {
  const q = queue ?? [];
  if (!q.length) return { queue: q, stop: true };
  const i = op === undefined ? 0 : q.findIndex((x) => mismaOp(x, op));
  if (outcome?.ok || outcome?.permanent) {
    if (i < 0) return { queue: q, stop: false };
    return { queue: [...q.slice(0, i), ...q.slice(i + 1)], stop: false };
  }
  if (i < 0) return { queue: q, stop: true };
  const fallo = { ...q[i], tries: numero(q[i].tries) + 1 };
  return { queue: [...q.slice(0, i), fallo, ...q.slice(i + 1)], stop: true };
}

// ---------------------------------------------------------------------------
// Local storage: read and write rules

function leerTexto(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function interpretar(texto, fallback, valido) {
  if (texto === null || texto === undefined) return fallback;
  let v;
  try {
    v = JSON.parse(texto);
  } catch {
    return fallback;
  }
  if (v === null) return fallback;
  return valido && !valido(v) ? fallback : v;
}

function leerJSON(storage, key, fallback, valido) {
  return interpretar(leerTexto(storage, key), fallback, valido);
}

function escribirJSON(storage, key, value) {
  try {
    if (value === null || value === undefined) storage?.removeItem(key);
    else storage?.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

// Valid JSON of the wrong shape reads as absent: it would crash later.
// A null body is an empty one (a stop stored that way must still go out).
const opValida = (op) => esObjeto(op) && typeof op.path === 'string'
  && (op.body === undefined || op.body === null || esObjeto(op.body));
const comoOp = (op) => (op.body === null ? { ...op, body: {} } : op);
const comoHistorial = (texto) => {
  const v = interpretar(texto, null, Array.isArray);
  return v ? (v.every(entradaLegible) ? v : v.filter(entradaLegible)) : [];
};
const comoCola = (texto) => {
  const v = interpretar(texto, null, Array.isArray);
  if (!v) return [];
  const validas = v.every(opValida) ? v : v.filter(opValida);
  return validas.some((op) => op.body === null) ? validas.map(comoOp) : validas;
};

// With a cache (a Map), an unchanged stored text is not parsed again: the
// other window's every change makes this window re-read a history of up to
// 1000 entries that usually did not change. The lists returned are shared
// between reads and must not be changed in place (nothing here does).
function leerLista(st, key, como, cache) {
  const texto = leerTexto(st, key);
  if (!cache) return como(texto);
  const previo = cache.get(key);
  if (previo && previo.texto === texto) {
    // Keep the string just read: a page's storage hands back the same one
    // until the key changes, so the next comparison is by identity.
    previo.texto = texto;
    return previo.valor;
  }
  const valor = como(texto);
  cache.set(key, { texto, valor });
  return valor;
}

export const leerSesion = (st) => leerJSON(st, CLAVES.session, null, esObjeto);
export const leerHistorial = (st, cache) => leerLista(st, CLAVES.history, comoHistorial, cache);
export const leerCola = (st, cache) => leerLista(st, CLAVES.queue, comoCola, cache);
export const leerConfig = (st, fallback = null) => leerJSON(st, CLAVES.config, fallback, esObjeto);
export const leerRechazadas = (st) => leerJSON(st, CLAVES.rechazadas, [], Array.isArray).filter(esObjeto);

export function baseDeApi(storage) {
  try {
    const v = storage?.getItem(CLAVES.api);
    if (typeof v === 'string' && v !== '') return v;
  } catch { /* storage refused: built-in base */ }
  return API_BASE_INTEGRADA;
}

function almacenGlobal() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The page query `demo` (any value, or none) switches the demo mode on for
// this page and every later one: the override is never removed here.
function encenderDemo(storage, search) {
  try {
    if (search && new URLSearchParams(search).has('demo')) storage?.setItem(CLAVES.api, 'mock');
  } catch { /* storage refused: this page runs as it would */ }
}

encenderDemo(almacenGlobal(), globalThis.location?.search);
export const API_BASE = baseDeApi(almacenGlobal());
export const MODO_DEMO = API_BASE === 'mock';

function almacenEnMemoria() {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
    clear: () => m.clear(),
  };
}

// ---------------------------------------------------------------------------
// Service client

function errorAbort() {
  try {
    return new DOMException('El servidor no respondió a tiempo', 'AbortError');
  } catch {
    const e = new Error('El servidor no respondió a tiempo');
    e.name = 'AbortError';
    return e;
  }
}

export async function api(path, options = {}) {
  const {
    timeout = PLAZO_API, method = 'GET', body, headers,
    base = API_BASE, token,
    fetch: f = globalThis.fetch,
    setTimeout: st = globalThis.setTimeout, clearTimeout: ct = globalThis.clearTimeout,
  } = options;
  const control = new AbortController();
  let rechazar;
  const plazo = new Promise((_, rej) => { rechazar = rej; });
  plazo.catch(() => {});
  // The time-out bounds the whole call, the reading of a good body included:
  // a stalled body must not leave a send in flight for ever.
  const timer = st(() => {
    control.abort(errorAbort());
    rechazar(errorAbort());
  }, timeout);
  try {
    // The token may be a read of the credential store: it counts against the
    // same time-out (a keyring that never answers must not stall the call).
    let clave = token;
    if (typeof token === 'function') {
      const lectura = Promise.resolve().then(token);
      lectura.catch(() => {});
      clave = await Promise.race([lectura, plazo]);
    }
    const h = { 'content-type': 'application/json' };
    if (typeof clave === 'string' && clave !== '') h.authorization = `Bearer ${clave}`;
    Object.assign(h, headers);
    const init = { method, headers: h, signal: control.signal };
    if (body !== undefined) init.body = body;
    const pedido = Promise.resolve().then(() => f(base + path, init));
    pedido.catch(() => {});
    const res = await Promise.race([pedido, plazo]);
    const cuerpo = Promise.resolve().then(() => res.text());
    cuerpo.catch(() => {});
    const texto = await Promise.race([cuerpo, plazo]);
    if (res.status < 200 || res.status > 299) {
      const err = new Error(`API ${res.status}`);
      err.status = res.status;
      try {
        const j = JSON.parse(texto);
        err.mensaje = esObjeto(j) && typeof j.error === 'string' ? j.error : null;
      } catch { /* body not JSON: no service text */ }
      throw err;
    }
    return JSON.parse(texto);
  } catch (e) {
    if (control.signal.aborted && e?.name !== 'AbortError' && !e?.status) throw errorAbort();
    throw e;
  } finally {
    ct(timer);
  }
}

// A direct post answered without the entry it saved.
export const SIN_REGISTRO = 'El servidor no devolvió el registro guardado: actualiza para comprobar si se guardó.';

// The person-facing message of a failed direct post.
export function mensajeDirecto(e) {
  if (e?.status === 401) return 'Tu acceso caducó: vuelve a entrar y repite el cambio.';
  if (typeof e?.mensaje === 'string' && e.mensaje !== '') return e.mensaje;
  if (e?.name === 'AbortError') return 'El servidor tardó demasiado. Vuelve a guardar: no se duplicará.';
  if (Number.isInteger(e?.status)) return `El servidor no pudo guardarlo (${e.status}). Inténtalo en un momento.`;
  return 'Sin conexión: guárdalo cuando vuelva la red.';
}

// ---------------------------------------------------------------------------
// Locks: navigator.locks where present, else a lock within this page only.

export function cerrojosLocales() {
  const colas = new Map();
  return {
    request(name, opciones, cb) {
      if (typeof opciones === 'function') { cb = opciones; opciones = {}; }
      const estado = colas.get(name) ?? { ocupado: false, espera: [] };
      colas.set(name, estado);
      if (opciones?.ifAvailable && (estado.ocupado || estado.espera.length)) {
        return Promise.resolve().then(() => cb(null));
      }
      return new Promise((resolve, reject) => {
        const correr = () => {
          estado.ocupado = true;
          Promise.resolve().then(() => cb({ name })).then(resolve, reject).finally(() => {
            estado.ocupado = false;
            const sig = estado.espera.shift();
            if (sig) sig();
          });
        };
        if (estado.ocupado) estado.espera.push(correr);
        else correr();
      });
    },
  };
}

// ---------------------------------------------------------------------------
// The store object

const Base = globalThis.EventTarget ?? class {};

export class TimerStore extends Base {
  #storage;
  #fetch;
  #locks;
  #tokenSinPuente = null;
  #lecturas = new Map();
  // The queue as this window last changed it when storage refused to take
  // it (quota), with the stored text it was refused over and the operations
  // of this window that the stored queue lacks.
  #colaSinGuardar = null;
  // Session ids the service's last history reported finished.
  #terminadasEnServidor = new Set();
  #temporizadores = false;
  #vigilando = false;
  #cargaEnCurso = null;
  #renovandoToken = false;

  constructor(entorno = {}) {
    super();
    const g = globalThis;
    this.#storage = entorno.storage ?? almacenGlobal() ?? almacenEnMemoria();
    this.bridge = entorno.bridge !== undefined ? entorno.bridge : (g.__VOLCET__ ?? null);
    this.#fetch = entorno.fetch ?? (g.fetch ? g.fetch.bind(g) : undefined);
    this.now = entorno.now ?? (() => Date.now());
    this.monoNow = entorno.monoNow ?? (() => (g.performance ? g.performance.now() : Date.now()));
    this.setTimeout = entorno.setTimeout ?? ((fn, ms) => g.setTimeout(fn, ms));
    this.clearTimeout = entorno.clearTimeout ?? ((t) => g.clearTimeout(t));
    this.#locks = entorno.locks ?? g.navigator?.locks ?? cerrojosLocales();
    this.win = entorno.win !== undefined ? entorno.win : (g.window ?? null);
    this.apiBase = entorno.apiBase ?? API_BASE;
    // Demo mode follows the base the store talks to: "mock" is no service.
    this.demo = this.apiBase === 'mock';
    this.zona = entorno.zona !== undefined ? entorno.zona : zonaLocal();

    // 1. Shared fields.
    this.session = leerSesion(this.#storage);
    this.history = leerHistorial(this.#storage, this.#lecturas);
    this.queue = enEspera(leerCola(this.#storage, this.#lecturas));
    this.rechazadas = leerRechazadas(this.#storage);
    // 2. Per-window fields.
    this.clients = this.demo ? [...mockClients] : [];
    this.user = { name: this.demo ? USUARIO_DEMO : '' };
    this.sinConexion = false;
    this.online = false;
    this.needsLogin = false;
    this.logging = false;
    this.loginError = null;
    this.flushing = false;
    this.retry = null;
    this.refrescando = false;
    this.cargando = false;
    this.reintentoCarga = null;
    this.ultimoRefresco = 0;
    // 3. Settings.
    this.config = leerConfig(this.#storage);
    // 4. The channel.
    this.ch = null;
    const fabrica = entorno.channelFactory
      ?? ((nombre) => (typeof g.BroadcastChannel === 'function' ? new g.BroadcastChannel(nombre) : null));
    try {
      this.ch = fabrica(CANAL) ?? null;
    } catch {
      this.ch = null;
    }
    this.ch?.addEventListener?.('message', () => this.reload());
    this.enVuelo = 0;
    this.sondeo = undefined;
    this.avisoRegistro = null;
    this.actualizacion = null;
    // 5-6. The window's storage and online events.
    this.win?.addEventListener?.('storage', (e) => {
      if (e.key === null || e.key === undefined || e.key === CLAVES.session || e.key === CLAVES.history) this.reload();
    });
    this.win?.addEventListener?.('online', () => { this.flush(); });
  }

  get storage() { return this.#storage; }

  // -- change announcements and the cross-window reread ---------------------

  changed(broadcast = true) {
    this.dispatchEvent(new Event('change'));
    if (broadcast) {
      try {
        this.ch?.postMessage('change');
      } catch { /* channel closed */ }
    }
  }

  reload() {
    const esperaban = this.queue.length;
    this.session = leerSesion(this.#storage);
    this.history = leerHistorial(this.#storage, this.#lecturas);
    this.queue = enEspera(this.#leerCola());
    // The other window emptied the queue: the service answered its posts, so
    // this window's own failed post no longer says anything about the line.
    if (esperaban && !this.queue.length && !this.online && !this.sinConexion && !this.needsLogin) this.online = true;
    this.rechazadas = leerRechazadas(this.#storage);
    this.config = leerConfig(this.#storage, this.config);
    const s = this.session;
    if (this.sondeo && s?.status === RUNNING && presenteDesde(s) > this.sondeo.pared) {
      this.sondeo = { pared: this.now(), mono: this.monoNow(), inactivoS: 0 };
    }
    if (this.needsLogin && !this.clients.length && typeof this.refrescar === 'function') {
      this.leerToken().then((t) => {
        if (t && this.needsLogin && !this.clients.length) this.refrescar(true);
      }, () => {});
    }
    try {
      this.win?.volcetTema?.aplicar?.();
    } catch { /* theme switcher failed: the data still redraw */ }
    this.changed(false);
  }

  save(session) {
    this.session = session ?? null;
    escribirJSON(this.#storage, CLAVES.session, this.session);
    this.changed();
  }

  // -- the shell ------------------------------------------------------------

  async #invocar(comando, args) {
    const puente = this.bridge?.puente;
    if (!puente?.invoke) throw new Error('sin puente');
    return puente.invoke(comando, args);
  }

  widget(visible) {
    if (!this.bridge?.puente) return;
    const v = Boolean(visible) && !this.widgetOculto();
    this.#invocar('set_widget_visible', { visible: v }).catch(() => {});
  }

  widgetOculto() {
    return Boolean(leerJSON(this.#storage, CLAVES.widgetOculto, false));
  }

  ocultarWidget(oculto = true) {
    escribirJSON(this.#storage, CLAVES.widgetOculto, oculto ? true : null);
    this.widget(Boolean(this.session));
    this.changed();
  }

  #abrirVentana(url, nombre, rasgos) {
    try {
      if (rasgos === undefined) this.win?.open?.(url, nombre);
      else this.win?.open?.(url, nombre, rasgos);
    } catch { /* pop-up refused */ }
  }

  async panel() {
    if (this.bridge?.puente) {
      try {
        await this.#invocar('show_panel', {});
        return;
      } catch { /* fall back to a browser window */ }
    }
    this.#abrirVentana('./index.html', 'volcet-time-panel', 'width=460,height=760');
  }

  // Links come from the service: only the schemes the URL opener admits are
  // ever opened, by the opener or by the browser fallback.
  async open(url) {
    if (vacio(url)) return this.panel();
    let destino;
    try {
      destino = new URL(String(url));
    } catch {
      return undefined;
    }
    if (!ESQUEMAS_ABRIBLES.has(destino.protocol)) return undefined;
    const abridor = this.bridge?.opener;
    if (abridor?.openUrl) {
      try {
        await abridor.openUrl(destino.href);
        return undefined;
      } catch { /* opener refused: browser fallback, same schemes */ }
    }
    this.#abrirVentana(destino.href, '_blank');
    return undefined;
  }

  // -- the bearer token (credential store through the bridge) --------------

  async leerToken() {
    const c = this.bridge?.credentials;
    if (!c?.read) return this.#tokenSinPuente;
    try {
      const t = await c.read();
      return typeof t === 'string' && t !== '' ? t : null;
    } catch {
      return null;
    }
  }

  async guardarToken(token) {
    const c = this.bridge?.credentials;
    if (!c?.write) { this.#tokenSinPuente = token; return; }
    await c.write(token);
  }

  async borrarToken() {
    const c = this.bridge?.credentials;
    if (!c?.remove) { this.#tokenSinPuente = null; return; }
    try {
      await c.remove();
    } catch { /* nothing stored */ }
  }

  // The expiry step. With the token that the refused call carried, it clears
  // only that token: a fresh sign-in of the other window is not wiped by a
  // late answer.
  async expired(...enviado) {
    if (enviado.length) {
      const actual = await this.leerToken();
      if (actual && actual !== enviado[0]) return;
    }
    await this.borrarToken();
    this.needsLogin = true;
    this.online = false;
    this.changed();
  }

  // -- the service client ---------------------------------------------------

  async api(path, options = {}) {
    let enviado = null;
    const token = async () => { enviado = await this.leerToken(); return enviado; };
    try {
      return await api(path, {
        ...options, base: this.apiBase, token, fetch: this.#fetch,
        setTimeout: this.setTimeout, clearTimeout: this.clearTimeout,
      });
    } catch (e) {
      if (e?.status === 401 && !options.sinCaducar) {
        // Bounded like the call: the queue's lock may be held around it.
        await this.#conPlazo(this.expired(enviado), options.timeout ?? PLAZO_API);
      }
      throw e;
    }
  }

  // The promise, or undefined once ms have passed, whichever comes first.
  #conPlazo(promesa, ms) {
    let timer;
    const plazo = new Promise((resolve) => { timer = this.setTimeout(resolve, ms); });
    return Promise.race([Promise.resolve(promesa).catch(() => {}), plazo]).finally(() => this.clearTimeout(timer));
  }

  #dormir(ms) {
    return new Promise((resolve) => { this.setTimeout(resolve, ms); });
  }

  async directo(path, body = {}, timeout = PLAZO_DIRECTO) {
    const { tz: _tz, ...resto } = body ?? {};
    try {
      const r = await this.api(path, {
        method: 'POST', body: JSON.stringify({ ...resto, tz: this.zona ?? null }), timeout,
      });
      this.online = true;
      return r;
    } catch (e) {
      throw new Error(mensajeDirecto(e));
    }
  }

  // -- the ordered queue ----------------------------------------------------
  //
  // Both windows rewrite the one stored queue whole. That is safe only
  // because their pages share one web process (the shell makes it so), where
  // each page sees the other's storage writes at once: a re-read right
  // before a write, or after taking the sending lock, is then the truth.

  // A copy that storage refused stays this window's queue for as long as
  // the stored one is unchanged: its new operations were never stored, so
  // the other window cannot have sent them. Once the other window writes,
  // the stored queue wins, as with any rewrite.
  // When the other window writes meanwhile, its queue wins, with this
  // window's unsaved operations merged in by id: only those it added since
  // storage refused it, so nothing already sent by either window returns.
  #leerCola() {
    const sinGuardar = this.#colaSinGuardar;
    if (!sinGuardar) return leerCola(this.#storage, this.#lecturas);
    const texto = leerTexto(this.#storage, CLAVES.queue);
    if (texto === sinGuardar.sobre) return sinGuardar.cola;
    const guardada = leerCola(this.#storage, this.#lecturas);
    const nuevas = sinGuardar.nuevas.filter((op) => !guardada.some((g) => mismaOp(g, op)));
    if (!nuevas.length) {
      this.#colaSinGuardar = null;
      return guardada;
    }
    const cola = [...guardada, ...nuevas];
    this.#colaSinGuardar = { cola, sobre: texto, nuevas };
    return cola;
  }

  #ponerCola(cola) {
    this.queue = enEspera(cola);
    try {
      const texto = JSON.stringify(cola);
      this.#storage.setItem(CLAVES.queue, texto);
      this.#lecturas.set(CLAVES.queue, { texto, valor: cola });
      this.#colaSinGuardar = null;
    } catch {
      // Storage full or refused: keep the copy, and write it again with the
      // next change.
      const sobre = leerTexto(this.#storage, CLAVES.queue);
      const guardada = leerCola(this.#storage, this.#lecturas);
      const nuevas = cola.filter((op) => !guardada.some((g) => mismaOp(g, op)));
      this.#colaSinGuardar = { cola, sobre, nuevas };
    }
  }

  #conId(op) {
    return op.idOp ? op : { ...op, idOp: uuid() };
  }

  async #conCerrojo(fn, opciones) {
    let corrio = false;
    const envuelta = (c) => { corrio = true; return fn(c); };
    try {
      return await (opciones ? this.#locks.request(CERROJO_COLA, opciones, envuelta)
        : this.#locks.request(CERROJO_COLA, envuelta));
    } catch (e) {
      if (corrio) throw e;
      // The lock manager itself refused (insecure context): go on alone.
      return fn({ name: CERROJO_COLA });
    }
  }

  push(op) {
    const conId = this.#conId(op);
    // Re-read first: the other window may have queued something meanwhile.
    this.#ponerCola(enqueue(this.#leerCola(), conId));
    this.changed();
  }

  async send(path, body = {}) {
    // Demo mode has no service: the actions stay local, nothing is queued.
    if (this.demo) return null;
    const op = this.#conId({ path, body: body ?? {} });
    if (this.#leerCola().length || this.enVuelo > 0 || this.flushing) {
      this.push(op);
      this.flush();
      return null;
    }
    // Stored before it leaves, and left only by its answer: a page that goes
    // mid-send leaves it first in the queue, for the next drain of either
    // window to send again. The mark keeps it from showing as waiting.
    this.#ponerCola(enqueue(this.#leerCola(), { ...op, enviando: true }));
    this.enVuelo += 1;
    try {
      return await this.#conCerrojo(async (cerrojo) => {
        // Another window is sending, or a drain has taken the post over: it
        // waits in its place, ahead of what this window queued after it.
        const cola = this.#leerCola();
        if (!cerrojo || !mismaOp(cola[0], op) || !cola[0].enviando) {
          this.#ponerCola(sinMarcas(cola, op));
          this.changed();
          return null;
        }
        try {
          const r = await this.api(path, { method: 'POST', body: JSON.stringify(op.body), timeout: PLAZO_ENVIO });
          this.online = true;
          this.#ponerCola(afterAttempt(this.#leerCola(), { ok: true }, op).queue);
          return r;
        } catch (e) {
          if (isPermanent(e?.status)) {
            this.#rechazar(op, e.status);
            this.#ponerCola(afterAttempt(this.#leerCola(), { ok: false, permanent: true }, op).queue);
            this.changed();
            return null;
          }
          if (e?.status !== 401) this.online = false;
          this.#ponerCola(alFrente(this.#leerCola().filter((x) => !mismaOp(x, op)), op));
          this.changed();
          return null;
        }
      }, { ifAvailable: true });
    } finally {
      this.enVuelo -= 1;
      if (this.enVuelo === 0 && this.#leerCola().length) this.flush();
    }
  }

  async #drenar() {
    for (;;) {
      // Holding the lock, no window is sending directly: a post still marked
      // was left by a page that went mid-send, and waits like the rest.
      const leida = this.#leerCola();
      const cola = sinMarcas(leida);
      if (cola !== leida) {
        this.#ponerCola(cola);
        this.changed();
      }
      this.queue = cola;
      if (!cola.length) return;
      const op = cola[0];
      let ok = false;
      let permanent = false;
      let r;
      try {
        r = await this.api(op.path, { method: 'POST', body: JSON.stringify(op.body ?? {}), timeout: PLAZO_ENVIO });
        ok = true;
        this.online = true;
      } catch (e) {
        permanent = isPermanent(e?.status);
        if (permanent) this.#rechazar(op, e.status);
        else if (e?.status !== 401) this.online = false;
      }
      // Settle the operation that was sent, in the queue as it stands now.
      const { queue, stop } = afterAttempt(this.#leerCola(), ok ? { ok: true } : { ok: false, permanent }, op);
      this.#ponerCola(queue);
      if (ok) this.adopt(op, r);
      this.changed();
      if (stop) return;
    }
  }

  #cancelarRetry() {
    if (this.retry !== null && this.retry !== undefined) this.clearTimeout(this.retry);
    this.retry = null;
  }

  async flush() {
    if (this.demo || this.flushing || this.enVuelo > 0) return;
    const pendiente = this.#leerCola();
    this.queue = enEspera(pendiente);
    if (!pendiente.length) return;
    this.flushing = true;
    this.#cancelarRetry();
    try {
      await this.#conCerrojo(() => this.#drenar());
    } catch { /* a failed drain is retried below */ } finally {
      this.flushing = false;
      const cola = this.#leerCola();
      this.queue = enEspera(cola);
      if (cola.length) {
        this.#cancelarRetry();
        this.retry = this.setTimeout(() => { this.retry = null; this.flush(); }, backoffMs(cola[0].tries));
      }
    }
  }

  adopt(op, answer) {
    if (op?.path !== '/sessions/start' || !esObjeto(answer?.session)) return;
    const vivo = leerSesion(this.#storage);
    if (!vivo || vivo.id !== answer.session.id) return;
    this.save(conRegistro(vivo, answer.session));
  }

  // A refusal about a session the service has already reported finished (a
  // post sent again after its answer was lost) is no refusal.
  #rechazar(op, status) {
    const id = sesionDeOp(op);
    if (vacio(id) || this.#terminadasEnServidor.has(id)) return;
    const ahora = this.now();
    const lista = leerRechazadas(this.#storage).filter((r) => r.id !== id);
    this.#ponerRechazadas(recortarRechazadas([{ id, status, at: new Date(ahora).toISOString() }, ...lista], ahora));
  }

  #ponerRechazadas(lista) {
    this.rechazadas = lista;
    escribirJSON(this.#storage, CLAVES.rechazadas, lista.length ? lista : null);
  }

  // -- load, refresh and the minute timer -----------------------------------

  async bootstrap() {
    if (this.demo) {
      this.clients = [...mockClients];
      this.user = { name: USUARIO_DEMO, manager: true };
      this.cerrarCaducada();
      this.changed(false);
      return this;
    }
    this.trasApagado();
    await this.cargar(0, PLAZO_REFRESCO);
    this.cerrarCaducada();
    this.widget(Boolean(this.session));
    if (!this.#temporizadores) {
      this.#temporizadores = true;
      this.#cadaMinuto();
      this.vigilarInactividad();
    }
    this.flush();
    this.changed(false);
    return this;
  }

  #cadaMinuto() {
    this.setTimeout(() => {
      this.#cadaMinuto();
      this.heartbeat();
      this.flush();
      try {
        this.cerrarCaducada();
      } catch { /* the next minute tries again */ }
    }, MINUTO_MS);
  }

  #cancelarReintentoCarga() {
    if (this.reintentoCarga !== null && this.reintentoCarga !== undefined) this.clearTimeout(this.reintentoCarga);
    this.reintentoCarga = null;
  }

  // One load at a time per window: a load asked for while another runs
  // waits for it, and any load cancels an armed retry.
  async cargar(intento = 0, plazo) {
    this.cargando = true;
    this.#cancelarReintentoCarga();
    while (this.#cargaEnCurso) await this.#cargaEnCurso;
    this.cargando = true;
    this.#cancelarReintentoCarga();
    const carga = this.#cargar(intento, plazo);
    this.#cargaEnCurso = carga;
    try {
      await carga;
    } finally {
      if (this.#cargaEnCurso === carga) this.#cargaEnCurso = null;
      this.cargando = false;
    }
  }

  async #cargar(intento, plazo) {
    try {
      const r = await this.api(`/bootstrap?v=${encodeURIComponent(VERSION)}`, plazo === undefined ? {} : { timeout: plazo });
      this.clients = Array.isArray(r?.clients) ? r.clients.filter(esCuenta) : [];
      this.user = esObjeto(r?.user) ? r.user : { name: '' };
      if (esObjeto(r?.config)) {
        this.config = r.config;
        escribirJSON(this.#storage, CLAVES.config, r.config);
      }
      this.online = true;
      this.sinConexion = false;
      this.needsLogin = false;
      if (typeof r?.token === 'string' && r.token !== '') this.#renovarToken(r.token);
      this.session = leerSesion(this.#storage);
      const activa = r?.activeSession;
      if (!this.session && esObjeto(activa) && !vacio(activa.id)
        && !leerHistorial(this.#storage, this.#lecturas).some((e) => e.id === activa.id)) {
        this.save(fromRow(activa));
        this.widget(true);
      }
      this.#cancelarReintentoCarga();
      this.ultimoRefresco = this.now();
      this.changed();
      this.sincronizarHistorial().catch(() => {});
    } catch (e) {
      if (e?.status === 401) return;
      this.online = false;
      this.sinConexion = true;
      this.clients = [];
      this.changed();
      this.#cancelarReintentoCarga();
      this.reintentoCarga = this.setTimeout(() => {
        this.reintentoCarga = null;
        this.cargar(intento + 1);
      }, backoffMs(intento));
    }
  }

  // The renewed token is written without holding up the load: a keyring
  // waiting for an unlock, or one that never answers, must not stall the
  // window. One write at a time; until it lands the old token serves.
  #renovarToken(token) {
    if (this.#renovandoToken) return;
    this.#renovandoToken = true;
    Promise.resolve()
      .then(() => this.guardarToken(token))
      .catch(() => { /* the old token stays until it lapses */ })
      .finally(() => { this.#renovandoToken = false; });
  }

  async refrescar(auto = false) {
    if (this.demo || this.cargando) return false;
    if (auto && this.now() - this.ultimoRefresco < REFRESCO_MIN_MS) return false;
    this.refrescando = true;
    this.changed(false);
    this.flush();
    try {
      await this.cargar(0, PLAZO_REFRESCO);
    } finally {
      this.refrescando = false;
      this.changed(false);
    }
    return this.online;
  }

  // -- session actions ------------------------------------------------------

  #ruta(session, accion) {
    return `/sessions/${encodeURIComponent(session.id)}/${accion}`;
  }

  #enviar(path, body) {
    this.send(path, body).catch(() => {});
  }

  async start(input) {
    const s = makeSession(input, this.now());
    this.save(s);
    this.marcarPresencia();
    this.widget(true);
    const categoria = vacio(s.categoria) ? 'Cliente' : s.categoria;
    const r = await this.send('/sessions/start', { ...s, app: VERSION, type: 'Ejecución', billable: categoria === 'Cliente' });
    if (esObjeto(r?.session)) {
      const vivo = leerSesion(this.#storage);
      if (vivo && vivo.id === s.id) this.save(conRegistro(vivo, r.session));
    }
    return this.session?.id === s.id ? this.session : s;
  }

  pause(at, auto = false) {
    if (!auto) {
      const automatica = this.despertar();
      if (automatica) return automatica;
    }
    const s = this.session;
    if (!s || s.status !== RUNNING) return s;
    const t = aInstante(at ?? this.now());
    const p = { ...pauseSession(s, t), autoPausada: Boolean(auto), avisada: false, pausadaEn: t };
    this.save(p);
    this.#enviar(this.#ruta(p, 'pause'), { at: t, motivo: auto ? 'inactividad' : 'manual' });
    return p;
  }

  resume(at) {
    const t = aInstante(at ?? this.now());
    const r = { ...resumeSession(this.session, t), autoPausada: false, avisada: false, pausadaEn: null };
    this.save(r);
    this.marcarPresencia();
    this.widget(true);
    this.#enviar(this.#ruta(r, 'resume'), { at: t });
    return r;
  }

  async reanudar() {
    const s = this.session;
    if (!s) return null;
    if (s.status !== PAUSED) return s;
    if (caducada(s, this.now(), this.zona)) return this.#reabrir(s);
    return this.resume();
  }

  // A pause from an earlier day is closed when it began; the work goes on
  // in a new, identical session.
  async #reabrir(s) {
    this.stop(pausaDe(s));
    return this.start({
      clientId: s.clientId, clientName: s.clientName, clientUrl: vacio(s.clientUrl) ? null : s.clientUrl,
      categoria: s.categoria, notes: vacio(s.notes) ? '' : s.notes,
    });
  }

  async contarPausa(at) {
    const s = this.session;
    if (!s || s.status !== PAUSED) return s ?? null;
    const cuando = at ?? this.now();
    if (pausaRecuperable(s, aMs(cuando), this.zona) === 0) return this.reanudar();
    const t = aInstante(cuando);
    const r = {
      ...resumeSession(s, s.pausadaEn), reanudadaEn: t, autoPausada: false, avisada: false, pausadaEn: null,
    };
    this.save(r);
    this.marcarPresencia();
    this.widget(true);
    this.#enviar(this.#ruta(r, 'resume'), { at: t, recuperar: true });
    return r;
  }

  stop(at, { seguir = false } = {}) {
    if (!this.session) return null;
    const sinInstante = at === undefined || at === null;
    if (sinInstante) this.despertar();
    const s = this.session;
    const ahora = this.now();
    const fin = sinInstante ? (caducada(s, ahora, this.zona) ? pausaDe(s) : ahora) : at;
    const entrada = finishSession(s, aInstante(fin));
    const lista = leerHistorial(this.#storage, this.#lecturas).filter((e) => e.id !== entrada.id);
    this.#ponerHistorial(recortarHistorial([entrada, ...lista], ahora));
    this.save(null);
    if (!seguir) this.widget(false);
    this.#enviar(this.#ruta(entrada, 'stop'), { at: entrada.endedAt, endedAt: entrada.endedAt });
    return entrada;
  }

  async arrancarEn(account, notes = '') {
    if (vacio(account?.id)) throw new Error('Selecciona un cliente');
    const s = this.session;
    if (s && s.clientId === account.id) {
      if (s.status === PAUSED) await this.reanudar();
      return false;
    }
    if (s) this.stop(undefined, { seguir: true });
    const categoria = !vacio(account.categoria) ? account.categoria : (esInterna(account.id) ? account.name : 'Cliente');
    await this.start({
      clientId: account.id, clientName: account.name, clientUrl: vacio(account.url) ? null : account.url,
      categoria, notes: notes ?? '',
    });
    return true;
  }

  // Re-read first: both windows run this check, and acting on an old copy
  // would close one session twice.
  cerrarCaducada() {
    this.session = leerSesion(this.#storage);
    const s = this.session;
    if (!caducada(s, this.now(), this.zona)) return null;
    return this.stop(pausaDe(s));
  }

  heartbeat() {
    const s = this.session;
    if (this.demo || s?.status !== RUNNING) return;
    this.api(this.#ruta(s, 'heartbeat'), { method: 'POST', body: '{}' }).catch(() => {});
  }

  // On the stored list, read just now: the other window may have finished
  // a session since this window last read it.
  amend(id, patch) {
    const lista = leerHistorial(this.#storage, this.#lecturas).map((e) => (e.id === id ? { ...e, ...patch } : e));
    this.#ponerHistorial(lista);
    this.changed();
  }

  // -- history --------------------------------------------------------------

  #ponerHistorial(lista) {
    this.history = lista;
    try {
      const texto = JSON.stringify(lista);
      this.#storage.setItem(CLAVES.history, texto);
      this.#lecturas.set(CLAVES.history, { texto, valor: lista });
    } catch { /* storage refused: this window keeps its copy */ }
  }

  async sincronizarHistorial(dias = 35) {
    if (this.demo) return;
    let r;
    try {
      r = await this.api(`/sessions?dias=${encodeURIComponent(dias)}`, { timeout: PLAZO_REFRESCO });
    } catch {
      return;
    }
    if (!Array.isArray(r?.sesiones)) return;
    const ahora = this.now();
    this.#ponerHistorial(mezclarHistorial(leerHistorial(this.#storage, this.#lecturas), r.sesiones, { ahoraMs: ahora }));
    // A refused post whose session the service now reports finished (a
    // stop it had already taken) is no longer a refusal.
    const terminadas = new Set(r.sesiones.filter((f) => f?.status === 'finished').map((f) => f.id));
    this.#terminadasEnServidor = terminadas;
    const rechazadas = leerRechazadas(this.#storage);
    if (rechazadas.some((x) => terminadas.has(x.id))) this.#ponerRechazadas(rechazadas.filter((x) => !terminadas.has(x.id)));
    this.changed();
  }

  ponerEnHistorial(entry) {
    // An answer whose times cannot be read would break every view: the list
    // stays as it was.
    if (!entradaLegible(entry)) return;
    const lista = leerHistorial(this.#storage, this.#lecturas).filter((e) => e.id !== entry.id);
    this.#ponerHistorial(ordenarYRecortar([entry, ...lista], this.now()));
    this.changed();
  }

  async registrarAMano(input = {}) {
    const pedido = {
      id: vacio(input.id) ? uuid() : input.id,
      clientId: input.clientId, clientName: input.clientName, categoria: input.categoria,
      notes: vacio(input.notes) ? '' : input.notes,
      startedAt: input.startedAt, endedAt: input.endedAt,
    };
    if (!vacio(input.segundos)) pedido.segundos = input.segundos;
    if (this.demo) {
      const segundos = pedido.segundos ?? Math.round((aMs(pedido.endedAt) - aMs(pedido.startedAt)) / 1000);
      const entrada = {
        ...pedido, status: 'finished', manual: true, accumulatedSeconds: segundos, durationSeconds: segundos,
      };
      this.ponerEnHistorial(entrada);
      return entrada;
    }
    const r = await this.directo('/sessions/manual', { ...pedido, app: VERSION });
    if (!esObjeto(r?.session)) throw new Error(SIN_REGISTRO);
    const entrada = entradaDeFila(r.session);
    this.ponerEnHistorial(entrada);
    return entrada;
  }

  async corregir(id, changes = {}) {
    if (this.demo) {
      const actual = leerHistorial(this.#storage, this.#lecturas).find((e) => e.id === id);
      const segundos = !vacio(changes.segundos) ? changes.segundos : actual?.durationSeconds;
      this.amend(id, vacio(segundos) ? { ...changes } : { ...changes, durationSeconds: segundos, accumulatedSeconds: segundos });
      return { aviso: null };
    }
    const r = await this.directo(`/sessions/${encodeURIComponent(id)}/edit`, changes);
    if (!esObjeto(r?.session)) throw new Error(SIN_REGISTRO);
    this.avisoRegistro = vacio(r.session.aviso) ? null : r.session.aviso;
    this.ponerEnHistorial(entradaDeFila(r.session));
    return { aviso: this.avisoRegistro };
  }

  async borrar(id) {
    if (!this.demo) {
      const r = await this.directo(`/sessions/${encodeURIComponent(id)}/delete`, {});
      this.avisoRegistro = vacio(r?.session?.aviso) ? null : r.session.aviso;
    }
    this.#ponerHistorial(leerHistorial(this.#storage, this.#lecturas).filter((e) => e.id !== id));
    this.changed();
    return true;
  }

  // -- idle auto-pause ------------------------------------------------------

  autopausaMin() {
    return minutosAutopausa(this.config);
  }

  #umbralS() {
    return this.autopausaMin() * 60;
  }

  #muestra(inactivoS) {
    return { pared: this.now(), mono: this.monoNow(), inactivoS };
  }

  #guardarVivo(muestra) {
    escribirJSON(this.#storage, CLAVES.vivo, { pared: muestra.pared, inactivoS: muestra.inactivoS });
  }

  vigilarInactividad() {
    if (this.#vigilando || !this.bridge?.puente?.invoke) return;
    this.#vigilando = true;
    const tic = () => {
      this.setTimeout(() => {
        tic();
        this.sondearInactividad().catch(() => {});
      }, SONDEO_MS);
    };
    tic();
  }

  // One tick of the idle watcher; resolves with the decision taken.
  async sondearInactividad() {
    let inactivoS;
    try {
      inactivoS = await this.#invocar('inactividad_segundos', {});
    } catch {
      return this.#sinLectura();
    }
    const previo = this.sondeo;
    const ahora = this.#muestra(inactivoS);
    this.sondeo = ahora;
    this.#guardarVivo(ahora);
    // The session as stored now: the other window may have paused it.
    this.session = leerSesion(this.#storage);
    const d = decidirInactividad({
      sesion: this.session, inactivoS, umbralS: this.#umbralS(), ahoraMs: ahora.pared, previo, dormidoS: dormidoEntre(previo, ahora),
    });
    if (d?.accion === 'pausar') this.pause(d.at, true);
    else if (d?.accion === 'avisar') this.save({ ...this.session, avisada: true });
    return d;
  }

  // A tick without an idle reading (a desktop with no idle source) still
  // sees a sleep through the two clocks and leaves a sign of life: without
  // it the next start would count every hour since the last presence mark
  // as absence.
  #sinLectura() {
    // The session as stored now: the other window may have paused it.
    this.session = leerSesion(this.#storage);
    const antes = this.sondeo;
    const pausada = this.despertar();
    // The wake check renews only the sample of a running session.
    if (this.sondeo === antes) this.sondeo = this.#muestra(0);
    this.#guardarVivo(this.sondeo);
    return pausada ? { accion: 'pausar', at: pausada.pausadaEn } : null;
  }

  marcarPresencia() {
    this.sondeo = this.#muestra(0);
    this.#guardarVivo(this.sondeo);
  }

  despertar() {
    const s = this.session;
    if (!this.sondeo || s?.status !== RUNNING) return null;
    const previo = this.sondeo;
    const ahora = this.#muestra(0);
    this.sondeo = ahora;
    const d = decidirInactividad({
      sesion: s, inactivoS: 0, umbralS: this.#umbralS(), ahoraMs: ahora.pared, previo, dormidoS: dormidoEntre(previo, ahora),
    });
    return d?.accion === 'pausar' ? this.pause(d.at, true) : null;
  }

  trasApagado(ahoraMs = this.now()) {
    const previo = leerJSON(this.#storage, CLAVES.vivo, null, esObjeto);
    // The session as stored now: the other window may have settled it.
    this.session = leerSesion(this.#storage);
    if (!previo || !numero(previo.pared) || this.session?.status !== RUNNING) return null;
    const d = decidirInactividad({
      sesion: this.session, inactivoS: 0, umbralS: this.#umbralS(), ahoraMs,
      previo: { pared: numero(previo.pared), inactivoS: numero(previo.inactivoS) },
      dormidoS: Math.max(0, (ahoraMs - numero(previo.pared)) / 1000),
    });
    return d?.accion === 'pausar' ? this.pause(d.at, true) : null;
  }

  // -- sign-in and sign-out -------------------------------------------------

  // The promise's outcome, or a failure with `mensaje` once ms have passed.
  #antesDe(promesa, ms, mensaje) {
    let timer;
    const plazo = new Promise((_, reject) => { timer = this.setTimeout(() => reject(new Error(mensaje)), ms); });
    return Promise.race([promesa, plazo]).finally(() => this.clearTimeout(timer));
  }

  async login() {
    if (this.logging) return false;
    this.logging = true;
    this.loginError = null;
    this.changed();
    try {
      if (!this.bridge?.puente?.invoke) {
        throw new Error('El acceso solo funciona desde la app de escritorio: un navegador no puede recibir el retorno de Google.');
      }
      const verifier = textoAleatorio();
      const state = textoAleatorio();
      const reto = await retoS256(verifier);
      const r = await this.api(`/auth/url?state=${state}&c=${encodeURIComponent(reto)}`, { timeout: PLAZO_API, sinCaducar: true });
      // The receiver listens before the browser is sent to Google.
      const espera = this.#invocar('oauth_wait', { state });
      espera.catch(() => {});
      await this.open(r?.url);
      const code = await espera;
      const x = await this.api('/auth/exchange', {
        method: 'POST', body: JSON.stringify({ code, verifier }), timeout: PLAZO_CANJE, sinCaducar: true,
      });
      if (typeof x?.token !== 'string' || x.token === '') throw new Error('El backend no devolvió ninguna sesión.');
      await this.#antesDe(this.guardarToken(x.token), PLAZO_LLAVERO, SIN_LLAVERO);
      this.needsLogin = false;
      await this.bootstrap();
      this.flush();
      return true;
    } catch (e) {
      this.loginError = e?.name === 'AbortError'
        ? 'El acceso tardó demasiado. Inténtalo otra vez.'
        : (typeof e === 'string' ? e : (e?.message || String(e)));
      return false;
    } finally {
      this.logging = false;
      this.changed();
    }
  }

  // Sign-out closes the live session, drains the queue and waits for what
  // both windows are sending (the queue's lock free and the queue empty), at
  // most the send time-out plus a second. With `confirmar` (async, given the
  // number of operations still unsent) the person decides whether unsent
  // hours are wiped; declining keeps everything and the person signed in.
  // Resolves true when signed out.
  async logout({ confirmar } = {}) {
    this.session = leerSesion(this.#storage) ?? this.session;
    if (this.session) this.stop();
    // What waits goes now, not at the next retry.
    this.flush();
    await this.#esperarEnvios(PLAZO_ENVIO + 1000);
    const quedan = enEspera(this.#leerCola()).length;
    if (quedan && typeof confirmar === 'function') {
      let seguir = false;
      try {
        seguir = await confirmar(quedan);
      } catch { /* no answer: nothing is wiped */ }
      if (!seguir) {
        this.queue = enEspera(this.#leerCola());
        this.changed(false);
        return false;
      }
    }
    await this.#conPlazo(this.borrarToken(), PLAZO_API);
    for (const k of [CLAVES.session, CLAVES.history, CLAVES.queue, CLAVES.rechazadas]) {
      try {
        this.#storage.removeItem(k);
      } catch { /* storage refused */ }
    }
    this.#colaSinGuardar = null;
    this.session = null;
    this.history = [];
    this.queue = [];
    this.rechazadas = [];
    this.user = { name: '' };
    this.needsLogin = true;
    this.online = false;
    this.widget(false);
    this.changed();
    return true;
  }

  async #esperarEnvios(ms) {
    const fin = this.now() + ms;
    const libre = () => this.#conCerrojo(() => true).catch(() => true);
    for (;;) {
      const resta = fin - this.now();
      if (resta <= 0) return;
      // The lock is free when no window is sending.
      if (!(await this.#conPlazo(libre(), resta))) return;
      if (!this.#leerCola().length && this.enVuelo === 0) return;
      await this.#dormir(Math.min(100, Math.max(0, fin - this.now())));
    }
  }
}
