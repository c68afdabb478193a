// The panel's layout at the window's own widths, light and dark: the rows
// the styles promise, and screenshots into test-artifacts/ to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { openPage, stopBundleServer, fakeServiceOnPolicyPort, artifactsDir } from './harness.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-looks';
let fake;
before(async () => {
  fake = await fakeServiceOnPolicyPort({
    token: TOKEN,
    user: { name: 'Ana Prueba', manager: false, sinRol: true },
    config: { autopausaMin: 15, jornadaHoras: 7.5, versionUltima: '0.6.0', descargaUrl: 'https://descargas.example/volcet' },
  });
  mkdirSync(artifactsDir, { recursive: true });
});
after(async () => { await fake?.close(); await stopBundleServer(); });

const haceMin = (min) => new Date(Date.now() - min * 60000).toISOString();
// Today's entries, whatever the hour the test runs at: within the last hours
// but never before local midnight.
function hoy(minAtras) {
  const medianoche = new Date();
  medianoche.setHours(0, 0, 0, 0);
  return new Date(Math.max(Date.now() - minAtras * 60000, medianoche.getTime() + 60000)).toISOString();
}

const HISTORIA = [
  { id: 'e3', clientId: 'quivex', clientName: 'COMERCIAL QVX LAGUNA', categoria: 'Cliente', notes: 'Revisión de la campaña de invierno', status: 'finished', startedAt: hoy(150), endedAt: hoy(100), durationSeconds: 3000 },
  { id: 'e2', clientId: null, clientName: null, status: 'finished', startedAt: hoy(240), endedAt: hoy(200), durationSeconds: 2400 },
  { id: 'e1', clientId: 'cat:interno', clientName: 'Trabajo interno', categoria: 'Trabajo interno', status: 'finished', startedAt: hoy(300), endedAt: hoy(250), durationSeconds: 3000 },
];
const COLA = [{ path: '/sessions/e3/stop', body: { at: hoy(100), endedAt: hoy(100) }, idOp: 'c1' }];

function puente(token) {
  return `sessionStorage.setItem('tok', ${JSON.stringify(token)});
    window.__VOLCET__ = {
      puente: { invoke: async (c) => (c === 'inactividad_segundos' ? 0 : null) },
      event: { listen: async () => () => {} },
      credentials: { read: async () => sessionStorage.getItem('tok'), write: async () => null, remove: async () => null },
      opener: { openUrl: async () => null },
    };`;
}

async function abrir({ ancho, esquema, sesion, token = TOKEN }) {
  const storage = { [CLAVES.api]: fake.base, [CLAVES.history]: JSON.stringify(HISTORIA), [CLAVES.queue]: JSON.stringify(COLA) };
  if (sesion) storage[CLAVES.session] = JSON.stringify(sesion);
  // The queued stop must stay queued while we look: the service refuses it for now.
  fake.script('POST /sessions/e3/stop', ...Array(20).fill({ status: 503 }));
  const p = await openPage('index.html', { colorScheme: esquema, storage, initScript: puente(token) });
  await p.page.setViewportSize({ width: ancho, height: 760 });
  return p;
}

const caja = (page, sel) => page.locator(sel).boundingBox();
const mismaFila = (a, b) => Math.abs((a.y + a.height / 2) - (b.y + b.height / 2)) < 8;

const EN_CURSO = {
  id: 'viva', clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes: 'Ajustes de campañas de marca',
  status: 'running', startedAt: haceMin(95), lastResumedAt: haceMin(95), accumulatedSeconds: 0,
};
const PAUSADA = { ...EN_CURSO, status: 'paused', autoPausada: true, pausadaEn: haceMin(20), accumulatedSeconds: 4500 };

test('the panel at 390, 460, 720 and 1024 px, light and dark', async () => {
  for (const esquema of ['light', 'dark']) {
    for (const ancho of [390, 460, 720, 1024]) {
      const sesion = ancho === 390 ? PAUSADA : EN_CURSO;
      const p = await abrir({ ancho, esquema, sesion });
      const { page } = p;
      try {
        await page.waitForFunction(() => !document.getElementById('avisoVersion').hidden
          && document.getElementById('connection').textContent.startsWith('Sin conexión · reintentando · 1'));
        // The page never scrolls sideways.
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${ancho} ${esquema}: sideways`);
        const reloj = await caja(page, '#clock');
        const pausa = await caja(page, '#pause');
        const fin = await caja(page, '#stop');
        const abrirB = await caja(page, '#open');
        if (ancho <= 460) {
          // Clock, Pausar (or Reanudar) and Finalizar share one row; the links go below.
          assert.ok(mismaFila(reloj, pausa) && mismaFila(pausa, fin), `${ancho} ${esquema}: clock row`);
          assert.ok(abrirB.y > fin.y + fin.height - 1, `${ancho} ${esquema}: links below`);
          // Four equal tabs on a row of their own, under the brand.
          const tabs = await page.locator('#navLinks a').evaluateAll((as) => as.map((a) => a.getBoundingClientRect().toJSON()));
          assert.ok(tabs.every((t) => Math.abs(t.width - tabs[0].width) < 1 && Math.abs(t.y - tabs[0].y) < 1), `${ancho}: tabs`);
          const marca = await caja(page, '.vc-top-nav__brand');
          assert.ok(tabs[0].y >= marca.y + marca.height - 1, `${ancho}: tabs under the brand`);
          // Today's table in two lines per entry: the sync cell under the account.
          const fila = page.locator('#history .trow').first();
          const cuenta = await fila.locator('.cell-client').boundingBox();
          const sinc = await fila.locator('.cell-sync').boundingBox();
          assert.ok(sinc.y >= cuenta.y + cuenta.height - 1, `${ancho}: sync under the account`);
        }
        // The user's name only from 1024 px.
        assert.equal(await page.locator('#userName').isVisible(), ancho >= 1024);
        // The category column only in a card of 760 px or more.
        const cat = page.locator('#history .trow').first().locator(':scope > :nth-child(3)');
        const anchoCard = (await caja(page, '#history .card')).width;
        assert.equal(await cat.isVisible(), anchoCard >= 760, `${ancho}: category at card ${anchoCard}`);
        await page.screenshot({ path: path.join(artifactsDir, `panel-${ancho}-${esquema}.png`), fullPage: true });
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  }
});

test('the sign-in screen and the empty day, light and dark', async () => {
  for (const esquema of ['light', 'dark']) {
    const p = await abrir({ ancho: 460, esquema, token: 'caducado' });
    try {
      await p.page.waitForFunction(() => !document.getElementById('login').hidden);
      await p.page.screenshot({ path: path.join(artifactsDir, `panel-login-${esquema}.png`) });
    } finally {
      await p.close();
    }
    const v = await openPage('index.html', { colorScheme: esquema, query: '?demo' });
    try {
      await v.page.setViewportSize({ width: 460, height: 760 });
      await v.page.waitForFunction(() => document.getElementById('connection').textContent === 'Modo demostración · datos de ejemplo');
      assert.equal(await v.page.locator('#refrescar').isVisible(), false);
      await v.page.locator('#client').click();
      await v.page.screenshot({ path: path.join(artifactsDir, `panel-vacio-${esquema}.png`), fullPage: true });
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  }
});
