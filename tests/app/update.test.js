// The update probe and the relaunch in the real app, installed in an
// application folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, copyFileSync, chmodSync, readdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, startApp, testHost, until } from './harness.js';

const started = [];
after(async () => {
  for (const a of started) await a.kill();
});

function install() {
  const root = mkdtempSync(path.join(tmpdir(), 'volcet-apps-'));
  chmodSync(root, 0o755);
  const apps = path.join(root, 'Apps');
  const exe = path.join(apps, 'volcet-time.app', 'bin', 'volcet-time');
  mkdirSync(path.dirname(exe), { recursive: true });
  copyFileSync(testHost, exe);
  chmodSync(exe, 0o755);
  return { apps, exe };
}

function processesOf(exe) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(0, -1);
      if (argv[0] === exe) found.push({ pid: Number(pid), argv });
    } catch {}
  }
  return found;
}

test('actualizable: yes inside an own application folder, no from a build folder', async () => {
  const plain = await startApp();
  started.push(plain);
  assert.equal(await plain.eval('panel', 'return await __VOLCET__.puente.invoke("actualizable")'), false);

  const { apps, exe } = install();
  const installed = await startApp({ program: exe });
  started.push(installed);
  assert.equal(await installed.eval('panel', 'return await __VOLCET__.puente.invoke("actualizable")'), true);
  assert.deepEqual(readdirSync(apps), ['volcet-time.app'], 'no probe left behind');
});

test('reiniciar starts the installed program with --background and ends with status 0', async () => {
  const { exe } = install();
  const app = await startApp({ program: exe });
  // The answer may never come: the app ends right after the relaunch.
  app.eval('panel', 'await __VOLCET__.puente.invoke("reiniciar", { segundoPlano: true }); return null').catch(() => {});
  assert.equal(await app.exit(), 0);
  const next = await until(() => processesOf(exe).find((p) => p.pid !== app.pid), { what: 'the new process' });
  try {
    assert.deepEqual(next.argv, [exe, '--background']);
  } finally {
    process.kill(next.pid, 'SIGKILL');
  }
});

// ---------------------------------------------------------------------------
// A whole update in the real app: a loopback HTTPS endpoint with a test
// authority, a package of a real application folder signed with minisign,
// the panel's cycle installing it unattended and relaunching.

