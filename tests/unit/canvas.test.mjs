// The limits of a page canvas: a view within them keeps its pixels, a larger one is brought
// within both the area and the side, whatever its shape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canvasFit, MAX_CANVAS_AREA, MAX_CANVAS_SIDE } from '../../ui/reader/canvas.js';

test('a canvas too large for the limits is scaled within them; others keep their size', () => {
  const cases = [
    // [width, height, within the limits as it is]
    [1280, 1024, true],
    [MAX_CANVAS_SIDE, MAX_CANVAS_AREA / MAX_CANVAS_SIDE, true],
    [0, 0, true],
    [MAX_CANVAS_SIDE + 1, 10, false],
    [10, 1_000_000, false],
    [8000, 8000, false],
    // a page of 100 000 points at the scale of a letter page on a large display
    [250_000, 250_000, false],
    [1e9, 1, false],
  ];
  for (const [w, h, within] of cases) {
    const f = canvasFit(w, h);
    assert.ok(f > 0 && f <= 1, `${w} x ${h}: ${f}`);
    if (within) assert.equal(f, 1, `${w} x ${h} keeps its size`);
    else assert.ok(f < 1, `${w} x ${h} is scaled`);
    const [cw, ch] = [Math.floor(w * f), Math.floor(h * f)];
    assert.ok(cw <= MAX_CANVAS_SIDE && ch <= MAX_CANVAS_SIDE && cw * ch <= MAX_CANVAS_AREA, `${w} x ${h} -> ${cw} x ${ch}`);
  }
});
