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
