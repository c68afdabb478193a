// A fake time-tracking service for tests: loopback only, the endpoints the
// pages call, CORS for the app's origin, scripted failures, and a log of
// everything it received.
import http from 'node:http';
import { createHash } from 'node:crypto';

const ORIGENES = ['volcet://app'];

export const CUENTAS = [
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true, url: 'https://notion.example/bruma-azul' },
  { id: 'cat:interno', name: 'Trabajo interno', categoria: 'Trabajo interno', ayuda: 'Operaciones internas.' },
  { id: 'quivex', name: 'COMERCIAL QVX LAGUNA', categoria: 'Cliente', alias: ['Quivex'] },
];

function aFila(s) {
  return {
    id: s.id,
    client_page_id: s.clientId,
    client_name: s.clientName,
    notion_url: s.notionUrl ?? null,
    task_page_id: null,
    task_name: null,
    category: s.categoria ?? null,
    status: s.status,
    pause_reason: s.pauseReason ?? null,
    paused_at: s.pausadaEn ?? null,
    activity_type: s.type ?? 'Ejecución',
    billable: s.billable ?? true,
    notes: s.notes ?? '',
    started_at: s.startedAt,
    last_resumed_at: s.lastResumedAt ?? null,
    accumulated_seconds: String(s.accumulatedSeconds ?? 0),
    ended_at: s.endedAt ?? null,
    notion_page_id: s.notionPageId ?? null,
  };
}

function coincide(m, req) {
  if (typeof m === 'function') return m(req);
  const clave = `${req.method} ${req.path}`;
  if (m instanceof RegExp) return m.test(clave);
  if (typeof m === 'string') {
    if (!m.includes('*')) return m === clave || m === req.path;
    const re = new RegExp(`^${m.split('*').map((x) => x.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('[^ ]*')}$`);
    return re.test(clave) || re.test(req.path);
  }
  return false;
}

/**
 * Start the fake service on 127.0.0.1.
 * options: port (0 = any free one), origins (extra allowed CORS origins),
 * token (when set, requests must carry it as their bearer token),
 * clients, user, config, renewToken, activeSession, sesiones, retorno (where
 * the authorisation page sends the browser back; the app's receiver).
 * While `state.caido` is true the service is gone: each request is cut off
 * unanswered and unlogged (the port stays held, so that no other run's
 * service takes it meanwhile).
 * Returns { url, base, port, log, state, script(match, ...actions), waitFor(pred, ms), close() }.
 */
