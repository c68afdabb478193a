// The widget's native side in the real app under X: showing without taking
// the focus, placement and the saved position, the hand drag and the focus
// hand-back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, until, sleep, otherApp, xdo, activeWindow, widgetPosFile as posFile } from './harness.js';

const invoke = (app, win, command, args = {}) =>
  app.eval(win, `return await __VOLCET__.puente.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);

let app;
let home;
before(async () => {
  home = makeHome();
  mkdirSync(path.dirname(posFile(home)), { recursive: true });
  writeFileSync(posFile(home), '{"puntos_x":200,"puntos_y":300}');
  app = await startApp({ home });
});
after(async () => {
  await app?.kill();
});

async function hideWidget() {
  await invoke(app, 'panel', 'set_widget_visible', { visible: false });
  await until(async () => !(await app.info('widget')).visible, { what: 'the widget hidden' });
}

async function showWidget() {
  await invoke(app, 'panel', 'set_widget_visible', { visible: true });
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
}

test('showing the widget puts it at its saved point without taking the focus', async () => {
  const panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  await showWidget();
  await until(async () => {
    const w = await app.info('widget');
    return w.x === 200 && w.y === 300;
  }, { what: 'the widget at 200,300' });
  await sleep(400);
  assert.equal(activeWindow(), panelId, 'the panel keeps the focus');
  assert.equal((await app.info('widget')).focused, false);
  assert.match(execFileSync('xprop', ['-id', app.xid('widget'), '_NET_WM_STATE']).toString(), /_NET_WM_STATE_ABOVE/);

  // A saved point off every monitor: the top-right corner of the 1440-wide screen.
  await hideWidget();
  writeFileSync(posFile(home), '{"puntos_x":5000,"puntos_y":300}');
  await showWidget();
  await until(async () => {
    const w = await app.info('widget');
    return w.x === 1440 - w.width && w.y === 0;
  }, { what: 'the widget in the top-right corner' });
  assert.equal(activeWindow(), panelId);
});

test('hiding saves nothing; a close request saves the position and hides', async () => {
  await showWidget();
  const widgetId = app.xid('widget');
  xdo('windowmove', '--sync', widgetId, 321, 123);
  await until(async () => (await app.info('widget')).x === 321, { what: 'the move' });
  await sleep(500);
  rmSync(posFile(home), { force: true });
  await hideWidget();
  assert.equal(existsSync(posFile(home)), false, 'hiding writes nothing');

  await showWidget();  // no saved point now: the corner
  xdo('windowmove', '--sync', widgetId, 400, 250);
  await until(async () => (await app.info('widget')).x === 400, { what: 'the move' });
  // The move itself may be written; a close request writes in any case.
  rmSync(posFile(home), { force: true });
  await invoke(app, 'widget', 'widget_tomar_foco');
  await until(() => String(activeWindow()) === String(Number(widgetId)), { what: 'the widget focused' });
  xdo('key', 'alt+F4');  // the window manager's close
  await until(async () => !(await app.info('widget')).visible, { what: 'the widget hidden by the close' });
  assert.equal(readFileSync(posFile(home), 'utf8'), '{"puntos_x":400,"puntos_y":250}');
  await invoke(app, 'widget', 'widget_devolver_foco');
});

test('a hand drag follows the cursor and writes the drop', async () => {
  writeFileSync(posFile(home), '{"puntos_x":600,"puntos_y":400}');
  await showWidget();
  await until(async () => (await app.info('widget')).x === 600, { what: 'the widget at 600,400' });
  xdo('mousemove', '--sync', 650, 430);
  await invoke(app, 'widget', 'widget_agarrar');
  for (const [x, y] of [[660, 440], [700, 470], [760, 500]]) {
    xdo('mousemove', '--sync', x, y);
    await invoke(app, 'widget', 'widget_arrastrar');
  }
  await until(async () => (await app.info('widget')).x === 710, { what: 'the window following' });
  rmSync(posFile(home), { force: true });
  xdo('mousemove', '--sync', 800, 520);
  await invoke(app, 'widget', 'widget_soltar');
  await until(async () => {
    const w = await app.info('widget');
    return w.x === 750 && w.y === 490;
  }, { what: 'the window at the drop' });
  assert.equal(readFileSync(posFile(home), 'utf8'), '{"puntos_x":750,"puntos_y":490}');
  await hideWidget();
});

test('the focus goes back to the other application, and to the panel when it came from there', async () => {
  const other = await otherApp();
  try {
    await showWidget();
    const widgetId = Number(app.xid('widget'));
    const panelId = Number(app.xid('panel'));

    xdo('windowactivate', '--sync', other.id);
    await until(() => activeWindow() === other.id, { what: 'the other application active' });
    await sleep(300);
    await invoke(app, 'widget', 'widget_tomar_foco');
    await until(() => activeWindow() === widgetId, { what: 'the widget focused' });
    await until(async () => (await app.info('widget')).focused, { what: 'the widget focused (GTK)' });
    await invoke(app, 'widget', 'widget_devolver_foco');
    await until(() => activeWindow() === other.id, { what: 'the focus back in the other application' });
    assert.match(execFileSync('xprop', ['-id', String(widgetId), 'WM_HINTS']).toString(),
      /accepts input or input focus: False/, 'the widget stops taking the focus');

    // From the panel: the focus goes back to the panel.
    xdo('windowactivate', '--sync', panelId);
    await until(() => activeWindow() === panelId, { what: 'the panel active' });
    await sleep(800);  // well apart from our own activation
    await invoke(app, 'widget', 'widget_tomar_foco');
    await until(() => activeWindow() === widgetId, { what: 'the widget focused from the panel' });
    await invoke(app, 'widget', 'widget_devolver_foco');
    await until(() => activeWindow() === panelId, { what: 'the focus back in the panel' });
  } finally {
    other.child.kill();
    await hideWidget();
  }
});

test('another application coming forward tells the widget page', async () => {
  await app.eval('widget', `
    window.__otraApp = 0;
    await __VOLCET__.event.listen('otra-app-activa', () => window.__otraApp++);
    return null;`);
  const panelId = Number(app.xid('panel'));
  xdo('windowactivate', '--sync', panelId);
  const other = await otherApp();
  try {
    xdo('windowactivate', '--sync', other.id);
    await until(() => app.eval('widget', 'return window.__otraApp >= 1'), { what: 'otra-app-activa' });
    assert.equal(await app.eval('panel', 'return typeof window.__otraApp'), 'undefined');
    // Our own windows coming forward are not another application.
    const before = await app.eval('widget', 'return window.__otraApp');
    xdo('windowactivate', '--sync', panelId);
    await sleep(500);
    assert.equal(await app.eval('widget', 'return window.__otraApp'), before);
  } finally {
    other.child.kill();
  }
});

test('widget_size takes what X can carry without failing', async () => {
  for (const [ancho, alto] of [[304, 52.5], [0, -5], [1e9, 1e300]])
    assert.equal(await invoke(app, 'widget', 'widget_size', { ancho, alto }), null);
  await invoke(app, 'widget', 'widget_size', { ancho: 508, alto: 96 });
  await until(async () => (await app.info('widget')).width === 508, { what: 'the size back' });
  assert.equal(await app.eval('panel', 'return 1 + 1'), 2, 'the app is alive');
});
