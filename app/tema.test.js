import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const CODIGO = readFileSync(new URL('./tema.js', import.meta.url), 'utf8');
const SCRIPT = new vm.Script(CODIGO, { filename: 'tema.js' });

// Runs tema.js as a classic script in a fresh global with a fake page.
//   stored: value under the key (undefined = nothing stored)
//   storage: 'ok' | 'throws' (getItem/setItem throw) | 'inaccesible' (the getter throws)
//   system: 'dark' | 'light'
//   media: 'moderno' (addEventListener) | 'antiguo' (addListener only) | 'ninguno' (no matchMedia)
function cargar({ stored, storage = 'ok', system = 'light', media = 'moderno' } = {}) {
  const datos = new Map();
  if (stored !== undefined) datos.set('volcet.time.tema', stored);
  const almacen = {
    getItem(k) {
      if (storage === 'throws') throw new Error('SecurityError');
      return datos.has(k) ? datos.get(k) : null;
    },
    setItem(k, v) {
      if (storage === 'throws') throw new Error('QuotaExceededError');
      datos.set(k, String(v));
    }
  };

  const atributos = new Map();
  let escrituras = 0;
  const html = {
    setAttribute(n, v) { escrituras++; atributos.set(n, String(v)); },
    getAttribute(n) { return atributos.has(n) ? atributos.get(n) : null; }
  };
  const document = new EventTarget();
  document.documentElement = html;
  const eventos = [];
  // copied out of the script's realm, so deepEqual compares plain objects
  document.addEventListener('volcettema', (e) => eventos.push({ ...e.detail }));

  const oyentes = [];
  const consulta = { matches: system === 'dark', media: '(prefers-color-scheme: dark)' };
  if (media === 'moderno') consulta.addEventListener = (tipo, f) => { if (tipo === 'change') oyentes.push(f); };
  if (media === 'antiguo') consulta.addListener = (f) => oyentes.push(f);

  const ctx = { document, CustomEvent, EventTarget };
  ctx.window = ctx;
  if (storage === 'inaccesible') {
    Object.defineProperty(ctx, 'localStorage', { get() { throw new Error('SecurityError'); } });
  } else {
    ctx.localStorage = almacen;
  }
  const consultas = [];
  if (media !== 'ninguno') ctx.matchMedia = (q) => { consultas.push(q); return consulta; };
  vm.createContext(ctx);
  SCRIPT.runInContext(ctx);

  return {
    tema: ctx.volcetTema,
    datos,
    eventos,
    consultas,
    tema_() { return html.getAttribute('data-theme'); },
    get escrituras() { return escrituras; },
    oyentes,
    cambiarSistema(oscuro) {
      consulta.matches = oscuro;
      for (const f of oyentes) f({ matches: oscuro, media: consulta.media });
    }
  };
}

test('resolution at load: stored value x system preference -> data-theme', () => {
  const casos = [
    // [stored, storage, system, media, expected theme, expected pref]
    [undefined, 'ok', 'dark', 'moderno', 'dark', 'sistema'],
    [undefined, 'ok', 'light', 'moderno', 'light', 'sistema'],
    ['', 'ok', 'dark', 'moderno', 'dark', 'sistema'],
    ['', 'ok', 'light', 'moderno', 'light', 'sistema'],
    ['sistema', 'ok', 'dark', 'moderno', 'dark', 'sistema'],
    ['sistema', 'ok', 'light', 'moderno', 'light', 'sistema'],
    ['claro', 'ok', 'dark', 'moderno', 'light', 'claro'],
    ['claro', 'ok', 'light', 'moderno', 'light', 'claro'],
    ['oscuro', 'ok', 'light', 'moderno', 'dark', 'oscuro'],
    ['oscuro', 'ok', 'dark', 'moderno', 'dark', 'oscuro'],
    // outside the three values: resolved from the system
    ['azul', 'ok', 'dark', 'moderno', 'dark', 'azul'],
    ['"oscuro"', 'ok', 'light', 'moderno', 'light', '"oscuro"'],
    ['Oscuro', 'ok', 'light', 'moderno', 'light', 'Oscuro'],
    // a storage that throws counts as nothing stored
    ['oscuro', 'throws', 'light', 'moderno', 'light', 'sistema'],
    ['claro', 'throws', 'dark', 'moderno', 'dark', 'sistema'],
    [undefined, 'inaccesible', 'dark', 'moderno', 'dark', 'sistema'],
    // no media queries: "sistema" is light
    [undefined, 'ok', 'dark', 'ninguno', 'light', 'sistema'],
    ['oscuro', 'ok', 'light', 'ninguno', 'dark', 'oscuro'],
    [undefined, 'ok', 'dark', 'antiguo', 'dark', 'sistema']
  ];
  for (const [stored, storage, system, media, tema, pref] of casos) {
    const p = cargar({ stored, storage, system, media });
    const caso = JSON.stringify({ stored, storage, system, media });
    assert.equal(p.tema_(), tema, caso);
    assert.equal(p.tema.leer(), pref, caso);
    assert.deepEqual(p.eventos, [{ pref, resuelto: tema }], caso);
    // Before the first paint: one attribute write, at most one media query.
    assert.equal(p.escrituras, 1, caso);
    assert.ok(p.consultas.length <= 1, caso);
    if (p.consultas.length) assert.equal(p.consultas[0], '(prefers-color-scheme: dark)');
  }
});

