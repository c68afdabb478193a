// The sign-in redirect receiver through the page command, in the real app.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp } from './harness.js';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.kill();
});

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

async function untilListening() {
  for (let i = 0; i < 100; i++) {
    try {
      return await get('http://127.0.0.1:47821/favicon.ico');
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error('the receiver never listened');
}

test('oauth_wait answers the code; a second wait meanwhile fails on the port', async () => {
  await app.eval('panel', `
    window.__espera = __VOLCET__.puente.invoke('oauth_wait', { state: 'xyz' })
      .then((v) => ({ ok: v }), (e) => ({ error: e }));
    return null;`);
  const favicon = await untilListening();
  assert.equal(favicon.status, 404);
  assert.equal(favicon.headers['content-length'], '0');

  const second = await app.eval('widget', `
    try { return { ok: await __VOLCET__.puente.invoke('oauth_wait', { state: 'otro' }) }; }
    catch (e) { return { error: e }; }`);
  assert.match(second.error, /^No se pudo abrir 127\.0\.0\.1:47821 \(.+\)\. ¿Hay otro acceso en curso\?$/);

  const page = await get('http://127.0.0.1:47821/callback?state=xyz&code=4%2F0Ab');
  assert.equal(page.status, 200);
  assert.match(page.body, /<h1>Sesión iniciada<\/h1>/);
  assert.deepEqual(await app.eval('panel', 'return await window.__espera'), { ok: '4/0Ab' });

  // The port is free again, and a bad argument is answered at once.
  const bad = await app.eval('panel', `
    try { await __VOLCET__.puente.invoke('oauth_wait', { state: 7 }); return 'no error'; }
    catch (e) { return typeof e; }`);
  assert.equal(bad, 'string');
  await assert.rejects(get('http://127.0.0.1:47821/callback'));
});

test('a wrong state ends the wait with the state error', async () => {
  await app.eval('panel', `
    window.__espera = __VOLCET__.puente.invoke('oauth_wait', { state: 'xyz' })
      .then((v) => ({ ok: v }), (e) => ({ error: e }));
    return null;`);
  await untilListening();
  const page = await get('http://127.0.0.1:47821/callback?state=abc&code=1');
  assert.equal(page.status, 400);
  assert.match(page.body, /Petición no reconocida/);
  assert.deepEqual(await app.eval('panel', 'return await window.__espera'), {
    error: 'El state no coincide: la respuesta no corresponde a esta petición',
  });
});

test('40 idle connections hold nothing up, and a redirect sent a byte every 300 ms is still accepted', async () => {
  const net = await import('node:net');
  const startWait = (state) => app.eval('panel', `
    window.__espera = __VOLCET__.puente.invoke('oauth_wait', { state: ${JSON.stringify(state)} })
      .then((v) => ({ ok: v }), (e) => ({ error: e }));
    return null;`);
  await startWait('uno');
  await untilListening();
  const idle = await Promise.all(Array.from({ length: 40 }, () => new Promise((resolve) => {
    const s = net.createConnection(47821, '127.0.0.1', () => resolve(s));
    s.on('error', () => {});
  })));
  try {
    const began = Date.now();
    const page = await get('http://127.0.0.1:47821/callback?state=uno&code=rapido');
    assert.equal(page.status, 200);
    assert.ok(Date.now() - began < 1000, `answered in ${Date.now() - began} ms`);
    assert.deepEqual(await app.eval('panel', 'return await window.__espera'), { ok: 'rapido' });
  } finally {
    for (const s of idle) s.destroy();
  }

  await startWait('dos');
  await untilListening();
  const answer = await new Promise((resolve, reject) => {
    const s = net.createConnection(47821, '127.0.0.1');
    let got = '';
    s.setEncoding('utf8');
    s.on('data', (d) => (got += d));
    s.on('end', () => resolve(got));
    s.on('error', reject);
    const bytes = [...'GET /callback?state=dos&code=lento HTTP/1.1\r\n\r\n'];
    const timer = setInterval(() => (bytes.length ? s.write(bytes.shift()) : clearInterval(timer)), 300);
  });
  assert.match(answer, /^HTTP\/1\.1 200 OK\r\n/);
  assert.deepEqual(await app.eval('panel', 'return await window.__espera'), { ok: 'lento' });
});
