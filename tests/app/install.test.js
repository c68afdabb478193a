// The installed layout: `cmake --install` into a fresh prefix, the menu step
// for one user, and the installed program started from its menu entry as the
// desktop does (GLib's launcher), a second start showing the running panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, holderOf, homeEnv, makeHome, startApp, testHost, until } from './harness.js';
import { xclosePath } from './sni.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS && process.env.DISPLAY ? false : 'needs a display and a D-Bus session bus';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

const run = (program, args, env = {}) => {
  const r = spawnSync(program, args, { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
};

// The desktop entry's keys (the [Desktop Entry] group only has them).
const keysOf = (file) =>
  Object.fromEntries(readFileSync(file, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => {
    const i = l.indexOf('=');
    return [l.slice(0, i), l.slice(i + 1)];
  }));

// Exec quoting as the desktop-entry format has it, checked apart from the
// writer: one quoted argument, \ " ` $ escaped, then the string escaping.
const quotedExec = (p) =>
  `"${p.replace(/[\\"`$]/g, '\\$&').replace(/\\/g, '\\\\').replace(/%/g, '%%')}"`;

// The entry the menu step writes for `program`, in a scratch file.
function writeEntry(step, program) {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'volcet-entry-')), 'e.desktop');
  writeFileSync(file, run('sh', [step, 'entry', program]));
  return file;
}

// Starts the entry as the desktop's menu does. The started program must not
// hold the launcher's output open, or the wait would last as long as it runs.
function launch(entry, env) {
  const r = spawnSync('gio', ['launch', entry], { env: { ...process.env, ...env }, stdio: 'ignore', timeout: 20000 });
  assert.equal(r.status, 0, 'gio launch');
}

function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
};

// Processes running the program at `program` (by their executable).
const processesOf = (program) =>
  readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map(Number).filter((pid) => exeOf(pid) === program);

// The X window of `pid` with the role `label`, when it is mapped.
function visibleWindow(pid, label) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', 'volcet.time'],
      { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split(/\s+/).filter(Boolean);
  } catch {
    return null;
  }
  return ids.find((id) => execFileSync('xprop', ['-id', id, 'WM_WINDOW_ROLE']).toString().includes(`"${label}"`)) ?? null;
}

