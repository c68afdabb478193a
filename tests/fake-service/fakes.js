// Fakes of the page environment for store tests: one "browser" whose
// windows share local storage, the broadcast channel, Web Locks and the
// credential store, plus a clock whose timers the test advances.

import { cerrojosLocales } from '../../app/core.js';

const siguiente = () => new Promise((r) => setImmediate(r));

/** Let pending channel messages, storage events and promise chains run. */
export async function asentar(vueltas = 5) {
  for (let i = 0; i < vueltas; i++) await siguiente();
}

export function crearReloj(inicio = Date.parse('2026-11-12T09:00:00.000Z')) {
  let ahora = inicio;
  let mono = 1000;
  let n = 0;
  const timers = new Map();
  const reloj = {
    now: () => ahora,
    monoNow: () => mono,
    setTimeout: (fn, ms = 0) => {
      const id = ++n;
      timers.set(id, { fn, due: ahora + ms, ms });
      return id;
    },
    clearTimeout: (id) => { timers.delete(id); },
    /** Delays (ms) of the timers still pending. */
    pendientes: () => [...timers.values()].map((t) => t.ms),
    /** Move both clocks on by ms, firing due timers in order. */
    avanzar(ms) {
      const fin = ahora + ms;
      for (;;) {
        let prox = null;
        for (const [id, t] of timers) if (t.due <= fin && (!prox || t.due < prox[1].due)) prox = [id, t];
        if (!prox) break;
        timers.delete(prox[0]);
        mono += prox[1].due - ahora;
        ahora = prox[1].due;
        prox[1].fn();
      }
      mono += fin - ahora;
      ahora = fin;
    },
    /** Move the wall clock alone (the machine slept). */
    dormir(ms) { ahora += ms; },
  };
  return reloj;
}

// One lock manager shared by the windows of a fake browser, with the
// semantics of navigator.locks that the store uses (queueing, ifAvailable).
export function crearCerrojos() {
  return cerrojosLocales();
}

class EventoAlmacen extends Event {
  constructor(key, oldValue, newValue) {
    super('storage');
    this.key = key;
    this.oldValue = oldValue;
    this.newValue = newValue;
  }
}

/**
 * One browser profile. `ventana()` opens a window view with its own
 * storage facade (events go to the OTHER windows, as in browsers), channel
 * factory, window object and shell bridge; locks and the keychain are shared.
 */
export function crearNavegador({ canales = true, puente = true } = {}) {
  const datos = new Map();
  const ventanas = [];
  const canalesAbiertos = new Set();
  const cerrojos = crearCerrojos();
  const llavero = { token: null };

  function ventana(etiqueta = `v${ventanas.length + 1}`) {
    const win = new EventTarget();
    win.abiertas = [];
    win.open = (...a) => { win.abiertas.push(a); return null; };
    const avisarOtras = (key, oldValue, newValue) => {
      for (const v of ventanas) {
        if (v.win === win) continue;
        setImmediate(() => v.win.dispatchEvent(new EventoAlmacen(key, oldValue, newValue)));
      }
    };
    const storage = {
      getItem: (k) => (datos.has(k) ? datos.get(k) : null),
      setItem: (k, v) => {
        const viejo = datos.has(k) ? datos.get(k) : null;
        datos.set(k, String(v));
        if (viejo !== String(v)) avisarOtras(k, viejo, String(v));
      },
      removeItem: (k) => {
        if (!datos.has(k)) return;
        const viejo = datos.get(k);
        datos.delete(k);
        avisarOtras(k, viejo, null);
      },
      clear: () => { datos.clear(); avisarOtras(null, null, null); },
      get length() { return datos.size; },
    };
    const channelFactory = canales
      ? (nombre) => {
        const c = new EventTarget();
        c.nombre = nombre;
        c.enviados = [];
        c.postMessage = (m) => {
          c.enviados.push(m);
          for (const o of canalesAbiertos) {
            if (o !== c && o.nombre === nombre) setImmediate(() => o.dispatchEvent(Object.assign(new Event('message'), { data: m })));
          }
        };
        canalesAbiertos.add(c);
        return c;
      }
      : () => null;
    const llamadas = [];
    const abiertas = [];
    const respuestas = {};
    const bridge = puente
      ? {
        llamadas,
        abiertas,
        respuestas,
        puente: {
          invoke: async (comando, args = {}) => {
            llamadas.push([comando, args]);
            const r = respuestas[comando];
            if (typeof r === 'function') return r(args);
            return r ?? null;
          },
        },
        opener: {
          openUrl: async (url) => {
            if (!/^(https?|mailto|tel):/i.test(url)) throw 'esquema no permitido';
            abiertas.push(url);
            return null;
          },
        },
        credentials: {
          read: async () => llavero.token,
          write: async (t) => { llavero.token = t; return null; },
          remove: async () => { llavero.token = null; return null; },
        },
        event: { listen: async () => () => {} },
      }
      : null;
    const v = { etiqueta, win, storage, channelFactory, bridge, locks: cerrojos };
    ventanas.push(v);
    return v;
  }

  return { datos, llavero, cerrojos, ventana };
}

/** The store's environment for one window of the fake browser. */
export function entornoDe(v, reloj, extra = {}) {
  return {
    storage: v.storage, bridge: v.bridge, fetch: globalThis.fetch,
    now: reloj.now, monoNow: reloj.monoNow, setTimeout: reloj.setTimeout, clearTimeout: reloj.clearTimeout,
    locks: v.locks, channelFactory: v.channelFactory, win: v.win, zona: 'Europe/Madrid',
    ...extra,
  };
}

/** Wait (on real time) until cond() holds. */
export async function hasta(cond, ms = 5000, que = 'la condición') {
  const fin = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > fin) throw new Error(`hasta: no se cumplió ${que} en ${ms} ms`);
    await new Promise((r) => setTimeout(r, 2));
  }
}
