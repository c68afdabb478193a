// The pages' tick runs only while the page shows, and the recording mark's
// beat follows the clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ticMientrasSeVe } from './core.js';
import { latido } from './widget.js';

// A document whose visibility the test sets, and a clock that counts the
// intervals alive.
function pagina(hidden = false) {
  const oyentes = [];
  const doc = {
    hidden,
    addEventListener: (nombre, fn) => { if (nombre === 'visibilitychange') oyentes.push(fn); },
    cambiar(oculto) {
      doc.hidden = oculto;
      for (const fn of oyentes) fn();
    },
  };
  const vivos = new Map();
  let siguiente = 0;
  const reloj = {
    setInterval: (fn, ms) => { vivos.set(++siguiente, { fn, ms }); return siguiente; },
    clearInterval: (id) => { vivos.delete(id); },
  };
  const cuenta = { tics: 0, redibujos: 0 };
  const pasar = () => { for (const { fn } of vivos.values()) fn(); };
  return { doc, reloj, vivos, cuenta, pasar };
}

test('the tick runs while the page shows, not at all while it is hidden; shown again, one redraw', () => {
  const p = pagina();
  ticMientrasSeVe(p.doc, 250, () => p.cuenta.tics++, () => p.cuenta.redibujos++, p.reloj);
  assert.deepEqual([...p.vivos.values()].map((v) => v.ms), [250]);
  p.pasar();
  assert.equal(p.cuenta.tics, 1);

  p.doc.cambiar(true);
  assert.equal(p.vivos.size, 0, 'no timer while hidden');
  p.pasar();
  p.doc.cambiar(true);
  assert.deepEqual(p.cuenta, { tics: 1, redibujos: 0 });

  p.doc.cambiar(false);
  assert.equal(p.cuenta.redibujos, 1);
  assert.equal(p.vivos.size, 1);
  p.doc.cambiar(false);
  assert.equal(p.vivos.size, 1, 'never two timers');
  p.pasar();
  assert.equal(p.cuenta.tics, 2);
});

test('a page loaded hidden starts ticking when first shown', () => {
  const p = pagina(true);
  ticMientrasSeVe(p.doc, 250, () => p.cuenta.tics++, () => p.cuenta.redibujos++, p.reloj);
  assert.equal(p.vivos.size, 0);
  p.doc.cambiar(false);
  assert.deepEqual([p.vivos.size, p.cuenta.redibujos], [1, 1]);
});

test('the mark beats every other second while running, every other half second idle, never paused', () => {
  const t0 = Date.parse('2026-03-02T09:00:00.000Z');
  const corriendo = { status: 'running', startedAt: new Date(t0).toISOString(), lastResumedAt: new Date(t0).toISOString(), accumulatedSeconds: 0 };
  const pausada = { ...corriendo, status: 'paused', lastResumedAt: null, accumulatedSeconds: 60 };
  const inactiva = { ...pausada, autoPausada: true, pausadaEn: new Date(t0).toISOString() };
  for (const [sesion, ms, esperado] of [
    [corriendo, 0, true],
    [corriendo, 999, true],
    [corriendo, 1000, false],
    [corriendo, 1999, false],
    [corriendo, 2000, true],
    [pausada, 0, false],
    [pausada, 1000, false],
    [inactiva, 0, true],
    [inactiva, 499, true],
    [inactiva, 500, false],
    [inactiva, 1000, true],
    [null, 0, false],
  ]) assert.equal(latido(sesion, t0 + ms), esperado, `${sesion?.autoPausada ? 'idle' : sesion?.status} at +${ms} ms`);
});
