// The shell in the menu bar, on the real app: the tray item as a desktop host
// sees it, the background start, closing and showing windows, the idle
// reading and the token in the Secret Service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, homeEnv, testHost, until, sleep, ensureSecretService } from './harness.js';
import { startTrayHost, xclosePath } from './sni.js';

const haveBus = !!process.env.DBUS_SESSION_BUS_ADDRESS;
const skip = haveBus ? false : 'needs a D-Bus session bus (run under dbus-run-session)';

// Records the named native events a page receives, with their payloads.
async function recordEvents(app, window, names) {
  await app.eval(window, `
    window.__events = window.__events || [];
    for (const name of ${JSON.stringify(names)})
      await __VOLCET__.event.listen(name, (e) => window.__events.push([e.event, e.payload]));`);
}
const eventsOf = (app, window) => app.eval(window, 'return window.__events');

test('the tray item over D-Bus: registration, properties, primary click and the three menu items', { skip }, async () => {
  const app = await startApp({ args: ['--background'] });
  let host;
  try {
    // Started in the background: the panel is hidden, the widget untouched.
    assert.equal((await app.info('panel')).visible, false);
    assert.equal((await app.info('widget')).visible, false);
    await recordEvents(app, 'panel', ['panel-visible', 'mostrar-widget']);
    await recordEvents(app, 'widget', ['panel-visible', 'mostrar-widget']);

    // The watcher appears after the app: the item registers then.
    host = await startTrayHost();
    const registered = await host.request({ op: 'wait-registrations', count: 1 });
    assert.ok(registered.ok, 'the item registered with the watcher');
    const service = registered.registrations[0];
    assert.equal(service, `org.kde.StatusNotifierItem-${app.pid}-1`);

    const { properties } = await host.request({ op: 'properties', service });
    assert.equal(properties.Id, 'volcet-time');
    assert.equal(properties.ToolTip.title, 'volcet.time');
    assert.equal(properties.ItemIsMenu, false);
    assert.equal(properties.Menu, '/MenuBar');
    assert.equal(properties.IconPixmap.length, 1);
    const [icon] = properties.IconPixmap;
    assert.deepEqual([icon.width, icon.height, icon.argb.length], [32, 32, 32 * 32 * 4]);
    assert.equal(icon.argb[0], 0, 'a transparent corner');
    const at = (x, y) => icon.argb.slice((y * 32 + x) * 4, (y * 32 + x) * 4 + 4);
    assert.deepEqual(at(2, 16), [0xff, 0x27, 0x83, 0xde], 'opaque #2783DE, alpha first');
    assert.ok(at(16, 9).every((b) => b === 0xff), 'white stopwatch');

    // A primary click shows and focuses the panel and tells it; no menu item runs.
    assert.ok((await host.request({ op: 'item', service, method: 'Activate' })).ok);
    await until(async () => (await app.info('panel')).visible, { what: 'the panel shown' });
    await until(async () => (await app.info('panel')).focused, { what: 'the panel focused' });
    await until(async () => (await eventsOf(app, 'panel')).length === 1, { what: 'panel-visible' });
    assert.deepEqual(await eventsOf(app, 'panel'), [['panel-visible', null]]);
    assert.deepEqual(await eventsOf(app, 'widget'), []);
    // A secondary or middle click does nothing of the program's own.
    await app.eval('panel', 'await __VOLCET__.window.current().hide()');
    assert.ok((await host.request({ op: 'item', service, method: 'ContextMenu' })).ok);
    assert.ok((await host.request({ op: 'item', service, method: 'SecondaryActivate' })).ok);
    await sleep(300);
    assert.equal((await app.info('panel')).visible, false);

    const layout = await host.request({ op: 'layout', service, path: properties.Menu });
    assert.ok(layout.ok, layout.error);
    assert.deepEqual(layout.items.map((i) => i.properties.label), ['Abrir volcet.time', 'Mostrar widget', 'Salir']);
    assert.ok(layout.items.every((i) => i.properties.type === undefined && i.children === 0));
    const item = (label) => layout.items.find((i) => i.properties.label === label).id;

    assert.ok((await host.request({ op: 'click', service, path: '/MenuBar', id: item('Mostrar widget') })).ok);
    await until(async () => (await eventsOf(app, 'widget')).length === 1, { what: 'mostrar-widget' });
    assert.deepEqual(await eventsOf(app, 'widget'), [['mostrar-widget', null]]);
    await until(async () => (await eventsOf(app, 'panel')).length === 2, { what: 'mostrar-widget in the panel' });
    assert.deepEqual((await eventsOf(app, 'panel'))[1], ['mostrar-widget', null]);
    assert.equal((await app.info('panel')).visible, false, 'the panel is not shown by it');

    assert.ok((await host.request({ op: 'click', service, path: '/MenuBar', id: item('Abrir volcet.time') })).ok);
    await until(async () => (await app.info('panel')).visible, { what: 'the panel shown from the menu' });
    await until(async () => (await eventsOf(app, 'panel')).length === 3, { what: 'panel-visible again' });

    assert.ok((await host.request({ op: 'click', service, path: '/MenuBar', id: item('Salir') })).ok);
    assert.equal(await app.exit(), 0);
  } finally {
    await host?.close();
    await app.kill();
  }
});