test('global object: members, key, and a classic script (no module syntax)', () => {
  const p = cargar();
  assert.equal(p.tema.CLAVE, 'volcet.time.tema');
  for (const f of ['leer', 'poner', 'predeterminar', 'aplicar']) {
    assert.equal(typeof p.tema[f], 'function', f);
  }
  assert.doesNotMatch(CODIGO, /^\s*(import|export)\b/m);
});

test('live system change is followed only for exactly "sistema"', () => {
  const casos = [
    // [stored, start system, expected after the system turns the other way]
    [undefined, 'dark', 'light'],
    ['', 'light', 'dark'],
    ['sistema', 'light', 'dark'],
    ['oscuro', 'light', 'dark'],
    ['claro', 'dark', 'light'],
    ['azul', 'dark', 'dark'] // resolved at load, not followed live
  ];
  for (const [stored, system, despues] of casos) {
    for (const media of ['moderno', 'antiguo']) {
      const p = cargar({ stored, system, media });
      const antes = p.tema_();
      const eventos = p.eventos.length;
      p.cambiarSistema(system !== 'dark');
      const caso = JSON.stringify({ stored, system, media });
      assert.equal(p.tema_(), despues, caso);
      const sigue = p.tema.leer() === 'sistema';
      assert.equal(p.eventos.length, eventos + (sigue ? 1 : 0), caso);
      if (!sigue) assert.equal(p.tema_(), antes, caso);
    }
  }
});

test('a value outside the three is re-resolved from the system by aplicar', () => {
  const p = cargar({ stored: 'azul', system: 'dark' });
  p.cambiarSistema(false);
  assert.equal(p.tema_(), 'dark');
  p.tema.aplicar();
  assert.equal(p.tema_(), 'light');
  assert.deepEqual(p.eventos.at(-1), { pref: 'azul', resuelto: 'light' });
});

test('a change of the stored value in another window reaches this page on aplicar', () => {
  const p = cargar({ system: 'light' });
  p.datos.set('volcet.time.tema', 'oscuro');
  assert.equal(p.tema_(), 'light');
  p.tema.aplicar();
  assert.equal(p.tema_(), 'dark');
  // and the choice now blocks live following
  p.cambiarSistema(false);
  assert.equal(p.tema_(), 'dark');
});

test('poner stores plain text, applies at once and announces it', () => {
  const p = cargar({ system: 'light' });
  p.tema.poner('oscuro');
  assert.equal(p.datos.get('volcet.time.tema'), 'oscuro');
  assert.equal(p.tema_(), 'dark');
  assert.equal(p.tema.leer(), 'oscuro');
  assert.deepEqual(p.eventos.at(-1), { pref: 'oscuro', resuelto: 'dark' });

  p.tema.poner('sistema');
  assert.equal(p.datos.get('volcet.time.tema'), 'sistema');
  assert.equal(p.tema_(), 'light');
  p.cambiarSistema(true);
  assert.equal(p.tema_(), 'dark');
});

test('poner with a failing storage leaves the page as it was', () => {
  const p = cargar({ storage: 'throws', system: 'light' });
  assert.doesNotThrow(() => p.tema.poner('oscuro'));
  assert.equal(p.tema_(), 'light');
  assert.equal(p.tema.leer(), 'sistema');
  assert.deepEqual(p.eventos.at(-1), { pref: 'sistema', resuelto: 'light' });
});

test('predeterminar changes only the page default and never stores', () => {
  // nothing stored: the default rules, and it is not "sistema", so no live following
  const p = cargar({ system: 'light' });
  p.tema.predeterminar('oscuro');
  assert.equal(p.tema_(), 'dark');
  assert.equal(p.tema.leer(), 'oscuro');
  assert.equal(p.datos.has('volcet.time.tema'), false);
  p.cambiarSistema(true);
  p.cambiarSistema(false);
  assert.equal(p.tema_(), 'dark');
  // empty text: back to "sistema", which follows the system again
  p.tema.predeterminar('');
  assert.equal(p.tema.leer(), 'sistema');
  assert.equal(p.tema_(), 'light');
  p.cambiarSistema(true);
  assert.equal(p.tema_(), 'dark');

  // a stored choice wins over the default
  const q = cargar({ stored: 'claro', system: 'dark' });
  q.tema.predeterminar('oscuro');
  assert.equal(q.tema_(), 'light');
  assert.deepEqual(q.eventos.at(-1), { pref: 'claro', resuelto: 'light' });
  // stored empty text counts as absent, so the default applies
  const r = cargar({ stored: '', system: 'light' });
  r.tema.predeterminar('oscuro');
  assert.equal(r.tema_(), 'dark');
});
