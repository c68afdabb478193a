// The widget page in Chromium with a recording fake bridge: what the pill
// shows in each state, the window sizes it asks for, the switcher and its
// focus calls, the pause strip and the hand drag's click-or-drag rule.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { openPage as abrirPagina, stopBundleServer, artifactsDir, RELOJ_FIJO } from './harness.js';
import { CLAVES } from '../../app/core.js';

after(stopBundleServer);

// Records every command; events can be sent to the page with __emitir.
function puenteGrabador() {
  window.__llamadas = [];
  const oyentes = {};
  window.__VOLCET__ = {
    apiBase: 'mock',
    puente: { invoke: async (comando, args) => { window.__llamadas.push([comando, args]); return null; } },
    event: {
      listen: async (nombre, fn) => {
        (oyentes[nombre] ??= []).push(fn);
        return () => {};
      },
    },
    screen: { composited: !/sinComposicion/.test(location.search) },
  };
  window.__emitir = (nombre, payload) => { for (const fn of oyentes[nombre] ?? []) fn({ event: nombre, payload }); };
}

const HORA = 3600 * 1000;
// Every page here runs its clock from a fixed evening: a pause from before
// midnight would be closed, and a pause of 17 h can only be today's after 17:00.
const openPage = (pagina, opciones) => abrirPagina(pagina, { ...opciones, time: RELOJ_FIJO });
const hace = (ms) => new Date(RELOJ_FIJO - ms).toISOString();
const sesion = (extra = {}) => ({
  id: 's1', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: '', status: 'running',
  startedAt: hace(HORA), lastResumedAt: hace(HORA), accumulatedSeconds: 0, ...extra,
});
const pausaInactiva = (extra = {}) => sesion({
  status: 'paused', autoPausada: true, pausadaEn: hace(10 * 60 * 1000 + 5000), lastResumedAt: null,
  accumulatedSeconds: 3000, ...extra,
});

const CUENTAS = [
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'cometa-verde', name: 'Cometa Verde', categoria: 'Cliente', asignado: true },
  { id: 'faro-rojo', name: 'Faro Rojo', categoria: 'Cliente', asignado: true },
  { id: 'cat:formacion', name: 'Formación', categoria: 'Formación' },
  { id: 'lago-gris', name: 'Lago Gris', categoria: 'Cliente' },
  { id: 'luna-nueva', name: 'Luna Nueva', categoria: 'Cliente' },
];

// Opens the widget with a live session (or none) and the stored size class.
async function abrir({ session = sesion(), talla, colorScheme = 'dark', query = '' } = {}) {
  const storage = {};
  if (session) storage[CLAVES.session] = JSON.stringify(session);
  if (talla !== undefined) storage['volcet.time.widget.talla'] = talla;
  const p = await openPage('widget.html', { storage, initScript: puenteGrabador, colorScheme, query });
  await p.page.waitForFunction(() => window.__llamadas.some(([c]) => c === 'widget_size'));
  await p.page.evaluate(() => document.fonts.ready);
  const { ancho, alto } = await ultimoTamano(p.page);
  await p.page.setViewportSize({ width: ancho, height: alto });
  // The store's own operations are replaced by recorders: this is the page's
  // side of each action.
  await p.page.evaluate(async (cuentas) => {
    const { tienda } = await import('/widget.js');
    const s = tienda();
    window.__acciones = [];
    s.clients = cuentas;
    for (const op of ['pause', 'reanudar', 'stop', 'panel', 'contarPausa', 'refrescar', 'open'])
      s[op] = async (...args) => { window.__acciones.push([op, ...args]); };
    s.arrancarEn = async (cuenta) => { window.__acciones.push(['arrancarEn', cuenta.id]); };
  }, CUENTAS);
  return p;
}

const llamadas = (page, comando) =>
  page.evaluate((c) => window.__llamadas.filter(([n]) => !c || n === c).map(([n, a]) => (c ? a : n)), comando);
