// The real shell under X: windows from their definitions, pages under the
// policy, shared storage, the bridge, grants, page links and exit statuses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync, readFileSync, existsSync, mkdirSync, chmodSync } from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import { startApp, makeHome, homeEnv, testHost, until, sleep, xprop } from './harness.js';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.kill();
});

test('the panel and the widget take their definitions', async () => {
  const panel = await app.info('panel');
  assert.equal(panel.visible, true);
  assert.deepEqual([panel.width, panel.height], [460, 760]);
  const panelId = app.xid('panel');
  assert.match(xprop(panelId, 'WM_NAME'), /"volcet\.time"/);
  assert.match(xprop(panelId, 'WM_NORMAL_HINTS'), /minimum size: 390 by 620/);
  // Centred on the 1440 x 900 screen (the frame adds a little above).
  const screen = execFileSync('xdotool', ['getdisplaygeometry']).toString().trim().split(' ').map(Number);
  assert.ok(Math.abs(panel.x + panel.width / 2 - screen[0] / 2) <= 30, `panel x ${panel.x}`);

  const widget = await app.info('widget');
  assert.equal(widget.visible, false);
  assert.deepEqual([widget.width, widget.height], [508, 96]);
  const widgetId = app.xid('widget');
  assert.match(execFileSync('xwininfo', ['-id', widgetId]).toString(), /Depth: 32/, 'an RGBA visual');
  // openbox alone composites nothing: the widget page then fills its window
  // with the pill's colour (transparent only on a composited screen).
  assert.equal(await app.eval('widget', 'return __VOLCET__.screen.composited'), false);
  assert.equal(await app.eval('widget', 'return getComputedStyle(document.documentElement).backgroundColor'),
    'rgb(30, 30, 30)');

  // Shown, it is kept above and out of the task bar and pager, without a frame.
  await app.eval('widget', 'await __VOLCET__.window.current().show()');
  await until(() => /_NET_WM_STATE_ABOVE/.test(xprop(widgetId, '_NET_WM_STATE')), { what: 'keep-above' });
  const state = xprop(widgetId, '_NET_WM_STATE');
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(state, /_NET_WM_STATE_SKIP_PAGER/);
  assert.match(xprop(widgetId, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);
  assert.match(xprop(widgetId, 'WM_HINTS'), /Client accepts input or input focus: False/);
  await app.eval('widget', 'await __VOLCET__.window.current().hide()');
  assert.equal((await app.info('widget')).visible, false);
});

test('a hidden page keeps its timers at their rate', async () => {
  assert.equal((await app.info('widget')).visible, false);
  const ticks = await app.eval('widget', `
    let n = 0;
    const t = setInterval(() => n++, 50);
    await new Promise((r) => setTimeout(r, 2000));
    clearInterval(t);
    return n;`);
  assert.ok(ticks >= 30, `${ticks} ticks of 50 ms in 2 s`);
});

test('launch at login is an autostart entry that starts the app in the background', async () => {
  const entry = path.join(app.home, 'config', 'autostart', 'volcet-time.desktop');
  assert.equal(await app.eval('widget', 'return await __VOLCET__.autostart.isEnabled()'), false);
  await app.eval('panel', 'await __VOLCET__.autostart.enable()');
  assert.match(readFileSync(entry, 'utf8'), /^Exec=".*volcet-time-testhost" --background$/m);
  assert.equal(await app.eval('widget', 'return await __VOLCET__.autostart.isEnabled()'), true);
  await app.eval('widget', 'await __VOLCET__.autostart.disable()');
  assert.equal(existsSync(entry), false);
});

test('pages run under the policy: only the bundle scripts run, style attributes apply', async () => {
  const result = await app.eval('panel', `
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.head.append(s);
    const d = document.createElement('div');
    d.setAttribute('style', 'width: 123px');
    document.body.append(d);
    await new Promise((r) => setTimeout(r, 100));
    return { inline: window.__inline === true, width: getComputedStyle(d).width, violations,
             secure: isSecureContext, uuid: typeof crypto.randomUUID(), subtle: typeof crypto.subtle.digest,
             locks: typeof navigator.locks?.request };
  `);
  assert.equal(result.inline, false);
  assert.equal(result.width, '123px');
  assert.ok(result.violations.some((v) => v.startsWith('script-src')), JSON.stringify(result.violations));
  assert.equal(result.secure, true);
  assert.equal(result.uuid, 'string');
  assert.equal(result.subtle, 'function');
  assert.equal(result.locks, 'function');
  // A service outside connect-src is refused before anything is sent.
  const refused = await app.eval('panel', `
    try { await fetch('https://example.org/api/bootstrap'); return 'sent'; } catch (e) { return e.name; }`);
  assert.equal(refused, 'TypeError');
});

test('both pages share local storage, storage events and the broadcast channel', async () => {
  await app.eval('widget', `
    window.__seen = [];
    addEventListener('storage', (e) => window.__seen.push('storage:' + e.key));
    // Held by the page, as the store holds its channel.
    window.__channel = new BroadcastChannel('volcet-time');
    window.__channel.onmessage = (e) => window.__seen.push('channel:' + e.data);
  `);
  await app.eval('panel', `
    localStorage.setItem('volcet.time.session', '{"id":"s1"}');
    new BroadcastChannel('volcet-time').postMessage('change');
  `);
  let seen = [];
  await until(async () => {
    seen = await app.eval('widget', 'return window.__seen');
    return seen.length >= 2;
  }, { what: 'events in the widget' }).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(seen)}`));
  assert.deepEqual(seen.sort(), ['channel:change', 'storage:volcet.time.session']);
  assert.equal(await app.eval('widget', 'return localStorage.getItem("volcet.time.session")'), '{"id":"s1"}');
});

test('commands answer with JSON values and plain error strings', async () => {
  assert.equal(await app.eval('widget', 'return await __VOLCET__.puente.invoke("oauth_port", {any: 1})'), 47821);
  for (const name of ['nope', 'OAUTH_PORT', '']) {
    const error = await app.eval('panel', `
      try { await __VOLCET__.puente.invoke(${JSON.stringify(name)}); return null; }
      catch (e) { return { type: typeof e, text: e }; }`);
    assert.equal(error.type, 'string', name);
    assert.match(error.text, /not found/);
  }
  const badArgument = await app.eval('panel', `
    try { await __VOLCET__.window.current().setSize('wide', 10); return null; } catch (e) { return e; }`);
  assert.match(badArgument, /width/);
});

test('grants: what is not granted is refused and does nothing', async () => {
  const refusal = (window, call) =>
    app.eval(window, `try { await ${call}; return 'ran'; } catch (e) { return e; }`);
  assert.match(await refusal('widget', '__VOLCET__.updater.check()'), /not allowed/);
  assert.doesNotMatch(await refusal('panel', '__VOLCET__.updater.check()'), /not allowed/);
  const before = await app.info('panel');
  assert.match(await refusal('panel', '__VOLCET__.window.current().setPosition(5, 5)'), /not allowed/);
  assert.match(await refusal('widget', '__VOLCET__.window.byLabel("panel").setDecorations(false)'), /not allowed/);
  assert.match(await refusal('panel', '__VOLCET__.window.current().close()'), /not allowed/);
  assert.match(await refusal('panel', '__VOLCET__.opener.openUrl("file:///etc/passwd")'), /not allowed/);
  assert.match(await refusal('panel', '__VOLCET__.opener.openUrl("javascript:alert(1)")'), /not allowed/);
  // The link scope covers the opener's every operation: no folder path is in it.
  assert.match(await refusal('widget', '__VOLCET__.opener.revealItemInDir("/etc/passwd")'), /not allowed/);
  const after = await app.info('panel');
  assert.deepEqual([after.x, after.y, after.visible], [before.x, before.y, true]);
  assert.match(xprop(app.xid('panel'), '_MOTIF_WM_HINTS'), /not found|0x0, 0x0|0x2, 0x0, 0x1/);
  assert.equal(await app.eval('panel', 'return await __VOLCET__.window.current().isVisible()'), true);
  await app.eval('panel', 'await __VOLCET__.window.current().setAlwaysOnTop(false)');
});

test('a page of another origin never replaces the app\'s page: the navigation is refused before any request', async () => {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests++;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>other</title><p>other origin</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const other = await startApp();
  try {
    const url = `http://127.0.0.1:${server.address().port}/`;
    await other.eval('panel', `location.href = ${JSON.stringify(url)}`);
    await sleep(1000);
    const seen = await other.eval('panel', 'return { href: location.href, bridge: typeof window.__VOLCET__ }');
    assert.deepEqual(seen, { href: 'volcet://app/index.html', bridge: 'object' });
    assert.equal(requests, 0, 'nothing was asked of the other origin');
    assert.equal(await other.eval('panel', 'return await __VOLCET__.puente.invoke("oauth_port")'), 47821);
  } finally {
    await other.kill();
    server.close();
  }
});

