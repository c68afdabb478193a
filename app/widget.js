// The widget page: the pill that follows the live session over the desktop,
// its two sizes, the account switcher and the pause strip under it, and the
// hand drag. Nothing touches the DOM at import: what is exported is pure and
// runs under node; the page starts only where there is a document.

import {
  TimerStore, PAUSED, elapsed, formatClock, formatShort, pausaRecuperable, inicialesCuenta, makeSession,
  cuentasWidget, pistaWidget, consultaWidget, compacta, esDeCasa, esc, ticMientrasSeVe,
} from './core.js';

export { esc };

// ---------------------------------------------------------------------------
// Tables

// Window sizes in logical points; pill widths in CSS pixels.
export const TALLA = Object.freeze({
  completo: Object.freeze({ ancho: 508, alto: 96, pill: 480 }),
  compacto: Object.freeze({ ancho: 304, alto: 64, pill: 276 }),
});
export const CLAVE_TALLA = 'volcet.time.widget.talla';
export const UMBRAL_PX = 4;
export const TICK_MS = 250;
// Each open section adds its top margin; the page's slack comes once.
export const MARGEN_SECCION = 8;
export const HOLGURA = 20;

const GLIFO_PAUSA = 'Ⅱ';
const GLIFO_REANUDAR = '▶';
const TITULO_RESUMEN = 'Arrastra para moverlo · clic para compactarlo';
const TITULO_PILL_COMPACTA = 'Arrastra para moverlo · clic para ampliarlo';
const SIN_TAREA = 'Sin tarea concreta';

const ESTADOS = Object.freeze({
  running: { state: 'EN CURSO', rec: 'Grabando', pausa: [GLIFO_PAUSA, 'Pausar'] },
  paused: { state: 'PAUSADO', rec: 'En pausa', pausa: [GLIFO_REANUDAR, 'Reanudar'] },
  inactivo: { state: 'INACTIVO', rec: 'Parado por inactividad', pausa: [GLIFO_REANUDAR, 'Reanudar'] },
});

// ---------------------------------------------------------------------------
// Pure rules


// The stored size class: exactly "compacto" compacts; anything else, or a
// storage that throws, is the full size.
export function leerTalla(storage) {
  try {
    return storage?.getItem(CLAVE_TALLA) === 'compacto' ? 'compacto' : 'completo';
  } catch {
    return 'completo';
  }
}

export function estadoWidget(session) {
  if (!session) return 'idle';
  if (session.status !== PAUSED) return 'running';
  return session.autoPausada ? 'inactivo' : 'paused';
}

// Local wall-clock "HH:MM" (24-hour) of an instant.
export function horaLocal(instante) {
  const d = new Date(instante);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString('es-ES', { hour: '2-digit', minute: '2-digit', hour12: false });
}

export function lineaTarea(session, estado = estadoWidget(session)) {
  if (estado === 'inactivo' && session.pausadaEn) return `Parada desde las ${horaLocal(session.pausadaEn)}`;
  if (session.notes) return String(session.notes);
  if (session.taskName && session.taskName !== SIN_TAREA) return String(session.taskName);
  return esDeCasa(session) ? 'Interno' : 'Cliente';
}

// What the pill shows for a live session (none: the pill is not drawn and
// its texts stay as they were).
export function datosPill(session, ahora = Date.now()) {
  const estado = estadoWidget(session);
  if (estado === 'idle') return { estado };
  const textos = ESTADOS[estado];
  const state = estado === 'inactivo' && !(pausaRecuperable(session, ahora) > 0) ? 'INACTIVO · PULSA ▶' : textos.state;
  return {
    estado,
    state,
    rec: textos.rec,
    tituloPausa: textos.pausa[1],
    glifoPausa: session.status === PAUSED ? GLIFO_REANUDAR : GLIFO_PAUSA,
    cuenta: String(session.clientName ?? ''),
    iniciales: inicialesCuenta(session.clientName),
    tarea: lineaTarea(session, estado),
  };
}

