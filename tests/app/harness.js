// Starts the real app (the test host build) under the current X display and
// drives it through its control socket: script evaluated in either page,
// window state, exit status.
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, existsSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.VOLCET_BUILD_DIR ?? path.join(root, 'build');
export const testHost = path.join(buildDir, 'src/main/volcet-time-testhost');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Settles as the promise does, or rejects with `message` after `ms`: no wait
// of the harness can outlive its own time-out.
export function withTimeout(promise, ms, message) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export async function until(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      // A check that never settles is cut off at the end of the wait.
      last = await withTimeout(Promise.resolve().then(check), Math.max(1, end - Date.now()), 'check did not settle');
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// A fresh set of XDG folders: the app's data, cache and configuration live there.
export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'volcet-home-'));
  for (const d of ['data', 'cache', 'config', 'runtime']) mkdirSync(path.join(home, d), { mode: 0o700 });
  return home;
}

export function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  };
}

// How long one control request may take before it fails.
export const REQUEST_TIMEOUT_MS = 30000;

class Control {
  constructor(socket) {
    this.socket = socket;
    this.closed = false;
    this.nextId = 1;
    this.pending = new Map();
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffer += chunk;
      let newline;
      while ((newline = buffer.indexOf('\n')) >= 0) {
        const answer = JSON.parse(buffer.slice(0, newline));
        buffer = buffer.slice(newline + 1);
        const waiter = this.pending.get(answer.id);
        this.pending.delete(answer.id);
        if (waiter) answer.ok ? waiter.resolve(answer.value) : waiter.reject(new Error(answer.error));
      }
    });
    const fail = () => {
      this.closed = true;
      for (const w of this.pending.values()) w.reject(new Error('control socket closed'));
      this.pending.clear();
    };
    socket.on('close', fail);
    socket.on('error', fail);
  }
  request(body, timeout = REQUEST_TIMEOUT_MS) {
    if (this.closed) return Promise.reject(new Error('control socket closed'));
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.write(JSON.stringify({ id, ...body }) + '\n');
    });
    const what = body.info ? 'info' : 'script';
    return withTimeout(answer, timeout, `no answer to the ${what} request in the ${body.window} page within ${timeout} ms`)
      .finally(() => this.pending.delete(id));
  }
}

function connect(socketPath) {
  const connected = new Promise((resolve, reject) => {
    const s = net.createConnection(socketPath);
    s.once('connect', () => resolve(s));
    s.once('error', reject);
  });
  return withTimeout(connected, 5000, `no connection to ${socketPath}`);
}

// Each app started here is its own running instance (its own bus name),
// unless the test names one to share.
let instances = 0;
export const uniqueInstanceName = () => `com.volcetmedia.time.t${process.pid}_${++instances}`;

export async function startApp({ args = [], env = {}, home = makeHome(), waitForPages = true, program = testHost } = {}) {
  if (!existsSync(program)) throw new Error(`build the test host first: ${program}`);
  const socketPath = path.join(home, 'runtime', 'control.sock');
  const child = spawn(program, args, {
    env: {
      ...process.env,
      ...homeEnv(home),
      VOLCET_CONTROL_SOCKET: socketPath,
      VOLCET_INSTANCE_NAME: uniqueInstanceName(),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? signal : code)));
  let finished = false;
  exited.then(() => (finished = true));

  const socket = await until(async () => (finished ? Promise.reject(new Error('app exited')) : connect(socketPath)), {
    what: 'the control socket',
    timeout: 20000,
  });
  const control = new Control(socket);
  const app = {
    home,
    pid: child.pid,
    get stderr() {
      return stderr;
    },
    // Runs script as the body of an async function in the page; resolves
    // with its JSON-able result.
    // Each fails after `timeout` ms without an answer (or at once when the
    // control socket is gone).
    eval: (window, script, timeout) => control.request({ window, script }, timeout),
    info: (window, timeout) => control.request({ window, info: true }, timeout),
    exited,
    async exit(timeout = 10000) {
      const code = await Promise.race([exited, sleep(timeout).then(() => 'timeout')]);
      socket.destroy();
      return code;
    },
    async kill() {
      socket.destroy();
      if (!finished) child.kill('SIGKILL');
      await exited;
    },
    // X11 window id of a window by its label (the window role).
    xid(label) {
      const ids = execFileSync('xdotool', ['search', '--all', '--pid', String(child.pid), '--name', 'volcet.time'])
        .toString()
        .trim()
        .split(/\s+/);
      for (const id of ids) {
        const role = execFileSync('xprop', ['-id', id, 'WM_WINDOW_ROLE']).toString();
        if (role.includes(`"${label}"`)) return id;
      }
      throw new Error(`no X window for ${label}`);
    },
  };
  if (waitForPages) {
    for (const w of ['panel', 'widget'])
      await until(() => app.eval(w, 'return document.readyState === "complete" && !!window.__VOLCET__'), {
        what: `the ${w} page`,
        timeout: 20000,
      });
  }
  return app;
}

// The process id holding a name on the session bus (0 when none does).
export function holderOf(name) {
  try {
    const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    return Number(/uint32 (\d+)/.exec(out)[1]);
  } catch {
    return 0;
  }
}

export function xprop(id, property) {
  return execFileSync('xprop', ['-id', id, property]).toString();
}

// A Secret Service for the session: gnome-keyring with a fresh login keyring,
// unlocked, unless one is already there.
export function ensureSecretService() {
  const owned = () =>
    /true/.test(execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']).toString());
  if (owned()) return;
  const scratch = mkdtempSync(path.join(tmpdir(), 'volcet-keyring-'));
  const run = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'test',
    env: { ...process.env, XDG_DATA_HOME: scratch, XDG_RUNTIME_DIR: scratch },
    timeout: 10000,
  });
  if (run.status !== 0) throw new Error(`gnome-keyring-daemon: ${run.stderr}`);
  return until(owned, { what: 'the Secret Service' });
}

