// The full redraw of Mi semana and of Calidad with 1000 history entries and
// 200 accounts, in Chromium: from a change of the stored history (the
// storage event the other window's write brings) to the end of the redraw,
// layout included. Beside it, the same path with the history unchanged.
// Run (after a build): node bench/vistas.bench.js
import { openPage, stopBundleServer, fakeServiceOnPolicyPort } from '../tests/pages/harness.js';
import { CLAVES } from '../app/core.js';

const OBJETIVO_MS = 16;
const VECES = 60;

const cuentas = Array.from({ length: 200 }, (_, i) => ({
  id: `cuenta-${i}`, name: `Cuenta número ${i}`, categoria: 'Cliente', asignado: i < 12,
}));

function historial(ahora = Date.now()) {
  const lista = [];
  for (let i = 0; i < 1000; i++) {
    const inicio = ahora - Math.floor(i / 10) * 86400000 - (i % 10) * 3000000 - 3600000;
    const seg = i % 37 === 0 ? 40000 : 1800 + (i % 7) * 600;
    const c = i % 23 === 0 ? null : cuentas[i % 200];
    lista.push({
      id: `h${i}`, status: 'finished', startedAt: new Date(inicio).toISOString(),
      endedAt: new Date(inicio + seg * 1000).toISOString(), durationSeconds: seg,
      clientId: c?.id ?? null, clientName: c?.name ?? null, categoria: c ? 'Cliente' : null, notes: `nota ${i}`,
    });
  }
  return lista;
}

const fake = await fakeServiceOnPolicyPort({ token: 'tok-bench', clients: cuentas });
const lista = historial();
const p = await openPage('index.html', {
  storage: { [CLAVES.api]: fake.base, [CLAVES.history]: JSON.stringify(lista) },
  initScript: `window.__VOLCET__ = { credentials: { read: async () => 'tok-bench', write: async () => null, remove: async () => null } };`,
});
await p.page.setViewportSize({ width: 1100, height: 900 });
await p.page.waitForFunction(() => document.getElementById('userName').textContent !== '');

async function medir(vista, cambia) {
  return p.page.evaluate(async ({ vista, cambia, veces, clave }) => {
    location.hash = `#${vista}`;
    await new Promise((r) => setTimeout(r, 100));
    const base = JSON.parse(localStorage.getItem(clave));
    const muestras = [];
    for (let i = 0; i < veces + 5; i++) {
      if (cambia) {
        base[i % base.length].notes = `cambio ${i}`;
        localStorage.setItem(clave, JSON.stringify(base));
      }
      const t0 = performance.now();
      window.dispatchEvent(new StorageEvent('storage', { key: clave }));
      void document.body.offsetHeight;
      if (i >= 5) muestras.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 0));
    }
    muestras.sort((a, b) => a - b);
    return { media: muestras.reduce((a, b) => a + b, 0) / muestras.length, p95: muestras[Math.floor(muestras.length * 0.95)] };
  }, { vista, cambia, veces: VECES, clave: CLAVES.history });
}

const fila = (nombre, { media, p95 }, objetivo) => {
  const marca = objetivo ? (p95 < objetivo ? '  ok' : '  OVER GOAL') : '';
  console.log(`${nombre.padEnd(52)} mean ${media.toFixed(2).padStart(7)} ms   p95 ${p95.toFixed(2).padStart(7)} ms${marca}`);
};

try {
  console.log(`1000 history entries, 200 accounts; goal p95 < ${OBJETIVO_MS} ms`);
  for (const vista of ['semana', 'calidad']) {
    fila(`${vista}: history changed, full redraw`, await medir(vista, true), OBJETIVO_MS);
    fila(`${vista}: baseline, history unchanged`, await medir(vista, false));
  }
  if (p.errors.length) console.log('page errors:', p.errors.map(String));
} finally {
  await p.close();
  await stopBundleServer();
  await fake.close();
}
