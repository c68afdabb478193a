// The panel in Chromium, as the app serves it, with a recording stand-in for
// the shell's bridge and the fake service: the main road by keyboard, the
// sign-in screen, the offline line and its drain, the idle and four-hour
// notices, and data that hold markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, fakeServiceForFile, RELOJ_FIJO } from './harness.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-panel';
const CUENTAS = [
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'cat:formacion', name: 'Formación', categoria: 'Formación', ayuda: 'Recibida o impartida en casa.' },
  { id: 'quivex', name: 'COMERCIAL QVX LAGUNA', categoria: 'Cliente', alias: ['Quivex'] },
  { id: 'raro', name: '<img src=x id=inyectado>Raro & "Cía"', categoria: 'Cliente' },
];

let fake;
fakeServiceForFile({ token: TOKEN, clients: CUENTAS }, (f) => { fake = f; });

// The shell's bridge as the page sees it, recording every call. The token
// lives in session storage (the stand-in keyring); `__inactivo` is the idle
// seconds the shell reports.
function puenteGrabador() {
  const llamadas = [];
  const oyentes = {};
  window.__llamadas = llamadas;
  window.__oyentes = oyentes;
  window.__VOLCET__ = {
    puente: {
      invoke: async (comando, args) => {
        llamadas.push({ comando, args });
        if (comando === 'oauth_wait') return 'codigo-google';
        if (comando === 'inactividad_segundos') return window.__inactivo ?? 0;
        return null;
      },
    },
    event: { listen: async (nombre, fn) => { (oyentes[nombre] ??= []).push(fn); return () => {}; } },
    credentials: {
      read: async () => sessionStorage.getItem('tok'),
      write: async (t) => { sessionStorage.setItem('tok', t); return null; },
      remove: async () => { sessionStorage.removeItem('tok'); return null; },
    },
    opener: { openUrl: async (url) => { llamadas.push({ comando: 'openUrl', args: url }); return null; } },
  };
}

function conToken(token) {
  return `sessionStorage.setItem('tok', ${JSON.stringify(token)});`;
}

async function abrirPanel({ token = TOKEN, storage = {}, viewport, time } = {}) {
  const init = `${token ? `if (!sessionStorage.getItem('tok')) ${conToken(token)}` : ''}(${puenteGrabador})();`;
  const p = await openPage('index.html', { storage: { [CLAVES.api]: fake.base, ...storage }, initScript: init, time });
  if (viewport) await p.page.setViewportSize(viewport);
  return p;
}

const texto = (page, sel) => page.locator(sel).textContent();
const visible = (page, sel) => page.locator(sel).isVisible();
// What the service received (not the preflight) at that path.
const post = (path) => fake.log.find((r) => r.method === 'POST' && r.path === path);
const haceMin = (min, desde = Date.now()) => new Date(desde - min * 60000).toISOString();

