// The update cycle with a fake bridge, a fake store and a hand-driven clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  actualizaciones, buscarAntes, canalDe, textoDeFallo,
  BUSCAR_CADA_MS, OTRA_BUSQUEDA_MS, REVISAR_CADA_MS,
} from './actualizar.js';

const INICIO = Date.UTC(2026, 11, 16, 9, 0, 0);
const listo = () => new Promise((r) => setImmediate(r));
const asentar = async () => { for (let i = 0; i < 20; i++) await listo(); };

// One panel store, one bridge: `ofertas` are what successive checks answer
// (null, a version text, or an Error); every call is logged.
function montar({
  ofertas = ['0.6.0'], actualizable = true, visible = false, config = null, session = null,
  instalar = () => Promise.resolve(), bajar = () => Promise.resolve(), demo = false, sinPuente = false,
} = {}) {
  const reloj = { t: INICIO };
  const llamadas = [];
  const estados = [];
  const avisos = [];
  let temporizador = null;
  let esperas = 0;
  const ganchos = {};
  const store = new EventTarget();
  Object.assign(store, { session, enVuelo: 0, flushing: false, config, actualizacion: null });
  store.changed = (broadcast = true) => {
    llamadas.push(['changed', broadcast]);
    estados.push(store.actualizacion === null ? null : { ...store.actualizacion });
    store.dispatchEvent(new Event('change'));
  };
  const cola = [...ofertas];
  const entorno = {
    demo,
    ahora: () => reloj.t,
    esperar: async () => { esperas += 1; reloj.t += 100; ganchos.alEsperar?.(esperas, store); },
    cadaRato: (fn, ms) => { temporizador = { fn, ms }; },
    avisar: (...partes) => avisos.push(partes),
    puente: sinPuente ? undefined : {
      updater: {
        check: async (opciones) => {
          llamadas.push(['check', opciones]);
          const v = cola.length ? cola.shift() : null;
          if (v instanceof Error) throw v;
          if (v === null) return null;
          return {
            version: v,
            download: async () => { llamadas.push(['download', v]); await bajar(v); },
            install: async () => { llamadas.push(['install', v]); await instalar(v); },
          };
        },
      },
      puente: {
        invoke: async (nombre, args) => {
          llamadas.push([nombre, args]);
          if (nombre === 'actualizable') {
            if (actualizable instanceof Error) throw actualizable;
            return actualizable;
          }
          return null;
        },
      },
      window: {
        current: () => ({
          isVisible: async () => {
            if (visible instanceof Error) throw visible;
            return typeof visible === 'function' ? visible() : visible;
          },
        }),
      },
    },
  };
  const control = actualizaciones(store, entorno);
  return {
    store, control, reloj, llamadas, estados, avisos, ganchos,
    get esperas() { return esperas; },
    get temporizador() { return temporizador; },
    de: (nombre) => llamadas.filter((l) => l[0] === nombre),
    async tick(avance) { reloj.t += avance; temporizador.fn(); await asentar(); },
    async cambio() { store.changed(true); await asentar(); },
  };
}

test('pure pieces: the channel header, a failure as text, the early search', () => {
  for (const [config, canal] of [[null, 'estable'], [{}, 'estable'], [{ canal: 'estable' }, 'estable'],
    [{ canal: 'Prueba' }, 'estable'], [{ canal: 'prueba ' }, 'estable'], [{ canal: 'prueba' }, 'prueba']]) {
    assert.equal(canalDe(config), canal, JSON.stringify(config));
  }
  assert.equal(textoDeFallo(new Error('sin red')), 'sin red');
  assert.equal(textoDeFallo('updater.check not allowed'), 'updater.check not allowed');
  assert.equal(textoDeFallo(undefined), 'undefined');
  const base = { config: { versionUltima: '0.6.0' }, pendiente: null, ultimaBusqueda: INICIO };
  for (const [caso, cambios, espera] of [
    ['9 minutes after', { ahora: INICIO + 9 * 60_000 }, false],
    ['exactly 10 minutes after', { ahora: INICIO + OTRA_BUSQUEDA_MS }, false],
    ['10 minutes and 1 ms after', { ahora: INICIO + OTRA_BUSQUEDA_MS + 1 }, true],
    ['an update pending', { ahora: INICIO + 3_600_000, pendiente: {} }, false],
    ['not newer', { ahora: INICIO + 3_600_000, config: { versionUltima: '0.5.0' } }, false],
    ['nothing announced', { ahora: INICIO + 3_600_000, config: { versionUltima: null } }, false],
    ['no settings', { ahora: INICIO + 3_600_000, config: null }, false],
  ]) {
    assert.equal(buscarAntes({ ...base, ...cambios }), espera, caso);
  }
});

