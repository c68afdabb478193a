// The panel's second half in Chromium, as the app serves it, against the
// fake service and a recording stand-in for the shell's bridge: the entry
// editor (service and demo), the review, the four exports as real downloads,
// the drawer's switches and the sign-out that asks before losing hours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openPage, fakeServiceForFile, artifactsDir, RELOJ_FIJO } from './harness.js';
import { historialEjemplo, CUENTAS } from './historial-ejemplo.js';
import { CLAVES } from '../../app/core.js';

const TOKEN = 'tok-vistas';

let fake;
fakeServiceForFile({ token: TOKEN, clients: CUENTAS }, (f) => { fake = f; });

// The bridge as the page sees it: the keyring in session storage, and an
// autostart entry in `window.__arranque` (`falla` makes its calls fail).
function puenteGrabador() {
  const llamadas = [];
  window.__llamadas = llamadas;
  window.__arranque = { activo: false, falla: false };
  const arranque = (op, fn) => async () => {
    llamadas.push({ comando: `autostart.${op}` });
    if (window.__arranque.falla) throw new Error('sin escritorio');
    return fn();
  };
  window.__VOLCET__ = {
    puente: { invoke: async (comando, args) => { llamadas.push({ comando, args }); return comando === 'inactividad_segundos' ? 0 : null; } },
    event: { listen: async () => () => {} },
    credentials: {
      read: async () => sessionStorage.getItem('tok'),
      write: async (t) => { sessionStorage.setItem('tok', t); return null; },
      remove: async () => { sessionStorage.removeItem('tok'); return null; },
    },
    autostart: {
      isEnabled: arranque('isEnabled', () => window.__arranque.activo),
      enable: arranque('enable', () => { window.__arranque.activo = true; return null; }),
      disable: arranque('disable', () => { window.__arranque.activo = false; return null; }),
    },
    opener: { openUrl: async () => null },
  };
}

// The page's clock runs from a fixed Thursday evening: the fixture's today
// and this week hold at any hour.
const historial = historialEjemplo(RELOJ_FIJO);
// The fake service holds the same finished sessions as the local history.
function sembrarServicio() {
  for (const x of historial) fake.state.sesiones.set(x.id, { ...x, accumulatedSeconds: x.durationSeconds });
}

async function abrirPanel({ demo = false, hash = '', storage = {} } = {}) {
  const init = `if (!sessionStorage.getItem('tok')) sessionStorage.setItem('tok', ${JSON.stringify(TOKEN)});(${puenteGrabador})();`;
  const base = demo ? {} : { [CLAVES.api]: fake.base };
  const p = await openPage(`index.html${hash}`, {
    query: demo ? '?demo' : '',
    storage: { ...base, [CLAVES.history]: JSON.stringify(historial), ...storage },
    initScript: init,
    time: RELOJ_FIJO,
  });
  await p.page.setViewportSize({ width: 1100, height: 900 });
  // Loaded: the user chip carries the person's name.
  await p.page.waitForFunction(() => document.getElementById('userName').textContent !== '');
  return p;
}

const posts = (path) => fake.log.filter((r) => r.method === 'POST' && r.path === path);
const historia = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]'), CLAVES.history);
const vista = (page, v) => page.evaluate((h) => { location.hash = h; }, `#${v}`);

