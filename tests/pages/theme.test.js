// The theme switcher in Chromium, on the pages as the app serves them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, stopBundleServer } from './harness.js';

after(stopBundleServer);

const abrir = (opciones) => openPage('index.html', opciones);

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

test('the first frame of both pages is painted in the resolved theme', async () => {
  const casos = [
    // [page, stored preference, system scheme, expected]
    ['index.html', null, 'dark', 'dark'],
    ['index.html', null, 'light', 'light'],
    ['index.html', '', 'dark', 'dark'],
    ['index.html', 'sistema', 'dark', 'dark'],
    ['index.html', 'oscuro', 'light', 'dark'],
    ['index.html', 'claro', 'dark', 'light'],
    ['widget.html', null, 'dark', 'dark'],
    ['widget.html', 'claro', 'dark', 'light']
  ];
  for (const [pagina, pref, colorScheme, esperado] of casos) {
    const storage = pref === null ? {} : { 'volcet.time.tema': pref };
    const { page, close } = await openPage(pagina, { colorScheme, storage, initScript: registrarPrimerCuadro });
    try {
      const caso = JSON.stringify({ pagina, pref, colorScheme });
      await page.waitForFunction(() => window.__primerCuadro);
      const { log, cuadro } = await page.evaluate(() => ({ log: window.__temaLog, cuadro: window.__primerCuadro }));
      // applied in the head, before the body existed; nothing applied another theme since
      assert.deepEqual(log[0], { resuelto: esperado, pref: pref || 'sistema', hayBody: false }, caso);
      assert.ok(log.every((e) => e.resuelto === esperado), caso);
      assert.equal(cuadro.tema, esperado, caso);
      // The panel paints the canvas; the widget's page stays transparent over the desktop.
      if (pagina === 'index.html') {
        if (cuadro.hayBody) assert.equal(cuadro.fondo, FONDO[esperado], caso);
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), FONDO[esperado], caso);
      }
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
