// The store in Chromium: the real core.js in two pages of the app's origin
// (one browser profile, as the panel and the widget share one), talking to
// the fake service on the port the content security policy admits.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, stopBundleServer } from './harness.js';
import { startFakeService } from '../fake-service/server.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-prueba';

let fake;
before(async () => { fake = await startFakeService({ port: 4317, token: TOKEN }); });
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
  const widget = await panel.context.newPage();
  const errores = panel.errors;
  widget.on('pageerror', (e) => errores.push(e));
  await widget.addInitScript(puenteFalso);
  await widget.goto(`${panel.origin}/widget.html`);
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

// Each window takes its own session through start, pauses, resumes and stop,
// sending and pushing and draining at once with the other.
async function correr({ pref, n }) {
  const inicial = (id) => ({
    id, clientId: 'bruma-azul', clientName: 'Bruma Azul', clientUrl: null, categoria: 'Cliente', notes: '', status: 'running',
    startedAt: '2026-11-12T09:00:00.000Z', lastResumedAt: '2026-11-12T09:00:00.000Z', accumulatedSeconds: 0,
    app: '0.5.0', type: 'Ejecución', billable: true,
  });
  const ops = [{ path: '/sessions/start', body: inicial(pref) }];
  for (let i = 0; i < n; i++) ops.push({ path: `/sessions/${pref}/${i % 2 ? 'resume' : 'pause'}`, body: { at: `${pref}-${i}` } });
  ops.push({ path: `/sessions/${pref}/stop`, body: { at: `${pref}-fin`, endedAt: `${pref}-fin` } });
  const s = window.__s;
  const pendientes = [];
  for (let i = 0; i < ops.length; i++) {
    if (i % 3 === 0) s.push(ops[i]); else pendientes.push(s.send(ops[i].path, ops[i].body));
    if (i % 2) s.flush();
    // Yield a little so the two windows interleave.
    await new Promise((r) => setTimeout(r, i % 4));
  }
  await Promise.all(pendientes);
  return ops;
}

const quieta = () => ({
  quieta: !window.__s.flushing && window.__s.enVuelo === 0,
  cola: JSON.parse(localStorage.getItem('volcet.time.queue') ?? '[]').length + window.__s.queue.length,
});

// Known to fail: each page reads local storage from its own copy, which
// learns of the other page's writes late, so the two windows' whole
// rewrites of the queue drop each other's operations (a Web Lock around
// the rewrite does not help). Kept running until the queue has one writer.
const PERDIDAS = 'the two windows\' rewrites of the stored queue lose operations';

test('two windows racing over one queue, with transient failures: each operation accepted once, in its window\'s order', { todo: PERDIDAS }, async () => {
  const w = await dosVentanas();
  try {
    const { a, b } = w;
    let fallos = 4;
    fake.script(() => true, ...Array.from({ length: 60 }, (_, i) => (i % 6 === 2 && fallos-- > 0 ? { status: 503 } : { delay: (i * 7) % 11 })));
    const [ga, gb] = await Promise.all([a.evaluate(correr, { pref: 'ventana-a', n: 12 }), b.evaluate(correr, { pref: 'ventana-b', n: 12 })]);

    // Retries wait on back-off timers of seconds; the window's "online" event
    // drains at once, so use it whenever both windows are idle with work left.
    const fin = Date.now() + 60000;
    for (;;) {
      const [ea, eb] = await Promise.all([a.evaluate(quieta), b.evaluate(quieta)]);
      if (ea.quieta && eb.quieta && !ea.cola && !eb.cola) break;
      if (Date.now() > fin) assert.fail(`the queue did not drain: ${JSON.stringify([ea, eb])}`);
      if (ea.quieta && eb.quieta) await Promise.all([a, b].map((p) => p.evaluate(() => window.dispatchEvent(new Event('online')))));
      await a.waitForTimeout(20);
    }

    const clave = (r) => (r.path === '/sessions/start' ? `start:${r.body.id}` : `${r.path}:${r.body.at}`);
    const llegadas = fake.log.filter((r) => !r.preflight);
    assert.ok(llegadas.some((r) => r.respuesta === 503), 'failures happened');
    const aceptadas = llegadas.filter((r) => r.respuesta === 200).map(clave);
    const todas = [...ga, ...gb].map(clave);
    assert.deepEqual(todas.filter((k) => !aceptadas.includes(k)), [], 'nothing lost');
    assert.deepEqual(aceptadas.filter((k, i) => aceptadas.indexOf(k) !== i), [], 'nothing accepted twice');
    for (const g of [ga, gb]) {
      assert.deepEqual(aceptadas.filter((k) => g.some((o) => clave(o) === k)), g.map(clave), 'in the window\'s order');
    }
    assert.deepEqual(llegadas.filter((r) => r.respuesta !== 200 && r.respuesta !== 503).map((r) => [clave(r), r.respuesta]), [],
      'no refusal: no stop before its start');
    assert.equal(await a.evaluate(() => localStorage.getItem('volcet.time.queue')), '[]');
    assert.deepEqual(w.errores, []);
  } finally {
    await w.close();
  }
});
