// The fake service itself: endpoints, CORS, scripted failures and its log.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startFakeService } from './server.js';

let fake;
before(async () => { fake = await startFakeService({ token: 'tok-1', config: { autopausaMin: 15 }, renewToken: 'tok-1' }); });
after(() => fake.close());
beforeEach(() => { fake.log.length = 0; fake.state.sesiones.clear(); });

const post = (path, body, extra = {}) => fetch(`${fake.base}${path}`, {
  method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer tok-1', ...extra }, body: JSON.stringify(body),
});
const get = (path, extra = {}) => fetch(`${fake.base}${path}`, { headers: { authorization: 'Bearer tok-1', ...extra } });

describe('endpoints', () => {
  test('listens on loopback only, on the port asked for or a free one', () => {
    assert.match(fake.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.ok(fake.port > 0);
  });
  test('bootstrap, sessions and sign-in bodies', async () => {
    const b = await (await get('/bootstrap?v=0.5.0')).json();
    assert.deepEqual(Object.keys(b), ['clients', 'user', 'config', 'token']);
    assert.ok(b.clients.some((c) => c.id.startsWith('cat:')));
    const u = await (await get('/auth/url?state=abc&c=xyz')).json();
    assert.match(u.url, /state=abc/);
    assert.deepEqual(await (await post('/auth/exchange', { code: 'c', verifier: 'v' })).json(), { token: 'tok-1' });
    assert.equal((await post('/auth/exchange', {})).status, 400);
  });
  test('a session through start, pause, resume, stop, edit and delete', async () => {
    const r = await (await post('/sessions/start', { id: 's1', clientId: 'bruma-azul', clientName: 'Bruma Azul' })).json();
    assert.equal(r.session.id, 's1');
    assert.equal(r.session.notionUrl, 'https://notion.example/sesion/s1');
    for (const p of ['pause', 'resume', 'heartbeat', 'stop']) assert.equal((await post(`/sessions/s1/${p}`, { at: 'x', endedAt: 'x' })).status, 200);
    const { sesiones } = await (await get('/sessions?dias=35')).json();
    assert.deepEqual(sesiones.map((s) => [s.id, s.status]), [['s1', 'finished']]);
    const e = await (await post('/sessions/s1/edit', { notes: 'n', segundos: 60 })).json();
    assert.deepEqual([e.session.notes, e.session.accumulated_seconds, e.session.aviso], ['n', '60', 'Corregido.']);
    assert.deepEqual(await (await post('/sessions/s1/delete', { tz: 'Europe/Madrid' })).json(), { session: { aviso: 'Borrado.' } });
    const m = await (await post('/sessions/manual', { id: 'm1', clientId: 'x', startedAt: '2026-11-12T09:00:00Z', endedAt: '2026-11-12T10:30:00Z' })).json();
    assert.equal(m.session.accumulated_seconds, '5400');
  });
  test('an operation on a session it never saw started is refused with 409', async () => {
    const r = await post('/sessions/nunca/stop', { at: 'x' });
    assert.equal(r.status, 409);
    assert.deepEqual(await r.json(), { error: 'La sesión no existe en el servidor' });
  });
  test('a wrong or missing token gets 401', async () => {
    assert.equal((await get('/bootstrap', { authorization: 'Bearer otro' })).status, 401);
    assert.equal((await fetch(`${fake.base}/bootstrap`)).status, 401);
  });
  test('the log keeps what arrived', async () => {
    await post('/sessions/start', { id: 's2', clientId: 'x' }, { origin: 'volcet://app' });
    const [r] = fake.log;
    assert.deepEqual([r.method, r.path, r.body.id, r.headers.origin, r.headers.authorization, r.respuesta],
      ['POST', '/sessions/start', 's2', 'volcet://app', 'Bearer tok-1', 200]);
    assert.deepEqual(fake.recibidas(), ['POST /sessions/start']);
  });
});

describe('CORS', () => {
  const preflight = (origin) => fetch(`${fake.base}/sessions/start`, {
    method: 'OPTIONS', headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,content-type' },
  });
  test('the app origin and loopback pages pass the preflight', async () => {
    for (const o of ['volcet://app', 'http://127.0.0.1:4317', 'http://localhost:8080']) {
      const r = await preflight(o);
      assert.equal(r.status, 204);
      assert.equal(r.headers.get('access-control-allow-origin'), o);
      assert.match(r.headers.get('access-control-allow-headers'), /authorization/);
      assert.match(r.headers.get('access-control-allow-methods'), /POST/);
    }
    assert.ok(fake.log.every((r) => r.preflight));
  });
  test('other origins are not admitted', async () => {
    const r = await preflight('https://malo.example');
    assert.equal(r.status, 403);
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const g = await get('/bootstrap', { origin: 'https://malo.example' });
    assert.equal(g.headers.get('access-control-allow-origin'), null);
  });
  test('answers carry the allowed origin', async () => {
    const r = await get('/bootstrap', { origin: 'volcet://app' });
    assert.equal(r.headers.get('access-control-allow-origin'), 'volcet://app');
  });
});

describe('scripted failures', () => {
  test('actions apply in order to matching requests, then normal service resumes', async () => {
    fake.script('POST /sessions/*/stop', { status: 503 }, { status: 429, json: { error: 'Demasiadas' } });
    await post('/sessions/start', { id: 'f1', clientId: 'x' });
    assert.equal((await post('/sessions/f1/stop', {})).status, 503);
    const r = await post('/sessions/f1/stop', {});
    assert.deepEqual([r.status, await r.json()], [429, { error: 'Demasiadas' }]);
    assert.equal((await post('/sessions/f1/stop', {})).status, 200);
  });
  test('a 2xx body that is not JSON', async () => {
    fake.script('GET /bootstrap', { notJson: true });
    const r = await get('/bootstrap');
    assert.equal(r.status, 200);
    await assert.rejects(r.json());
  });
  test('a dropped connection', async () => {
    fake.script(/^GET \/bootstrap$/, { drop: true });
    await assert.rejects(get('/bootstrap'));
    assert.equal(fake.log[0].respuesta, 'drop');
  });
  test('a request that never gets an answer, and a stalled body', async () => {
    fake.script((r) => r.path === '/bootstrap', { timeout: true });
    const p1 = get('/bootstrap').catch((e) => e);
    await fake.waitFor((l) => l.length === 1);
    fake.script('POST /sessions/start', { stall: true });
    const c = new AbortController();
    const r = await fetch(`${fake.base}/sessions/start`, { method: 'POST', body: '{}', signal: c.signal, headers: { authorization: 'Bearer tok-1' } });
    assert.equal(r.status, 200);
    const cuerpo = r.text().catch((e) => e.name);
    const carrera = await Promise.race([cuerpo, new Promise((res) => setTimeout(() => res('colgado'), 100))]);
    assert.equal(carrera, 'colgado');
    c.abort();
    assert.equal(await cuerpo, 'AbortError');
    // close() cuts what still hangs.
    const otro = await startFakeService();
    otro.script('GET /bootstrap', { timeout: true });
    const colgada = fetch(`${otro.base}/bootstrap`).catch(() => 'cortada');
    await otro.waitFor((l) => l.length === 1);
    await otro.close();
    assert.equal(await colgada, 'cortada');
    await fake.close();
    assert.ok(await p1);
    fake = await startFakeService({ token: 'tok-1' });
  });
  test('a held request is done only when released; the answer is lost when its client has gone', async () => {
    await post('/sessions/start', { id: 'h1', clientId: 'x', status: 'running' });
    fake.script('POST /sessions/*/pause', { hold: true }, { hold: true });
    const respuesta = post('/sessions/h1/pause', { at: 'a' });
    await fake.waitFor((l) => l.length === 2);
    assert.equal(fake.state.sesiones.get('h1').status, 'running', 'not done while held');
    assert.equal(fake.soltar(), 1);
    assert.equal((await respuesta).status, 200);
    assert.equal(fake.state.sesiones.get('h1').status, 'paused');
    // Its client gone before the release: done all the same, answered to no one.
    await post('/sessions/h1/resume', { at: 'b' });
    const c = new AbortController();
    const perdida = fetch(`${fake.base}/sessions/h1/pause`, {
      method: 'POST', body: JSON.stringify({ at: 'c' }), signal: c.signal, headers: { authorization: 'Bearer tok-1' },
    }).catch((e) => e.name);
    await fake.waitFor((l) => l.length === 4);
    c.abort();
    assert.equal(await perdida, 'AbortError');
    assert.equal(fake.state.sesiones.get('h1').status, 'running');
    assert.equal(fake.soltar(), 1);
    await fake.waitFor((l) => l[3].respuesta === 200);
    assert.deepEqual([fake.state.sesiones.get('h1').status, fake.state.sesiones.get('h1').pausadaEn], ['paused', 'c']);
    assert.equal(fake.soltar(), 0);
  });
  test('waitFor rejects with what arrived when the condition never holds', async () => {
    await assert.rejects(fake.waitFor(() => false, 20), /waitFor/);
  });
});

test('the command line runs it on the port given', async () => {
  const hijo = spawn(process.execPath, [new URL('./cli.js', import.meta.url).pathname, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const linea = await new Promise((resolve, reject) => {
      hijo.stdout.once('data', (d) => resolve(String(d)));
      hijo.once('exit', (c) => reject(new Error(`salió con ${c}`)));
    });
    const [, url] = /on (http:\/\/127\.0\.0\.1:\d+)/.exec(linea);
    const r = await fetch(`${url}/api/bootstrap`);
    assert.equal(r.status, 200);
  } finally {
    hijo.kill('SIGTERM');
  }
  const malo = spawn(process.execPath, [new URL('./cli.js', import.meta.url).pathname, '--port', 'x'], { stdio: 'ignore' });
  assert.equal(await new Promise((r) => malo.once('exit', r)), 2);
});