test('demo mode or no bridge: no search, no state, a button that does nothing', async () => {
  for (const opciones of [{ demo: true }, { sinPuente: true }]) {
    const c = montar(opciones);
    await asentar();
    assert.equal(c.de('check').length, 0);
    assert.deepEqual(c.estados, []);
    assert.equal(c.temporizador, null);
    await c.control.reiniciar();
    assert.equal(c.de('install').length, 0);
  }
});

test('a search at start: nothing offered goes back to no state; the channel and the time-out go with it', async () => {
  for (const [config, canal] of [[null, 'estable'], [{ canal: 'otro' }, 'estable'], [{ canal: 'prueba' }, 'prueba']]) {
    const c = montar({ ofertas: [null], config });
    await asentar();
    assert.deepEqual(c.de('check'), [['check', { headers: { 'x-canal': canal }, timeout: 30000 }]]);
    assert.deepEqual(c.estados, [{ estado: 'buscando' }, null]);
    assert.ok(c.llamadas.filter((l) => l[0] === 'changed').every((l) => l[1] === false), 'never announced to the widget');
    assert.equal(c.temporizador.ms, REVISAR_CADA_MS);
  }
});

test('downloaded while the panel is hidden and nothing runs: installs unattended and relaunches in the background', async () => {
  const c = montar({ visible: false });
  await asentar();
  assert.deepEqual(c.estados, [
    { estado: 'buscando' },
    { estado: 'descargando', version: '0.6.0' },
    { estado: 'lista', version: '0.6.0', necesitaAdmin: false },
    { estado: 'instalando', version: '0.6.0', necesitaAdmin: false },
  ]);
  assert.deepEqual(c.llamadas.filter((l) => l[0] !== 'changed').map((l) => l[0]),
    ['check', 'download', 'actualizable', 'install', 'reiniciar']);
  assert.deepEqual(c.de('reiniciar'), [['reiniciar', { segundoPlano: true }]]);
});

test('no unattended install while anything could be lost; it happens once that is over', async () => {
  const casos = [
    ['a live session, then finished', { session: { status: 'running' } }, (c) => { c.store.session = null; return c.cambio(); }],
    ['the panel visible, then hidden (next tick)', { visible: () => estado.visible },
      async (c) => { estado.visible = false; await c.tick(REVISAR_CADA_MS); }],
  ];
  const estado = { visible: true };
  for (const [caso, opciones, liberar] of casos) {
    const c = montar(opciones);
    await asentar();
    await c.tick(REVISAR_CADA_MS);
    await c.cambio();
    assert.equal(c.de('install').length, 0, caso);
    assert.equal(c.estados.at(-1).estado, 'lista', caso);
    await liberar(c);
    assert.equal(c.de('install').length, 1, caso);
    assert.deepEqual(c.de('reiniciar'), [['reiniciar', { segundoPlano: true }]], caso);
  }
  // Sends in flight or a queue drain, or an unanswerable visibility question: never unattended.
  for (const [caso, preparar, opciones] of [
    ['a send in flight', (s) => { s.enVuelo = 1; }, {}],
    ['the queue draining', (s) => { s.flushing = true; }, {}],
    ['visibility unknown', () => {}, { visible: new Error('no window') }],
  ]) {
    const c = montar({ ...opciones, bajar: async () => preparar(c.store) });
    await asentar();
    await c.tick(REVISAR_CADA_MS);
    assert.equal(c.de('install').length, 0, caso);
  }
});

test('an administrator needed: "lista" with necesitaAdmin, never unattended, the button installs and relaunches with the panel', async () => {
  for (const actualizable of [false, new Error('probe failed')]) {
    const c = montar({ actualizable });
    await asentar();
    assert.deepEqual(c.estados.at(-1), { estado: 'lista', version: '0.6.0', necesitaAdmin: true });
    await c.tick(REVISAR_CADA_MS);
    assert.equal(c.de('install').length, 0);
    await Promise.all([c.control.reiniciar(), c.control.reiniciar()]);
    assert.equal(c.de('install').length, 1, 'a second press stops at the guard');
    assert.deepEqual(c.de('reiniciar'), [['reiniciar', { segundoPlano: false }]]);
    assert.deepEqual(c.estados.at(-1), { estado: 'instalando', version: '0.6.0', necesitaAdmin: true });
  }
});

