// The panel's version notice as the update cycle drives it, in Chromium with a
// stand-in for the shell's self-updater: downloaded (with and without an
// administrator), installing after the button, and a failed install.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { openPage, stopBundleServer, artifactsDir } from './harness.js';
import { CLAVES } from '../../app/core.js';

after(() => stopBundleServer());

// The bridge: the check offers 0.6.0; the install waits for the test, which
// settles it with `__instalacion.resolve()` or `.reject(text)`.
function puenteConActualizador(actualizable) {
  const llamadas = [];
  window.__llamadas = llamadas;
  window.__instalacion = {};
  window.__VOLCET__ = {
    puente: {
      invoke: async (comando, args) => {
        llamadas.push({ comando, args });
        if (comando === 'actualizable') return actualizable;
        return null;
      },
    },
    event: { listen: async () => () => {} },
    credentials: { read: async () => 'tok', write: async () => null, remove: async () => null },
    window: { current: () => ({ isVisible: async () => true }) },
    updater: {
      check: async (opciones) => {
        llamadas.push({ comando: 'check', args: opciones });
        return {
          version: '0.6.0',
          download: async () => { llamadas.push({ comando: 'download' }); },
          install: () => {
            llamadas.push({ comando: 'install' });
            return new Promise((resolve, reject) => Object.assign(window.__instalacion, { resolve, reject }));
          },
        };
      },
    },
  };
}

const aviso = (page) => page.evaluate(() => ({
  visible: !document.getElementById('avisoVersion').hidden,
  texto: document.getElementById('avisoVersionTxt').textContent,
  boton: !document.getElementById('reiniciarVersion').hidden,
}));

async function captura(page, nombre) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, `update-${nombre}.png`) });
}

async function abrir({ actualizable = true, colorScheme = 'light', viewport = { width: 460, height: 760 }, config } = {}) {
  // A service that cannot be reached: not demo mode, and the panel still draws.
  const p = await openPage('index.html', {
    colorScheme,
    storage: { [CLAVES.api]: 'http://127.0.0.1:1/api', ...(config ? { [CLAVES.config]: JSON.stringify(config) } : {}) },
    initScript: `(${puenteConActualizador})(${JSON.stringify(actualizable)});`,
  });
  await p.page.setViewportSize(viewport);
  await p.page.waitForFunction(() => document.getElementById('avisoVersionTxt')?.textContent.includes('descargada'));
  return p;
}

test('downloaded: the notice offers "Reiniciar y actualizar"; pressed, it installs and relaunches with the panel', async () => {
  const p = await abrir();
  try {
    assert.deepEqual(await aviso(p.page), {
      visible: true, boton: true,
      texto: 'La 0.6.0 está descargada. Se instala sola cuando no tengas nada en marcha y esta ventana esté cerrada.',
    });
    const check = await p.page.evaluate(() => window.__llamadas.find((l) => l.comando === 'check'));
    assert.deepEqual(check.args, { headers: { 'x-canal': 'estable' }, timeout: 30000 });
    await captura(p.page, 'lista-light');
    await p.page.click('#reiniciarVersion');
    await p.page.waitForFunction(() => document.getElementById('avisoVersionTxt').textContent.startsWith('Instalando'));
    assert.deepEqual(await aviso(p.page), { visible: true, boton: false, texto: 'Instalando la 0.6.0…' });
    await captura(p.page, 'instalando-light');
    await p.page.evaluate(() => window.__instalacion.resolve());
    await p.page.waitForFunction(() => window.__llamadas.some((l) => l.comando === 'reiniciar'));
    const reiniciar = await p.page.evaluate(() => window.__llamadas.filter((l) => l.comando === 'reiniciar'));
    assert.deepEqual(reiniciar, [{ comando: 'reiniciar', args: { segundoPlano: false } }]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('an administrator needed: the notice says so; a failed install returns to the download offer', async () => {
  const config = { versionUltima: '0.6.0', descargaUrl: 'https://volcetmedia.com/descargas' };
  const p = await abrir({ actualizable: false, colorScheme: 'dark', config });
  try {
    const a = await aviso(p.page);
    assert.equal(a.texto,
      'La 0.6.0 está descargada. Instalarla pide la contraseña de un administrador de este equipo.');
    assert.ok(a.boton);
    await captura(p.page, 'lista-admin-dark');
    await p.page.click('#reiniciarVersion');
    await p.page.waitForFunction(() => typeof window.__instalacion.reject === 'function');
    await p.page.evaluate(() => window.__instalacion.reject('installing needs an administrator, and the authorisation was refused'));
    await p.page.waitForFunction(() => !document.getElementById('avisoVersionTxt').textContent.startsWith('Instalando'));
    // "error": back to the service's announcement, with its download link.
    assert.deepEqual(await aviso(p.page), {
      visible: true, boton: false,
      texto: 'Hay una versión nueva de volcet.time, la 0.6.0. Tú tienes la 0.5.0. No se ha podido instalar sola: descárgala y reinstálala.',
    });
    assert.equal(await p.page.evaluate(() => !document.getElementById('descargarVersion').hidden), true);
    assert.equal(await p.page.evaluate(() => window.__llamadas.some((l) => l.comando === 'reiniciar')), false);
    await captura(p.page, 'error-dark');
  } finally {
    await p.close();
  }
});

test('the narrowest panel keeps the notice readable', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const p = await abrir({ colorScheme, viewport: { width: 390, height: 620 } });
    try {
      const caja = await p.page.locator('#avisoVersion').boundingBox();
      assert.ok(caja && caja.width <= 390, JSON.stringify(caja));
      await captura(p.page, `lista-390-${colorScheme}`);
    } finally {
      await p.close();
    }
  }
});