const ultimoTamano = async (page) => (await llamadas(page, 'widget_size')).at(-1);
const limpiar = (page) => page.evaluate(() => { window.__llamadas.length = 0; window.__acciones.length = 0; });
const acciones = (page) => page.evaluate(() => window.__acciones);
const texto = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const oculto = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);
const alturas = (page) => page.evaluate(() => Object.fromEntries(['widget', 'wCambiar', 'wPausa'].map((id) =>
  [id, document.getElementById(id).getBoundingClientRect().height])));

async function captura(page, nombre) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `widget-${nombre}.png`) });
}

test('each state of the live session: texts, classes, the pause button, the clock', async () => {
  const casos = [
    ['running', sesion({ notes: 'Reporte Paid Media' }),
      { state: 'EN CURSO', rec: 'Grabando', pausa: ['Ⅱ', 'Pausar'], tarea: 'Reporte Paid Media', clases: [] }],
    ['paused', sesion({ status: 'paused', lastResumedAt: null, accumulatedSeconds: 360000, taskName: 'Sin tarea concreta' }),
      { state: 'PAUSADO', rec: 'En pausa', pausa: ['▶', 'Reanudar'], tarea: 'Cliente', clases: ['paused'], reloj: '100:00:00' }],
    ['inactivo', pausaInactiva({ clientId: 'cat:formacion', clientName: 'Formación', categoria: 'Formación' }),
      { state: 'INACTIVO', rec: 'Parado por inactividad', pausa: ['▶', 'Reanudar'], clases: ['paused', 'inactivo'] }],
    ['inactivo-viejo', pausaInactiva({ pausadaEn: hace(17 * HORA) }),
      { state: 'INACTIVO · PULSA ▶', rec: 'Parado por inactividad', pausa: ['▶', 'Reanudar'], clases: ['paused', 'inactivo'] }],
  ];
  for (const [nombre, session, esperado] of casos) {
    const { page, close, errors } = await abrir({ session });
    try {
      const d = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          state: $('state').textContent, rec: $('rec').getAttribute('aria-label'),
          pausa: [$('wPause').textContent, $('wPause').title], cuenta: $('wClient').textContent,
          iniciales: $('brand').textContent, tarea: $('wTask').textContent, reloj: $('wClock').textContent,
          clases: [...$('widget').classList].filter((c) => c !== 'widget'),
        };
      });
      assert.equal(d.state, esperado.state, nombre);
      assert.equal(d.rec, esperado.rec, nombre);
      assert.deepEqual(d.pausa, esperado.pausa, nombre);
      assert.equal(d.cuenta, session.clientName, nombre);
      assert.equal(d.iniciales, session.clientName === 'Formación' ? 'F' : 'BA', nombre);
      assert.deepEqual(d.clases, esperado.clases, nombre);
      if (esperado.tarea) assert.equal(d.tarea, esperado.tarea, nombre);
      if (nombre.startsWith('inactivo')) assert.match(d.tarea, /^Parada desde las \d\d:\d\d$/, nombre);
      if (esperado.reloj) assert.equal(d.reloj, esperado.reloj, nombre);
      await captura(page, `estado-${nombre}`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  }
  // No live session: the pill is not drawn.
  const { page, close } = await abrir({ session: null });
  try {
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('widget')).display), 'none');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  } finally {
    await close();
  }
});

test('the clock ticks, and the pause button pauses or resumes through the store', async () => {
  const { page, close } = await abrir({ session: sesion({ startedAt: hace(5000), lastResumedAt: hace(5000) }) });
  try {
    const antes = await texto(page, 'wClock');
    await page.waitForFunction((t) => document.getElementById('wClock').textContent !== t, antes, { timeout: 3000 });
    assert.match(await texto(page, 'wClock'), /^00:00:\d\d$/);
    await limpiar(page);
    await page.click('#wPause');
    await page.click('#wStop');
    await page.click('#wOpen');
    assert.deepEqual(await acciones(page), [['pause'], ['stop'], ['panel'], ['open', null]]);
    await page.click('#wHide');
    assert.equal(await page.evaluate(() => localStorage.getItem('volcet.time.widget.oculto')), 'true');
    assert.deepEqual(await llamadas(page, 'set_widget_visible'), [{ visible: false }]);
  } finally {
    await close();
  }
});

