// Drives a test tool that speaks one JSON object per line: requests on its
// standard input, answers on its standard output, the first line saying
// whether it started.
import { spawn } from 'node:child_process';
import { withTimeout, REQUEST_TIMEOUT_MS } from './harness.js';

export async function startLineTool(program, args = []) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let broken = null;  // once a line is missed, the answers no longer match their requests
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let newline;
    while ((newline = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, newline));
      buffer = buffer.slice(newline + 1);
      waiting.shift()?.resolve(line);
    }
  });
  const fail = (why) => {
    broken ??= why;
    for (const w of waiting.splice(0)) w.reject(new Error(`${program}: ${broken}`));
  };
  child.on('close', () => fail('exited'));
  child.on('error', (error) => fail(error.message));
  const next = (what) => {
    if (broken) return Promise.reject(new Error(`${program}: ${broken}`));
    const line = new Promise((resolve, reject) => waiting.push({ resolve, reject }));
    return withTimeout(line, REQUEST_TIMEOUT_MS, `${program}: no answer to ${what}`).catch((error) => {
      fail('an answer did not come in time');
      throw error;
    });
  };
  const ready = await next('the start');
  return {
    ready,
    request(body) {
      const answer = next(JSON.stringify(body));
      child.stdin.write(JSON.stringify(body) + '\n');
      return answer;
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
}
