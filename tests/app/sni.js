// Drives volcet-sni-host: the desktop's tray watcher and host, on the test's
// D-Bus session.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { buildDir } from './harness.js';

export const sniHostPath = path.join(buildDir, 'tests/tools/volcet-sni-host');
export const xclosePath = path.join(buildDir, 'tests/tools/volcet-xclose');

export async function startTrayHost() {
  const child = spawn(sniHostPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, newline));
      buffer = buffer.slice(newline + 1);
      waiting.shift()?.(line);
    }
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ready = await next();
  if (!ready.ok) throw new Error('the tray host did not start');
  const host = {
    async request(body) {
      const answer = next();
      child.stdin.write(JSON.stringify(body) + '\n');
      return answer;
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
  const started = await host.request({ op: 'start-watcher' });
  if (!started.ok) throw new Error('the watcher name is taken');
  return host;
}