// Whether the recording mark shows its ring now. It beats with the clock,
// every other second while the session runs (the clock's text changes once a
// second anyway), every other half second while it stands idle, never while
// paused: a ring drawn on those changes, where an endless CSS animation would
// repaint the window on every frame.
export function latido(session, ahora = Date.now()) {
  const estado = estadoWidget(session);
  if (estado === 'running') return elapsed(session, ahora) % 2 === 0;
  if (estado === 'inactivo') return Math.floor(ahora / 500) % 2 === 0;
  return false;
}

// The window size for the visible class, grown downwards by the open
// sections (their rendered heights, switcher first); never wider.
export function tamanoVentana(talla, altoPill = 0, secciones = []) {
  const t = TALLA[talla] ?? TALLA.completo;
  if (!secciones.length) return { ancho: t.ancho, alto: t.alto };
  const alto = secciones.reduce((suma, h) => suma + h + MARGEN_SECCION, altoPill) + HOLGURA;
  return { ancho: t.ancho, alto: Math.ceil(alto) };
}

// The switcher's list: up to nine accounts, the highlight kept in range.
export function datosLista({ clients = [], history = [], actual = null, texto = '', resaltada = 0 } = {}) {
  const consulta = consultaWidget(texto);
  const cuentas = cuentasWidget({ clients, history, actual }, consulta);
  const tope = Math.max(0, cuentas.length - 1);
  return {
    consulta,
    resaltada: Math.min(Math.max(0, resaltada), tope),
    titulo: consulta ? 'Coinciden' : 'Cambiar a…',
    opciones: cuentas.map((c) => ({
      id: c.id,
      nombre: String(c.name ?? ''),
      pista: pistaWidget(c, cuentas, consulta),
      casa: esDeCasa(c),
    })),
  };
}

export function htmlLista({ consulta, resaltada, opciones }) {
  if (!opciones.length) {
    const vacio = consulta ? 'Ninguna cuenta coincide.' : 'Aún no hay cuentas recientes.';
    return `<p class="wCambiar__vacio">${vacio}</p>`;
  }
  return opciones.map((o, i) => {
    const hi = consulta && i === resaltada ? ' wCambiar__opt--hi' : '';
    const titulo = o.pista ? `${o.nombre} · ${o.pista}` : o.nombre;
    const pista = o.pista ? ` <span class="wCambiar__pista">· ${esc(o.pista)}</span>` : '';
    return `<button type="button" class="wCambiar__opt${hi}" data-cuenta="${esc(o.id)}" title="${esc(titulo)}">`
      + `<span class="wCambiar__punto${o.casa ? ' wCambiar__punto--casa' : ''}"></span>`
      + `<span class="wCambiar__texto">${esc(o.nombre)}${pista}</span></button>`;
  }).join('');
}

// The pause strip: shown at full size while an idle pause may be counted.
export function datosPausa(session, talla, ahora = Date.now()) {
  const seg = pausaRecuperable(session, ahora);
  if (!(seg > 0) || talla !== 'completo') return { ver: false };
  return {
    ver: true,
    boton: `Contar ${formatShort(Math.floor(seg / 60) * 60)}`,
    texto: `Parada desde las ${horaLocal(session.pausadaEn)}. ¿Llamada o reunión?`,
  };
}

// The automatic pause a session is in, as a key: the return notice opens a
// compact pill once per pause, not again after the person compacted it.
export const clavePausa = (session) => `${session?.id ?? ''} ${session?.pausadaEn ?? ''}`;

// A press becomes a drag once the pointer is UMBRAL_PX away from it.
export const esArrastre = (dx, dy) => Math.hypot(dx, dy) >= UMBRAL_PX;

// The session the preview address seeds, for styling the pill in a browser.
export function sesionDeMuestra(ahora = Date.now()) {
  return makeSession({
    clientId: 'cometa-verde', clientName: 'Cometa Verde', categoria: 'Cliente', notes: 'Reporte Paid Media · agosto',
  }, new Date(ahora - 3127 * 1000).toISOString());
}

// ---------------------------------------------------------------------------
// The page

