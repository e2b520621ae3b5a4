// Draws the brand mark (256 × 256, 8-bit RGBA PNG) into src/assets/vellarin-logo.png:
// the window icon's calendar card, drawn with anti-aliased edges. Deterministic, so a
// rerun writes the same bytes.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const size = 256;
const scale = size / 64;

/** Coverage of a rounded rectangle at a point (1 inside, 0 outside, blended over 1 px). */
function roundedRect(px, py, x, y, w, h, r) {
  const cx = Math.max(x + r, Math.min(px, x + w - r));
  const cy = Math.max(y + r, Math.min(py, y + h - r));
  const d = Math.hypot(px - cx, py - cy) - r;
  return Math.min(1, Math.max(0, 0.5 - d));
}

function circle(px, py, x, y, r) {
  return Math.min(1, Math.max(0, 0.5 - (Math.hypot(px - x, py - y) - r)));
}

function hex(text) {
  return [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
}

// Layers, bottom first, in the icon's 64-unit design grid.
const layers = [
  [hex('#557d6b'), (x, y) => roundedRect(x, y, 0, 0, 64, 64, 16)],
  [hex('#f8fcfa'), (x, y) => roundedRect(x, y, 12, 18, 40, 36, 8)],
  [hex('#dcebe4'), (x, y) => roundedRect(x, y, 12, 18, 40, 36, 8) * Math.min(1, Math.max(0, 0.5 - (Math.abs(y - 27) - 3) * scale))],
  [hex('#78a88f'), (x, y) => circle(x, y, 25, 39, 4)],
  [hex('#83a9c2'), (x, y) => circle(x, y, 39, 39, 4)],
];

const raw = Buffer.alloc(size * (size * 4 + 1));
for (let row = 0; row < size; row += 1) {
  raw[row * (size * 4 + 1)] = 0;
  for (let col = 0; col < size; col += 1) {
    let rgb = [0, 0, 0];
    let alpha = 0;
    // Four samples per pixel, in design units.
    const samples = [0.25, 0.75];
    for (const [color, cover] of layers) {
      let a = 0;
      for (const sy of samples) for (const sx of samples) a += cover((col + sx) / scale, (row + sy) / scale) / 4;
      const outAlpha = a + alpha * (1 - a);
      if (outAlpha > 0) rgb = rgb.map((c, i) => (color[i] * a + c * alpha * (1 - a)) / outAlpha);
      alpha = outAlpha;
    }
    const at = row * (size * 4 + 1) + 1 + col * 4;
    raw[at] = Math.round(rgb[0]);
    raw[at + 1] = Math.round(rgb[1]);
    raw[at + 2] = Math.round(rgb[2]);
    raw[at + 3] = Math.round(alpha * 255);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(size, 0);
header.writeUInt32BE(size, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../src/assets/vellarin-logo.png', import.meta.url), png);
