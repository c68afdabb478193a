// The panel's exports and its launch-at-login switch in the real app: a CSV
// lands in the person's download folder under a fresh name, never over a
// file, and the panel says where; the switch writes and removes the
// desktop's autostart entry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { startApp, makeHome, until, downloadFolder } from './harness.js';
import { historialEjemplo } from '../pages/historial-ejemplo.js';

let app;
let descargas;
const historial = historialEjemplo();

before(async () => {
  const home = makeHome();
  descargas = downloadFolder(home);
  writeFileSync(path.join(descargas, 'volcet-time-historico.csv'), 'mío');
  app = await startApp({ home });
  await app.eval('panel', `window.__viejo = true; localStorage.setItem('volcet.time.history', ${JSON.stringify(JSON.stringify(historial))});`);
  await app.eval('panel', 'setTimeout(() => location.reload(), 50);');
  await until(() => app.eval('panel', 'return !window.__viejo && document.readyState === "complete" && document.getElementById("userName").textContent !== ""'),
    { what: 'the panel reloaded', timeout: 20000 });
});
after(async () => {
  await app?.kill();
});

test('an export lands in the download folder under a fresh name, twice in a row, and the panel says where', async () => {
  await app.eval('panel', 'location.hash = "#clientes"; document.getElementById("exportHist").click();');
  const primero = path.join(descargas, 'volcet-time-historico (1).csv');
  await until(() => existsSync(primero) && readFileSync(primero).length > 0, { what: primero });
  await until(() => app.eval('panel', 'return document.getElementById("descargaAviso").textContent'), { what: 'the notice' })
    .then((t) => assert.equal(t, `Guardado en ${primero}`));
  await app.eval('panel', 'document.getElementById("exportHist").click();');
  const segundo = path.join(descargas, 'volcet-time-historico (2).csv');
  await until(() => existsSync(segundo) && readFileSync(segundo).length > 0, { what: segundo });
  await until(async () => (await app.eval('panel', 'return document.getElementById("descargaAviso").textContent')) === `Guardado en ${segundo}`,
    { what: 'the second notice' });

  assert.equal(readFileSync(path.join(descargas, 'volcet-time-historico.csv'), 'utf8'), 'mío');
  const bytes = readFileSync(primero);
  assert.equal(bytes.subarray(0, 3).toString('hex'), 'efbbbf');
  const lineas = bytes.toString('utf8').slice(1).split('\n');
  assert.equal(lineas[0], '"Inicio";"Fin";"Cuenta";"Categoría";"Nota";"Duración (s)";"Estado"');
  assert.equal(lineas.length, 1 + historial.length);
  assert.deepEqual(readFileSync(segundo), bytes);
  assert.deepEqual(readdirSync(descargas).sort(),
    ['volcet-time-historico (1).csv', 'volcet-time-historico (2).csv', 'volcet-time-historico.csv']);
});

test('the launch-at-login switch writes and removes the autostart entry', async () => {
  const entrada = path.join(app.home, 'config', 'autostart', 'volcet-time.desktop');
  const marcado = () => app.eval('panel', 'return document.getElementById("swInicio").getAttribute("aria-checked")');
  await app.eval('panel', 'document.getElementById("settings").click();');
  await until(async () => (await marcado()) === 'false', { what: 'the switch off, as the desktop has no entry' });
  await app.eval('panel', 'document.getElementById("swInicio").click();');
  await until(() => existsSync(entrada), { what: entrada });
  assert.match(readFileSync(entrada, 'utf8'), /^Exec=.* --background$/m);
  assert.equal(await marcado(), 'true');
  await app.eval('panel', 'document.getElementById("swInicio").click();');
  await until(() => !existsSync(entrada), { what: 'the entry removed' });
  await until(async () => (await marcado()) === 'false', { what: 'the switch off' });
});
