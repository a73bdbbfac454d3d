// Draws the launcher's small pixel-art pictures and writes them as PNG files.
// Run by hand when the artwork changes; the outputs are checked in.
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const assets = resolve(here, "../src/assets");

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(width, height, colorType, rows, extra = []) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = colorType;
  const raw = Buffer.concat(rows.map((r) => Buffer.concat([Buffer.from([0]), r])));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    ...extra,
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** A sprite of one character per pixel, scaled up without smoothing into an RGBA PNG. */
function spriteRGBA(sprite, palette, size) {
  const h = sprite.length;
  const w = sprite[0].length;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(size * 4);
    const sy = Math.floor((y * h) / size);
    for (let x = 0; x < size; x++) {
      const ch = sprite[sy][Math.floor((x * w) / size)];
      const [r, g, b, a] = palette[ch] ?? [0, 0, 0, 0];
      row.set([r, g, b, a], x * 4);
    }
    rows.push(row);
  }
  return png(size, size, 6, rows);
}

const rgb = (hex, a = 255) => [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16), a];

const book = [
  "................",
  "..KKKKKKKKKKK...",
  ".KYYYYYYYYYYYK..",
  ".KYOOOOOOOOOYK..",
  ".KYOYYYYYYYOYKW.",
  ".KYOYBBBBYYOYKW.",
  ".KYOYYYYYYYOYKW.",
  ".KYOYBBBYYYOYKW.",
  ".KYOYYYYYYYOYKW.",
  ".KYOOOOOOOOOYKW.",
  ".KYYYYYYYYYYYKW.",
  ".KYYYYYYYYYYYKW.",
  ".KOOOOOOOOOOOKW.",
  "..KWWWWWWWWWWWW.",
  "...KKKKKKKKKKKK.",
  "................",
];
const portal = [
  "................",
  "....PPPPPPPP....",
  "...PPMMMMMMPP...",
  "..PPMVVVVVVMPP..",
  "..PMVVLLLLVVMP..",
  "..PMVLLWWLLVMP..",
  "..PMVLWWWWLVMP..",
  "..PMVLWWWWLVMP..",
  "..PMVLLWWLLVMP..",
  "..PMVVLLLLVVMP..",
  "..PPMVVVVVVMPP..",
  "...PPMMMMMMPP...",
  "....PPPPPPPP....",
  "......SSSS......",
  ".....SSSSSS.....",
  "................",
];
const carrot = [
  "................",
  "..........GG.G..",
  "........G.GGG...",
  ".........GGG....",
  "........OOG.....",
  ".......OOOO.....",
  "......OOOOO.....",
  ".....OOOdOO.....",
  "....OOOOOO......",
  "...OOdOOO.......",
  "...OOOOO........",
  "..OOOO..........",
  "..OOd...........",
  ".OO.............",
  ".O..............",
  "................",
];
const apple = [
  "................",
  ".......N........",
  "......N.GG......",
  "......NGGG......",
  "...RRRNRRRR.....",
  "..RRRRRRRRRR....",
  ".RRWRRRRRRRRR...",
  ".RWRRRRRRRRRR...",
  ".RRRRRRRRRRRR...",
  ".RRRRRRRRRRRd...",
  ".RRRRRRRRRRdd...",
  "..RRRRRRRRdd....",
  "..RRRRRRRRRd....",
  "...RRR..RRR.....",
  "................",
  "................",
];

const palette = {
  K: rgb("#3b2a12"),
  Y: rgb("#f5c542"),
  O: rgb("#d9962b"),
  B: rgb("#7a5520"),
  W: rgb("#fff3c4"),
  P: rgb("#2b1f4a"),
  M: rgb("#5b3fa8"),
  V: rgb("#8f5cf2"),
  L: rgb("#c4a2ff"),
  S: rgb("#3a3a3a"),
  G: rgb("#4caf50"),
  d: rgb("#b85a12"),
  N: rgb("#6b4423"),
  R: rgb("#e53935"),
};
palette.O = rgb("#f08a24");
const bookPalette = { ...palette, O: rgb("#d9962b") };

writeFileSync(resolve(assets, "book-yellow.png"), spriteRGBA(book, bookPalette, 1024));
writeFileSync(resolve(assets, "realms-link.png"), spriteRGBA(portal, palette, 1920));
writeFileSync(resolve(assets, "streamers-carrot.png"), spriteRGBA(carrot, palette, 1024));
writeFileSync(resolve(assets, "minigames-apple.png"), spriteRGBA(apple, palette, 1024));

// The vanilla loader logo: a grass block, 117 x 128, 8-bit palette.
{
  const colors = [
    [0, 0, 0],
    [93, 160, 62],
    [70, 128, 46],
    [134, 96, 67],
    [105, 74, 52],
    [160, 118, 84],
    [121, 192, 90],
  ];
  const plte = chunk("PLTE", Buffer.from(colors.flat()));
  const trns = chunk("tRNS", Buffer.from([0, ...colors.slice(1).map(() => 255)]));
  const W = 117;
  const H = 128;
  const rows = [];
  for (let y = 0; y < H; y++) {
    const row = Buffer.alloc(W);
    for (let x = 0; x < W; x++) {
      const inBlock = x >= 6 && x < 111 && y >= 11 && y < 117;
      if (!inBlock) continue;
      const cx = Math.floor((x - 6) / 13);
      const cy = Math.floor((y - 11) / 13);
      const noise = (cx * 7 + cy * 13 + ((cx * cy) % 5)) % 4;
      const grassDepth = cx % 3 === 1 ? 3 : 2;
      if (cy < grassDepth) row[x] = cy === 0 && noise === 1 ? 6 : noise === 2 ? 2 : 1;
      else row[x] = noise === 0 ? 4 : noise === 3 ? 5 : 3;
    }
    rows.push(row);
  }
  writeFileSync(resolve(assets, "vanilla.png"), png(W, H, 3, rows, [plte, trns]));
}
console.log("wrote the pictures into src/assets");