let s = null;
let ampliadoPorAviso = false;
// The pause (clavePausa) in which the person compacted the pill, for this page's life.
let compactadaEn = null;
let resaltada = 0;
let buscado = '';
let gesto = null;
let relojEscrito = '';
const $ = (id) => document.getElementById(id);

// Native commands, only inside the shell; a failure is swallowed.
function nativo(comando, args = {}) {
  const puente = globalThis.__VOLCET__?.puente;
  if (!puente?.invoke) return Promise.resolve(null);
  try {
    return Promise.resolve(puente.invoke(comando, args)).catch(() => null);
  } catch {
    return Promise.resolve(null);
  }
}

const tamano = ({ ancho, alto }) => nativo('widget_size', { ancho, alto });
const oculta = () => document.visibilityState === 'hidden';
const abierto = (id) => !$(id).hidden;
const tallaVisible = () => ($('widget').classList.contains('widget--compacto') ? 'compacto' : 'completo');

// -- sizes ------------------------------------------------------------------

function ajustarVentana() {
  const alto = (el) => el.getBoundingClientRect().height;
  const secciones = ['wCambiar', 'wPausa'].filter(abierto).map((id) => alto($(id)));
  tamano(tamanoVentana(tallaVisible(), alto($('widget')), secciones));
}

function aplicarTalla(talla = leerTalla(s?.storage ?? globalThis.localStorage)) {
  cerrarCambio(false);
  const compacta = talla === 'compacto';
  const pill = $('widget');
  pill.classList.toggle('widget--compacto', compacta);
  pill.title = compacta ? TITULO_PILL_COMPACTA : '';
  pill.querySelector('.summary').title = compacta ? '' : TITULO_RESUMEN;
  $('wSize').textContent = compacta ? '⤢' : '⤡';
  $('wSize').title = compacta ? 'Ampliar' : 'Compactar';
  pintarPausa(false);
  ajustarVentana();
}

function alternarTalla() {
  const nueva = tallaVisible() === 'compacto' ? 'completo' : 'compacto';
  ampliadoPorAviso = false;
  if (nueva === 'compacto' && estadoWidget(s?.session) === 'inactivo') compactadaEn = clavePausa(s.session);
  try {
    (s?.storage ?? globalThis.localStorage).setItem(CLAVE_TALLA, nueva);
  } catch { /* kept for this page's life */ }
  aplicarTalla(nueva);
}

// -- the pill ---------------------------------------------------------------

// Nothing is drawn while the page is hidden: showing it draws it again.
function render() {
  if (oculta()) return;
  const pill = $('widget');
  const session = s.session;
  const d = datosPill(session, Date.now());
  pill.classList.toggle('idle', d.estado === 'idle');
  pintarPausa();
  if (d.estado === 'idle') {
    cerrarCambio();
    if (ampliadoPorAviso) {
      ampliadoPorAviso = false;
      aplicarTalla();
    }
    return;
  }
  pill.classList.toggle('paused', d.estado !== 'running');
  pill.classList.toggle('inactivo', d.estado === 'inactivo');
  $('state').textContent = d.state;
  $('rec').setAttribute('aria-label', d.rec);
  $('wPause').title = d.tituloPausa;
  $('wClient').textContent = d.cuenta;
  $('brand').textContent = d.iniciales;
  $('wTask').textContent = d.tarea;
  if (d.estado === 'inactivo' && session.avisada === true && !ampliadoPorAviso
      && leerTalla(s.storage) === 'compacto' && clavePausa(session) !== compactadaEn) {
    ampliadoPorAviso = true;
    aplicarTalla('completo');
  } else if (d.estado !== 'inactivo' && ampliadoPorAviso) {
    ampliadoPorAviso = false;
    aplicarTalla();
  }
  $('wPause').textContent = d.glifoPausa;
  pintarReloj();
}

// Writes the clock and the mark's beat only when they change.
function pintarReloj() {
  const ahora = Date.now();
  const rec = $('rec');
  const late = latido(s.session, ahora);
  if (rec.classList.contains('latido') !== late) rec.classList.toggle('latido', late);
  const texto = formatClock(elapsed(s.session, ahora));
  if (texto === relojEscrito) return;
  relojEscrito = texto;
  $('wClock').textContent = texto;
}

