// The app's own files: the position file is read only when it is a small
// regular file and written by replacing it; the app's folders and files keep
// their modes whatever the umask.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, symlinkSync, statSync, lstatSync, readFileSync, truncateSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, testHost, until } from './harness.js';
import { xclosePath } from './sni.js';

const configDir = (home) => path.join(home, 'config', 'com.volcetmedia.time');
const positionFile = (home) => path.join(configDir(home), 'widget-pos.json');
const modeOf = (p) => (statSync(p).mode & 0o777).toString(8);

test('a FIFO, a link to /dev/zero or a huge file in place of the position file: the app starts as usual', async () => {
  const cases = {
    fifo: (file) => execFileSync('mkfifo', [file]),
    'link to /dev/zero': (file) => symlinkSync('/dev/zero', file),
    '100 MB file': (file) => {
      writeFileSync(file, '{"puntos_x":10,"puntos_y":10}');
      truncateSync(file, 100 * 1024 * 1024);
    },
  };
  for (const [name, make] of Object.entries(cases)) {
    const home = makeHome();
    mkdirSync(configDir(home), { recursive: true });
    make(positionFile(home));
    const began = Date.now();
    const app = await startApp({ home });
    try {
      const ms = Date.now() - began;
      assert.ok(ms < 15000, `${name}: started in ${ms} ms`);
      // No saved point was taken from it: the widget went to the top-right corner.
      await app.eval('widget', 'await __VOLCET__.window.current().show()');
      await until(async () => {
        const w = await app.info('widget');
        return w.visible && w.x + w.width === 1440 && w.y === 0;
      }, { what: `${name}: the widget in the corner` });
      // A save replaces what was there; it never writes through it.
      execFileSync(xclosePath, [app.xid('widget')]);
      await until(() => lstatSync(positionFile(home)).isFile() && /^\{"puntos_x":/.test(readFileSync(positionFile(home), 'utf8')),
        { what: `${name}: the position written as a file of its own` });
    } finally {
      await app.kill();
    }
  }
});

for (const umask of ['000', '077']) {
  test(`under umask ${umask} the app's folders are 0700, its files 0600, the autostart entry 0644`, async () => {
    const home = makeHome();
    const app = await startApp({ home, program: '/bin/sh', args: ['-c', `umask ${umask}; exec "$0"`, testHost] });
    try {
      await app.eval('widget', 'await __VOLCET__.window.current().show()');
      await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
      execFileSync(xclosePath, [app.xid('widget')]);
      await until(() => lstatSync(positionFile(home), { throwIfNoEntry: false }), { what: 'the position saved' });
      await app.eval('panel', 'await __VOLCET__.autostart.enable()');
      await app.eval('panel', 'localStorage.setItem("volcet.time.prueba", "1"); return null');
      for (const dir of ['data', 'cache', 'config'])
        assert.equal(modeOf(path.join(home, dir, 'com.volcetmedia.time')), '700', dir);
      assert.equal(modeOf(positionFile(home)), '600');
      assert.equal(modeOf(path.join(home, 'config', 'autostart', 'volcet-time.desktop')), '644');
    } finally {
      await app.kill();
    }
  });
}

test('the widget\'s first placement is saved like any other move', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    // Shown for the first time: the window goes where place put it, the top-right corner.
    await app.eval('widget', 'await __VOLCET__.puente.invoke("set_widget_visible", { visible: true })');
    const w = await until(async () => {
      const i = await app.info('widget');
      return i.visible && i.x + i.width === 1440 && i;
    }, { what: 'the widget shown in the corner' });
    await until(() => lstatSync(positionFile(home), { throwIfNoEntry: false }), { what: 'the first placement saved' });
    assert.equal(readFileSync(positionFile(home), 'utf8'), `{"puntos_x":${w.x},"puntos_y":0}`);
  } finally {
    await app.kill();
  }
});
