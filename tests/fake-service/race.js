// Two windows racing over one queue: each takes its own session through
// start, pauses, resumes and stop, sending, pushing and draining at once with
// the other, while the fake service fails some answers. Shared by the page
// tests (Chromium) and the real-app tests (WebKitGTK); each window is given
// as `ev(fn, arg)`, which runs `fn(arg)` in that page with its store at
// `window.__s` and resolves with the result.
import assert from 'node:assert/strict';

// Runs in the page.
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

// Runs in the page.
function quieta() {
  return {
    quieta: !window.__s.flushing && window.__s.enVuelo === 0,
    cola: JSON.parse(localStorage.getItem('volcet.time.queue') ?? '[]').length + window.__s.queue.length,
  };
}

// Runs in the page.
function enLinea() {
  window.dispatchEvent(new Event('online'));
}

export async function carreraDeDosVentanas(fake, [a, b]) {
  let fallos = 4;
  fake.script(() => true, ...Array.from({ length: 60 }, (_, i) => (i % 6 === 2 && fallos-- > 0 ? { status: 503 } : { delay: (i * 7) % 11 })));
  const [ga, gb] = await Promise.all([a(correr, { pref: 'ventana-a', n: 12 }), b(correr, { pref: 'ventana-b', n: 12 })]);

  // Retries wait on back-off timers of seconds; the window's "online" event
  // drains at once, so use it whenever both windows are idle with work left.
  const fin = Date.now() + 60000;
  for (;;) {
    const [ea, eb] = await Promise.all([a(quieta), b(quieta)]);
    if (ea.quieta && eb.quieta && !ea.cola && !eb.cola) break;
    if (Date.now() > fin) assert.fail(`the queue did not drain: ${JSON.stringify([ea, eb])}`);
    if (ea.quieta && eb.quieta) await Promise.all([a(enLinea), b(enLinea)]);
    await new Promise((r) => setTimeout(r, 20));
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
  assert.equal(await a(() => localStorage.getItem('volcet.time.queue')), '[]');
}