test('the window follows the pill: both sizes, the stored class, the toggle', async () => {
  for (const [talla, esperado] of [[undefined, [508, 96]], ['compacto', [304, 64]], ['COMPACTO', [508, 96]],
    ['"compacto"', [508, 96]], ['completo', [508, 96]]]) {
    const { page, close } = await abrir({ talla });
    try {
      const { ancho, alto } = await ultimoTamano(page);
      assert.deepEqual([ancho, alto], esperado, String(talla));
      const pill = await page.evaluate(() => document.getElementById('widget').getBoundingClientRect().width);
      assert.equal(pill, esperado[0] === 508 ? 480 : 276, String(talla));
      if (talla === undefined) {
        await page.click('#wSize');
        assert.deepEqual(await ultimoTamano(page), { ancho: 304, alto: 64 });
        assert.equal(await page.evaluate(() => localStorage.getItem('volcet.time.widget.talla')), 'compacto');
        assert.deepEqual([await texto(page, 'wSize'), await page.getAttribute('#wSize', 'title')], ['⤢', 'Ampliar']);
        await page.setViewportSize({ width: 304, height: 64 });
        await captura(page, 'compacto');
        await page.click('#wSize');
        assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: 96 });
        await page.setViewportSize({ width: 508, height: 96 });
        await captura(page, 'completo');
      }
    } finally {
      await close();
    }
  }
});

test('the switcher: options, search, keyboard, pick, the focus asked for and handed back', async () => {
  const { page, close } = await abrir();
  try {
    await limpiar(page);
    await page.click('#brand');
    assert.equal(await oculto(page, 'wCambiar'), false);
    const opciones = () => page.$$eval('.wCambiar__opt', (os) => os.map((o) => o.dataset.cuenta));
    // The live account is never offered.
    assert.deepEqual(await opciones(), ['cometa-verde', 'faro-rojo', 'cat:formacion']);
    assert.equal(await page.$eval('.wCambiar__titulo', (e) => e.textContent), 'Cambiar a…');
    assert.equal(await page.$$eval('.wCambiar__opt--hi', (o) => o.length), 0, 'no highlight without a query');
    let h = await alturas(page);
    assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: Math.ceil(h.widget + h.wCambiar + 8 + 20) });
    await page.setViewportSize({ width: 508, height: (await ultimoTamano(page)).alto });
    await captura(page, 'cambiar');

    // Pressing the search field while the page lacks the focus asks for it.
    await page.evaluate(() => { document.hasFocus = () => false; });
    await page.click('#wOtra');
    assert.deepEqual(await llamadas(page, 'widget_tomar_foco'), [{}]);
    await page.evaluate(() => { delete document.hasFocus; });

    await page.keyboard.type('l');
    assert.equal(await page.$eval('.wCambiar__titulo', (e) => e.textContent), 'Coinciden');
    assert.deepEqual(await opciones(), ['lago-gris', 'luna-nueva']);
    h = await alturas(page);
    assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: Math.ceil(h.widget + h.wCambiar + 8 + 20) });
    // A blank changes no letter: neither list nor highlight move.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.type(' ');
    const hi = () => page.$eval('.wCambiar__opt--hi', (o) => o.dataset.cuenta);
    assert.equal(await hi(), 'luna-nueva');
    await page.keyboard.press('ArrowDown');
    assert.equal(await hi(), 'luna-nueva', 'the highlight stops at the last option');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await hi(), 'lago-gris', 'and at the first');
    await page.keyboard.type('zz');
    assert.equal(await page.$eval('.wCambiar__vacio', (e) => e.textContent), 'Ninguna cuenta coincide.');
    for (let i = 0; i < 2; i++) await page.keyboard.press('Backspace');
    await limpiar(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__llamadas.some(([c]) => c === 'widget_devolver_foco'));
    assert.deepEqual(await acciones(page), [['arrancarEn', 'lago-gris']]);
    assert.equal(await oculto(page, 'wCambiar'), true);
    assert.deepEqual(await llamadas(page), ['widget_size', 'widget_devolver_foco']);
    assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: 96 });

    // Escape and the close button close and hand the focus back; a window
    // blur or another application coming forward only close.
    for (const cierre of ['Escape', 'cerrar', 'otra-app-activa', 'blur']) {
      await page.click('#brand');
      assert.equal(await oculto(page, 'wCambiar'), false, cierre);
      await limpiar(page);
      if (cierre === 'Escape') {
        await page.focus('#wOtra');
        await page.keyboard.press('Escape');
      } else if (cierre === 'cerrar') await page.click('#wCambiarCerrar');
      else if (cierre === 'blur') await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      else await page.evaluate(() => window.__emitir('otra-app-activa', null));
      assert.equal(await oculto(page, 'wCambiar'), true, cierre);
      const devuelto = (await llamadas(page, 'widget_devolver_foco')).length;
      assert.equal(devuelto, ['Escape', 'cerrar'].includes(cierre) ? 1 : 0, cierre);
      assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: 96 }, cierre);
    }
  } finally {
    await close();
  }
});

