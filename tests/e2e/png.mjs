// Reads the PNG pictures WebDriver takes of the web view (8 bits a channel, RGB or RGBA, not
// interlaced), so that a test can look at the pixels the user sees: style-sheet filters and all.
import { inflateSync } from 'node:zlib';

/** { width, height, at(x, y) -> [r, g, b] } of a PNG given as bytes or base64. */
export function decodePng(input) {
  const buf = typeof input === 'string' ? Buffer.from(input, 'base64') : Buffer.from(input);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const depth = data[8];
      const colour = data[9];
      if (depth !== 8 || data[12] !== 0 || (colour !== 2 && colour !== 6)) throw new Error(`PNG kind not read here (depth ${depth}, colour ${colour})`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? px[out + i - channels] : 0;
      const b = y > 0 ? px[out - stride + i] : 0;
      const c = i >= channels && y > 0 ? px[out - stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[out + i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = Math.floor(y) * stride + Math.floor(x) * channels;
      return [px[i], px[i + 1], px[i + 2]];
    },
  };
}

/** The mean colour of a box of a decoded picture: [r, g, b]. */
export function meanColour(png, x0, y0, x1, y1) {
  const sum = [0, 0, 0];
  let n = 0;
  for (let y = Math.floor(y0); y < Math.floor(y1); y += 2) {
    for (let x = Math.floor(x0); x < Math.floor(x1); x += 2) {
      const p = png.at(x, y);
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
      n += 1;
    }
  }
  return sum.map((s) => Math.round(s / Math.max(1, n)));
}
