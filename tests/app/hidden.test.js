// Both pages hidden in the real app, on the fake service: their ticks write
// nothing to them, while their stores go on deciding (an idle pause comes
// while nobody sees either page); shown again, each page is up to date.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, ensureSecretService, until, sleep, useService, xdo } from './harness.js';
import { fakeServiceOnPolicyPort } from '../fake-service/server.js';
import { CLAVES } from '../../app/core.js';

const skip = process.env.DBUS_SESSION_BUS_ADDRESS ? false : 'needs a D-Bus session bus (run under dbus-run-session)';
const PAGINAS = ['panel', 'widget'];

let fake;
let app;
before(async () => {
  if (skip) return;
  // No token asked: the pages load without signing in.
  fake = await fakeServiceOnPolicyPort({ config: { autopausaMin: 15 } });
  await ensureSecretService();
  app = await startApp();
  await useService(app, fake.base);
  await until(() => app.eval('widget', `return (await import('/widget.js')).tienda()?.online === true`),
    { what: 'the widget on the service', timeout: 20000 });
  await app.eval('widget', `const s = (await import('/widget.js')).tienda();
    await s.arrancarEn(s.clients.find((c) => c.id === 'bruma-azul')); return null;`);
  await until(() => app.eval('panel', 'return !document.getElementById("active").hidden'), { what: 'the live card' });
  await until(async () => (await app.info('widget')).visible, { what: 'the widget shown' });
});
after(async () => {
  await app?.kill();
  await fake?.close();
});

// Every change to a page's document from now on, counted by kind.
const vigilar = (label) => app.eval(label, `
  window.__cambios?.disconnect();
  window.__escritos = [];
  window.__cambios = new MutationObserver((lista) => {
    for (const m of lista) window.__escritos.push(m.type + ' ' + (m.target.id || m.target.parentElement?.id || ''));
  });
  window.__cambios.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  return null;`);
const escritos = (label) => app.eval(label, 'return window.__escritos');

async function mostrar(visible) {
  await app.eval('panel', `await __VOLCET__.window.current().${visible ? 'show' : 'hide'}();
    return await __VOLCET__.puente.invoke('set_widget_visible', { visible: ${visible} })`);
  for (const label of PAGINAS)
    await until(() => app.eval(label, `return document.hidden === ${!visible}`), { what: `the ${label} page ${visible ? 'shown' : 'hidden'}` });
}

const sesion = () => app.eval('panel', `return JSON.parse(localStorage.getItem(${JSON.stringify(CLAVES.session)}))`);

test('a hidden page gets no writes from its ticks; shown, its clock runs again', { skip }, async () => {
  await mostrar(false);
  for (const label of PAGINAS) await vigilar(label);
  // Four ticks a second, the clocks' seconds among them.
  await sleep(2500);
  for (const label of PAGINAS) assert.deepEqual(await escritos(label), [], `nothing written to the hidden ${label}`);

  const relojes = () => Promise.all([app.eval('panel', 'return document.getElementById("clock").textContent'),
    app.eval('widget', 'return document.getElementById("wClock").textContent')]);
  await mostrar(true);
  const antes = await relojes();
  await sleep(1500);
  const despues = await relojes();
  for (const [i, label] of PAGINAS.entries()) {
    assert.notEqual(despues[i], antes[i], `the ${label}'s clock runs once shown`);
    assert.ok((await escritos(label)).length > 0, `the ${label}'s writes are seen`);
  }
});

test('hidden pages go on deciding: the idle pause comes while nobody sees them, and shows once they do', { skip }, async () => {
  // The service now says three seconds of idleness; the last input is now.
  fake.state.config = { autopausaMin: 0.05 };
  try {
    await app.eval('widget', `await (await import('/widget.js')).tienda().refrescar(); return null;`);
    await mostrar(false);
    xdo('mousemove', 5, 5, 'mousemove', 15, 15);
    const tocado = Date.now();
    // The idle watcher polls every 15 s.
    const s = await until(async () => {
      const v = await sesion();
      return v?.status === 'paused' ? v : null;
    }, { what: 'the automatic pause', timeout: 40000 });
    for (const label of PAGINAS) assert.equal(await app.eval(label, 'return document.hidden'), true, `the ${label} still hidden`);
    assert.equal(s.autoPausada, true);
    assert.ok(Math.abs(Date.parse(s.pausadaEn) - tocado) < 1500, `paused at ${s.pausadaEn}`);
    await fake.waitFor((l) => l.some((r) => !r.preflight && r.path === `/sessions/${s.id}/pause` && r.respuesta === 200));

    await mostrar(true);
    assert.equal(await app.eval('panel', 'return document.getElementById("status").textContent'), 'PAUSADA POR INACTIVIDAD');
    await until(() => app.eval('widget', `return document.getElementById('widget').classList.contains('inactivo')`),
      { what: 'the pill idle' });
    assert.match(await app.eval('widget', 'return document.getElementById("state").textContent'), /^INACTIVO/);
  } finally {
    fake.state.config = { autopausaMin: 15 };
  }
});
