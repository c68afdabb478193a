// The store in Chromium: the real core.js in two pages of the app's origin
// (one browser profile, as the panel and the widget share one), talking to
// the fake service on the port the content security policy admits.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, stopBundleServer, fakeServiceOnPolicyPort } from './harness.js';
import { carreraDeDosVentanas } from '../fake-service/race.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-prueba';

let fake;
before(async () => { fake = await fakeServiceOnPolicyPort({ token: TOKEN }); });
after(async () => { await fake?.close(); await stopBundleServer(); });
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); });

// The shell's credential store, as the bridge offers it (runs in the page:
// the token is written out here).
function puenteFalso() {
  window.__VOLCET__ = {
    credentials: { read: async () => 'tok-prueba', write: async () => null, remove: async () => null },
  };
}

// Each page builds its own store over the page's own storage, channel,
// locks and window, as the pages do.
async function montar() {
  const core = await import('/core.js');
  window.__core = core;
  window.__s = new core.TimerStore();
  window.__cambios = 0;
  window.__s.addEventListener('change', () => { window.__cambios++; });
}

async function dosVentanas() {
  const panel = await openPage('index.html', { storage: { [CLAVES.api]: fake.base }, initScript: puenteFalso });
  // Opened from the panel's page, so both share one renderer process, as the
  // app's two windows share one web process.
  await panel.context.addInitScript(puenteFalso);
  const [widget] = await Promise.all([
    panel.context.waitForEvent('page'),
    panel.page.evaluate((url) => { window.open(url); }, `${panel.origin}/widget.html`),
  ]);
  const errores = panel.errors;
  widget.on('pageerror', (e) => errores.push(e));
  await widget.waitForLoadState('load');
  for (const p of [panel.page, widget]) await p.evaluate(montar);
  return { a: panel.page, b: widget, origin: panel.origin, errores, close: panel.close };
}

const inicio = (id) => ({
  id, clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: null, categoria: 'Cliente', notes: '', status: 'running',
  startedAt: '2026-11-12T09:00:00.000Z', lastResumedAt: '2026-11-12T09:00:00.000Z', accumulatedSeconds: 0,
  app: '0.5.0', type: 'Ejecución', billable: true,
});

test('a session saved in one window reaches the other: channel, storage events, cleared storage', async () => {
  const w = await dosVentanas();
  try {
    const { a, b } = w;
    assert.equal(await a.evaluate(() => window.__s.apiBase), fake.base);
    const guardada = await a.evaluate(() => {
      const s = window.__core.makeSession({ clientId: 'bruma-azul', clientName: 'Bruma Azul' });
      window.__s.save(s);
      return s;
    });
    await b.waitForFunction((id) => window.__s.session?.id === id && window.__cambios > 0, guardada.id, { timeout: 5000 });
    assert.deepEqual(await b.evaluate(() => window.__s.session), guardada);

    // Without the channel the storage event alone carries the change.
    await b.evaluate(() => { window.__s.ch.close(); window.__cambios = 0; });
    const pausada = await a.evaluate(() => {
      const s = window.__core.pauseSession(window.__s.session);
      window.__s.save(s);
      return s;
    });
    await b.waitForFunction(() => window.__s.session?.status === 'paused' && window.__cambios > 0, null, { timeout: 5000 });
    assert.deepEqual(await b.evaluate(() => window.__s.session), pausada);

    await b.evaluate(() => { window.__cambios = 0; });
    await a.evaluate(() => localStorage.clear());
    await b.waitForFunction(() => window.__s.session === null && window.__cambios > 0, null, { timeout: 5000 });
    assert.deepEqual(w.errores, []);
  } finally {
    await w.close();
  }
});

test('from the app\'s origin the service takes a preflighted post and its answers can be read', async () => {
  const w = await dosVentanas();
  try {
    const { a, origin } = w;
    const r = await a.evaluate((body) => window.__s.send('/sessions/start', body), inicio('c1'));
    assert.equal(r.session.notionUrl, 'https://notion.example/sesion/c1');
    const [pre, post] = fake.log;
    assert.deepEqual([pre.method, pre.path, pre.headers.origin, pre.respuesta, pre.preflight], ['OPTIONS', '/sessions/start', origin, 204, true]);
    assert.deepEqual([post.method, post.path, post.headers.origin, post.headers.authorization, post.respuesta],
      ['POST', '/sessions/start', origin, `Bearer ${TOKEN}`, 200]);
    assert.deepEqual(post.body, inicio('c1'));
    // A refusal's own text crosses too.
    const mensaje = await a.evaluate(() => window.__s.directo('/sessions/nadie/edit', { notes: 'x' }).then(() => null, (e) => e.message));
    assert.equal(mensaje, 'La sesión no existe en el servidor');
    assert.deepEqual(fake.log.at(-1).body, { notes: 'x', tz: await a.evaluate(() => window.__s.zona) });
    assert.deepEqual(w.errores, []);
  } finally {
    await w.close();
  }
});

test('two windows racing over one queue, with transient failures: each operation accepted once, in its window\'s order', async () => {
  const w = await dosVentanas();
  try {
    await carreraDeDosVentanas(fake, [w.a, w.b].map((p) => (fn, arg) => p.evaluate(fn, arg)));
    assert.deepEqual(w.errores, []);
  } finally {
    await w.close();
  }
});
