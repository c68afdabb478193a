// What the X screen shows: the whole screen as pixels (volcet-xroot, one
// GetImage of the root window, the compositor's blending included; xwd would
// read a see-through window's own pixels, alpha dropped), a region of it as a
// PNG file to look at, and the desktop painted one colour.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { buildDir } from './harness.js';

const xroot = path.join(buildDir, 'tests/tools/volcet-xroot');

// The screen now: { width, height, pixel(x, y) -> [r, g, b] }.
export function captureScreen() {
  const ppm = execFileSync(xroot, ['capture'], { maxBuffer: 64 * 1024 * 1024 });
  const header = /^P6\n(\d+) (\d+)\n255\n/.exec(ppm.toString('latin1', 0, 32));
  const [width, height, start] = [Number(header[1]), Number(header[2]), header[0].length];
  return {
    width,
    height,
    pixel(x, y) {
      const at = start + (y * width + x) * 3;
      return [ppm[at], ppm[at + 1], ppm[at + 2]];
    },
  };
}

// Paints the desktop [r, g, b], seen with a compositor and without one.
export function paintDesktop(rgb) {
  execFileSync(xroot, ['paint', rgb.map((c) => c.toString(16).padStart(2, '0')).join('')]);
}

function chunk(type, body) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(body.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), body])));
  return Buffer.concat([length, Buffer.from(type), body, crc]);
}

// Writes the region { x, y, width, height } of a capture as a PNG file.
export function savePng(screen, region, file) {
  const { x, y, width, height } = region;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let j = 0; j < height; j++) {
    const row = j * (1 + width * 3);
    for (let i = 0; i < width; i++) rows.set(screen.pixel(x + i, y + j), row + 1 + i * 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0)),
  ]));
}