// A default handler for web, mail and phone links that records what it gets.
function installRecorder(home) {
  const log = path.join(home, 'opened.log');
  const script = path.join(home, 'record.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(path.join(apps, 'volcet-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${schemes.join(';')};\n`);
  writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=volcet-recorder.desktop`).join('\n')}\n`);
  return () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);
}

// Covers the page with one link and clicks its middle with the real pointer.
async function clickLink(linked, attributes, keys = []) {
  await linked.eval('panel', `
    document.body.innerHTML = '<a id="l" ${attributes} style="position:fixed;inset:0;display:block">link</a>';`);
  const id = linked.xid('panel');
  execFileSync('xdotool', ['windowactivate', '--sync', id]);
  execFileSync('xdotool', ['mousemove', '--window', id, '200', '300']);
  for (const k of keys) execFileSync('xdotool', ['keydown', k]);
  execFileSync('xdotool', ['click', '1']);
  for (const k of keys) execFileSync('xdotool', ['keyup', k]);
}

test('page links: new-window or Control/Shift clicks on web, mail and phone links go to the system', async () => {
  const home = makeHome();
  const opened = installRecorder(home);
  const linked = await startApp({ home });
  try {
    await clickLink(linked, 'href="https://example.com/a" target="_blank"');
    await until(() => opened().includes('https://example.com/a'), { what: 'the _blank link' });
    await clickLink(linked, 'href="mailto:ana@example.com"', ['ctrl']);
    await until(() => opened().includes('mailto:ana@example.com'), { what: 'the Control-click' });
    await clickLink(linked, 'href="https://example.com/b"', ['shift']);
    await until(() => opened().includes('https://example.com/b'), { what: 'the Shift-click' });
    // A page link of another scheme stays in the web view.
    await clickLink(linked, 'href="#aqui" target="_blank"');
    await sleep(500);
    assert.deepEqual(opened(), ['https://example.com/a', 'mailto:ana@example.com', 'https://example.com/b']);
    // The opener itself answers for links in its scope.
    await linked.eval('panel', 'await __VOLCET__.opener.openUrl("tel:+34600000000")');
    await until(() => opened().includes('tel:+34600000000'), { what: 'the opener' });
    // A plain click on a web link stays in the web view: nothing is handed out.
    await clickLink(linked, 'href="https://example.com/c"');
    await sleep(700);
    assert.ok(!opened().includes('https://example.com/c'));
  } finally {
    await linked.kill();
  }
});

test('storage outlives a restart; Control+W hides the window, Control+Q quits with status 0', async () => {
  const home = makeHome();
  const first = await startApp({ home });
  await first.eval('panel', 'localStorage.setItem("volcet.time.tema", "oscuro")');
  await sleep(300);
  execFileSync('xdotool', ['windowactivate', '--sync', first.xid('panel')]);
  execFileSync('xdotool', ['key', 'ctrl+w']);
  await until(async () => !(await first.info('panel')).visible, { what: 'the panel hidden by Control+W' });
  assert.equal(await first.eval('panel', 'return 6 * 7'), 42, 'hidden, not destroyed');
  await first.eval('panel', 'await __VOLCET__.window.current().show()');
  await until(async () => (await first.info('panel')).visible, { what: 'the panel shown again' });
  execFileSync('xdotool', ['windowactivate', '--sync', first.xid('panel')]);
  execFileSync('xdotool', ['key', 'ctrl+q']);
  assert.equal(await first.exit(), 0);
  assert.ok(existsSync(path.join(home, 'data', 'com.volcetmedia.time')), 'data named by the bundle identifier');

  const second = await startApp({ home });
  try {
    assert.equal(await second.eval('widget', 'return localStorage.getItem("volcet.time.tema")'), 'oscuro');
  } finally {
    await second.kill();
  }
});

test('a start without a display fails with status 101 and one line on standard error', () => {
  const home = makeHome();
  const env = { ...process.env, ...homeEnv(home) };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(testHost, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 101);
  const lines = run.stderr.trim().split('\n');
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /^volcet\.time: /);
});