function tic() {
  if (oculta() || !s.session) return;
  pintarReloj();
  pintarPausa();
}

// -- the pause strip --------------------------------------------------------

function pintarPausa(redimensionar = true) {
  const d = datosPausa(s.session, tallaVisible(), Date.now());
  const strip = $('wPausa');
  if (d.ver) {
    if ($('wContar').textContent !== d.boton) $('wContar').textContent = d.boton;
    if ($('wPausaTxt').textContent !== d.texto) $('wPausaTxt').textContent = d.texto;
  }
  if (strip.hidden === !d.ver) return;
  strip.hidden = !d.ver;
  if (redimensionar) ajustarVentana();
}

async function contar() {
  await s.contarPausa();
  render();
}

async function sinContar() {
  await s.reanudar();
  render();
}

// -- the account switcher ---------------------------------------------------

function pintarLista() {
  const d = datosLista({
    clients: s.clients, history: s.history, actual: s.session?.clientId ?? null, texto: $('wOtra').value, resaltada,
  });
  resaltada = d.resaltada;
  $('wCambiarLista').innerHTML = htmlLista(d);
  $('wCambiar').querySelector('.wCambiar__titulo').textContent = d.titulo;
  return d;
}

async function abrirCambio() {
  if (abierto('wCambiar')) {
    cerrarCambio();
    return;
  }
  if (!s.session) {
    s.panel();
    return;
  }
  if (!s.clients.length) await s.refrescar();
  if (!s.clients.length) {
    s.panel();
    return;
  }
  if (!s.session || abierto('wCambiar')) return;
  $('wOtra').value = '';
  buscado = '';
  resaltada = 0;
  pintarLista();
  $('wCambiar').hidden = false;
  ajustarVentana();
}

function cerrarCambio(redimensionar = true) {
  const seccion = $('wCambiar');
  if (seccion.hidden) return;
  seccion.hidden = true;
  $('wOtra').value = '';
  buscado = '';
  $('wOtra').blur();
  if (redimensionar) ajustarVentana();
}

const devolverFoco = () => { nativo('widget_devolver_foco'); };

async function elegir(evento) {
  const id = evento.target.closest?.('[data-cuenta]')?.dataset.cuenta;
  if (id === undefined) return;
  const cuenta = s.clients.find((c) => String(c.id) === id);
  if (!cuenta) return;
  cerrarCambio();
  await s.arrancarEn(cuenta);
  render();
  devolverFoco();
}

function alPulsarBusqueda() {
  if (!document.hasFocus()) nativo('widget_tomar_foco');
}

function alEscribir() {
  const k = compacta($('wOtra').value);
  if (k === buscado) return;
  buscado = k;
  resaltada = 0;
  pintarLista();
  ajustarVentana();
}

function alTeclaBusqueda(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    cerrarCambio();
    devolverFoco();
    return;
  }
  if (!consultaWidget($('wOtra').value)) return;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    resaltada += e.key === 'ArrowDown' ? 1 : -1;
    pintarLista();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    $('wCambiarLista').querySelector('.wCambiar__opt--hi')?.click();
  }
}

// -- the pill's buttons -----------------------------------------------------

async function pausarOReanudar() {
  if (!s.session) return;
  if (s.session.status === PAUSED) await s.reanudar();
  else await s.pause();
  render();
}

async function finalizar() {
  cerrarCambio();
  await s.stop();
  await s.panel();
  render();
}

function abrirRegistro() {
  const session = s.session;
  s.open(session?.notionUrl || session?.clientUrl || null);
}

function ocultar() {
  cerrarCambio(false);
  s.ocultarWidget(true);
}

function abrirApp() {
  cerrarCambio();
  s.panel();
}

// -- the hand drag ----------------------------------------------------------

