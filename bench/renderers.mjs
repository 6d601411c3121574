// Compares the first page of each fixture as the reader draws it (PDF.js in the real program's web
// view, at 72 dpi) with poppler's pdftoppm at the same resolution, and lists the pages that differ
// most, with both pictures side by side in the output folder to look at.
//
//   node bench/renderers.mjs [--out DIR] [FIXTURE.pdf …]
//
// A difference is not a fault by itself (fonts are substituted differently, edges are smoothed
// differently); the list says where to look.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, withApp, openBytes, waitFor, FIXTURES } from '../tests/e2e/harness.mjs';
import { decodePng } from '../tests/e2e/png.mjs';

const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
const OUT = outAt >= 0 ? args.splice(outAt, 2)[1] : join('bench', 'out', 'renderers');
const names = args.length ? args : readdirSync(FIXTURES).filter((f) => f.endsWith('.pdf') && !/mib\.pdf$/.test(f)).sort();
mkdirSync(OUT, { recursive: true });

/** pdftoppm's first page at 72 dpi: { width, height, at(x, y) }. */
function poppler(path) {
  const stem = join(OUT, 'poppler-page');
  const r = spawnSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-png', '-singlefile', path, stem], { timeout: 60000 });
  if (r.status !== 0) return null;
  const png = readFileSync(`${stem}.png`);
  rmSync(`${stem}.png`);
  return { png, image: decodePng(png) };
}

const rows = [];
const X = await startDisplay();
try {
  await withApp(X.display, {}, async (app) => {
    for (const name of names) {
      const path = join(FIXTURES, name);
      const ref = poppler(path);
      const opened = await openBytes(app, path).catch(() => false);
      if (opened !== true || !ref) {
        rows.push({ name, note: opened === true ? 'pdftoppm draws nothing' : 'the reader does not open it' });
        continue;
      }
      await waitFor(async () => (await app.state()).docShown, { what: `${name} shown` }).catch(() => {});
      const ours = await app.exec(async () => {
        const { pdfDoc } = await import('./reader/book.js');
        const page = await pdfDoc().getPage(1);
        const viewport = page.getViewport({ scale: 1 });
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(viewport.width);
        canvas.height = Math.floor(viewport.height);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        await page.render({ canvasContext: ctx, canvas, viewport }).promise;
        return canvas.toDataURL('image/png').split(',')[1];
      }).catch((e) => ({ error: String(e.message ?? e) }));
      if (typeof ours !== 'string') {
        rows.push({ name, note: `the reader does not draw it: ${ours.error}` });
        continue;
      }
      const png = Buffer.from(ours, 'base64');
      const mine = decodePng(png);
      const w = Math.min(mine.width, ref.image.width);
      const h = Math.min(mine.height, ref.image.height);
      let sum = 0;
      let far = 0;
      for (let y = 0; y < h; y += 1) {
        for (let x = 0; x < w; x += 1) {
          const a = mine.at(x, y);
          const b = ref.image.at(x, y);
          const d = Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
          sum += d;
          if (d > 64) far += 1;
        }
      }
      const stem = name.replace(/\.pdf$/, '');
      writeFileSync(join(OUT, `${stem}.reader.png`), png);
      writeFileSync(join(OUT, `${stem}.poppler.png`), ref.png);
      rows.push({
        name,
        size: `${mine.width}x${mine.height}${mine.width !== ref.image.width || mine.height !== ref.image.height ? ` (poppler ${ref.image.width}x${ref.image.height})` : ''}`,
        mean: sum / (w * h),
        far: (100 * far) / (w * h),
      });
    }
  }, 30000);
} finally {
  await X.stop();
}

rows.sort((a, b) => (b.far ?? 101) - (a.far ?? 101));
console.log('first page, reader (PDF.js) against pdftoppm, 72 dpi; most different first');
console.log('fixture'.padEnd(28), 'size'.padEnd(26), 'mean diff', ' pixels off by > 64');
for (const r of rows) {
  if (r.note) console.log(r.name.padEnd(28), r.note);
  else console.log(r.name.padEnd(28), r.size.padEnd(26), r.mean.toFixed(2).padStart(9), `${r.far.toFixed(2).padStart(8)} %`);
}
console.log(`pictures: ${OUT}`);