function makeAuthority(folder) {
  const run = (args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const f = (name) => path.join(folder, name);
  writeFileSync(f('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run(['req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=volcet test authority',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1']);
  run(['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-out', f('server.pem'), '-days', '2', '-extfile', f('server.ext')]);
  return { ca: f('ca.pem'), cert: readFileSync(f('server.pem')), key: readFileSync(f('server.key')) };
}

// The package: volcet-time.app/ with a mark and a small program that runs the
// test host under its own name (a small package installs at once, so the
// relaunch follows the last page write closely).
function makeSignedPackage(folder) {
  const stage = path.join(folder, 'stage');
  const program = path.join(stage, 'volcet-time.app', 'bin', 'volcet-time');
  mkdirSync(path.dirname(program), { recursive: true });
  writeFileSync(program, `#!/bin/bash\nexec -a "$0" ${JSON.stringify(testHost)} "$@"\n`);
  chmodSync(program, 0o755);
  writeFileSync(path.join(stage, 'volcet-time.app', 'nueva'), '0.6.0');
  const pkg = path.join(folder, 'volcet-time.tar.gz');
  execFileSync('tar', ['-C', stage, '-czf', pkg, 'volcet-time.app']);
  const pub = path.join(folder, 'key.pub');
  const sec = path.join(folder, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', sec, '-m', pkg, '-x', `${pkg}.minisig`, '-t', 'version:0.6.0'], { stdio: 'ignore' });
  return {
    body: readFileSync(pkg),
    signature: readFileSync(`${pkg}.minisig`).toString('base64'),
    pubkey: readFileSync(pub).toString('base64'),
  };
}

// The update endpoint: offers 0.6.0 once, then nothing.
async function startUpdateServer(authority, pkg) {
  const seen = [];
  let offered = false;
  const server = https.createServer({ cert: authority.cert, key: authority.key }, (req, res) => {
    seen.push({ url: req.url, canal: req.headers['x-canal'] });
    if (req.url.startsWith('/api/actualizacion/')) {
      if (offered) return res.writeHead(204).end();
      offered = true;
      const base = `https://127.0.0.1:${server.address().port}`;
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({
        version: '0.6.0', pub_date: '2026-12-16T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/pkg/volcet-time.tar.gz`, signature: pkg.signature } },
      }));
    }
    if (req.url === '/pkg/volcet-time.tar.gz') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(pkg.body);
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const endpoint = `https://127.0.0.1:${server.address().port}/api/actualizacion/{{target}}/{{arch}}/{{current_version}}`;
  return { server, seen, endpoint };
}

// The control socket of a process the test did not start (the relaunched one).
async function evalIn(socketPath, window, script) {
  const socket = await until(() => new Promise((resolve, reject) => {
    const s = net.createConnection(socketPath);
    s.once('connect', () => resolve(s));
    s.once('error', reject);
  }), { what: 'the new process\'s control socket', timeout: 20000 });
  try {
    return await new Promise((resolve, reject) => {
      let buffer = '';
      socket.setEncoding('utf8');
      socket.on('data', (d) => {
        buffer += d;
        const end = buffer.indexOf('\n');
        if (end < 0) return;
        const answer = JSON.parse(buffer.slice(0, end));
        answer.ok ? resolve(answer.value) : reject(new Error(answer.error));
      });
      socket.write(JSON.stringify({ id: 1, window, script }) + '\n');
    });
  } finally {
    socket.destroy();
  }
}

test('an unattended update: installed in place of the folder once the session is finished, relaunched with --background', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'volcet-update-'));
  const authority = makeAuthority(work);
  const pkg = makeSignedPackage(work);
  const { server, seen, endpoint } = await startUpdateServer(authority, pkg);
  after(() => server.close());
  const { apps, exe } = install();
  const env = { VOLCET_TEST_UPDATE_ENDPOINT: endpoint, VOLCET_TEST_UPDATER_PUBKEY: pkg.pubkey, VOLCET_TEST_CA: authority.ca };
  const app = await startApp({ program: exe, args: ['--background'], env });
  started.push(app);

  // A service that cannot be reached (so no demo mode) and a live session; the
  // panel starts again over them and its cycle downloads the update.
  const live = { id: 'ses-1', clientId: 'c1', clientName: 'Acme', status: 'running', startedAt: new Date().toISOString(),
    pausedMs: 0, pauses: [] };
  await app.eval('panel', `localStorage.setItem('volcet.time.api', 'http://127.0.0.1:1/api');
    localStorage.setItem('volcet.time.session', ${JSON.stringify(JSON.stringify(live))});
    setTimeout(() => location.reload(), 0); return null`);
  await until(() => app.eval('panel', 'return document.getElementById("avisoVersionTxt")?.textContent ?? ""')
    .then((t) => t.includes('La 0.6.0 está descargada')), { what: 'the downloaded update', timeout: 30000 });
  assert.deepEqual(seen.map((r) => r.url), ['/api/actualizacion/linux/x86_64/0.5.0', '/pkg/volcet-time.tar.gz']);
  assert.ok(seen.every((r) => r.canal === 'estable'));
  await sleep(1500);
  assert.ok(!existsSync(path.join(apps, 'volcet-time.app', 'nueva')), 'nothing installed while the session is live');

  // The session is finished from the widget; the panel's store hears it and installs.
  app.eval('widget', `localStorage.removeItem('volcet.time.session');
    localStorage.setItem('volcet.time.history', ${JSON.stringify(JSON.stringify([{ ...live, status: 'finished', endedAt: new Date().toISOString() }]))});
    new BroadcastChannel('volcet-time').postMessage('change'); return null`).catch(() => {});
  assert.equal(await app.exit(20000), 0);
  const next = await until(() => processesOf(exe).find((p) => p.pid !== app.pid), { what: 'the new process' });
  try {
    assert.deepEqual(next.argv, [exe, '--background']);
    assert.deepEqual(readdirSync(apps), ['volcet-time.app'], 'the old folder and the working folder are gone');
    assert.equal(readFileSync(path.join(apps, 'volcet-time.app', 'nueva'), 'utf8'), '0.6.0');
    const socketPath = path.join(app.home, 'runtime', 'control.sock');
    await until(() => evalIn(socketPath, 'panel', 'return document.readyState === "complete" && !!window.__VOLCET__'),
      { what: 'the new panel', timeout: 20000 });
    const stored = await evalIn(socketPath, 'panel',
      'return [localStorage.getItem("volcet.time.session"), localStorage.getItem("volcet.time.history")]');
    assert.ok(stored[0] === null || stored[0] === 'null', `the session stays finished: ${stored[0]}`);
    assert.match(stored[1] ?? '', /ses-1/);
  } finally {
    process.kill(next.pid, 'SIGKILL');
  }
});

// Whoever answers the endpoint can send any manifest: one whose version runs
// to 60,000 characters fails the check, and the app keeps running (the panel's
// own cycle asks the same endpoint at start).
test('a manifest with a 60,000-character version fails the check; the app keeps running', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'volcet-update-'));
  const authority = makeAuthority(work);
  let asked = 0;
  const server = https.createServer({ cert: authority.cert, key: authority.key }, (req, res) => {
    asked += 1;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ version: `0.6.0-${'a'.repeat(60000)}`, url: 'https://127.0.0.1/p', signature: 'c2ln' }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  after(() => server.close());
  const endpoint = `https://127.0.0.1:${server.address().port}/api/actualizacion/{{target}}/{{arch}}/{{current_version}}`;
  const app = await startApp({ env: { VOLCET_TEST_UPDATE_ENDPOINT: endpoint, VOLCET_TEST_CA: authority.ca } });
  started.push(app);
  const failure = await app.eval('panel', `try {
      await __VOLCET__.updater.check({ headers: { 'x-canal': 'estable' }, timeout: 30000 });
      return 'offered';
    } catch (e) {
      return String(e?.message ?? e);
    }`);
  assert.match(failure, /version is too long/);
  assert.ok(asked >= 1);
  assert.equal(await app.eval('panel', 'return document.readyState'), 'complete', 'the app still answers');
});