export async function startFakeService(options = {}) {
  const state = {
    token: options.token ?? null,
    clients: options.clients ?? CUENTAS,
    user: options.user ?? { name: 'Ana Prueba', manager: false, sinRol: false },
    config: options.config,
    renewToken: options.renewToken,
    activeSession: options.activeSession,
    sesiones: new Map(),
    extraRows: options.sesiones ?? [],
    // Sign-in: challenges by state, codes handed out, the receiver's address.
    retos: new Map(),
    codigos: new Map(),
    retorno: options.retorno ?? 'http://127.0.0.1:47821/callback',
    caido: false,
  };
  let url;
  const origins = new Set([...ORIGENES, ...(options.origins ?? [])]);
  const log = [];
  const guion = [];
  const sockets = new Set();
  const esperas = [];
  // Requests held by { hold }: each is handled when released.
  const retenidas = [];

  const avisar = () => {
    for (const w of [...esperas]) {
      if (w.pred(log)) {
        esperas.splice(esperas.indexOf(w), 1);
        w.resolve(log);
      }
    }
  };

  function origenPermitido(origin) {
    if (!origin) return null;
    if (origins.has(origin)) return origin;
    // Pages served by the loopback test harness.
    if (/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin)) return origin;
    return null;
  }

  function cors(req, res) {
    const o = origenPermitido(req.headers.origin);
    if (o) {
      res.setHeader('access-control-allow-origin', o);
      res.setHeader('vary', 'Origin');
    }
    return o;
  }

  function responder(res, status, cuerpo, cabeceras = {}) {
    const texto = typeof cuerpo === 'string' ? cuerpo : JSON.stringify(cuerpo);
    res.writeHead(status, { 'content-type': typeof cuerpo === 'string' ? 'text/plain' : 'application/json', ...cabeceras });
    res.end(texto);
  }

  function manejar(req, entrada) {
    const { method, path, query, body } = entrada;
    const autorizado = !state.token || req.headers.authorization === `Bearer ${state.token}`;
    if (!autorizado && !path.startsWith('/auth/')) return [401, { error: 'No autorizado' }];
    if (method === 'GET' && path === '/bootstrap') {
      const r = { clients: state.clients, user: state.user };
      if (state.config !== undefined) r.config = state.config;
      if (state.renewToken !== undefined) r.token = state.renewToken;
      if (state.activeSession !== undefined) r.activeSession = state.activeSession;
      return [200, r];
    }
    if (method === 'GET' && path === '/sessions') {
      const filas = [...state.sesiones.values()].map(aFila);
      return [200, { sesiones: [...filas, ...state.extraRows] }];
    }
    if (method === 'GET' && path === '/auth/url') {
      const st = query.get('state') ?? '';
      state.retos.set(st, query.get('c') ?? '');
      return [200, { url: `${url}/auth/autorizar?state=${encodeURIComponent(st)}` }];
    }
    if (method === 'GET' && path === '/auth/autorizar') {
      // The authorisation page: the person agrees at once, and the browser
      // goes back to the app's receiver with a code bound to the challenge.
      const st = query.get('state') ?? '';
      if (!state.retos.has(st)) return [400, { error: 'state desconocido' }];
      const code = `code-${state.codigos.size + 1}`;
      state.codigos.set(code, state.retos.get(st));
      return [302, '', { location: `${state.retorno}?state=${encodeURIComponent(st)}&code=${encodeURIComponent(code)}` }];
    }
    if (method === 'POST' && path === '/auth/exchange') {
      if (!body?.code || !body?.verifier) return [400, { error: 'Falta el código' }];
      // A code from the authorisation page is good once, with the verifier
      // whose S256 challenge it was made for.
      if (state.codigos.has(body.code)) {
        const reto = state.codigos.get(body.code);
        state.codigos.delete(body.code);
        const calculado = createHash('sha256').update(body.verifier, 'utf8').digest('base64url');
        if (calculado !== reto) return [400, { error: 'El verificador no corresponde' }];
      }
      return [200, { token: state.token ?? 'tok-nuevo' }];
    }
    if (method !== 'POST') return [404, { error: 'No existe' }];
    if (path === '/sessions/start') {
      if (!body?.id || !body?.clientId) return [400, { error: 'Falta la sesión' }];
      const previa = state.sesiones.get(body.id);
      const s = previa ?? {
        ...body,
        notionPageId: `np-${body.id}`,
        notionUrl: `https://notion.example/sesion/${body.id}`,
        taskId: null,
        taskName: 'Sin tarea concreta',
        billable: body.billable ?? true,
      };
      state.sesiones.set(body.id, s);
      return [200, { session: { ...s } }];
    }
    if (path === '/sessions/manual') {
      const s = {
        id: body?.id, clientId: body?.clientId, clientName: body?.clientName, categoria: body?.categoria,
        notes: body?.notes, startedAt: body?.startedAt, endedAt: body?.endedAt, status: 'finished',
        accumulatedSeconds: body?.segundos ?? Math.round((Date.parse(body?.endedAt) - Date.parse(body?.startedAt)) / 1000),
      };
      state.sesiones.set(s.id, s);
      return [200, { session: aFila(s) }];
    }
    const m = /^\/sessions\/([^/]+)\/(pause|resume|stop|heartbeat|edit|delete)$/.exec(path);
    if (!m) return [404, { error: 'No existe' }];
    const [, id, accion] = m;
    const s = state.sesiones.get(decodeURIComponent(id));
    // The service refuses an operation on a session whose start it never saw.
    if (!s) return [409, { error: 'La sesión no existe en el servidor' }];
    switch (accion) {
      case 'pause':
        s.status = 'paused';
        s.pausadaEn = body?.at;
        s.pauseReason = body?.motivo;
        return [200, { ok: true }];
      case 'resume':
        s.status = 'running';
        s.lastResumedAt = body?.at;
        s.pausadaEn = null;
        return [200, { ok: true }];
      case 'stop':
        s.status = 'finished';
        s.endedAt = body?.endedAt ?? body?.at;
        return [200, { ok: true }];
      case 'heartbeat':
        return [200, { ok: true }];
      case 'edit':
        Object.assign(s, body);
        if (body?.segundos !== undefined) s.accumulatedSeconds = body.segundos;
        return [200, { session: { ...aFila(s), aviso: 'Corregido.' } }];
      case 'delete':
        s.status = 'discarded';
        return [200, { session: { aviso: 'Borrado.' } }];
      default:
        return [404, { error: 'No existe' }];
    }
  }

  // A scripted action: { status, json | text } answers with it; { timeout }
  // never answers; { hold } leaves the request untouched until `soltar()`,
  // which handles it normally (the answer is lost when its client has gone);
  // { stall } sends the head and part of a good body, then stalls; { drop }
  // cuts the connection; { notJson } answers 200 with text; { delay } (ms)
  // waits before handling normally.
  async function ejecutar(accion, req, res, entrada) {
    if (accion.delay) await new Promise((r) => setTimeout(r, accion.delay));
    if (accion.timeout) return 'timeout';
    if (accion.hold) {
      await new Promise((r) => retenidas.push(r));
      return ejecutar({}, req, res, entrada);
    }
    if (accion.drop) {
      req.socket.destroy();
      return 'drop';
    }
    if (accion.stall) {
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
      res.write('{"session": {"id": ');
      return 'stall';
    }
    if (accion.notJson) {
      responder(res, 200, 'ok');
      return 200;
    }
    if (accion.status) {
      responder(res, accion.status, accion.json ?? accion.text ?? {});
      return accion.status;
    }
    const [st, cuerpo, cabeceras] = manejar(req, entrada);
    responder(res, st, cuerpo, cabeceras);
    return st;
  }

  const server = http.createServer((req, res) => {
    if (state.caido) {
      req.socket.destroy();
      return;
    }
    const trozos = [];
    req.on('data', (c) => trozos.push(c));
    req.on('end', async () => {
      const u = new URL(req.url, 'http://127.0.0.1');
      const base = u.pathname.startsWith('/api/') ? u.pathname.slice(4) : u.pathname;
      const texto = Buffer.concat(trozos).toString('utf8');
      let body;
      try {
        body = texto ? JSON.parse(texto) : undefined;
      } catch {
        body = texto;
      }
      const entrada = {
        method: req.method,
        path: base,
        query: u.searchParams,
        body,
        headers: {
          authorization: req.headers.authorization ?? null,
          origin: req.headers.origin ?? null,
          'content-type': req.headers['content-type'] ?? null,
        },
        at: Date.now(),
      };
      const registro = { ...entrada, query: Object.fromEntries(u.searchParams) };
      log.push(registro);
      const o = cors(req, res);
      if (req.method === 'OPTIONS') {
        registro.preflight = true;
        if (o) {
          res.setHeader('access-control-allow-methods', 'GET, POST, OPTIONS');
          res.setHeader('access-control-allow-headers', 'content-type, authorization');
          res.setHeader('access-control-max-age', '600');
        }
        res.writeHead(o ? 204 : 403);
        res.end();
        registro.respuesta = o ? 204 : 403;
        avisar();
        return;
      }
      const i = guion.findIndex((g) => coincide(g.match, entrada));
      let accion = {};
      if (i >= 0) {
        accion = guion[i].acciones.shift();
        if (!guion[i].acciones.length) guion.splice(i, 1);
      }
      avisar();
      try {
        registro.respuesta = await ejecutar(accion, req, res, entrada);
      } catch (e) {
        registro.respuesta = 500;
        if (!res.headersSent) responder(res, 500, { error: String(e?.message ?? e) });
      }
      avisar();
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  url = `http://127.0.0.1:${port}`;

  return {
    url,
    base: `${url}/api`,
    port,
    log,
    state,
    /** Requests received that were not preflights, as "METHOD path". */
    recibidas() {
      return log.filter((r) => !r.preflight).map((r) => `${r.method} ${r.path}`);
    },
    /** Script the next requests matching `match` ("POST /sessions/start", "POST /sessions/\*\/stop", a RegExp, or a function of the entry): one action each, in order. */
    script(match, ...acciones) {
      guion.push({ match, acciones: acciones.length ? acciones : [{}] });
    },
    /** Forget the script's actions not yet used. */
    sinGuion() {
      guion.length = 0;
    },
    /** Handle the requests held by { hold } as the service would; returns how many there were. */
    soltar() {
      const n = retenidas.length;
      for (const r of retenidas.splice(0)) r();
      return n;
    },
    /** Resolve when pred(log) holds (checked at every request), reject after ms. */
    waitFor(pred, ms = 5000) {
      if (pred(log)) return Promise.resolve(log);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        esperas.push(w);
        const t = setTimeout(() => {
          const j = esperas.indexOf(w);
          if (j >= 0) esperas.splice(j, 1);
          reject(new Error(`waitFor: no llegó en ${ms} ms; recibido: ${log.map((r) => `${r.method} ${r.path}`).join(', ')}`));
        }, ms);
        t.unref?.();
        w.resolve = (v) => { clearTimeout(t); resolve(v); };
      });
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// The fake service on the one loopback port the content security policy
// admits. Test files run side by side (and other runs on this machine may
// hold the port), so a taken port is waited for rather than failed on.
export async function fakeServiceOnPolicyPort(options = {}, { waitMs = 600000 } = {}) {
  const end = Date.now() + waitMs;
  for (;;) {
    try {
      return await startFakeService({ ...options, port: 4317 });
    } catch (e) {
      if (e?.code !== 'EADDRINUSE' || Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}
