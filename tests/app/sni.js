// Drives volcet-sni-host: the desktop's tray watcher and host, on the test's
// D-Bus session.
import path from 'node:path';
import { buildDir } from './harness.js';
import { startLineTool } from './line-tool.js';

export const sniHostPath = path.join(buildDir, 'tests/tools/volcet-sni-host');
export const xclosePath = path.join(buildDir, 'tests/tools/volcet-xclose');

export async function startTrayHost() {
  const host = await startLineTool(sniHostPath);
  if (!host.ready.ok) throw new Error('the tray host did not start');
  const started = await host.request({ op: 'start-watcher' });
  if (!started.ok) throw new Error('the watcher name is taken');
  return host;
}