function alApretar(e) {
  if (e.button !== 0 || e.target.closest?.('button')) return;
  gesto = { x: e.screenX, y: e.screenY, objetivo: e.target, movido: false, cuadro: 0 };
  try {
    $('widget').setPointerCapture(e.pointerId);
  } catch { /* the gesture goes on without capture */ }
  nativo('widget_agarrar');
}

function alMover(e) {
  if (!gesto) return;
  if (!gesto.movido) {
    if (!esArrastre(e.screenX - gesto.x, e.screenY - gesto.y)) return;
    gesto.movido = true;
    $('widget').classList.add('arrastrando');
    cerrarCambio();
  }
  if (!gesto.cuadro) {
    gesto.cuadro = requestAnimationFrame(() => {
      if (gesto) gesto.cuadro = 0;
      nativo('widget_arrastrar');
    });
  }
}

function terminarGesto(e) {
  const g = gesto;
  gesto = null;
  $('widget').classList.remove('arrastrando');
  if (!g) return null;
  try {
    $('widget').releasePointerCapture(e.pointerId);
  } catch { /* not captured */ }
  if (g.movido && g.cuadro) cancelAnimationFrame(g.cuadro);
  return g;
}

async function alSoltar(e) {
  const g = terminarGesto(e);
  if (!g) return;
  if (g.movido) {
    await nativo('widget_soltar');
    return;
  }
  if (g.objetivo.closest?.('#wClient') && tallaVisible() === 'completo') abrirCambio();
  else if (abierto('wCambiar')) cerrarCambio();
  else alternarTalla();
}

function alCancelar(e) {
  const g = terminarGesto(e);
  if (g?.movido) nativo('widget_soltar');
}

// -- the desktop ------------------------------------------------------------

// Without a compositor the window cannot be see-through: the page then fills
// it with the pill's colour instead of leaving black around the pill.
function seguirComposicion() {
  const marcar = (compuesta) => document.documentElement.classList.toggle('sinComposicion', compuesta === false);
  marcar(globalThis.__VOLCET__?.screen?.composited);
  globalThis.__VOLCET__?.event?.listen('screen-composited', (e) => marcar(e.payload)).catch(() => {});
}

// ---------------------------------------------------------------------------
// Start-up

const BOTONES = {
  brand: abrirCambio,
  wPause: pausarOReanudar,
  wStop: finalizar,
  wOpen: abrirRegistro,
  wSize: alternarTalla,
  wHide: ocultar,
  wAbrirApp: abrirApp,
  wCambiarCerrar: () => { cerrarCambio(); devolverFoco(); },
  wContar: contar,
  wSinContar: sinContar,
};

async function iniciar() {
  s = new TimerStore();
  seguirComposicion();
  for (const [id, accion] of Object.entries(BOTONES)) $(id).addEventListener('click', () => { accion(); });
  $('wCambiarLista').addEventListener('click', elegir);
  $('wOtra').addEventListener('pointerdown', alPulsarBusqueda);
  $('wOtra').addEventListener('input', alEscribir);
  $('wOtra').addEventListener('keydown', alTeclaBusqueda);
  window.addEventListener('blur', () => cerrarCambio());
  globalThis.__VOLCET__?.event?.listen('otra-app-activa', () => cerrarCambio()).catch(() => {});
  const pill = $('widget');
  pill.addEventListener('pointerdown', alApretar);
  pill.addEventListener('pointermove', alMover);
  pill.addEventListener('pointerup', alSoltar);
  pill.addEventListener('pointercancel', alCancelar);
  s.addEventListener('change', render);
  ticMientrasSeVe(document, TICK_MS, tic, render);

  aplicarTalla();
  render();
  // The open sections' heights change once the fonts have loaded.
  document.fonts?.ready.then(() => { if (abierto('wCambiar') || abierto('wPausa')) ajustarVentana(); });
  await s.bootstrap();
  if (!s.session && new URLSearchParams(location.search).has('preview')) s.save(sesionDeMuestra());
  render();
}

// The page's store, for the tests that drive the page.
export const tienda = () => s;

if (typeof document !== 'undefined') iniciar();
