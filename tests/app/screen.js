// What the X screen shows: a capture of a region of the root window (xwd)
// as pixels, and as a PNG file to look at.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

// The root window, read through xwd: { width, height, pixel(x, y) -> [r, g, b] }.
export function captureScreen() {
  const xwd = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 * 1024 * 1024 });
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] =
    [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const ncolors = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel`);
  const bytes = bitsPerPixel / 8;
  const data = headerSize + ncolors * 12;
  const shift = (m) => Math.log2(m & -m);
  return {
    width,
    height,
    pixel(x, y) {
      const at = data + y * bytesPerLine + x * bytes;
      const v = byteOrder === 0 ? xwd.readUIntLE(at, bytes) : xwd.readUIntBE(at, bytes);
      return masks.map((m) => ((v & m) >>> 0) >>> shift(m));
    },
  };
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