test('the switcher with no accounts asks for one refresh, then opens the panel; compact it is one column', async () => {
  const { page, close } = await abrir({ talla: 'compacto' });
  try {
    await page.evaluate(() => { window.__vacio = (async () => (await import('/widget.js')).tienda())(); });
    await page.evaluate(async () => { (await window.__vacio).clients = []; });
    await limpiar(page);
    await page.click('#brand');
    assert.deepEqual((await acciones(page)).map(([op]) => op), ['refrescar', 'panel']);
    assert.equal(await oculto(page, 'wCambiar'), true);

    await page.evaluate(async (c) => { (await window.__vacio).clients = c; }, CUENTAS);
    await page.click('#brand');
    const d = await page.evaluate(() => ({
      ancho: document.getElementById('wCambiar').getBoundingClientRect().width,
      columnas: getComputedStyle(document.getElementById('wCambiarLista')).gridTemplateColumns.split(' ').length,
    }));
    assert.deepEqual(d, { ancho: 276, columnas: 1 });
    const h = await alturas(page);
    assert.deepEqual(await ultimoTamano(page), { ancho: 304, alto: Math.ceil(h.widget + h.wCambiar + 8 + 20) });
    await page.setViewportSize({ width: 304, height: (await ultimoTamano(page)).alto });
    await captura(page, 'cambiar-compacto');
  } finally {
    await close();
  }
});

