// The version is written in a few places that a release bumps together: the
// build's project version (which the built-in configuration takes), the
// pages' VERSION (sent to /bootstrap and shown against the service's latest)
// and the npm manifests. One left behind reports a wrong version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { VERSION } from './core.js';

const leer = (ruta) => readFileSync(new URL(`../${ruta}`, import.meta.url), 'utf8');

test('every copy of the version is the same', () => {
  const cmake = leer('CMakeLists.txt').match(/project\(\s*\S+\s+VERSION\s+(\S+)/)?.[1];
  const config = JSON.parse(leer('config/volcet.json.in')).version;
  const paquete = JSON.parse(leer('package.json')).version;
  const bloqueo = JSON.parse(leer('package-lock.json'));
  assert.match(cmake ?? '', /^\d+\.\d+\.\d+$/, 'CMakeLists.txt names a three-part project version');
  assert.deepEqual(
    {
      'config/volcet.json.in': config === '@PROJECT_VERSION@' ? cmake : config,
      'app/core.js': VERSION,
      'package.json': paquete,
      'package-lock.json': bloqueo.version,
      'package-lock.json (root package)': bloqueo.packages[''].version,
    },
    {
      'config/volcet.json.in': cmake,
      'app/core.js': cmake,
      'package.json': cmake,
      'package-lock.json': cmake,
      'package-lock.json (root package)': cmake,
    },
  );
});
