// The update probe and the relaunch in the real app, installed in an
// application folder.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, copyFileSync, chmodSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, testHost, until } from './harness.js';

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
