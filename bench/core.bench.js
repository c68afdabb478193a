// Timings of the store's hot paths: reload with a full history and a full
// queue, the history merge and today's total, one idle-watcher tick, and the
// account search per keystroke. Run: node bench/core.bench.js
import { performance } from 'node:perf_hooks';
import {
  TimerStore, CLAVES, QUEUE_LIMIT, cuentasWidget, coincide, compacta, mezclarHistorial, segundosDeHoy,
} from '../app/core.js';

const OBJETIVO_MS = 2;

// Hands back a fresh string, equal to the stored one, on every read, so an
// unchanged text is compared, never matched by identity. The copies are
// made when a text is stored (a few, handed out in turn), so the timings
// hold the store's work, not this stand-in's copying.
const copia = (t) => Buffer.from(t, 'utf16le').toString('utf16le');
function almacen() {
  const m = new Map();
  const copias = new Map();
  const copiasDe = (t) => {
    let c = copias.get(t);
    if (!c) {
      c = { lista: Array.from({ length: 4 }, () => copia(t)), i: 0 };
      copias.set(t, c);
    }
    return c;
  };
  return {
    getItem(k) {
      if (!m.has(k)) return null;
      const c = copiasDe(m.get(k));
      c.i = (c.i + 1) % c.lista.length;
      return c.lista[c.i];
    },
    setItem(k, v) { m.set(k, String(v)); copiasDe(String(v)); },
    removeItem: (k) => m.delete(k),
  };
}

// `antes` runs before each call, outside the timing.
function medir(nombre, veces, fn, antes = () => {}) {
  for (let i = 0; i < Math.min(50, veces); i++) { antes(i); fn(i); }
  const muestras = [];
  for (let i = 0; i < veces; i++) {
    antes(i);
    const t0 = performance.now();
    fn(i);
    muestras.push(performance.now() - t0);
  }
  muestras.sort((a, b) => a - b);
  const media = muestras.reduce((a, b) => a + b, 0) / veces;
  const p95 = muestras[Math.floor(veces * 0.95)];
  return { nombre, media, p95 };
}

// The verdict is on the 95th percentile: a mean hides the slow calls.
const fila = ({ nombre, media, p95 }, objetivo = OBJETIVO_MS) => {
  const marca = objetivo === null ? '' : (p95 < objetivo ? '  ok' : '  OVER GOAL');
  console.log(`${nombre.padEnd(58)} mean ${media.toFixed(3).padStart(7)} ms   p95 ${p95.toFixed(3).padStart(7)} ms${marca}`);
};

// --- data -------------------------------------------------------------------

const ahora = Date.parse('2026-11-12T09:00:00.000Z');
const entrada = (i) => {
  const inicio = ahora - i * 3600_000 * 2;
  return {
    id: `0c8a1d4e-5b7f-4c2a-9e3d-${String(i).padStart(12, '0')}`, clientId: `cliente-${i % 80}`,
    clientName: `Cliente número ${i % 80} S.L.`, clientUrl: `https://notion.example/cliente-${i % 80}`, categoria: 'Cliente',
    notes: i % 3 ? '' : 'Revisión de la campaña y llamada de seguimiento con el equipo', status: 'finished',
    startedAt: new Date(inicio).toISOString(), lastResumedAt: null, accumulatedSeconds: 3600 + (i % 900),
    autoPausada: false, avisada: false, pausadaEn: null, endedAt: new Date(inicio + 3_700_000).toISOString(),
    durationSeconds: 3600 + (i % 900), taskId: null, taskName: 'Sin tarea concreta', type: 'Ejecución', billable: true,
    notionPageId: `np-${i}`, notionUrl: `https://notion.example/sesion/${i}`,
  };
};
const historial = Array.from({ length: 1000 }, (_, i) => entrada(i));
const cola = Array.from({ length: QUEUE_LIMIT }, (_, i) => (i % 4 === 0
  ? { path: '/sessions/start', body: { ...entrada(i), status: 'running', app: '0.5.0' }, tries: i % 9, idOp: `op-${i}` }
  : { path: `/sessions/s${i}/pause`, body: { at: new Date(ahora + i).toISOString(), motivo: 'manual' }, tries: 0, idOp: `op-${i}` }));

const st = almacen();
st.setItem(CLAVES.history, JSON.stringify(historial));
st.setItem(CLAVES.queue, JSON.stringify(cola));
st.setItem(CLAVES.session, JSON.stringify({ ...entrada(0), status: 'running', endedAt: null }));
st.setItem(CLAVES.config, JSON.stringify({ autopausaMin: 15, versionUltima: '0.6.0' }));

const textoHist = st.getItem(CLAVES.history);
const textoCola = st.getItem(CLAVES.queue);
const textoSesion = st.getItem(CLAVES.session);
const textoConfig = st.getItem(CLAVES.config);

const palabras = ['Aula', 'Prisma', 'Comercial', 'Laguna', 'Talleres', 'Murvela', 'Grupo', 'Norte', 'Estudio', 'Lumen', 'Óptica', 'Peñíscola', "D'Uvallé", 'Capacitación', 'Oficios', 'Valdemira'];
const cuentas = Array.from({ length: 500 }, (_, i) => ({
  id: i < 4 ? `cat:c${i}` : `np-${i}`,
  name: `${palabras[i % 16]} ${palabras[(i * 7) % 16]} ${i}`,
  categoria: i < 4 ? `Interna ${i}` : 'Cliente',
  asignado: i % 50 === 5,
  ...(i % 5 === 0 ? { alias: [`${palabras[(i * 3) % 16].toUpperCase()} GROUP, INC`, `Alias ${i}`] } : {}),
  ...(i % 7 === 0 ? { pista: `${palabras[(i * 5) % 16]} Holding` } : {}),
}));
const histCuentas = historial.map((e, i) => ({ ...e, clientId: `np-${(i * 13) % 500}` }));
const consulta = 'comercial laguna';
const pulsaciones = Array.from({ length: consulta.length }, (_, i) => consulta.slice(0, i + 1));