async function anadirCorregirBorrar(page, { demo }) {
  // Add: the last hour up to now, on Velmora, with a note.
  await vista(page, 'registro');
  await page.click('#nuevoRegistro');
  assert.equal(await page.locator('#edTitulo').textContent(), 'Añadir registro');
  assert.equal(await page.locator('#edLista').isVisible(), true);
  await page.keyboard.type('velm');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#edCuenta').inputValue(), 'Velmora');
  assert.equal(await page.locator('#edH').inputValue(), '1');
  assert.equal(await page.locator('#edDurAyuda').textContent(), 'Sin pausas: cuenta todo el tramo.');
  await page.fill('#edNota', '  Llamada  ');
  await page.click('#edGuardar');
  await page.locator('#editor').waitFor({ state: 'hidden' });
  const nueva = (await historia(page)).find((x) => x.clientId === 'velmora' && x.notes === 'Llamada');
  assert.ok(nueva, 'the new entry is in the history');
  assert.equal(nueva.durationSeconds, 3600);
  if (!demo) {
    const [envio] = posts('/sessions/manual');
    assert.equal(envio.body.id, nueva.id);
    assert.equal(envio.body.segundos, undefined);
    assert.equal(Date.parse(envio.body.endedAt) - Date.parse(envio.body.startedAt), 3600000);
  }

  // Correct: 45 min worked, only the worked time changes.
  await page.click(`[data-editar="${nueva.id}"]`);
  assert.equal(await page.locator('#edTitulo').textContent(), 'Corregir registro');
  await page.fill('#edH', '0');
  await page.fill('#edM', '45');
  assert.equal(await page.locator('#edDurAyuda').textContent(), `Descuenta 15 min de pausas entre las ${await page.locator('#edDesde').inputValue()} y las ${await page.locator('#edHasta').inputValue()}.`);
  await page.click('#edGuardar');
  await page.locator('#editor').waitFor({ state: 'hidden' });
  assert.equal((await historia(page)).find((x) => x.id === nueva.id).durationSeconds, 2700);
  if (!demo) assert.deepEqual(posts(`/sessions/${nueva.id}/edit`).map((r) => r.body.segundos), [2700]);

  // Delete: the first press only arms the button.
  await page.click(`[data-editar="${nueva.id}"]`);
  await page.click('#edBorrar');
  assert.equal(await page.locator('#edBorrar').textContent(), '¿Seguro? Pulsa otra vez para borrarlo');
  assert.equal((await historia(page)).some((x) => x.id === nueva.id), true);
  await page.click('#edBorrar');
  await page.locator('#editor').waitFor({ state: 'hidden' });
  assert.equal((await historia(page)).some((x) => x.id === nueva.id), false);
  if (!demo) assert.equal(posts(`/sessions/${nueva.id}/delete`).length, 1);
}