test('main road by keyboard: search without accents, pick, Ctrl+Enter, pause, resume, finish, the entry today', async () => {
  const p = await abrirPanel();
  const { page } = p;
  try {
    await page.waitForFunction(() => document.getElementById('connection').textContent.startsWith('Sincronizado con Notion'));
    assert.equal(await texto(page, '#connection'), 'Sincronizado con Notion · Ana Prueba');
    assert.equal(await texto(page, '#hoyResumen'), 'Sin sesiones cerradas');

    await page.locator('#client').focus();
    await page.keyboard.type('formacion');
    assert.equal(await visible(page, '#clientList'), true);
    assert.deepEqual(await page.locator('#clientList [data-pick]').evaluateAll((b) => b.map((x) => x.dataset.pick)), ['cat:formacion']);
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '#clientList'), false);
    // Back to the list, down to the only option, pick it, start with Ctrl+Enter.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#client').inputValue(), 'Formación');
    await page.keyboard.press('Control+Enter');

    await page.waitForFunction(() => !document.getElementById('active').hidden);
    assert.equal(await texto(page, '#activeClient'), 'Formación');
    assert.equal(await texto(page, '#status'), 'EN CURSO');
    await fake.waitFor(() => post('/sessions/start'));
    const inicio = post('/sessions/start');
    assert.equal(inicio.body.clientId, 'cat:formacion');
    assert.equal(inicio.body.categoria, 'Formación');
    const id = inicio.body.id;
    const llamadas = await page.evaluate(() => window.__llamadas);
    assert.ok(llamadas.some((l) => l.comando === 'set_widget_visible' && l.args.visible === true));
    // A live session: Ctrl+Enter starts nothing more.
    await page.keyboard.press('Control+Enter');

    // The clock moves with the tick.
    const antes = await texto(page, '#clock');
    await page.waitForFunction((t) => document.getElementById('clock').textContent !== t, antes, { timeout: 3000 });

    await page.locator('#pause').press('Enter');
    await page.waitForFunction(() => document.getElementById('pauseLabel').textContent === 'Reanudar');
    assert.equal(await texto(page, '#status'), 'PAUSADA');
    assert.equal(await visible(page, '#avisoInactivo'), false);
    await fake.waitFor(() => post(`/sessions/${id}/pause`));
    assert.equal(post(`/sessions/${id}/pause`).body.motivo, 'manual');

    await page.locator('#pause').press('Enter');
    await page.waitForFunction(() => document.getElementById('pauseLabel').textContent === 'Pausar');
    await fake.waitFor(() => post(`/sessions/${id}/resume`));

    await page.locator('#stop').press('Enter');
    await page.waitForFunction(() => document.getElementById('active').hidden);
    await fake.waitFor(() => post(`/sessions/${id}/stop`));
    assert.equal(await texto(page, '#hoyResumen'), '1 sesión cerrada');
    const fila = page.locator('#history .trow');
    assert.equal(await fila.count(), 1);
    assert.match(await fila.textContent(), /Formación/);
    await page.waitForFunction(() => document.querySelector('#history .trow .vc-badge')?.textContent === 'Sincronizada');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a 401 brings the sign-in screen, with what waits to be sent; signing in brings the panel back', async () => {
  const sesion = { id: 'viva', clientId: 'bruma-azul', clientName: 'Bruma Azul', status: 'running', startedAt: haceMin(5), lastResumedAt: haceMin(5), accumulatedSeconds: 0 };
  const cola = [{ path: '/sessions/viva/pause', body: { at: haceMin(1), motivo: 'manual' }, idOp: 'a' }, { path: '/sessions/viva/resume', body: { at: haceMin(0) }, idOp: 'b' }];
  const p = await abrirPanel({ token: 'caducado', storage: { [CLAVES.session]: JSON.stringify(sesion), [CLAVES.queue]: JSON.stringify(cola) } });
  const { page } = p;
  try {
    await page.waitForFunction(() => !document.getElementById('login').hidden);
    assert.equal(await visible(page, '#shell'), false);
    assert.equal(await texto(page, '#loginState'),
      'Tu sesión caducó. Quedan 2 registros sin sincronizar: entra otra vez y se envían solos, no se pierde nada.');
    assert.equal(await page.locator('#loginState').evaluate((e) => e.classList.contains('pend')), true);

    await page.locator('#google').click();
    await page.waitForFunction(() => document.getElementById('login').hidden && !document.getElementById('shell').hidden);
    const llamadas = await page.evaluate(() => window.__llamadas.map((l) => l.comando));
    // The receiver listens before the browser opens.
    assert.ok(llamadas.indexOf('oauth_wait') >= 0 && llamadas.indexOf('oauth_wait') < llamadas.indexOf('openUrl'));
    const canje = post('/auth/exchange');
    assert.equal(canje.body.code, 'codigo-google');
    await page.waitForFunction(() => document.getElementById('connection').textContent.startsWith('Sincronizado'));
    assert.equal(await texto(page, '#activeClient'), 'Bruma Azul');
    assert.equal(await texto(page, '#userName'), 'Ana Prueba');
    assert.equal(await texto(page, '#userAvatar'), 'AP');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the service down: the offline line with the pending count; it drains when the service returns', async () => {
  const p = await abrirPanel();
  const { page } = p;
  try {
    await page.waitForFunction(() => document.getElementById('connection').textContent.startsWith('Sincronizado'));
    fake.script('POST /sessions/start', { drop: true }, { drop: true });
    await page.locator('#client').fill('bruma');
    await page.locator('#iniciar').click();
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'Sin conexión · reintentando · 1 sin sincronizar'
      && document.getElementById('connDot').className === 'dot dot--off');
    assert.equal(await texto(page, '#activeClient'), 'Bruma Azul');
    // The retries get through once the service answers again.
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'Sincronizado con Notion · Ana Prueba', null, { timeout: 15000 });
    assert.equal(await page.locator('#connDot').getAttribute('class'), 'dot dot--ok');
    assert.equal(fake.log.filter((r) => r.path === '/sessions/start' && r.method === 'POST').length, 3);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the service out of reach at load: no accounts, the form disabled, the load retried until it answers', async () => {
  fake.script('GET /bootstrap', { status: 503, json: { error: 'Mantenimiento' } });
  const p = await abrirPanel();
  const { page } = p;
  try {
    // One snapshot of the form while the line says so: the retry 2 s later
    // may land between separate reads on a loaded machine.
    const sinConexion = await (await page.waitForFunction(() => {
      if (document.getElementById('connection').textContent !== 'Sin conexión con el servidor · reintentando') return null;
      const client = document.getElementById('client');
      const atajos = document.getElementById('atajos');
      return {
        placeholder: client.placeholder, client: client.disabled, iniciar: document.getElementById('iniciar').disabled,
        atajos: !atajos.hidden && atajos.getClientRects().length > 0,
      };
    })).jsonValue();
    assert.deepEqual(sinConexion, { placeholder: 'Sin conexión: no hay cuentas disponibles', client: true, iniciar: true, atajos: false });
    // The retry after 2 s gets through.
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'Sincronizado con Notion · Ana Prueba', null, { timeout: 10000 });
    assert.equal(await page.locator('#client').isDisabled(), false);
    assert.equal(await page.locator('#client').getAttribute('placeholder'), 'Busca un cliente o categoría…');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('an idle pause: the notice, "Contar" with its minutes, and the counted resume', async () => {
  const sesion = {
    id: 'inactiva', clientId: 'bruma-azul', clientName: 'Bruma Azul', status: 'paused', autoPausada: true,
    pausadaEn: haceMin(20, RELOJ_FIJO), startedAt: haceMin(60, RELOJ_FIJO), lastResumedAt: haceMin(60, RELOJ_FIJO),
    accumulatedSeconds: 2400,
  };
  // A fixed evening: a pause from before midnight would be closed instead.
  const p = await abrirPanel({ storage: { [CLAVES.session]: JSON.stringify(sesion) }, time: RELOJ_FIJO });
  const { page } = p;
  try {
    await page.waitForFunction(() => !document.getElementById('avisoInactivo').hidden);
    assert.equal(await texto(page, '#status'), 'PAUSADA POR INACTIVIDAD');
    assert.match(await texto(page, '#avisoInactivoTxt'), /^Se paró a las \d\d:\d\d tras 15 min sin teclado ni ratón\. Si estabas/);
    assert.equal(await texto(page, '#contarPausa'), 'Contar 20 min');
    assert.equal(await texto(page, '#pauseLabel'), 'Reanudar');
    await page.locator('#contarPausa').click();
    await page.waitForFunction(() => document.getElementById('status').textContent === 'EN CURSO');
    assert.equal(await visible(page, '#avisoInactivo'), false);
    await fake.waitFor(() => post('/sessions/inactiva/resume'));
    assert.equal(post('/sessions/inactiva/resume').body.recuperar, true);
    // The counted pause is in the clock: 40 min before it plus the 20 paused
    // (the seconds are what a loaded machine took since the press).
    assert.match(await texto(page, '#clock'), /^01:00:[0-5]\d$/);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the four-hour notice shows past 4 h counted and stays dismissed for that session', async () => {
  const sesion = {
    id: 'larga', clientId: 'quivex', clientName: 'COMERCIAL QVX LAGUNA', status: 'running',
    startedAt: haceMin(241), lastResumedAt: haceMin(1), accumulatedSeconds: 4 * 3600 - 58,
  };
  const p = await abrirPanel({ storage: { [CLAVES.session]: JSON.stringify(sesion) } });
  const { page } = p;
  try {
    await page.waitForFunction(() => !document.getElementById('aviso').hidden, null, { timeout: 5000 });
    assert.equal(await texto(page, '#avisoTxt'), 'Llevas más de 4 h seguidas en COMERCIAL QVX LAGUNA. ¿Sigues en esta cuenta?');
    await page.locator('#avisoOk').click();
    assert.equal(await visible(page, '#aviso'), false);
    await page.waitForTimeout(600);
    assert.equal(await visible(page, '#aviso'), false);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('an account name that holds markup is shown as text everywhere it appears', async () => {
  const nombre = CUENTAS[3].name;
  const historia = [{
    id: 'h1', clientId: 'raro', clientName: nombre, notes: '<b>nota</b>', status: 'finished',
    startedAt: haceMin(90, RELOJ_FIJO), endedAt: haceMin(60, RELOJ_FIJO), durationSeconds: 1800,
  }];
  // A fixed evening: the entry is today's at any hour.
  const p = await abrirPanel({ storage: { [CLAVES.history]: JSON.stringify(historia) }, time: RELOJ_FIJO });
  const { page } = p;
  try {
    await page.waitForFunction(() => document.querySelector('#atajos [data-atajo="raro"]'));
    const atajo = page.locator('#atajos [data-atajo="raro"]');
    assert.equal(await atajo.textContent(), nombre);
    assert.equal(await atajo.getAttribute('title'), `Empezar ya en ${nombre}`);
    assert.match(await texto(page, '#history .trow'), /<img src=x id=inyectado>Raro & "Cía"<b>nota<\/b>/);
    await page.locator('#client').fill('raro');
    assert.equal(await page.locator('#clientList .cell-title').textContent(), nombre);
    await page.keyboard.press('Escape');
    await atajo.click();
    await page.waitForFunction(() => !document.getElementById('active').hidden);
    assert.equal(await texto(page, '#activeClient'), nombre);
    assert.equal(await page.locator('#inyectado').count(), 0);
    assert.equal(await page.locator('b').count(), 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('routing: the fragment picks the view and its link; the sign-in screen covers it', async () => {
  const p = await abrirPanel();
  const { page } = p;
  try {
    await page.waitForFunction(() => !document.getElementById('view-registro').hidden);
    for (const v of ['semana', 'clientes', 'calidad', 'registro']) {
      await page.locator(`#navLinks [data-view="${v}"]`).click();
      await page.waitForFunction((x) => !document.getElementById(`view-${x}`).hidden, v);
      const shown = await page.locator('[data-view-panel]').evaluateAll((els) => els.filter((e) => !e.hidden).map((e) => e.id));
      assert.deepEqual(shown, [`view-${v}`]);
      assert.equal(await page.locator('.vc-top-nav__link--active').getAttribute('data-view'), v);
      assert.equal(await page.locator('[aria-current="page"]').count(), 1);
    }
    await page.evaluate(() => { location.hash = '#nada'; });
    await page.waitForFunction(() => !document.getElementById('view-registro').hidden);
    assert.equal(await page.evaluate(() => location.hash), '#nada');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
