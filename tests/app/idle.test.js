// Idle seconds under a Wayland session come from the desktop over the bus:
// Mutter's IdleMonitor (milliseconds), else the ScreenSaver service
// (seconds); with neither the command fails. Never blocks the main thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { startApp, buildDir } from './harness.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus';
const idleService = path.join(buildDir, 'tests/tools/volcet-idle-service');

async function startService(...args) {
  const child = spawn(idleService, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', () => reject(new Error(`${args[0]} stand-in did not start`)));
  });
  return child;
}

const idle = (app) =>
  app.eval('panel', `try { return { ok: await __VOLCET__.puente.invoke('inactividad_segundos') }; }
    catch (e) { return { error: e }; }`);

test('under Wayland: Mutter first, then the ScreenSaver service, else a failure', { skip }, async () => {
  const app = await startApp({ env: { WAYLAND_DISPLAY: 'wayland-prueba' } });
  const services = [];
  try {
    assert.deepEqual(await idle(app), { error: 'no trustworthy idle time on this desktop' });

    services.push(await startService('screensaver', '42'));
    assert.deepEqual(await idle(app), { ok: 42 });

    services.push(await startService('mutter', '1500'));
    assert.deepEqual(await idle(app), { ok: 1.5 }, 'milliseconds from Mutter');

    // A Mutter that never answers: the ScreenSaver reading after about a
    // second, and the main thread serves other calls meanwhile.
    services.pop().kill();
    services.push(await startService('mutter-silent'));
    const began = Date.now();
    const pending = idle(app);
    assert.equal(await app.eval('widget', 'return await __VOLCET__.puente.invoke("oauth_port")'), 47821);
    assert.ok(Date.now() - began < 500, 'the main thread was not held up');
    assert.deepEqual(await pending, { ok: 42 });
    assert.ok(Date.now() - began < 2500);
  } finally {
    for (const s of services) s.kill();
    await app.kill();
  }
});

test('under X11 the screen-saver counter still answers', async () => {
  const app = await startApp();
  try {
    const r = await idle(app);
    assert.equal(typeof r.ok, 'number');
  } finally {
    await app.kill();
  }
});