test('the pause strip: an idle pause to count, never compact; the return notice raises a compact pill', async () => {
  const { page, close } = await abrir({ session: pausaInactiva() });
  try {
    assert.equal(await oculto(page, 'wPausa'), false);
    assert.equal(await texto(page, 'wContar'), 'Contar 10 min');
    assert.match(await texto(page, 'wPausaTxt'), /^Parada desde las \d\d:\d\d\. ¿Llamada o reunión\?$/);
    const h = await alturas(page);
    assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: Math.ceil(h.widget + h.wPausa + 8 + 20) });
    // Both sections open: both margins, the slack once.
    await page.click('#brand');
    const h2 = await alturas(page);
    assert.deepEqual(await ultimoTamano(page),
      { ancho: 508, alto: Math.ceil(h2.widget + h2.wCambiar + 8 + h2.wPausa + 8 + 20) });
    await page.setViewportSize({ width: 508, height: (await ultimoTamano(page)).alto });
    await captura(page, 'cambiar-y-pausa');
    await page.click('#wCambiarCerrar');
    await page.setViewportSize({ width: 508, height: (await ultimoTamano(page)).alto });
    await captura(page, 'pausa');
    await limpiar(page);
    await page.click('#wContar');
    await page.click('#wSinContar');
    assert.deepEqual((await acciones(page)).map(([op]) => op), ['contarPausa', 'reanudar']);
    // Compact: no strip.
    await page.click('#wSize');
    assert.equal(await oculto(page, 'wPausa'), true);
    assert.deepEqual(await ultimoTamano(page), { ancho: 304, alto: 64 });
  } finally {
    await close();
  }

  // Stored compact: the pill stays compact until the person is back
  // (`avisada`), then shows at full size with the strip, without storing it.
  const b = await abrir({ session: pausaInactiva(), talla: 'compacto' });
  try {
    assert.deepEqual(await ultimoTamano(b.page), { ancho: 304, alto: 64 });
    await b.page.evaluate(async () => {
      const s = (await import('/widget.js')).tienda();
      s.save({ ...s.session, avisada: true });
    });
    assert.equal(await oculto(b.page, 'wPausa'), false);
    assert.equal((await ultimoTamano(b.page)).ancho, 508);
    assert.equal(await b.page.evaluate(() => localStorage.getItem('volcet.time.widget.talla')), 'compacto');
    // The first press of the toggle compacts and keeps "compacto".
    await b.page.click('#wSize');
    assert.deepEqual(await ultimoTamano(b.page), { ancho: 304, alto: 64 });
    assert.equal(await b.page.evaluate(() => localStorage.getItem('volcet.time.widget.talla')), 'compacto');
    // It stays compact through later changes of the same pause; the next
    // automatic pause opens it again once.
    const cambio = (extra) => b.page.evaluate(async (e) => {
      const s = (await import('/widget.js')).tienda();
      s.save({ ...s.session, ...e });
    }, extra);
    const talla = () => b.page.evaluate(() => document.getElementById('widget').classList.contains('widget--compacto'));
    await cambio({ notes: 'Otra nota' });
    assert.equal(await talla(), true);
    assert.deepEqual(await ultimoTamano(b.page), { ancho: 304, alto: 64 });
    await b.page.setViewportSize({ width: 304, height: 64 });
    await captura(b.page, 'inactivo-compactado');
    await cambio({ pausadaEn: hace(5 * 60 * 1000) });
    assert.equal(await talla(), false);
    assert.equal((await ultimoTamano(b.page)).ancho, 508);
  } finally {
    await b.close();
  }
});

