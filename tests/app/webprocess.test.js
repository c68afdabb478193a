// A crash of the shared web process does not leave the windows dead: one
// line on standard error, then both pages load again, their stores coming
// back from storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { startApp, until } from './harness.js';

function webProcessesOf(pid) {
  const found = [];
  for (const p of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid && readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'WebKitWebProces') found.push(Number(p));
    } catch {}
  }
  return found;
}

const endedLines = (app) => app.stderr.split('\n').filter((l) => l.startsWith('volcet.time: the web process ended'));

async function bothPagesBack(app) {
  for (const w of ['panel', 'widget'])
    await until(() => app.eval(w, 'return document.readyState === "complete" && !!window.__VOLCET__ && localStorage.getItem("volcet.time.prueba")', 2000),
      { what: `the ${w} page back with its storage`, timeout: 20000 });
}

test('killing the web process: one line, both pages load again from storage, still one shared process', async () => {
  const app = await startApp();
  try {
    await app.eval('panel', 'localStorage.setItem("volcet.time.prueba", "sigue"); return null');
    const before = webProcessesOf(app.pid);
    assert.equal(before.length, 1, 'one web process for both windows');
    process.kill(before[0], 'SIGKILL');
    await until(() => endedLines(app).length === 1, { what: 'the line on standard error' });
    await bothPagesBack(app);
    assert.equal(await app.eval('widget', 'return localStorage.getItem("volcet.time.prueba")'), 'sigue');
    assert.equal(await app.eval('panel', 'return await __VOLCET__.puente.invoke("oauth_port")'), 47821);
    const after = webProcessesOf(app.pid);
    assert.equal(after.length, 1, 'the pages share one process again');
    assert.notEqual(after[0], before[0]);
    // Written by one page, seen by the other at once: they share it.
    await app.eval('panel', 'localStorage.setItem("volcet.time.prueba2", "1"); return null');
    assert.equal(await app.eval('widget', 'return localStorage.getItem("volcet.time.prueba2")'), '1');
    assert.equal(endedLines(app).length, 1, 'one line for the one crash');
  } finally {
    await app.kill();
  }
});

test('a page that kills its web process with a deeply nested argument gets both pages back', async () => {
  const app = await startApp();
  try {
    await app.eval('panel', 'localStorage.setItem("volcet.time.prueba", "sigue"); return null');
    app.eval('widget', `let deep = {}; for (let i = 0; i < 30000; i++) deep = { a: deep };
      __VOLCET__.puente.invoke('widget_size', deep).catch(() => {}); return null`, 3000).catch(() => {});
    await until(() => endedLines(app).length >= 1 || webProcessesOf(app.pid).length === 1, { what: 'the call handled' });
    await bothPagesBack(app);
    assert.ok(endedLines(app).length <= 1);
  } finally {
    await app.kill();
  }
});
