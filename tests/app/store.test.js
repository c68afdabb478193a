// The store's shared queue in the real app: the panel and the widget push,
// send and drain at once against the fake service, and every operation
// reaches it once, in its window's order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { carreraDeDosVentanas } from '../fake-service/race.js';

let fake;
let app;
before(async () => {
  // The one loopback origin the pages' policy admits besides the service's.
  fake = await fakeServiceOnPolicyPort();
  app = await startApp();
});
after(async () => {
  await app?.kill();
  await fake?.close();
});

const enVentana = (label) => (fn, arg) => app.eval(label, `return await (${fn})(${JSON.stringify(arg ?? null)})`);

test('two windows racing over one queue: each operation accepted once, in its window\'s order', async () => {
  for (const label of ['panel', 'widget']) {
    // A store of the page's own, on the fake service, with no keyring.
    await app.eval(label, `
      const core = await import('/core.js');
      window.__s = new core.TimerStore({ apiBase: ${JSON.stringify(fake.base)}, bridge: { credentials: { read: async () => null } } });`);
  }
  await carreraDeDosVentanas(fake, [enVentana('panel'), enVentana('widget')]);
});