test('the hand drag: 3.9 px is a click, 4 px a drag; right button and buttons start nothing', async () => {
  const { page, close } = await abrir();
  try {
    const caja = await page.evaluate(() => {
      const r = document.getElementById('wClock').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const gesto = async (dx, { boton = 'left', en = caja } = {}) => {
      await limpiar(page);
      await page.mouse.move(en.x, en.y);
      await page.mouse.down({ button: boton });
      await page.mouse.move(en.x + dx, en.y, { steps: 2 });
      await page.waitForTimeout(50);  // an animation frame
      await page.mouse.up({ button: boton });
      await page.waitForTimeout(50);
      return llamadas(page);
    };
    // A click: grab at the press, then the size toggle; no move, no drop.
    assert.deepEqual(await gesto(3.9), ['widget_agarrar', 'widget_size']);
    assert.deepEqual(await ultimoTamano(page), { ancho: 304, alto: 64 });
    const compacta = await page.evaluate(() => {
      const r = document.getElementById('wClock').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    // A click on a compact pill switches back to full size.
    assert.deepEqual(await gesto(0, { en: compacta }), ['widget_agarrar', 'widget_size']);
    assert.deepEqual(await ultimoTamano(page), { ancho: 508, alto: 96 });

    // A drag: moves per frame, then the drop; the size stays.
    const d = await gesto(4);
    assert.equal(d[0], 'widget_agarrar');
    assert.ok(d.includes('widget_arrastrar'), d.join());
    assert.equal(d.at(-1), 'widget_soltar');
    assert.ok(!d.includes('widget_size'), d.join());
    assert.equal(await page.evaluate(() => document.getElementById('widget').classList.contains('arrastrando')), false);

    assert.deepEqual(await gesto(20, { boton: 'right' }), []);
    const pausa = await page.evaluate(() => {
      const r = document.getElementById('wPause').getBoundingClientRect();
      return { x: r.left + 5, y: r.top + 5 };
    });
    await page.evaluate(() => { window.__acciones.length = 0; });
    assert.deepEqual(await gesto(20, { en: pausa }), []);

    // A click on the account name opens the switcher; a second one closes it.
    const nombre = await page.evaluate(() => {
      const r = document.getElementById('wClient').getBoundingClientRect();
      return { x: r.left + 5, y: r.top + r.height / 2 };
    });
    await gesto(0, { en: nombre });
    assert.equal(await oculto(page, 'wCambiar'), false);
    await gesto(0, { en: nombre });
    assert.equal(await oculto(page, 'wCambiar'), true);
    // A drag closes an open switcher.
    await page.click('#brand');
    await gesto(10);
    assert.equal(await oculto(page, 'wCambiar'), true);

    // A cancelled drag still drops.
    await limpiar(page);
    await page.evaluate(() => {
      const pill = document.getElementById('widget');
      const ev = (tipo, x) => new PointerEvent(tipo, { bubbles: true, button: 0, pointerId: 1, screenX: x, screenY: 0 });
      pill.dispatchEvent(ev('pointerdown', 100));
      pill.dispatchEvent(ev('pointermove', 110));
      pill.dispatchEvent(ev('pointercancel', 110));
    });
    assert.deepEqual(await llamadas(page), ['widget_agarrar', 'widget_soltar']);
  } finally {
    await close();
  }
});

test('without a compositor the page fills its window with the pill colour, square corners', async () => {
  for (const [query, fondo, radio] of [['', 'rgba(0, 0, 0, 0)', '12px'], ['?sinComposicion', 'rgb(30, 30, 30)', '0px']]) {
    const { page, close } = await abrir({ query });
    try {
      const d = await page.evaluate(() => ({
        fondo: getComputedStyle(document.body).backgroundColor,
        raiz: getComputedStyle(document.documentElement).backgroundColor,
        radio: getComputedStyle(document.getElementById('widget')).borderTopLeftRadius,
      }));
      assert.deepEqual(d, { fondo, raiz: fondo, radio }, query);
      if (query) {
        await page.setViewportSize({ width: 508, height: 96 });
        await captura(page, 'sin-composicion');
        // The shell says the compositor came back.
        await page.evaluate(() => window.__emitir('screen-composited', true));
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
      }
    } finally {
      await close();
    }
  }
});

test('outside the shell the page draws and runs its store with no native call', async () => {
  const p = await openPage('widget.html', { storage: { [CLAVES.session]: JSON.stringify(sesion()) }, query: '' });
  try {
    await p.page.waitForFunction(() => document.getElementById('wClient').textContent === 'Bruma Azul');
    await p.page.click('#wSize');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('volcet.time.widget.talla')), 'compacto');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the preview address seeds a running session for styling, only when none is live', async () => {
  const p = await openPage('widget.html', { query: '?preview' });
  try {
    await p.page.waitForFunction(() => document.getElementById('wClient').textContent === 'Cometa Verde');
    assert.equal(await p.page.evaluate(() => document.getElementById('wTask').textContent), 'Reporte Paid Media · agosto');
    assert.match(await p.page.evaluate(() => document.getElementById('wClock').textContent), /^00:52:0[7-9]$/);
  } finally {
    await p.close();
  }
  const q = await openPage('widget.html', { query: '?preview', storage: { [CLAVES.session]: JSON.stringify(sesion()) } });
  try {
    await q.page.waitForFunction(() => document.getElementById('wClient').textContent !== '—');
    await q.page.waitForTimeout(300);
    assert.equal(await q.page.evaluate(() => document.getElementById('wClient').textContent), 'Bruma Azul');
  } finally {
    await q.close();
  }
});
