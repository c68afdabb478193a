// The harness itself: no request and no wait outlives its own time-out, even
// when the app's control socket never answers or closes early.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, until } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
// Stands in for the test host: a control socket that stays silent or hangs up.
const silentHost = path.join(here, 'fixtures', 'silent-host.js');

async function startSilent(mode) {
  return startApp({ program: silentHost, env: { SILENT_HOST_MODE: mode }, waitForPages: false });
}

test('a request without an answer fails after its own time-out, naming what it waited for', async () => {
  const app = await startSilent('mute');
  try {
    const began = Date.now();
    await assert.rejects(app.eval('panel', 'return 1', 300), /no answer to the script request in the panel page within 300 ms/);
    assert.ok(Date.now() - began < 2000);
    await assert.rejects(app.info('widget', 300), /no answer to the info request/);
  } finally {
    await app.kill();
  }
});

test('a control socket that closes early fails every request at once', async () => {
  const app = await startSilent('hang-up');
  try {
    await until(() => app.eval('panel', 'return 1', 300).then(() => false, (e) => /closed/.test(e.message)), {
      what: 'the closed socket',
      timeout: 3000,
    });
    const began = Date.now();
    await assert.rejects(app.eval('panel', 'return 1'), /control socket closed/);
    assert.ok(Date.now() - began < 500);
  } finally {
    await app.kill();
  }
});

test('until cuts off a check that never settles', async () => {
  const began = Date.now();
  await assert.rejects(until(() => new Promise(() => {}), { timeout: 400, what: 'a silent check' }), /timed out waiting for a silent check/);
  assert.ok(Date.now() - began < 2000);
});
