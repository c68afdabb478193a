// Timings of the store's hot paths: reload with a full history and a full
// queue, and the account search per keystroke. Run: node bench/core.bench.js
import { performance } from 'node:perf_hooks';
import {
  TimerStore, CLAVES, QUEUE_LIMIT, cuentasWidget, coincide, compacta,
} from '../app/core.js';

const OBJETIVO_MS = 2;

function almacen() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

function medir(nombre, veces, fn) {
  for (let i = 0; i < Math.min(50, veces); i++) fn(i);
  const muestras = [];
  for (let i = 0; i < veces; i++) {
    const t0 = performance.now();
    fn(i);
    muestras.push(performance.now() - t0);
  }
  muestras.sort((a, b) => a - b);
  const media = muestras.reduce((a, b) => a + b, 0) / veces;
  const p95 = muestras[Math.floor(veces * 0.95)];
  return { nombre, media, p95 };
}

const fila = ({ nombre, media, p95 }, objetivo = OBJETIVO_MS) => {
  const marca = objetivo === null ? '' : (media < objetivo ? '  ok' : '  OVER GOAL');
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

console.log(`node ${process.version}; history ${historial.length} entries (${(textoHist.length / 1024).toFixed(0)} KiB), queue ${cola.length} ops (${(textoCola.length / 1024).toFixed(0)} KiB), ${cuentas.length} accounts; goal < ${OBJETIVO_MS} ms per call\n`);

const store = new TimerStore({ storage: st, bridge: null, win: null, channelFactory: () => null, fetch: async () => { throw new Error('sin red'); } });
let cambios = 0;
store.addEventListener('change', () => { cambios++; });

fila(medir('baseline: JSON.parse of history + queue texts', 500, () => { JSON.parse(textoHist); JSON.parse(textoCola); }), null);
fila(medir('reload, history unchanged (1000 entries, 200 queued ops)', 500, () => store.reload()));
// The other window finished a session: the history text changed each time.
const textos = [textoHist, JSON.stringify([entrada(-1), ...historial.slice(0, 999)])];
fila(medir('reload, history changed every call (full parse)', 500, (i) => {
  st.setItem(CLAVES.history, textos[i % 2]);
  store.reload();
}));
st.setItem(CLAVES.history, textoHist);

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
