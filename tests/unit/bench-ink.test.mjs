// The benchmark's reading of a still screen: where page 1 lies, which of its pixels are ink and
// paper, and the statistics it prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parsePpm, pageBox, pageInk, samplesFile, stats, ratio, fastest, thin } from '../../bench/ink.mjs';

/** A frame of w x h filled with rgb; fill(x0, y0, x1, y1, rgb) paints a rectangle (inclusive). */
function frame(w, h, rgb) {
  const data = Buffer.alloc(w * h * 3);
  const f = {
    width: w,
    height: h,
    data,
    fill(x0, y0, x1, y1, [r, g, b]) {
      for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) data.set([r, g, b], (y * w + x) * 3);
      return f;
    },
  };
  return f.fill(0, 0, w - 1, h - 1, rgb);
}
const PAPER_BG = [0xf4, 0xec, 0xd8]; // a tinted window background, light but not a page
const WHITE = [255, 255, 255];
const INK = [20, 20, 20];
const SCAN = [227, 227, 227];

test('the page is the largest white region, not a tinted background nor a small white field', () => {
  const f = frame(200, 160, PAPER_BG)
    .fill(0, 0, 199, 15, [60, 60, 60]) // a dark top bar
    .fill(10, 4, 40, 12, WHITE) // a white entry field in it
    .fill(60, 30, 140, 150, WHITE) // the page
    .fill(80, 60, 120, 70, INK); // its ink
  const box = pageBox(f);
  assert.deepEqual([box.x0, box.y0, box.x1, box.y1, box.level], [60, 30, 140, 150, 250]);
  const sel = pageInk(f);
  assert.ok(sel.ink.length > 50);
  // only the page's ink: the dark top bar is outside the page
  for (const [x, y] of sel.ink) assert.ok(x >= 80 && x <= 120 && y >= 60 && y <= 70, `ink at ${x},${y}`);
  for (const [x, y] of sel.paper) assert.ok(x >= 60 && x <= 140 && y >= 30 && y <= 150);
});

test('a scanned page is light grey paper: its white gutter alone is not the page', () => {
  const f = frame(240, 160, [40, 40, 40])
    .fill(20, 20, 219, 139, SCAN)
    .fill(110, 20, 129, 139, WHITE) // the gutter of a double page
    .fill(30, 40, 100, 50, INK)
    .fill(140, 40, 210, 50, INK);
  const box = pageBox(f);
  assert.deepEqual([box.x0, box.y0, box.x1, box.y1, box.level], [20, 20, 218, 138, 200]);
  const sel = pageInk(f);
  assert.ok(sel.ink.some(([x]) => x < 110) && sel.ink.some(([x]) => x > 130), 'ink of both halves');
  assert.ok(sel.paper.every(([, , l]) => l >= 180));
});

test('in a continuous view the light top bar and the next page are cut off at their edges', () => {
  const bg = [246, 245, 244]; // a light, neutral view background joins them all
  const edge = [156, 156, 156];
  const f = frame(200, 300, bg)
    .fill(0, 0, 199, 20, WHITE) // a white top bar
    .fill(30, 4, 60, 10, INK) // its title
    .fill(0, 21, 199, 22, edge) // the bar's border
    .fill(10, 30, 189, 200, SCAN) // page 1
    .fill(30, 60, 170, 160, INK)
    .fill(0, 201, 199, 202, edge) // page 1's lower edge, across the view
    .fill(10, 210, 189, 299, SCAN) // page 2, partly in view
    .fill(30, 240, 170, 260, INK);
  const sel = pageInk(f);
  assert.ok(sel.box.y0 >= 23 && sel.box.y1 <= 200, JSON.stringify(sel.box));
  assert.ok(sel.ink.every(([, y]) => y >= 60 && y <= 160));
});

test('a frame without a page has no page ink', () => {
  assert.equal(pageInk(frame(50, 40, [30, 30, 30])), null);
  assert.equal(pageInk(frame(50, 40, PAPER_BG)), null);
});

test('the samples file: the ink must be dark and the paper as light as it was', () => {
  const sel = { ink: [[1, 2, 10], [3, 4, 50]], paper: [[5, 6, 250], [7, 8, 30], [9, 9, 228]] };
  const text = samplesFile(sel, { inkShare: 0.5, paperShare: 0.9 });
  assert.equal(text, 'g 1\ns 1 2 0 109\ns 3 4 0 109\ng 3\ns 5 6 210 255\ns 7 8 0 255\ns 9 9 188 255\n');
});

test('PPM frames are read, and refused when short or not binary', () => {
  const f = parsePpm(Buffer.concat([Buffer.from('P6\n2 1\n255\n'), Buffer.from([1, 2, 3, 4, 5, 6])]));
  assert.deepEqual([f.width, f.height, [...f.data]], [2, 1, [1, 2, 3, 4, 5, 6]]);
  assert.throws(() => parsePpm(Buffer.from('P6\n2 2\n255\n\x01\x02')), /shorter/);
  assert.throws(() => parsePpm(Buffer.from('P3\n1 1\n255\n1 2 3')), /binary/);
});

test('median, ratio and the fastest peer', () => {
  assert.deepEqual(stats([5, 1, 3]), { median: 3, min: 1, max: 5, runs: 3 });
  assert.equal(stats([4, 1, 3, 2]).median, 2.5);
  assert.equal(stats([]), null);
  assert.equal(ratio({ median: 300 }, { median: 100 }), 3);
  assert.equal(ratio(null, { median: 100 }), null);
  assert.equal(ratio({ median: 300 }, { median: 0 }), null);
  const figures = { a: { median: 400 }, b: { median: 250 }, c: { median: 100 }, d: null };
  assert.equal(fastest(figures, ['a', 'b', 'd']), 'b');
  assert.equal(fastest(figures, ['d']), null);
  assert.deepEqual(thin([1, 2, 3, 4, 5, 6], 3), [1, 3, 5]);
  assert.deepEqual(thin([1, 2], 3), [1, 2]);
});
