// One running process per desktop session: a second start hands over to the
// first and ends; the relaunch leaves exactly one process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { startApp, homeEnv, holderOf, testHost, until, uniqueInstanceName } from './harness.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus';

// Starts the program again as a person would, on the same bus name and home.
function startAgain(app, name, args = []) {
  const child = spawn(testHost, args, {
    env: { ...process.env, ...homeEnv(app.home), VOLCET_INSTANCE_NAME: name },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const began = Date.now();
  return new Promise((resolve) =>
    child.on('exit', (code) => resolve({ code, stderr, ms: Date.now() - began, pid: child.pid })),
  );
}

// Processes of the test host that run under this instance name.
function hostsNamed(name) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== testHost) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`VOLCET_INSTANCE_NAME=${name}`))
        found.push(Number(pid));
    } catch {}
  }
  return found;
}

async function recordPanelVisible(app) {
  await app.eval('panel', `window.__shown = 0;
    await __VOLCET__.event.listen('panel-visible', () => window.__shown++);`);
}

test('a second start shows the running panel and ends with status 0', { skip }, async () => {
  const name = uniqueInstanceName();
  const app = await startApp({ env: { VOLCET_INSTANCE_NAME: name } });
  try {
    assert.equal(holderOf(name), app.pid);
    await recordPanelVisible(app);
    await app.eval('panel', 'await __VOLCET__.window.current().hide()');
    await until(async () => !(await app.info('panel')).visible, { what: 'the panel hidden' });

    const second = await startAgain(app, name);
    assert.equal(second.code, 0, second.stderr);
    await until(async () => {
      const p = await app.info('panel');
      return p.visible && p.focused;
    }, { what: 'the running panel shown and focused' });
    await until(() => app.eval('panel', 'return window.__shown === 1'), { what: 'panel-visible' });

    // A background start (at login) hands over without showing anything.
    await app.eval('panel', 'await __VOLCET__.window.current().hide()');
    await until(async () => !(await app.info('panel')).visible, { what: 'the panel hidden again' });
    const quiet = await startAgain(app, name, ['--background']);
    assert.equal(quiet.code, 0, quiet.stderr);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal((await app.info('panel')).visible, false);
    assert.equal(await app.eval('panel', 'return window.__shown'), 1);

    assert.deepEqual(hostsNamed(name), [app.pid], 'one process, one tray, one web process');
    assert.equal(holderOf(name), app.pid);
  } finally {
    await app.kill();
  }
});

test('several starts at once leave exactly one process', { skip }, async () => {
  const name = uniqueInstanceName();
  const app = await startApp({ env: { VOLCET_INSTANCE_NAME: name } });
  try {
    const runs = await Promise.all([1, 2, 3].map(() => startAgain(app, name, ['--background'])));
    assert.deepEqual(runs.map((r) => r.code), [0, 0, 0]);
    assert.deepEqual(hostsNamed(name), [app.pid]);
  } finally {
    await app.kill();
  }
});

test('reiniciar: the old process gives the name to the new one; exactly one runs after', { skip }, async () => {
  const name = uniqueInstanceName();
  const app = await startApp({ env: { VOLCET_INSTANCE_NAME: name } });
  let next = 0;
  try {
    app.eval('panel', 'await __VOLCET__.puente.invoke("reiniciar", { segundoPlano: true }); return null').catch(() => {});
    assert.equal(await app.exit(), 0);
    next = await until(() => {
      const holder = holderOf(name);
      return holder && holder !== app.pid ? holder : 0;
    }, { what: 'the new process holding the name', timeout: 20000 });
    // Still the only one a moment later: it did not hand over to the old one.
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(hostsNamed(name), [next]);
    assert.equal(holderOf(name), next);
  } finally {
    if (next) process.kill(next, 'SIGKILL');
  }
});
