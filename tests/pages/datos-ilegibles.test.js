// The panel in Chromium with data it cannot read: accounts that are no
// accounts, and finished entries without readable times, from the service
// and from storage. No page error, the form usable, every view drawn with
// the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fakeServiceForFile, RELOJ_FIJO } from './harness.js';
import { historialEjemplo, CUENTAS } from './historial-ejemplo.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-ilegibles';

let fake;
fakeServiceForFile({ token: TOKEN, clients: CUENTAS }, (f) => { fake = f; });

function puente() {
  window.__VOLCET__ = {
    puente: { invoke: async (comando) => (comando === 'inactividad_segundos' ? 0 : null) },
    event: { listen: async () => () => {} },
    credentials: {
      read: async () => sessionStorage.getItem('tok'),
      write: async (t) => { sessionStorage.setItem('tok', t); return null; },
      remove: async () => { sessionStorage.removeItem('tok'); return null; },
    },
    opener: { openUrl: async () => null },
  };
}

async function abrirPanel(storage = {}) {
  const init = `if (!sessionStorage.getItem('tok')) sessionStorage.setItem('tok', ${JSON.stringify(TOKEN)});(${puente})();`;
  const p = await openPage('index.html', {
    storage: { [CLAVES.api]: fake.base, [CLAVES.history]: JSON.stringify(historialEjemplo(RELOJ_FIJO)), ...storage },
    initScript: init,
    time: RELOJ_FIJO,
  });
  await p.page.setViewportSize({ width: 1100, height: 900 });
  return p;
}

const vista = (page, v) => page.evaluate((h) => { location.hash = h; }, `#${v}`);
const texto = (page, sel) => page.locator(sel).textContent();

// A part of a view drawn with a text; when it is not, the error names the page's errors.
async function dibujada(p, sel, hasText) {
  try {
    await p.page.locator(sel).filter({ hasText }).waitFor({ timeout: 5000 });
  } catch {
    throw new Error(`${sel} not drawn; page errors: ${p.errors.map(String).join(' | ') || 'none'}`);
  }
}

// Every view, each drawn with the readable entries of the fixture.
async function todasLasVistas(p) {
  const { page } = p;
  await vista(page, 'registro');
  await dibujada(p, '#history', 'Revisión de campañas');
  await vista(page, 'semana');
  await dibujada(p, '#sesionesSemana', 'Revisión de campañas');
  await dibujada(p, '#horasCliente', 'Bruma Azul');
  await vista(page, 'clientes');
  await dibujada(p, '#clientesTabla', 'Bruma Azul');
  await dibujada(p, '#clienteDetalle', 'Bruma Azul');
  await vista(page, 'calidad');
  await dibujada(p, '#kpisCalidad', /\S/);
  await dibujada(p, '#calEyebrow', /\S/);
}

test('accounts that are no accounts among good ones: no page error, the form usable, every view drawn', async () => {
  fake.state.clients = [null, CUENTAS[0], 7, 'velmora', ...CUENTAS.slice(1), { name: 'Sin id' }, { id: 3, name: 'Número' }];
  const p = await abrirPanel();
  const { page } = p;
  try {
    await page.waitForFunction(() => document.getElementById('connection').textContent.startsWith('Sincronizado con Notion'));
    assert.equal(await page.locator('#client').isDisabled(), false);
    assert.equal(await page.locator('#client').getAttribute('placeholder'), 'Busca un cliente o categoría…');
    await todasLasVistas(p);
    // The form starts a session on a good account.
    await vista(page, 'registro');
    await page.locator('#client').focus();
    await page.keyboard.type('velm');
    assert.deepEqual(await page.locator('#clientList [data-pick]').evaluateAll((b) => b.map((x) => x.dataset.pick)), ['velmora']);
    await page.keyboard.press('Enter');
    await page.click('#iniciar');
    await page.waitForFunction(() => !document.getElementById('active').hidden);
    assert.equal(await texto(page, '#activeClient'), 'Velmora');
    await fake.waitFor((l) => l.some((r) => r.method === 'POST' && r.path === '/sessions/start'));
    assert.deepEqual(p.errors, []);
  } finally {
    fake.state.clients = CUENTAS;
    await p.close();
  }
});

test('finished entries without readable times, with and without an account, from storage and from the service: no page error, the rest drawn', async () => {
  const hoy = new Date(RELOJ_FIJO);
  const a = (h) => new Date(hoy.getFullYear(), hoy.getMonth(), hoy.getDate(), h).toISOString();
  const bruma = { clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente' };
  const sinCuenta = { clientId: null, clientName: null, categoria: null };
  const guardada = (id, extra) => ({
    id, status: 'finished', startedAt: a(12), durationSeconds: 3600, accumulatedSeconds: 3600, notes: `nota ${id}`, ...extra,
  });
  const almacen = [
    guardada('g-sin-fin', bruma),
    guardada('g-fin-roto', { ...bruma, endedAt: 'mañana' }),
    guardada('g-sin-cuenta', { ...sinCuenta, endedAt: null }),
    guardada('g-inicio-roto', { ...sinCuenta, startedAt: 'hoy', endedAt: a(13) }),
    ...historialEjemplo(RELOJ_FIJO),
  ];
  const fila = (id, extra) => ({
    id, status: 'finished', client_page_id: 'bruma-azul', client_name: 'Bruma Azul', category: 'Cliente',
    started_at: a(14), accumulated_seconds: '1800', notes: `nota ${id}`, ...extra,
  });
  fake.state.extraRows = [
    fila('s-sin-fin', {}),
    fila('s-fin-roto', { ended_at: 'nunca' }),
    fila('s-sin-cuenta', { client_page_id: null, client_name: null, category: null, ended_at: null }),
    fila('s-buena', { ended_at: a(15) }),
  ];
  const p = await abrirPanel({ [CLAVES.history]: JSON.stringify(almacen) });
  const { page } = p;
  try {
    // The merge has run: the service's readable row is in the stored list.
    await page.waitForFunction((k) => (localStorage.getItem(k) ?? '').includes('s-buena'), CLAVES.history);
    await todasLasVistas(p);
    await vista(page, 'registro');
    await dibujada(p, '#history', 'nota s-buena');
    const guardadas = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)).map((e) => e.id), CLAVES.history);
    assert.deepEqual(guardadas.filter((id) => /^[gs]-/.test(id)), ['s-buena']);
    assert.doesNotMatch(await texto(page, '#history'), /nota [gs]-(sin|fin|inicio)/);
    assert.deepEqual(p.errors, []);
  } finally {
    fake.state.extraRows = [];
    await p.close();
  }
});
