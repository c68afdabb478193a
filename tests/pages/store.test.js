// The store in Chromium: the real core.js in two pages of the app's origin
// (one browser profile, as the panel and the widget share one), talking to
// the fake service on the port the content security policy admits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fakeServiceForFile } from './harness.js';
import { carreraDeDosVentanas } from '../fake-service/race.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-prueba';

let fake;
fakeServiceForFile({ token: TOKEN }, (f) => { fake = f; });

// The shell's credential store, as the bridge offers it (runs in the page:
// the token is written out here).
function puenteFalso() {
  window.__VOLCET__ = {
    credentials: { read: async () => 'tok-prueba', write: async () => null, remove: async () => null },
  };
}

// Each page builds its own store over the page's own storage, channel,
// locks and window, as the pages do, on the fake service.
async function montar(apiBase) {
  const core = await import('/core.js');
  window.__core = core;
  window.__s = new core.TimerStore({ apiBase });
  window.__cambios = 0;
  window.__s.addEventListener('change', () => { window.__cambios++; });
}

async function dosVentanas() {
  // The pages' own stores (the panel's) run on the demo data: they send
  // nothing, so what the service receives is the test stores' alone.
  const panel = await openPage('index.html', { storage: { [CLAVES.api]: 'mock' }, initScript: puenteFalso });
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
  for (const p of [panel.page, widget]) await p.evaluate(montar, fake.base);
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

test('the page query demo switches the demo mode on for good; a demo day sends nothing anywhere', async () => {
  const primera = await openPage('index.html', { query: '?demo' });
  const pedidos = [];
  try {
    const { page, origin } = primera;
    page.on('request', (r) => { if (!r.url().startsWith(`${origin}/`) || /\/mock/.test(r.url())) pedidos.push(r.url()); });
    const r = await page.evaluate(async () => {
      const core = await import('/core.js');
      const s = new core.TimerStore();
      await s.bootstrap();
      await s.arrancarEn(s.clients[0]);
      s.pause();
      await s.reanudar();
      await s.arrancarEn(s.clients[2]);
      s.stop();
      await s.registrarAMano({ clientId: 'velmora', clientName: 'Velmora', startedAt: '2026-11-12T08:00:00.000Z', endedAt: '2026-11-12T09:30:00.000Z' });
      await new Promise((ok) => setTimeout(ok, 300));
      return {
        api: localStorage.getItem('volcet.time.api'), demo: core.MODO_DEMO, storeDemo: s.demo, cuentas: s.clients.length,
        usuario: s.user, cola: localStorage.getItem('volcet.time.queue'), historia: s.history.map((e) => e.durationSeconds),
      };
    });
    assert.deepEqual(r, {
      api: 'mock', demo: true, storeDemo: true, cuentas: 14, usuario: { name: 'Usuario Demo', manager: true }, cola: null,
      historia: [0, 0, 5400],
    });
    // The next page, opened without the query, is still in demo mode.
    await page.goto(`${origin}/widget.html`);
    assert.equal(await page.evaluate(async () => (await import('/core.js')).MODO_DEMO), true);
    assert.deepEqual(pedidos, []);
    assert.deepEqual(fake.log, [], 'the fake service heard nothing');
    assert.deepEqual(primera.errors, []);
  } finally {
    await primera.close();
  }
});