// --- runs -------------------------------------------------------------------

console.log(`node ${process.version}; history ${historial.length} entries (${(textoHist.length / 1024).toFixed(0)} KiB), queue ${cola.length} ops (${(textoCola.length / 1024).toFixed(0)} KiB), ${cuentas.length} accounts; goal: p95 < ${OBJETIVO_MS} ms per call\n`);

const store = new TimerStore({ storage: st, bridge: null, win: null, channelFactory: () => null, fetch: async () => { throw new Error('sin red'); } });
let cambios = 0;
store.addEventListener('change', () => { cambios++; });

// What a reload parses when everything changed: the four stored texts, read
// as the store reads them.
fila(medir('baseline: read + JSON.parse of session, history, queue, config', 500, () => {
  for (const k of [CLAVES.session, CLAVES.history, CLAVES.queue, CLAVES.config]) JSON.parse(st.getItem(k));
}), null);
fila(medir('reload, history unchanged (1000 entries, 200 queued ops)', 500, () => store.reload()));
// The other window finished a session: the history text changed each time.
const textos = [textoHist, JSON.stringify([entrada(-1), ...historial.slice(0, 999)])];
fila(medir('reload, history changed every call (full parse)', 500, () => store.reload(), (i) => {
  st.setItem(CLAVES.history, textos[i % 2]);
}));
st.setItem(CLAVES.history, textoHist);

// The history merge after a load: 35 days of the service's rows (a few a
// day, some deleted) into a full local history.
const filas = Array.from({ length: 35 * 6 }, (_, i) => {
  const e = entrada(i * 4);
  return {
    id: e.id, client_page_id: e.clientId, client_name: e.clientName, notion_url: e.notionUrl, task_page_id: null, task_name: e.taskName,
    category: 'Cliente', status: i % 25 === 0 ? 'discarded' : 'finished', pause_reason: null, paused_at: null, activity_type: 'Ejecución',
    billable: true, notes: e.notes, started_at: e.startedAt, last_resumed_at: null, accumulated_seconds: String(e.accumulatedSeconds),
    ended_at: e.endedAt, notion_page_id: e.notionPageId,
  };
});
fila(medir(`mezclarHistorial: ${filas.length} rows (35 days) into 1000 entries`, 500, () => mezclarHistorial(historial, filas, { ahoraMs: ahora })));
const viva = JSON.parse(textoSesion);
fila(medir('segundosDeHoy over 1000 entries (zone given)', 2000, () => segundosDeHoy(historial, viva, ahora, 'Europe/Madrid')));
fila(medir('segundosDeHoy over 1000 entries (process zone)', 2000, () => segundosDeHoy(historial, viva, ahora)));

// One tick of the idle watcher: the (answered) idle query, the sample
// written, the session re-read, the decision.
const vigilado = new TimerStore({
  storage: st, win: null, channelFactory: () => null, fetch: async () => { throw new Error('sin red'); },
  bridge: { puente: { invoke: async () => 3 } },
});
const ticks = [];
for (let i = 0; i < 2000; i++) {
  const t0 = performance.now();
  await vigilado.sondearInactividad();
  ticks.push(performance.now() - t0);
}
ticks.sort((a, b) => a - b);
fila({ nombre: 'idle watcher: one tick', media: ticks.reduce((a, b) => a + b, 0) / ticks.length, p95: ticks[Math.floor(ticks.length * 0.95)] });

// Cold: the first keystroke over accounts never compacted before.
const frias = cuentas.map((c) => ({ ...c, name: `${c.name} ·frío`, alias: c.alias?.map((a) => `${a} ·frío`), pista: c.pista && `${c.pista} ·frío` }));
let t0 = performance.now();
cuentasWidget({ clients: frias, history: histCuentas, actual: 'np-1' }, 'c');
console.log(`${'cuentasWidget, first keystroke, cold (once)'.padEnd(58)} ${(performance.now() - t0).toFixed(3).padStart(12)} ms`);

fila(medir('baseline: 500 × String.includes over the names', 2000, (i) => {
  const q = pulsaciones[i % pulsaciones.length];
  let n = 0;
  for (const c of cuentas) if (c.name.toLowerCase().includes(q)) n++;
  return n;
}), null);
fila(medir('cuentasWidget per keystroke (500 accounts, 1000 history)', 2000, (i) => cuentasWidget(
  { clients: cuentas, history: histCuentas, actual: 'np-1' }, pulsaciones[i % pulsaciones.length],
)));
fila(medir('filter by coincide per keystroke (500 accounts)', 2000, (i) => {
  const q = pulsaciones[i % pulsaciones.length];
  return cuentas.filter((c) => coincide(c, q));
}));
fila(medir('compacta of one name', 20000, (i) => compacta(cuentas[i % 500].name)), null);

if (cambios === 0) console.log('(reload announced nothing: unexpected)');
