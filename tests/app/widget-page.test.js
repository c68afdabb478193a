// The widget page in the real app under X: a session started in the panel
// brings up the pill at the top-right without taking the focus, the window
// takes exactly each size, a hand drag moves it and the place survives a
// restart, a pick in the switcher hands the focus back, and the pill looks
// right with a compositor (the desktop, light or dark, around its round
// corners) and without one (the window filled, no black). The desktop is
// painted so that black shows; screenshots go to test-artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, makeHome, until, sleep, otherApp, xdo, activeWindow, geometry, widgetPosFile as posFile, clickOn, handDrag } from './harness.js';
import { captureScreen, savePng, paintDesktop } from './screen.js';

const artifacts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-artifacts');
const GRIS = [216, 216, 216];
const PILL = [30, 30, 30];
const OSCURO = [32, 48, 96];

// Starts a live session from the panel page, as its start does locally:
// saved, announced to the widget, the widget window asked for.
const empezar = (app) => app.eval('panel', `
  const core = await import('/core.js');
  const s = new core.TimerStore();
  s.save(core.makeSession({ clientId: 'cometa-verde', clientName: 'Cometa Verde', categoria: 'Cliente',
    notes: 'Reporte Paid Media · agosto' }, new Date(Date.now() - 3127000).toISOString()));
  s.widget(true);
  return s.session.id;`);


// Saves the window and a few pixels of what lies around it.
function captura(nombre, id) {
  const g = geometry(id);
  const screen = captureScreen();
  const x = Math.max(0, g.x - 8), y = Math.max(0, g.y - 8);
  const region = { x, y, width: Math.min(screen.width, g.x + g.width + 8) - x, height: Math.min(screen.height, g.y + g.height + 8) - y };
  savePng(screen, region, path.join(artifacts, `app-widget-${nombre}.png`));
  return { screen, g };
}

let app;
let home;
let other;
before(async () => {
  paintDesktop(GRIS);
  home = makeHome();
  app = await startApp({ home });
  other = await otherApp();
  xdo('windowactivate', '--sync', other.id);
  await until(() => activeWindow() === other.id, { what: 'the other application active' });
});
after(async () => {
  other?.child.kill();
  await app?.kill();
});

test('a session started in the panel brings up the pill at the top-right, the focus stays where it was', async () => {
  await empezar(app);
  const win = app.xid('widget');
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  await until(() => app.eval('widget', `return document.getElementById('wClient').textContent === 'Cometa Verde'`),
    { what: 'the pill drawn' });
  await until(() => {
    const g = geometry(win);
    return g.x === 1440 - 508 && g.y === 0 && g.width === 508 && g.height === 96;
  }, { what: 'the widget at the top-right, 508 x 96' });
  await sleep(300);
  assert.equal(activeWindow(), other.id, 'the other application keeps the focus');
  assert.equal(await app.eval('widget', `return document.getElementById('wTask').textContent`),
    'Reporte Paid Media · agosto');
  assert.match(await app.eval('widget', `return document.getElementById('wClock').textContent`), /^00:5[23]:\d\d$/);

  // openbox alone composites nothing: the page fills its window, no black.
  assert.equal(await app.eval('widget', 'return __VOLCET__.screen.composited'), false);
  await sleep(200);
  const { screen, g } = captura('completo-sin-compositor', win);
  for (const [x, y] of [[1, 1], [g.width - 2, 1], [1, g.height - 2], [g.width - 2, g.height - 2]])
    assert.deepEqual(screen.pixel(g.x + x, g.y + y), PILL, `corner ${x},${y}`);
});

test('compacting shrinks the X window to 304 x 64, and back', async () => {
  const win = app.xid('widget');
  // A click on the pill outside its buttons toggles the size.
  await clickOn(app, 'widget', 'wClock');
  await until(() => {
    const g = geometry(win);
    return g.width === 304 && g.height === 64;
  }, { what: 'the X window at 304 x 64' });
  assert.equal(await app.eval('widget', `return localStorage.getItem('volcet.time.widget.talla')`), 'compacto');
  assert.equal(activeWindow(), other.id);
  await sleep(200);
  const { screen, g } = captura('compacto-sin-compositor', win);
  assert.deepEqual(screen.pixel(g.x + 1, g.y + 1), PILL);
  assert.deepEqual(screen.pixel(g.x + g.width + 2, g.y + 2), GRIS, 'nothing of the window beyond 304');

  await app.eval('widget', `document.getElementById('wSize').click(); return null`);
  await until(() => {
    const g2 = geometry(win);
    return g2.width === 508 && g2.height === 96;
  }, { what: 'the X window back at 508 x 96' });
});

