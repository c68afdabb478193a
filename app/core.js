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

// 00:00:00.000 local time of the day holding ahoraMs; `zona` (an IANA name)
// makes it independent of the process's own zone.
export function medianocheLocal(ahoraMs, zona) {
  if (zona) {
    try {
      return medianocheEnZona(ahoraMs, zona);
    } catch { /* unknown zone name: the process's own zone */ }
  }
  const d = new Date(ahoraMs);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function medianocheEnZona(ahoraMs, zona) {
  const p = partesEnZona(ahoraMs, zona);
  const base = Date.UTC(p.year, p.month - 1, p.day);
  const d1 = desfaseZona(base, zona);
  let t = base - d1;
  const d2 = desfaseZona(t, zona);
  if (d2 !== d1) t = base - d2;
  return t;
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

// The operation put before the first entry whose id is among `ids` (at the
// end when none is queued); over the limit the oldest are dropped.
export function insertarAntes(queue, op, ids, limit = QUEUE_LIMIT) {
  const q = [...(queue ?? [])];
  const i = q.findIndex((x) => ids.includes(x.idOp));
  if (i < 0) return enqueue(q, op, limit);
  q.splice(i, 0, { ...op, tries: 0 });
  return q.length > limit ? q.slice(q.length - limit) : q;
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
const opValida = (op) => esObjeto(op) && typeof op.path === 'string' && (op.body === undefined || esObjeto(op.body));
const comoHistorial = (texto) => {
  const v = interpretar(texto, null, Array.isArray);
  return v ? (v.every(esObjeto) ? v : v.filter(esObjeto)) : [];
};
const comoCola = (texto) => {
  const v = interpretar(texto, null, Array.isArray);
  return v ? (v.every(opValida) ? v : v.filter(opValida)) : [];
};

// With a cache (a Map), an unchanged stored text is not parsed again: the
// other window's every change makes this window re-read a history of up to
// 1000 entries that usually did not change. The lists returned are shared
// between reads and must not be changed in place (nothing here does).
function leerLista(st, key, como, cache) {
  const texto = leerTexto(st, key);
  if (!cache) return como(texto);
  const previo = cache.get(key);
  if (previo && previo.texto === texto) return previo.valor;
  const valor = como(texto);
  cache.set(key, { texto, valor });
  return valor;
}

export const leerSesion = (st) => leerJSON(st, CLAVES.session, null, esObjeto);
export const leerHistorial = (st, cache) => leerLista(st, CLAVES.history, comoHistorial, cache);
export const leerCola = (st, cache) => leerLista(st, CLAVES.queue, comoCola, cache);
export const leerConfig = (st, fallback = null) => leerJSON(st, CLAVES.config, fallback, esObjeto);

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

export const API_BASE = baseDeApi(almacenGlobal());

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
    const h = { 'content-type': 'application/json' };
    if (typeof token === 'string' && token !== '') h.authorization = `Bearer ${token}`;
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
  // Direct posts still waiting to learn whether the lock is free, each with
  // the ids of what this window queued meanwhile (it must go after them).
  #enEspera = [];
  #lecturas = new Map();
  // The queue as this window last changed it when storage refused to take
  // it (quota), with the stored text it was refused over.
  #colaSinGuardar = null;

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
    this.zona = entorno.zona !== undefined ? entorno.zona : zonaLocal();

    // 1. Shared fields.
    this.session = leerSesion(this.#storage);
    this.history = leerHistorial(this.#storage, this.#lecturas);
    this.queue = leerCola(this.#storage, this.#lecturas);
    // 2. Per-window fields.
    this.clients = [];
    this.user = { name: '' };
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
    this.session = leerSesion(this.#storage);
    this.history = leerHistorial(this.#storage, this.#lecturas);
    this.queue = this.#leerCola();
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
    const token = await this.leerToken();
    try {
      return await api(path, {
        ...options, base: this.apiBase, token, fetch: this.#fetch,
        setTimeout: this.setTimeout, clearTimeout: this.clearTimeout,
      });
    } catch (e) {
      if (e?.status === 401 && !options.sinCaducar) await this.expired(token);
      throw e;
    }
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
  #leerCola() {
    const sinGuardar = this.#colaSinGuardar;
    if (sinGuardar) {
      if (leerTexto(this.#storage, CLAVES.queue) === sinGuardar.sobre) return sinGuardar.cola;
      this.#colaSinGuardar = null;
    }
    return leerCola(this.#storage, this.#lecturas);
  }

  #ponerCola(cola) {
    this.queue = cola;
    try {
      const texto = JSON.stringify(cola);
      this.#storage.setItem(CLAVES.queue, texto);
      this.#lecturas.set(CLAVES.queue, { texto, valor: cola });
      this.#colaSinGuardar = null;
    } catch {
      // Storage full or refused: keep the copy, and write it again with the
      // next change.
      this.#colaSinGuardar = { cola, sobre: leerTexto(this.#storage, CLAVES.queue) };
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
    for (const e of this.#enEspera) e.despues.push(conId.idOp);
    this.changed();
  }

  async send(path, body = {}) {
    const op = this.#conId({ path, body: body ?? {} });
    this.queue = this.#leerCola();
    if (this.queue.length || this.enVuelo > 0 || this.flushing) {
      this.push(op);
      this.flush();
      return null;
    }
    this.enVuelo += 1;
    const espera = { despues: [] };
    this.#enEspera.push(espera);
    try {
      return await this.#conCerrojo(async (cerrojo) => {
        this.#enEspera.splice(this.#enEspera.indexOf(espera), 1);
        // Another window is sending: wait in the queue rather than overtake
        // it, yet ahead of what this window queued after this action.
        // Holding the lock, whatever was queued meanwhile came after this
        // action and waits behind it.
        if (!cerrojo) {
          this.#ponerCola(insertarAntes(this.#leerCola(), op, espera.despues));
          this.changed();
          return null;
        }
        try {
          const r = await this.api(path, { method: 'POST', body: JSON.stringify(op.body), timeout: PLAZO_ENVIO });
          this.online = true;
          return r;
        } catch (e) {
          if (isPermanent(e?.status)) return null;
          if (e?.status !== 401) this.online = false;
          this.#ponerCola(alFrente(this.#leerCola(), op));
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
      const cola = this.#leerCola();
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
        if (!permanent && e?.status !== 401) this.online = false;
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
    if (this.flushing || this.enVuelo > 0) return;
    this.queue = this.#leerCola();
    if (!this.queue.length) return;
    this.flushing = true;
    this.#cancelarRetry();
    try {
      await this.#conCerrojo(() => this.#drenar());
    } catch { /* a failed drain is retried below */ } finally {
      this.flushing = false;
      const cola = this.#leerCola();
      this.queue = cola;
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
}