test('add, correct and delete an entry against the service', async () => {
  sembrarServicio();
  const p = await abrirPanel();
  try {
    await anadirCorregirBorrar(p.page, { demo: false });
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('add, correct and delete an entry in demo mode: nothing leaves the page', async () => {
  const p = await abrirPanel({ demo: true });
  try {
    await anadirCorregirBorrar(p.page, { demo: true });
    assert.equal(fake.log.length, 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('editor: a refusal keeps the dialog as typed; the save checks speak before any post', async () => {
  sembrarServicio();
  const p = await abrirPanel({ hash: '#semana' });
  const { page } = p;
  try {
    await page.click('[data-editar="e3"]');
    await page.fill('#edHasta', await page.locator('#edDesde').inputValue());
    await page.click('#edGuardar');
    assert.equal(await page.locator('#edError').textContent(), 'Un registro no puede pasar de 16 h: pártelo en varios.');
    await page.fill('#edCuenta', 'Bru');
    await page.click('#edGuardar');
    assert.equal(await page.locator('#edError').textContent(), 'Elige el cliente o la categoría.');
    assert.equal(posts('/sessions/e3/edit').length, 0);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.locator('#editor').waitFor({ state: 'hidden' });

    fake.script('POST /sessions/e6/edit', { status: 409, json: { error: 'Se solapa con otro registro.' } });
    await page.click('[data-rango="mes"]');
    await page.click('[data-editar="e6"]');
    await page.fill('#edNota', 'otra nota');
    await page.click('#edGuardar');
    await page.locator('#edError').filter({ hasText: 'Se solapa con otro registro.' }).waitFor();
    assert.equal(await page.locator('#editor').isVisible(), true);
    assert.equal(await page.locator('#edNota').inputValue(), 'otra nota');
    assert.equal(await page.locator('#edGuardar').textContent(), 'Guardar');
  } finally {
    await p.close();
  }
});

test('review: approve without an account posts nothing; with one it posts once and leaves the queue', async () => {
  sembrarServicio();
  const p = await abrirPanel({ hash: '#calidad' });
  const { page } = p;
  try {
    const tarjetas = () => page.locator('#colaRevision [data-aprueba]').evaluateAll((b) => b.map((x) => x.dataset.aprueba));
    assert.deepEqual(await tarjetas(), ['e4', 'e3', 'e7']);
    await page.click('[data-aprueba="e3"]');
    assert.deepEqual(await tarjetas(), ['e4', 'e7']);
    assert.equal(fake.log.filter((r) => r.path.endsWith('/edit')).length, 0);
    // The list gets every account as it is about to be used.
    await page.focus('select[data-reasigna="e4"]');
    assert.deepEqual(await page.locator('select[data-reasigna="e4"] option').evaluateAll((o) => o.map((x) => x.value)),
      ['', ...CUENTAS.map((c) => c.id)]);
    await page.selectOption('select[data-reasigna="e4"]', 'cometa-verde');
    await page.click('[data-aprueba="e4"]');
    await page.waitForFunction(() => !document.querySelector('[data-aprueba="e4"]'));
    assert.deepEqual(posts('/sessions/e4/edit').map((r) => [r.body.clientId, r.body.clientName]), [['cometa-verde', 'Cometa Verde']]);
    assert.equal((await historia(page)).find((x) => x.id === 'e4').clientId, 'cometa-verde');
    const revisadas = await page.evaluate(() => JSON.parse(localStorage.getItem('volcet.time.reviewed')));
    assert.deepEqual(revisadas.sort(), ['e3', 'e4']);
    assert.equal(await page.locator('#colaResumen').textContent(), '1 pendiente · 2 resueltas');
    // Mi semana no longer shows their anomaly lines.
    await vista(page, 'semana');
    assert.equal(await page.locator('.anomalia').count(), 0);
  } finally {
    await p.close();
  }
});

async function descargar(page, accion) {
  const [descarga] = await Promise.all([page.waitForEvent('download'), accion()]);
  const ruta = await descarga.path();
  return { nombre: descarga.suggestedFilename(), bytes: await readFile(ruta) };
}

test('the four exports are real downloads with the CSV bytes', async () => {
  fake.script('POST /sessions/e1/stop', { timeout: true }, { timeout: true }, { timeout: true });
  const p = await abrirPanel({
    hash: '#semana',
    storage: { [CLAVES.queue]: JSON.stringify([{ path: '/sessions/e1/stop', body: {}, tries: 0, idOp: 'o1' }]) },
  });
  const { page } = p;
  try {
    const lineas = (b) => b.toString('utf8').replace(/^\uFEFF/, '').split('\n');
    await page.click('[data-filtro="huerfanas"]');
    const semana = await descargar(page, () => page.click('#exportWeek'));
    assert.equal(semana.nombre, 'volcet-time-semana.csv');
    assert.equal(semana.bytes.subarray(0, 3).toString('hex'), 'efbbbf');
    assert.equal(lineas(semana.bytes)[0], '"Inicio";"Fin";"Cuenta";"Categoría";"Nota";"Duración (s)";"Estado"');
    const enSemana = historial.filter((x) => Date.parse(x.startedAt) >= (await_lunes())).length;
    assert.equal(lineas(semana.bytes).length, 1 + enSemana, 'every entry of the range, whatever the filter');
    assert.ok(!semana.bytes.toString('utf8').endsWith('\n'));
    assert.ok(lineas(semana.bytes).some((l) => l.startsWith(`"${historial.find((x) => x.id === 'e1').startedAt}"`) && l.endsWith('"En cola offline"')));
    assert.ok(lineas(semana.bytes).some((l) => l.includes('"\'=HYPERLINK(""http://x"")"')));

    await vista(page, 'clientes');
    const historico = await descargar(page, () => page.click('#exportHist'));
    assert.equal(historico.nombre, 'volcet-time-historico.csv');
    assert.equal(lineas(historico.bytes).length, 1 + historial.length);
    await page.click('[data-periodo="semana"]');
    await page.click('[data-sel="velmora"]');
    const cuenta = await descargar(page, () => page.click('[data-csvcliente="velmora"]'));
    assert.equal(cuenta.nombre, 'volcet-time-velmora.csv');
    // The account's entries whatever the period, the 40-day-old one included.
    assert.equal(lineas(cuenta.bytes).length, 1 + historial.filter((x) => x.clientId === 'velmora').length);

    await vista(page, 'calidad');
    const informe = await descargar(page, () => page.click('#exportInforme'));
    assert.equal(informe.nombre, 'volcet-time-informe-calidad.csv');
    assert.deepEqual(lineas(informe.bytes).slice(1).map((l) => l.split(';')[5]), ['"3600"', '"39600"', '"43200"']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }

  function await_lunes() {
    const d = new Date(RELOJ_FIJO);
    d.setHours(0, 0, 0, 0);
    d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
    return d.getTime();
  }
});

test('drawer: each switch turns once per click; the launch-at-login switch follows the autostart entry', async () => {
  const p = await abrirPanel();
  const { page } = p;
  try {
    const sw = (id) => page.locator(`#${id}`).getAttribute('aria-checked');
    await page.click('#settings');
    await page.waitForFunction(() => document.getElementById('swInicio').getAttribute('aria-checked') === 'false');
    assert.deepEqual(await page.evaluate(() => window.__llamadas.map((l) => l.comando).filter((c) => c.startsWith('autostart'))), ['autostart.isEnabled']);
    await page.click('#swInicio');
    await page.waitForFunction(() => window.__arranque.activo === true);
    assert.equal(await sw('swInicio'), 'true');
    // A click on the row's text presses its switch, once.
    await page.click('text=Abrir al iniciar el equipo');
    await page.waitForFunction(() => window.__arranque.activo === false);
    assert.equal(await sw('swInicio'), 'false');
    // A failure shows the old state again.
    await page.evaluate(() => { window.__arranque.falla = true; });
    await page.click('#swInicio');
    await page.waitForFunction(() => !document.getElementById('swInicio').disabled);
    assert.equal(await sw('swInicio'), 'false');

    assert.equal(await sw('swWidget'), 'true');
    await page.click('#swWidget');
    assert.equal(await sw('swWidget'), 'false');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), CLAVES.widgetOculto), 'true');
    await page.click('text=Widget flotante');
    assert.equal(await sw('swWidget'), 'true');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), CLAVES.widgetOculto), null);

    await page.click('[data-tema="oscuro"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.deepEqual(await page.locator('#temaSel [data-tema]').evaluateAll((b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'false', 'true']);
    assert.equal(await page.locator('#autoPausaTxt').textContent(),
      'Tras 15 min sin teclado ni ratón se para y ese rato no cuenta. Se reanuda a mano. La configura administración.');
    await page.click('#close');
    assert.equal(await page.locator('#drawer').isVisible(), false);
  } finally {
    await p.close();
  }
});

test('sign-out with operations unsent asks first; cancel keeps everything and the person signed in', async () => {
  const cola = [{ path: '/sessions/perdida/stop', body: {}, tries: 0, idOp: 'o1' }];
  fake.script('POST /sessions/perdida/stop', { timeout: true }, { timeout: true }, { timeout: true });
  const p = await abrirPanel({ storage: { [CLAVES.queue]: JSON.stringify(cola) } });
  const { page } = p;
  try {
    const preguntas = [];
    page.on('dialog', (d) => { preguntas.push(d.message()); d.dismiss(); });
    await page.click('#settings');
    await page.click('#logout');
    assert.equal(await page.locator('#drawer').isVisible(), false);
    for (let i = 0; i < 200 && !preguntas.length; i++) await page.waitForTimeout(100);
    assert.deepEqual(preguntas, ['Queda 1 registro sin enviar; si sales se perderá.']);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#login').isVisible(), false);
    assert.equal((await historia(page)).length, historial.length);
    assert.equal(await page.evaluate((k) => JSON.parse(localStorage.getItem(k)).length, CLAVES.queue), 1);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tok')), TOKEN);
  } finally {
    await p.close();
  }
});

test('Mi semana redraws row by row: unchanged rows keep their nodes, the list stays in order', async () => {
  // Five entries of the last two minutes, newest first in the list.
  const ahora = RELOJ_FIJO;
  const fila = (id, k, notes = '') => ({
    id, status: 'finished', startedAt: new Date(ahora - k * 20000 - 10000).toISOString(),
    endedAt: new Date(ahora - k * 20000).toISOString(), durationSeconds: 10, accumulatedSeconds: 10,
    clientId: 'bruma-azul', clientName: 'Bruma Azul', categoria: 'Cliente', notes,
  });
  const lista = [1, 2, 3, 4, 5].map((k) => fila(`r${k}`, k, `nota ${k}`));
  const p = await abrirPanel({ hash: '#semana', storage: { [CLAVES.history]: JSON.stringify(lista) } });
  const { page } = p;
  try {
    const filas = () => page.evaluate(() => [...document.getElementById('sesionesSemana').children]
      .map((n) => n.querySelector('[data-editar]')?.getAttribute('data-editar') ?? n.className));
    await page.waitForFunction(() => document.querySelectorAll('#sesionesSemana .sem-row').length === 5);
    assert.deepEqual(await filas(), ['r1', 'r2', 'r3', 'r4', 'r5']);
    // Mark each row's node, then change what the other window stored.
    const cambiar = (nueva) => page.evaluate(({ k, v }) => {
      for (const n of document.querySelectorAll('#sesionesSemana .sem-row')) n.__viejo = true;
      localStorage.setItem(k, v);
      window.dispatchEvent(new StorageEvent('storage', { key: k }));
      return [...document.querySelectorAll('#sesionesSemana .sem-row')]
        .map((n) => [n.querySelector('[data-editar]').getAttribute('data-editar'), n.__viejo === true, n.textContent.includes('nota cambiada')]);
    }, { k: CLAVES.history, v: JSON.stringify(nueva) });

    // One note changed: only that row is new.
    const otraNota = lista.map((x) => (x.id === 'r3' ? { ...x, notes: 'nota cambiada' } : x));
    assert.deepEqual(await cambiar(otraNota), [
      ['r1', true, false], ['r2', true, false], ['r3', false, true], ['r4', true, false], ['r5', true, false],
    ]);
    // One gone, one new at the top: the others stay, in order.
    const otra = [fila('r0', 0), ...otraNota.filter((x) => x.id !== 'r2')];
    assert.deepEqual(await cambiar(otra), [
      ['r0', false, false], ['r1', true, false], ['r3', true, true], ['r4', true, false], ['r5', true, false],
    ]);
    // Nothing left: the empty state only; then the rows come back.
    await cambiar([]);
    assert.deepEqual(await filas(), ['empty-center']);
    await cambiar(lista);
    assert.deepEqual(await filas(), ['r1', 'r2', 'r3', 'r4', 'r5']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('screenshots: the three views, the editor and the drawer, light and dark', async () => {
  for (const colorScheme of ['light', 'dark']) {
    for (const ancho of [1100, 460]) {
      // One entry whose post the service refused, for its badges.
      const rechazada = [{ id: 'e5', status: 422, at: new Date(RELOJ_FIJO).toISOString() }];
      const p = await openPage('index.html', {
        colorScheme, query: '?demo', time: RELOJ_FIJO,
        storage: { [CLAVES.history]: JSON.stringify(historial), [CLAVES.rechazadas]: JSON.stringify(rechazada) },
      });
      const { page } = p;
      try {
        await page.setViewportSize({ width: ancho, height: 900 });
        const nombre = (cosa) => `${artifactsDir}/panel-${cosa}-${colorScheme}-${ancho}.png`;
        for (const v of ['semana', 'clientes', 'calidad']) {
          await vista(page, v);
          await page.locator(`#view-${v}`).waitFor();
          await page.screenshot({ path: nombre(v), fullPage: true });
        }
        await vista(page, 'clientes');
        await page.click('[data-sel="velmora"]');
        assert.match(await page.locator('[data-sel="velmora"] .vc-badge--tag-red').textContent(), /^Rechazada$/);
        await page.screenshot({ path: nombre('clientes-rechazada'), fullPage: true });
        await page.click('#settings');
        await page.screenshot({ path: nombre('ajustes') });
        await page.click('#close');
        await vista(page, 'semana');
        await page.click('[data-editar="e3"]');
        await page.screenshot({ path: nombre('editor') });
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    }
  }
});