test('a hand drag with the mouse moves the widget, and the place survives a restart', async () => {
  let win = app.xid('widget');
  const desde = geometry(win);
  await handDrag(app, 'widget', 'wClock', -300, 200);
  await until(() => {
    const g = geometry(win);
    return g.x === desde.x - 300 && g.y === desde.y + 200;
  }, { what: 'the widget moved by the drag' });
  await until(() => readFileSync(posFile(home), 'utf8') === `{"puntos_x":${desde.x - 300},"puntos_y":${desde.y + 200}}`,
    { what: 'the drop written' });
  const g = geometry(win);
  assert.deepEqual([g.width, g.height], [508, 96], 'a drag is no click: the size stays');

  await app.kill();
  app = await startApp({ home });
  await app.eval('panel', `const core = await import('/core.js'); new core.TimerStore().widget(true); return null`);
  win = app.xid('widget');
  await until(() => {
    const g2 = geometry(win);
    return g2.x === desde.x - 300 && g2.y === desde.y + 200;
  }, { what: 'the widget at its saved place after the restart' });
});

test('a pick in the switcher hands the focus back to the other application', async (t) => {
  const win = app.xid('widget');
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
  const listo = await app.eval('widget', `const s = (await import('/widget.js')).tienda();
    return typeof s.arrancarEn === 'function' && typeof s.refrescar === 'function'`);
  if (!listo) {
    t.skip('the store has no arrancarEn yet');
    return;
  }
  xdo('windowactivate', '--sync', other.id);
  await until(() => activeWindow() === other.id, { what: 'the other application active' });
  await until(() => app.eval('widget', `return (await import('/widget.js')).tienda().clients.length > 0`),
    { what: 'the accounts loaded', timeout: 15000 });
  await clickOn(app, 'widget', 'brand');
  await until(() => app.eval('widget', `return !document.getElementById('wCambiar').hidden`), { what: 'the switcher open' });
  await until(() => geometry(win).height > 96, { what: 'the window grown for the switcher' });
  await sleep(300);
  assert.equal(activeWindow(), other.id, 'opening the switcher takes no focus');
  captura('cambiar-sin-compositor', win);

  await clickOn(app, 'widget', 'wOtra');
  await until(() => activeWindow() === Number(win), { what: 'the widget focused for typing' });
  const primera = await app.eval('widget', `return document.querySelector('.wCambiar__opt').dataset.cuenta`);
  const opcion = await app.eval('widget', `const r = document.querySelector('.wCambiar__opt').getBoundingClientRect();
    return { x: r.left + 10, y: r.top + r.height / 2 };`);
  const g = geometry(win);
  xdo('mousemove', '--sync', Math.round(g.x + opcion.x), Math.round(g.y + opcion.y));
  xdo('click', 1);
  await until(() => activeWindow() === other.id, { what: 'the focus back in the other application' });
  await until(() => app.eval('widget', `return (await import('/widget.js')).tienda().session?.clientId`)
    .then((id) => id === primera), { what: 'the picked account live' });
  assert.match(execFileSync('xprop', ['-id', String(win), 'WM_HINTS']).toString(),
    /accepts input or input focus: False/, 'the widget stops taking the focus');
});

test('another application taking the focus closes the switcher and the widget stops accepting the focus', async () => {
  const win = app.xid('widget');
  await clickOn(app, 'widget', 'brand');
  await until(() => app.eval('widget', `return !document.getElementById('wCambiar').hidden`), { what: 'the switcher open' });
  await clickOn(app, 'widget', 'wOtra');
  await until(() => activeWindow() === Number(win), { what: 'the widget focused for typing' });
  xdo('windowactivate', '--sync', other.id);
  await until(() => app.eval('widget', `return document.getElementById('wCambiar').hidden`), { what: 'the switcher closed' });
  await until(() => /accepts input or input focus: False/.test(execFileSync('xprop', ['-id', String(win), 'WM_HINTS']).toString()),
    { what: 'the widget no longer accepting the focus' });
  await sleep(300);
  assert.equal(activeWindow(), other.id, 'nothing else activated');
  await until(() => geometry(win).height === 96, { what: 'the window back to the pill' });
});

test('nothing is written to the hidden page; showing it brings it up to date', async () => {
  const texts = () => app.eval('widget', `return ['wClient', 'wClock'].map((id) => document.getElementById(id).textContent)`);
  await app.eval('panel', `return await __VOLCET__.puente.invoke('set_widget_visible', { visible: false })`);
  await until(() => app.eval('widget', `return document.visibilityState === 'hidden'`), { what: 'the page hidden' });
  const antes = await texts();
  await app.eval('panel', `const core = await import('/core.js'); const s = new core.TimerStore();
    s.save({ ...s.session, clientName: 'Faro Rojo' }); return null`);
  await sleep(1200);
  assert.deepEqual(await texts(), antes, 'neither the change nor the clock reach the hidden page');
  await app.eval('panel', `return await __VOLCET__.puente.invoke('set_widget_visible', { visible: true })`);
  await until(async () => (await texts())[0] === 'Faro Rojo', { what: 'the pill up to date once shown' });
  assert.notEqual((await texts())[1], antes[1], 'the clock too');
});

// Where the pill has its corners, in the window.
const pildora = (app) => app.eval('widget', `const r = document.getElementById('widget').getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };`);