test('the button waits for sends to end, at most 5 seconds', async () => {
  for (const [caso, terminaTras, esperas] of [['sends end after 3 steps', 3, 3], ['sends never end', Infinity, 50],
    ['nothing sending', 0, 0]]) {
    const c = montar({ visible: true });
    await asentar();
    c.store.enVuelo = terminaTras > 0 ? 1 : 0;
    const inicio = c.reloj.t;
    c.ganchos.alEsperar = (n, s) => { if (n >= terminaTras) s.enVuelo = 0; };
    await c.control.reiniciar();
    assert.equal(c.esperas, esperas, caso);
    assert.equal(c.reloj.t - inicio, esperas * 100, caso);
    assert.equal(c.de('install').length, 1, caso);
  }
});

test('the button with nothing pending does nothing', async () => {
  const c = montar({ ofertas: [null] });
  await asentar();
  await c.control.reiniciar();
  assert.equal(c.de('install').length, 0);
  assert.equal(c.estados.at(-1), null);
});

test('failures: a check or download failure shows "error"; a failed install drops the update and a later search fetches it again', async () => {
  const c = montar({ ofertas: [new Error('sin red'), '0.6.0', '0.6.0'], visible: true,
    instalar: async () => { if (c.de('install').length === 1) throw new Error('disco lleno'); } });
  await asentar();
  assert.deepEqual(c.estados, [{ estado: 'buscando' }, { estado: 'error', error: 'sin red' }]);
  assert.equal(c.avisos[0][0], 'volcet.time: no se pudo buscar o bajar la actualización');

  await c.tick(BUSCAR_CADA_MS);  // "error" becomes "buscando" again
  assert.deepEqual(c.estados.slice(2, 4), [{ estado: 'buscando' }, { estado: 'descargando', version: '0.6.0' }]);
  await c.control.reiniciar();
  assert.deepEqual(c.estados.at(-1), { estado: 'error', version: '0.6.0', error: 'disco lleno' });
  assert.equal(c.avisos[1][0], 'volcet.time: no se pudo instalar la actualización');
  assert.equal(c.de('reiniciar').length, 0);
  await c.control.reiniciar();
  assert.equal(c.de('install').length, 1, 'the failed update is no longer pending');

  await c.tick(BUSCAR_CADA_MS);
  assert.equal(c.de('download').length, 2, 'downloaded again');
  assert.equal(c.estados.at(-1).estado, 'lista');
});

test('searches: every two hours (at least), early when a newer version is announced, never while one is pending', async () => {
  const c = montar({ ofertas: [null, null, null, null, '0.6.0'], visible: true });
  await asentar();
  assert.equal(c.de('check').length, 1);
  await c.tick(BUSCAR_CADA_MS - 1);
  assert.equal(c.de('check').length, 1, 'one ms short of two hours');
  await c.tick(1);
  assert.equal(c.de('check').length, 2, 'exactly two hours');

  c.store.config = { versionUltima: '0.6.0' };
  c.reloj.t += 9 * 60_000;
  await c.cambio();
  assert.equal(c.de('check').length, 2, '9 minutes after: no early search');
  c.reloj.t += 60_000;
  await c.cambio();
  assert.equal(c.de('check').length, 2, 'exactly 10 minutes: still none');
  c.reloj.t += 1;
  await c.cambio();
  assert.equal(c.de('check').length, 3, 'more than 10 minutes: a store change searches');
  await c.cambio();
  assert.equal(c.de('check').length, 3, 'at most once per 10 minutes');

  c.reloj.t += OTRA_BUSQUEDA_MS + 1;
  await c.cambio();
  c.reloj.t += OTRA_BUSQUEDA_MS + 1;
  await c.cambio();
  assert.equal(c.estados.at(-1).estado, 'lista');
  const busquedas = c.de('check').length;
  await c.tick(BUSCAR_CADA_MS);
  c.reloj.t += OTRA_BUSQUEDA_MS + 1;
  await c.cambio();
  assert.equal(c.de('check').length, busquedas, 'no search while an update waits');
});

test('a search still running is not started twice', async () => {
  let soltar;
  const c = montar({ bajar: () => new Promise((r) => { soltar = r; }), visible: true });
  await asentar();
  await c.tick(BUSCAR_CADA_MS);
  assert.equal(c.de('check').length, 1);
  await c.control.reiniciar();
  assert.equal(c.de('install').length, 0, 'the button while the download runs');
  soltar();
  await asentar();
  assert.equal(c.estados.at(-1).estado, 'lista');
});