// A window of another process that takes the focus when activated:
// { child, id } (its X window id).
export async function otherApp() {
  const child = spawn('xmessage', ['-name', 'otra-app', '-geometry', '300x100+100+600', 'otra app'], {
    stdio: 'ignore',
  });
  const id = await until(() => {
    try {
      return Number(execFileSync('xdotool', ['search', '--pid', String(child.pid), '--name', 'otra']).toString().trim());
    } catch {
      return 0;
    }
  }, { what: 'the other window' });
  return { child, id };
}

// The desktop's keyring item of the bearer token, through secret-tool:
// keyring('lookup'), keyring('clear').
export const keyring = (...args) =>
  spawnSync('secret-tool', [...args, 'application', 'com.volcetmedia.time'], { encoding: 'utf8' });

// The desktop's web browser for http links: it follows the authorisation
// page's redirect to the app's receiver, as a person's browser would.
export function fakeBrowser(home) {
  const bin = path.join(home, 'bin', 'navegador');
  mkdirSync(path.dirname(bin), { recursive: true });
  writeFileSync(bin, '#!/bin/sh\nexec curl -s -L --max-time 20 -o /dev/null "$1"\n');
  chmodSync(bin, 0o755);
  const apps = path.join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'navegador-prueba.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=navegador-prueba.desktop\nx-scheme-handler/https=navegador-prueba.desktop\n');
}

// The person's download folder as the desktop names it ("Descargas" in the home).
export function downloadFolder(home) {
  const folder = path.join(home, 'Descargas');
  writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Descargas"\n');
  mkdirSync(folder, { recursive: true });
  return folder;
}

// Both pages on the given service base (the test build has none of its
// own): the override is stored, then both pages load again.
export async function useService(app, base) {
  await app.eval('panel', `localStorage.setItem('volcet.time.api', ${JSON.stringify(base)}); return null;`);
  for (const w of ['panel', 'widget']) await app.eval(w, 'window.__antes = true; setTimeout(() => location.reload(), 0); return null;');
  for (const w of ['panel', 'widget'])
    await until(() => app.eval(w, 'return !window.__antes && document.readyState === "complete" && !!window.__VOLCET__'),
      { what: `the ${w} page on the service`, timeout: 20000 });
}

// X: the keyboard and mouse as a person uses them, and what the window
// manager sees.
export const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
export const activeWindow = () => Number(xdo('getactivewindow'));

// The X window's own geometry, as the window manager sees it, and whether
// it is on the screen.
export function geometry(id) {
  const out = execFileSync('xwininfo', ['-id', String(id)]).toString();
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return {
    x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height'),
    viewable: /Map State: IsViewable/.test(out),
  };
}

export const widgetPosFile = (home) => path.join(home, 'config', 'com.volcetmedia.time', 'widget-pos.json');

// Screen coordinates of the centre of the element with that id in a page,
// scrolled into view first as a person would.
export async function screenPoint(app, label, id) {
  const r = await app.eval(label, `const el = document.getElementById(${JSON.stringify(id)});
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  const g = geometry(app.xid(label));
  return { x: Math.round(g.x + r.x), y: Math.round(g.y + r.y) };
}

// The pointer to a screen point. xdotool's --sync waits for the motion, and
// for seconds when the pointer is already there.
export function pointerTo({ x, y }) {
  const [, px, py] = /x:(-?\d+) y:(-?\d+)/.exec(xdo('getmouselocation')).map(Number);
  if (px !== x || py !== y) xdo('mousemove', '--sync', x, y);
}

// A click with the mouse on an element of a page.
export async function clickOn(app, label, id) {
  pointerTo(await screenPoint(app, label, id));
  xdo('click', 1);
}

// A hand drag with the mouse from an element of a page, by dx, dy in ten steps.
export async function handDrag(app, label, id, dx, dy) {
  const p = await screenPoint(app, label, id);
  pointerTo(p);
  xdo('mousedown', 1);
  // The grab reads the pointer when the native side takes it: let it land
  // before the pointer moves, or a loaded machine grabs a later point.
  await sleep(300);
  for (let i = 1; i <= 10; i++) {
    xdo('mousemove', '--sync', p.x + (dx * i) / 10, p.y + (dy * i) / 10);
    await sleep(30);
  }
  xdo('mouseup', 1);
}

// The widget's store paused the running session on its own, where the
// idleness began (the last input at `lastInput`, ms), and the pause reached
// the service with its reason.
export async function expectAutomaticPause(app, fake, lastInput) {
  const s = await until(async () => {
    const v = await app.eval('widget', 'return window.__s.session');
    return v?.status === 'paused' ? v : null;
  }, { timeout: 15000, what: 'the automatic pause' });
  assert.equal(s.autoPausada, true);
  const at = Date.parse(s.pausadaEn);
  assert.ok(Math.abs(at - lastInput) < 1000, `paused at ${s.pausadaEn}, the last input was at ${new Date(lastInput).toISOString()}`);
  assert.ok(at > Date.parse(s.startedAt));
  await fake.waitFor((l) => l.some((r) => !r.preflight && r.path.endsWith('/pause') && r.respuesta));
  const pausa = fake.log.find((r) => !r.preflight && r.path.endsWith('/pause'));
  assert.deepEqual(pausa.body, { at: s.pausadaEn, motivo: 'inactividad' });
}
