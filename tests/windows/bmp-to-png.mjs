// Turns the dialog reader's screenshot (a bottom-up 24-bit BMP) into a PNG kept with the tests'
// output.   node bmp-to-png.mjs IN.bmp OUT.png
import fs from 'node:fs';
import zlib from 'node:zlib';

const [input, output] = process.argv.slice(2);
const bmp = fs.readFileSync(input);
const offset = bmp.readUInt32LE(10);
const width = bmp.readInt32LE(18);
const height = bmp.readInt32LE(22);
if (bmp.readUInt16LE(28) !== 24 || width <= 0 || height <= 0) throw new Error(`${input}: not a 24-bit BMP`);
const stride = Math.ceil((width * 3) / 4) * 4;
const raw = Buffer.alloc((width * 3 + 1) * height);
for (let y = 0; y < height; y++) {
  const from = offset + (height - 1 - y) * stride;
  const to = y * (width * 3 + 1) + 1;
  for (let x = 0; x < width; x++) {
    raw[to + x * 3] = bmp[from + x * 3 + 2];
    raw[to + x * 3 + 1] = bmp[from + x * 3 + 1];
    raw[to + x * 3 + 2] = bmp[from + x * 3];
  }
}
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(width, 0);
ihdr.writeUInt32BE(height, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 2; // truecolour
fs.writeFileSync(
  output,
  Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]),
);