// A colour of the pill over the desktop: #1e1e1e at 95 % (f2).
const sobre = (fondo) => PILL.map((c, i) => c * (0xf2 / 255) + fondo[i] * (1 - 0xf2 / 255));
const parecido = (pixel, esperado) => pixel.every((c, i) => Math.abs(c - esperado[i]) <= 3);
const cerca = (pixel, esperado, what) =>
  assert.ok(parecido(pixel, esperado), `${what}: ${pixel}, expected ${esperado.map(Math.round)}`);

// The compositor repaints the desktop in its own time, later on a busy
// machine: wait until the desktop beside the window shows the colour (painted
// again now and then, should the compositor have missed the change).
async function escritorioPintado(win, fondo) {
  let vueltas = 0;
  await until(() => {
    if (++vueltas % 20 === 0) paintDesktop(fondo);
    const g = geometry(win);
    return parecido(captureScreen().pixel(g.x - 2, g.y + g.height + 2), fondo);
  }, { what: `the desktop painted ${fondo}`, timeout: 15000 });
}

test('with a compositor the desktop shows around the rounded pill, light or dark, in both sizes; without one the window is filled again', async () => {
  const win = app.xid('widget');
  // Only the desktop lies under the widget: the panel steps aside.
  await app.eval('panel', 'return await __VOLCET__.window.current().hide()');
  const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
  try {
    await until(() => app.eval('widget', `return __VOLCET__.screen.composited &&
      !document.documentElement.classList.contains('sinComposicion')`), { what: 'the page told of the compositor' });
    assert.equal(await app.eval('widget',
      `return getComputedStyle(document.getElementById('widget')).borderTopLeftRadius`), '12px');
    for (const [escritorio, fondo] of [['claro', GRIS], ['oscuro', OSCURO]]) {
      paintDesktop(fondo);
      for (const talla of ['completo', 'compacto']) {
        if (talla === 'compacto') {
          await app.eval('widget', `document.getElementById('wSize').click(); return null`);
          await until(() => geometry(win).width === 304, { what: 'compact' });
        }
        await escritorioPintado(win, fondo);
        await sleep(300);
        const { screen, g } = captura(`${talla}-con-compositor-${escritorio}`, win);
        const p = await pildora(app);
        const que = `${talla}, ${escritorio} desktop`;
        cerca(screen.pixel(g.x - 2, g.y + g.height + 2), fondo, `${que}: the desktop beside the window`);
        for (const [x, y] of [[1, 1], [g.width - 2, 1], [1, g.height - 2], [g.width - 2, g.height - 2]])
          cerca(screen.pixel(g.x + x, g.y + y), fondo, `${que}: the window's corner ${x},${y}`);
        // The pill's own corners are round: the desktop there, the pill a
        // radius further along its edge.
        const [izq, arriba, der, abajo] = [p.x, p.y, p.x + p.width - 1, p.y + p.height - 1].map(Math.round);
        for (const [x, y] of [[izq, arriba], [der, arriba], [izq, abajo], [der, abajo]])
          cerca(screen.pixel(g.x + x, g.y + y), fondo, `${que}: the pill's corner ${x},${y}`);
        cerca(screen.pixel(g.x + izq + 1, g.y + arriba + 12), sobre(fondo), `${que}: the pill's left edge`);
        cerca(screen.pixel(g.x + izq + 12, g.y + arriba + 1), sobre(fondo), `${que}: the pill's top edge`);
      }
      await app.eval('widget', `document.getElementById('wSize').click(); return null`);
      await until(() => geometry(win).width === 508, { what: 'full size again' });
    }
  } finally {
    compositor.kill();
    paintDesktop(GRIS);
    await app.eval('panel', 'return await __VOLCET__.window.current().show()');
  }
  await until(() => app.eval('widget', `return document.documentElement.classList.contains('sinComposicion')`),
    { what: 'the page told the compositor is gone' });
  await sleep(300);
  const { screen, g } = captura('completo-sin-compositor-despues', win);
  for (const [x, y] of [[1, 1], [g.width - 2, g.height - 2]])
    assert.deepEqual(screen.pixel(g.x + x, g.y + y), PILL, `corner ${x},${y} filled again`);
});

test('a size beyond the screen stops at the largest monitor, for widget_size and set-size alike', async () => {
  const win = app.xid('widget');
  await app.eval('widget', `return await __VOLCET__.puente.invoke('widget_size', { ancho: 1e9, alto: 1e300 })`);
  await until(() => {
    const g = geometry(win);
    return g.width === 1440 && g.height === 900;
  }, { what: 'the widget at the screen size' });
  await app.eval('widget', `return await __VOLCET__.window.current().setSize(5e6, 300)`);
  await until(() => {
    const g = geometry(win);
    return g.width === 1440 && g.height === 300;
  }, { what: 'set-size capped' });
  await app.eval('widget', `return await __VOLCET__.puente.invoke('widget_size', { ancho: 508, alto: 96 })`);
  await until(() => geometry(win).width === 508, { what: 'the size back' });
});