test('the background flag counts only as an exact argument', { skip }, async () => {
  for (const args of [['--Background'], ['--background=1'], ['-background']]) {
    const app = await startApp({ args });
    try {
      assert.equal((await app.info('panel')).visible, true, args[0]);
    } finally {
      await app.kill();
    }
  }
  // The flag counts even where GTK's own options would take it as their value.
  const app = await startApp({ args: ['--name', '--background'] });
  try {
    assert.equal((await app.info('panel')).visible, false);
  } finally {
    await app.kill();
  }
});

test('closing either window hides it; the process and its pages live on; show brings the panel back', { skip }, async () => {
  const app = await startApp();
  try {
    await recordEvents(app, 'panel', ['panel-visible']);
    // The window manager's close (what its close button does).
    execFileSync(xclosePath, [app.xid('panel')]);
    await until(async () => !(await app.info('panel')).visible, { what: 'the panel hidden' });
    assert.equal(await app.eval('panel', 'return 6 * 7'), 42, 'its page still runs');

    await app.eval('widget', 'await __VOLCET__.window.current().show()');
    await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
    execFileSync(xclosePath, [app.xid('widget')]);
    await until(async () => !(await app.info('widget')).visible, { what: 'the widget hidden' });
    assert.equal(await app.eval('widget', 'return 6 * 7'), 42);

    // show_panel brings the hidden panel forward, focused, and tells it.
    assert.equal(await app.eval('widget', 'return await __VOLCET__.puente.invoke("show_panel")'), null);
    await until(async () => {
      const p = await app.info('panel');
      return p.visible && p.focused;
    }, { what: 'the panel shown and focused' });
    await until(async () => (await eventsOf(app, 'panel')).length === 1, { what: 'panel-visible' });

    // And a minimised one.
    execFileSync('xdotool', ['windowminimize', '--sync', app.xid('panel')]);
    await until(async () => (await app.info('panel')).minimized, { what: 'the panel minimised' });
    await app.eval('widget', 'await __VOLCET__.puente.invoke("show_panel", {ignored: true})');
    await until(async () => {
      const p = await app.info('panel');
      return p.visible && !p.minimized && p.focused;
    }, { what: 'the panel restored and focused' });
    assert.deepEqual(await eventsOf(app, 'panel'), [['panel-visible', null], ['panel-visible', null]]);
    assert.equal(app.stderr.includes('CRITICAL'), false, app.stderr);
  } finally {
    await app.kill();
  }
});

