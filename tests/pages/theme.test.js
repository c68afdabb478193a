// The theme switcher in Chromium, on the pages as the app serves them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
// ---- Until the shared page harness lands: the same shape, served from the working tree.
import { existsSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const RAIZ = new URL('../../', import.meta.url);
const HARNESS = new URL('./harness.js', import.meta.url);
const PAGINA_PROVISIONAL = `<!doctype html><html lang="es"><head><meta charset="utf-8"><title>volcet.time</title>
<link rel="stylesheet" href="ds/styles.css"><script src="tema.js"></script></head>
<body><main><h1 class="vc-type-h3">volcet.time</h1><p>Texto de muestra.</p></main></body></html>`;

async function abrir(opciones) {
  if (existsSync(HARNESS)) {
    const { openPage } = await import(HARNESS.href);
    return openPage('index.html', opciones);
  }
  const servidor = createServer((req, res) => {
    const ruta = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let cuerpo, tipo;
    try {
      if (ruta === '/' || ruta === '/index.html') {
        cuerpo = PAGINA_PROVISIONAL; tipo = 'text/html';
        res.setHeader('Content-Security-Policy', "default-src 'self';style-src 'self' 'unsafe-inline';script-src 'self';connect-src 'self'");
      } else if (/^\/ds\/fonts\/inter-latin-\d00-normal\.woff2$/.test(ruta)) {
        cuerpo = readFileSync(new URL('node_modules/@fontsource/inter/files/' + ruta.slice(10), RAIZ)); tipo = 'application/font-woff';
      } else if (/^\/(tema\.js|ds\/[\w/.-]+\.css)$/.test(ruta) && !ruta.includes('..')) {
        cuerpo = readFileSync(new URL('app' + ruta, RAIZ)); tipo = ruta.endsWith('.js') ? 'text/javascript' : 'text/css';
      }
    } catch { cuerpo = undefined; }
    if (cuerpo === undefined) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': tipo }); res.end(cuerpo);
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${servidor.address().port}`;
  const perfil = mkdtempSync(join(tmpdir(), 'volcet-pw-'));
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    colorScheme: opciones.colorScheme || 'light',
    viewport: { width: 900, height: 700 }
  });
  const storage = opciones.storage || {};
  await contexto.addInitScript((datos) => {
    if (sessionStorage.getItem('__sembrado')) return;
    sessionStorage.setItem('__sembrado', '1');
    for (const [k, v] of Object.entries(datos)) localStorage.setItem(k, v);
  }, storage);
  if (opciones.initScript) await contexto.addInitScript(opciones.initScript);
  const page = contexto.pages()[0] || await contexto.newPage();
  await page.goto(origin + '/index.html');
  return {
    page, origin,
    async close() { await contexto.close(); servidor.close(); rmSync(perfil, { recursive: true, force: true }); }
  };
}
// ---- end of the stand-in

const FONDO = { light: 'rgb(255, 255, 255)', dark: 'rgb(27, 27, 26)' };

// Records, from document start, every "volcettema" event with whether the body
// existed yet, and the theme and page background at the first animation frame
// (the frame before the first paint).
function registrarPrimerCuadro() {
  const log = [];
  window.__temaLog = log;
  document.addEventListener('volcettema', (e) => {
    log.push({ resuelto: e.detail.resuelto, pref: e.detail.pref, hayBody: !!document.body });
  });
  requestAnimationFrame(() => {
    const raiz = document.documentElement;
    window.__primerCuadro = {
      tema: raiz.getAttribute('data-theme'),
      fondo: getComputedStyle(document.body || raiz).backgroundColor,
      hayBody: !!document.body
    };
  });
}

test('the first frame is painted in the resolved theme', async () => {
  const casos = [
    // [stored preference, system scheme, expected]
    [null, 'dark', 'dark'],
    [null, 'light', 'light'],
    ['', 'dark', 'dark'],
    ['sistema', 'dark', 'dark'],
    ['oscuro', 'light', 'dark'],
    ['claro', 'dark', 'light']
  ];
  for (const [pref, colorScheme, esperado] of casos) {
    const storage = pref === null ? {} : { 'volcet.time.tema': pref };
    const { page, close } = await abrir({ colorScheme, storage, initScript: registrarPrimerCuadro });
    try {
      const caso = JSON.stringify({ pref, colorScheme });
      await page.waitForFunction(() => window.__primerCuadro);
      const { log, cuadro } = await page.evaluate(() => ({ log: window.__temaLog, cuadro: window.__primerCuadro }));
      // applied in the head, before the body existed; nothing applied another theme since
      assert.deepEqual(log[0], { resuelto: esperado, pref: pref || 'sistema', hayBody: false }, caso);
      assert.ok(log.every((e) => e.resuelto === esperado), caso);
      assert.equal(cuadro.tema, esperado, caso);
      if (cuadro.hayBody) assert.equal(cuadro.fondo, FONDO[esperado], caso);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), FONDO[esperado], caso);
    } finally {
      await close();
    }
  }
});

test('a system change repaints live only when the preference is "sistema"', async () => {
  const casos = [
    // [stored, system at load, expected after the system flips]
    [null, 'dark', 'light'],
    ['sistema', 'light', 'dark'],
    ['oscuro', 'light', 'dark'],
    ['claro', 'dark', 'light'],
    ['azul', 'dark', 'dark'] // outside the three: resolved at load, not followed
  ];
  for (const [pref, colorScheme, despues] of casos) {
    const storage = pref === null ? {} : { 'volcet.time.tema': pref };
    const { page, close } = await abrir({ colorScheme, storage });
    try {
      const caso = JSON.stringify({ pref, colorScheme });
      await page.evaluate(() => { window.__sinRecarga = true; });
      await page.emulateMedia({ colorScheme: colorScheme === 'dark' ? 'light' : 'dark' });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, despues, { timeout: 2000 });
      // give a wrong repaint a moment to show up
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), despues, caso);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), FONDO[despues], caso);
      assert.equal(await page.evaluate(() => window.__sinRecarga), true, caso);
    } finally {
      await close();
    }
  }
});

test('volcetTema in the page: poner stores and repaints at once, leer gives the preference', async () => {
  const { page, close } = await abrir({ colorScheme: 'dark', storage: {} });
  try {
    const r = await page.evaluate(() => {
      const eventos = [];
      document.addEventListener('volcettema', (e) => eventos.push(e.detail));
      const t = window.volcetTema;
      const antes = [t.leer(), document.documentElement.dataset.theme];
      t.poner('claro');
      const claro = [t.leer(), document.documentElement.dataset.theme, localStorage.getItem(t.CLAVE)];
      t.poner('sistema');
      const sistema = [t.leer(), document.documentElement.dataset.theme];
      return { antes, claro, sistema, eventos, clave: t.CLAVE };
    });
    assert.equal(r.clave, 'volcet.time.tema');
    assert.deepEqual(r.antes, ['sistema', 'dark']);
    assert.deepEqual(r.claro, ['claro', 'light', 'claro']);
    assert.deepEqual(r.sistema, ['sistema', 'dark']);
    assert.deepEqual(r.eventos, [{ pref: 'claro', resuelto: 'light' }, { pref: 'sistema', resuelto: 'dark' }]);
  } finally {
    await close();
  }
});
