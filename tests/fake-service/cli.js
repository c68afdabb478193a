#!/usr/bin/env node
// Runs the fake time-tracking service on its own, on 127.0.0.1.
// Usage: node tests/fake-service/cli.js [--port 4317] [--token TOKEN] [--origin ORIGIN]...
import { startFakeService } from './server.js';

const args = process.argv.slice(2);
const opciones = { port: 4317, origins: [] };
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--port') opciones.port = Number(args[++i]);
  else if (a === '--token') opciones.token = args[++i];
  else if (a === '--origin') opciones.origins.push(args[++i]);
  else {
    console.error(`uso: cli.js [--port N] [--token T] [--origin O]...  (desconocido: ${a})`);
    process.exit(2);
  }
}
if (!Number.isInteger(opciones.port) || opciones.port < 0 || opciones.port > 65535) {
  console.error('cli.js: puerto no válido');
  process.exit(2);
}

const fake = await startFakeService(opciones);
console.log(`fake service listening on ${fake.url} (base ${fake.base})`);
let visto = 0;
const mostrar = setInterval(() => {
  while (visto < fake.log.length && fake.log[visto].respuesta !== undefined) {
    const r = fake.log[visto++];
    console.log(`${r.method} ${r.path} -> ${r.respuesta}`);
  }
}, 200);
const parar = async () => {
  clearInterval(mostrar);
  await fake.close();
  process.exit(0);
};
process.on('SIGINT', parar);
process.on('SIGTERM', parar);