test('idle seconds: the system-wide time since the last input, fraction kept', { skip }, async () => {
  const app = await startApp();
  try {
    const idle = (w) => app.eval(w, 'return await __VOLCET__.puente.invoke("inactividad_segundos")');
    execFileSync('xdotool', ['mousemove', '5', '5', 'mousemove', '15', '15']);
    const fresh = await idle('widget');
    assert.equal(typeof fresh, 'number');
    assert.ok(fresh >= 0 && fresh < 1, `${fresh} right after input`);
    await sleep(1500);
    const later = await idle('panel');
    assert.ok(later >= fresh + 1.4, `${later} after 1.5 s (was ${fresh})`);
    assert.notEqual(later, Math.floor(later), 'not rounded to whole seconds');
    execFileSync('xdotool', ['key', 'shift']);
    assert.ok((await idle('panel')) < 1, 'a key press counts as input');
  } finally {
    await app.kill();
  }
});

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const kind = statSync(full);
    if (kind.isDirectory()) out.push(...filesUnder(full));
    else if (kind.isFile()) out.push(full);
  }
  return out;
}

test('the token round-trips through the Secret Service and never reaches local storage', { skip }, async () => {
  await ensureSecretService();
  const app = await startApp();
  const token = `tok-${Date.now()}-ñ.secreto`;
  try {
    const call = (w, op, arg) =>
      app.eval(w, `try { return { value: await __VOLCET__.credentials.${op}(${arg === undefined ? '' : JSON.stringify(arg)}) }; }
                   catch (e) { return { error: e }; }`);
    await call('panel', 'remove');
    assert.deepEqual(await call('widget', 'read'), { value: null });
    assert.deepEqual(await call('panel', 'write', 'old-token'), { value: null });
    assert.deepEqual(await call('panel', 'write', token), { value: null });
    assert.deepEqual(await call('widget', 'read'), { value: token }, 'the other window reads what one wrote');
    assert.deepEqual(await call('panel', 'read'), { value: token });

    // One item of the application in the keyring, outside the app.
    const lookup = spawnSync('secret-tool', ['lookup', 'application', 'com.volcetmedia.time'], { encoding: 'utf8' });
    assert.equal(lookup.stdout, token);
    const found = spawnSync('secret-tool', ['search', '--all', 'application', 'com.volcetmedia.time'], { encoding: 'utf8' });
    assert.equal((found.stdout.match(/^\[/gm) ?? []).length, 1, found.stdout);

    // Not in local storage, nor in any file of the app's own, nor in its output.
    const stored = await app.eval('panel', `
      const all = []; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); all.push(k, localStorage.getItem(k)); }
      return all.join('\\n');`);
    assert.equal(stored.includes(token), false);
    // Storage keeps text as UTF-16: look for both forms, and make sure the
    // search would find a value that is stored.
    const forms = (text) => [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
    const probe = `probe-${Date.now()}`;
    await app.eval('panel', `localStorage.setItem("volcet.time.probe", ${JSON.stringify(probe)})`);
    const contents = () => filesUnder(app.home).map((file) => [file, readFileSync(file)]);
    await until(() => contents().some(([, data]) => forms(probe).some((f) => data.includes(f))),
      { what: 'the probe value in the storage files' });
    for (const [file, data] of contents())
      for (const form of forms(token)) assert.equal(data.includes(form), false, file);
    assert.equal(app.stderr.includes(token), false);

    assert.deepEqual(await call('widget', 'remove'), { value: null });
    assert.deepEqual(await call('panel', 'read'), { value: null });
    assert.deepEqual(await call('panel', 'remove'), { value: null }, 'removing nothing is fine');
  } finally {
    await app.kill();
  }
});

test('without a session bus there is no tray item: the start ends with status 101', async () => {
  const home = makeHome();
  const run = spawnSync(testHost, ['--background'], {
    env: { ...process.env, ...homeEnv(home), DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' },
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /^volcet\.time: .*tray/m);
});