test('cmake --install lays out volcet-time.app; the menu step puts it in one person\'s menu; it starts from there', { skip }, async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'volcet-install-'));
  // The prefix is reached through a link: the entries name the real path.
  const realPrefix = path.join(scratch, 'real prefix');
  mkdirSync(realPrefix);
  const prefix = path.join(scratch, 'linked');
  symlinkSync(realPrefix, prefix);
  run('cmake', ['--install', buildDir, '--prefix', prefix]);

  const folder = path.join(realPrefix, 'volcet-time.app');
  const program = path.join(folder, 'bin', 'volcet-time');
  const step = path.join(folder, 'bin', 'volcet-time-menu');
  for (const f of [program, step]) assert.ok(statSync(f).mode & 0o111, `${f} executable`);
  assert.match(readFileSync(path.join(folder, 'share', 'licenses', 'Inter-OFL.txt'), 'utf8'), /SIL OPEN FONT LICENSE/i);
  assert.match(readFileSync(path.join(folder, 'share', 'licenses', 'nlohmann-json.txt'), 'utf8'), /Niels Lohmann[\s\S]*License: Expat/);
  for (const size of ICON_SIZES)
    assert.deepEqual(pngSize(path.join(folder, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'volcet-time.png')), [size, size]);

  const folderEntry = path.join(folder, 'share', 'applications', 'volcet-time.desktop');
  run('desktop-file-validate', [folderEntry]);
  const keys = keysOf(folderEntry);
  assert.equal(keys.Exec, quotedExec(program));
  assert.equal(keys.Name, 'volcet.time');
  assert.equal(keys.Icon, 'volcet-time');

  // The menu step for one person.
  const home = makeHome();
  const env = { ...homeEnv(home), XDG_RUNTIME_DIR: path.join(home, 'runtime') };
  run(step, ['install'], env);
  const entry = path.join(home, 'data', 'applications', 'volcet-time.desktop');
  run('desktop-file-validate', [entry]);
  assert.equal(keysOf(entry).Exec, quotedExec(program));
  for (const size of ICON_SIZES) {
    const icon = path.join('hicolor', `${size}x${size}`, 'apps', 'volcet-time.png');
    assert.deepEqual(readFileSync(path.join(home, 'data', 'icons', icon)), readFileSync(path.join(folder, 'share', 'icons', icon)));
  }

  // Started from the menu entry: the installed program comes up with its panel.
  const name = 'com.volcetmedia.time';
  assert.equal(holderOf(name), 0, 'no other instance on this bus');
  let pid = 0;
  try {
    launch(entry, env);
    pid = await until(() => {
      const holder = holderOf(name);
      return holder && exeOf(holder) === program ? holder : 0;
    }, { what: 'the installed program holding its bus name', timeout: 30000 });
    const panel = await until(() => visibleWindow(pid, 'panel'), { what: 'the panel shown', timeout: 20000 });
    assert.match(execFileSync('xprop', ['-id', panel, 'WM_CLASS']).toString(), new RegExp(`"${keys.StartupWMClass}"`));

    // Closed, then started from the menu again: the running panel comes back,
    // and no second process stays.
    execFileSync(xclosePath, [panel]);
    await until(() => !visibleWindow(pid, 'panel'), { what: 'the panel hidden' });
    launch(entry, env);
    await until(() => visibleWindow(pid, 'panel'), { what: 'the running panel shown again', timeout: 20000 });
    await until(() => processesOf(program).length === 1, { what: 'the second start to end', timeout: 20000 });
    assert.deepEqual(processesOf(program), [pid]);
  } finally {
    if (pid) {
      process.kill(pid, 'SIGKILL');
      await until(() => !existsSync(`/proc/${pid}`) || exeOf(pid) !== program, { what: 'the program gone' });
    }
  }

  // Taken out again: entry, icons and the launch-at-login entry.
  const autostart = path.join(home, 'config', 'autostart', 'volcet-time.desktop');
  mkdirSync(path.dirname(autostart), { recursive: true });
  execFileSync('cp', [entry, autostart]);
  run(step, ['remove'], env);
  assert.equal(existsSync(entry), false);
  assert.equal(existsSync(autostart), false);
  assert.deepEqual(readdirSync(path.join(home, 'data', 'icons', 'hicolor'), { recursive: true }).filter((f) => f.endsWith('.png')), []);
  rmSync(scratch, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});

test('the menu step quotes the program path so the desktop neither splits nor expands it', () => {
  const step = fileURLToPath(new URL('../../packaging/volcet-time-menu', import.meta.url));
  for (const [program, exec] of [
    ['/home/a b/x', '"/home/a b/x"'],
    ['/x/$HOME', '"/x/\\\\$HOME"'],
    ['/x/100%', '"/x/100%%"'],
    ['/x/"q"', '"/x/\\\\"q\\\\""'],
    ['/x/`id`\\y', '"/x/\\\\`id\\\\`\\\\\\\\y"'],
  ])
    assert.equal(keysOf(writeEntry(step, program)).Exec, exec, program);
  const r = spawnSync('sh', [step, 'entry', '/opt/x\nExec=/bin/evil'], { encoding: 'utf8' });
  assert.notEqual(r.status, 0);
  assert.doesNotMatch(r.stdout, /evil/);
});

test('the launch-at-login entry names the program by its real path, not the link it was started through', { skip }, async () => {
  const scratch = mkdtempSync(path.join(tmpdir(), 'volcet-link-'));
  const link = path.join(scratch, 'a link', 'volcet-time-testhost');
  mkdirSync(path.dirname(link));
  symlinkSync(testHost, link);
  const app = await startApp({ program: link });
  try {
    await app.eval('panel', 'await __VOLCET__.autostart.enable()');
    const entry = keysOf(path.join(app.home, 'config', 'autostart', 'volcet-time.desktop'));
    assert.equal(entry.Exec, `${quotedExec(realpathSync(testHost))} --background`);
  } finally {
    await app.kill();
    rmSync(scratch, { recursive: true, force: true });
  }
});
