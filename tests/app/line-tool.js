// Drives a test tool that speaks one JSON object per line: requests on its
// standard input, answers on its standard output, the first line saying
// whether it started.
import { spawn } from 'node:child_process';

export async function startLineTool(program, args = []) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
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
  return {
    ready,
    request(body) {
      const answer = next();
      child.stdin.write(JSON.stringify(body) + '\n');
      return answer;
    },
    async close() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
}
