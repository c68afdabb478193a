// The desktop's light or dark preference, as the desktop portal publishes it,
// reaches both pages at start and switches them live.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, buildDir, until } from './harness.js';
import { startLineTool } from './line-tool.js';

const haveBus = !!process.env.DBUS_SESSION_BUS_ADDRESS;
const skip = haveBus ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const portalPath = path.join(buildDir, 'tests/tools/volcet-settings-portal');

// The stand-in portal, owning its name on the test's session bus.
async function startPortal(args) {
  const portal = await startLineTool(portalPath, args);
  if (!portal.ready.ok) throw new Error('the portal name is taken');
  return {
    async set(value) {
      assert.ok((await portal.request({ op: 'set', value })).ok);
    },
    close: portal.close,
  };
}

// A home whose GTK settings already ask for the dark variant.
function darkGtkHome() {
  const home = makeHome();
  mkdirSync(path.join(home, 'config', 'gtk-3.0'));
  writeFileSync(path.join(home, 'config', 'gtk-3.0', 'settings.ini'),
    '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  return home;
}

const themeOf = (app, window) => app.eval(window, `return {
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  theme: document.documentElement.dataset.theme,
}`);

async function expectTheme(app, dark, what, windows = ['panel', 'widget']) {
  const want = { dark, theme: dark ? 'dark' : 'light' };
  for (const window of windows) {
    await until(async () => JSON.stringify(await themeOf(app, window)) === JSON.stringify(want),
      { what: `${window} ${what}`, timeout: 5000 });
  }
}

const showWidget = (app) => app.eval('widget', 'await __VOLCET__.window.current().show()');
const hideWidget = (app) => app.eval('widget', 'await __VOLCET__.window.current().hide()');

test('dark at start, then light at the desktop\'s word without a reload, then dark again', { skip }, async () => {
  const portal = await startPortal(['--value', '1']);
  const app = await startApp();
  try {
    await expectTheme(app, true, 'dark from the start');
    for (const window of ['panel', 'widget']) {
      await app.eval(window, 'window.volcetTema.poner("sistema"); window.__sameDocument = true');
      assert.equal(await app.eval(window, 'return window.volcetTema.leer()'), 'sistema');
    }

    await showWidget(app);
    await portal.set(2);
    await expectTheme(app, false, 'light after the change');

    // A hidden page hears of the change when it is shown again.
    await hideWidget(app);
    await portal.set(1);
    await expectTheme(app, true, 'dark again', ['panel']);
    assert.equal(await app.eval('widget', "return matchMedia('(prefers-color-scheme: dark)').matches"), true);
    await showWidget(app);
    await expectTheme(app, true, 'dark once shown', ['widget']);

    for (const window of ['panel', 'widget'])
      assert.equal(await app.eval(window, 'return window.__sameDocument'), true, `${window} was not reloaded`);
  } finally {
    await app.kill();
    await portal.close();
  }
});

test('the desktop\'s word overrides GTK\'s settings only while it stands', { skip }, async () => {
  // A portal from before ReadOne: the value comes from Read, wrapped once more.
  const portal = await startPortal(['--old', '--value', '2']);
  const app = await startApp({ home: darkGtkHome() });
  try {
    await expectTheme(app, false, 'light over GTK\'s dark');
    await showWidget(app);
    await portal.set(0);  // no preference: GTK's own dark again
    await expectTheme(app, true, 'dark from GTK\'s settings');
  } finally {
    await app.kill();
    await portal.close();
  }
});

test('without a portal GTK\'s settings stand', { skip }, async () => {
  const app = await startApp({ home: darkGtkHome() });
  try {
    await expectTheme(app, true, 'dark from GTK\'s settings');
  } finally {
    await app.kill();
  }
});
