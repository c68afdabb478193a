// The pages never leave the app's own origin: a file or link dropped on a
// window, or any navigation elsewhere, is refused; the app's own blob
// addresses still download.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, readFileSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, buildDir, until, sleep } from './harness.js';

const dragSource = path.join(buildDir, 'tests/tools/volcet-drag-source');

async function startDragSource(uri) {
  const child = spawn(dragSource, [uri], { stdio: ['ignore', 'pipe', 'inherit'] });
  const id = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(d.toString().trim()));
    child.once('exit', () => reject(new Error('the drag source ended')));
  });
  return { id, stop: () => child.kill() };
}

// Presses in the drag source, moves in steps onto the target window, lets go.
async function dragOnto(source, targetId) {
  execFileSync('xdotool', ['windowactivate', '--sync', source.id]);
  execFileSync('xdotool', ['mousemove', '--window', source.id, '60', '60', 'mousedown', '1']);
  await sleep(100);
  const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', targetId]).toString();
  const g = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  const [x, y] = [g.X + Math.floor(g.WIDTH / 2), g.Y + Math.floor(g.HEIGHT / 2)];
  for (let i = 1; i <= 10; i++) {
    execFileSync('xdotool', ['mousemove', String(60 + ((x - 60) * i) / 10), String(60 + ((y - 60) * i) / 10)]);
    await sleep(50);
  }
  await sleep(300);
  execFileSync('xdotool', ['mouseup', '1']);
  await sleep(1000);
}

const where = (app, w) => app.eval(w, 'return location.href + " " + (typeof window.__VOLCET__)');

test('a file or link dropped on the panel or the widget leaves the page where it was', async () => {
  const app = await startApp();
  const sources = [];
  try {
    await app.eval('widget', 'await __VOLCET__.window.current().show()');
    await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
    for (const uri of ['file:///etc/hostname', 'https://example.org/']) {
      const source = await startDragSource(uri);
      sources.push(source);
      for (const label of ['panel', 'widget']) {
        await dragOnto(source, app.xid(label));
        assert.equal(await where(app, label), `volcet://app/${label === 'panel' ? 'index' : 'widget'}.html object`,
          `${uri} dropped on the ${label}`);
      }
    }
    assert.equal(await app.eval('panel', 'return await __VOLCET__.puente.invoke("oauth_port")'), 47821, 'the bridge still answers');
  } finally {
    for (const s of sources) s.stop();
    await app.kill();
  }
});

test('navigations to another origin are refused, by script or by a plain link click; our own pages still load', async () => {
  const app = await startApp();
  try {
    for (const target of ['file:///etc/hostname', 'https://example.org/', 'data:text/html,x', 'about:blank']) {
      await app.eval('panel', `location.href = ${JSON.stringify(target)}; return null`);
      await sleep(400);
      assert.equal(await where(app, 'panel'), 'volcet://app/index.html object', target);
    }
    // A plain click on a web link would have replaced the page.
    await app.eval('widget', `const a = document.createElement('a'); a.href = 'https://example.org/';
      document.body.append(a); a.click(); return null`);
    await sleep(400);
    assert.equal(await where(app, 'widget'), 'volcet://app/widget.html object');
    // The app's own pages still load.
    await app.eval('panel', 'location.href = "volcet://app/index.html?otra"; return null');
    await until(async () => (await where(app, 'panel').catch(() => '')) === 'volcet://app/index.html?otra object', {
      what: 'the panel at its own address',
    });
  } finally {
    await app.kill();
  }
});

test('a download from the app\'s own blob address is saved, not shown in place', async () => {
  const home = makeHome();
  const downloads = path.join(home, 'Descargas');
  mkdirSync(downloads);
  writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const app = await startApp({ home });
  try {
    await app.eval('panel', `const url = URL.createObjectURL(new Blob(['a;b\\n1;2\\n'], { type: 'text/csv' }));
      const a = document.createElement('a'); a.href = url; a.download = 'horas.csv';
      document.body.append(a); a.click(); return null`);
    const file = path.join(downloads, 'horas.csv');
    await until(() => existsSync(file) && readFileSync(file, 'utf8') === 'a;b\n1;2\n', { what: 'the saved CSV' });
    assert.equal(await where(app, 'panel'), 'volcet://app/index.html object');
  } finally {
    await app.kill();
  }
});

test('reveal-item-in-dir shows only files inside the download folder; the link scope tricks are refused', async () => {
  const home = makeHome();
  const downloads = path.join(home, 'Descargas');
  mkdirSync(downloads);
  writeFileSync(path.join(downloads, 'horas.csv'), 'a');
  writeFileSync(path.join(home, 'secreto'), 's');
  symlinkSync(path.join(home, 'secreto'), path.join(downloads, 'enlace'));
  writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const app = await startApp({ home });
  const reveal = (p) =>
    app.eval('panel', `try { await __VOLCET__.opener.revealItemInDir(${JSON.stringify(p)}); return 'ok'; }
      catch (e) { return String(e); }`);
  try {
    for (const trick of ['tel:/../../../../root/.ssh/id_rsa', 'https://x/../../etc', '/etc/hostname',
      path.join(downloads, 'enlace'), path.join(downloads, '..', 'secreto'), path.join(downloads, 'no-existe.csv'),
      'Descargas/horas.csv', downloads])
      assert.match(await reveal(trick), /not allowed for this path/, trick);
    // Past the check: whatever the desktop's file manager then does.
    assert.doesNotMatch(await reveal(path.join(downloads, 'horas.csv')), /not allowed/);
  } finally {
    await app.kill();
  }
});
