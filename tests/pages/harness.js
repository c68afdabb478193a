// Opens the app's pages in Chromium, served over loopback by the same bundle
// and policy code as the app (the bundle-serve tool of the build).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.VOLCET_BUILD_DIR ?? path.join(root, 'build');
const serveTool = path.join(buildDir, 'src/shell/volcet-bundle-serve');
export const artifactsDir = path.join(root, 'test-artifacts');

let server;
async function bundleServer() {
  if (server) return server;
  if (!existsSync(serveTool)) throw new Error(`build the bundle server first: ${serveTool}`);
  server = new Promise((resolve, reject) => {
    const child = spawn(serveTool, ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.unref();
    child.stdout.setEncoding('utf8');
    child.stdout.once('data', (line) => {
      const port = Number(/listening (\d+)/.exec(line)?.[1]);
      if (!port) return reject(new Error(`bundle server: ${line}`));
      process.once('exit', () => child.kill());
      resolve({ origin: `http://127.0.0.1:${port}`, child });
    });
    child.once('error', reject);
  });
  return server;
}

export async function stopBundleServer() {
  if (!server) return;
  (await server).child.kill();
  server = undefined;
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'volcet-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A fixed Thursday evening, local time, for pages whose views depend on the
// hour and the weekday (today's list, this week, a pause from before
// midnight): their fixtures then read the same whenever the tests run.
export const RELOJ_FIJO = new Date(2026, 11, 10, 18, 0, 0).getTime();

// Opens a page of the bundle ('index.html', 'widget.html', ...) in a fresh
// browser. Options: colorScheme ('light' | 'dark'), storage (local storage
// entries set before any page script runs), initScript (a function or text
// run before the page's scripts, e.g. a fake bridge), query ('?demo'), time
// (the page's clock starts there and runs on, instead of now).
export async function openPage(page = 'index.html', { colorScheme = 'light', storage, initScript, query = '', time } = {}) {
  const { origin } = await bundleServer();
  const browser = await launchBrowser();
  const tab = browser.context.pages()[0] ?? (await browser.context.newPage());
  if (time !== undefined) await tab.clock.install({ time });
  await tab.emulateMedia({ colorScheme });
  if (storage) {
    await tab.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded', '1');
    }, storage);
  }
  if (initScript) await tab.addInitScript(initScript);
  const errors = [];
  tab.on('pageerror', (e) => errors.push(e));
  await tab.goto(`${origin}/${page}${query}`);
  return { page: tab, origin, context: browser.context, errors, close: () => browser.close() };
}

export { fakeServiceOnPolicyPort };

// One fake service for a whole test file, on the policy's port: each test
// starts with an empty log, no sessions and the file's token; the service and
// the bundle server go at the end. `set` receives the service once it runs.
export function fakeServiceForFile(options, set) {
  let fake;
  before(async () => { fake = await fakeServiceOnPolicyPort(options); set(fake); });
  after(async () => { await fake?.close(); await stopBundleServer(); });
  beforeEach(() => {
    fake.log.length = 0;
    fake.state.sesiones.clear();
    fake.state.token = options.token;
  });
}
