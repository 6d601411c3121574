// The page tone's pure parts: where a page's pictures lie (boxes merged so that no pixel is turned
// twice), the night turn, which the night filter undoes, and the tones as colour maps in pixels
// (for the curl), which must show what the style sheet's filters show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipBoxes, nightTurn, toneRgb, toneColour } from '../../ui/reader/tone.js';

test('picture boxes are clipped to the canvas, and overlapping ones become one', () => {
  const cases = [
    { name: 'inside, apart', rects: [[0, 0, 10, 10], [20, 20, 30, 30]], want: [[0, 0, 10, 10], [20, 20, 30, 30]] },
    { name: 'overlapping', rects: [[0, 0, 10, 10], [5, 5, 20, 20]], want: [[0, 0, 20, 20]] },
    { name: 'a chain of three strips', rects: [[0, 0, 100, 11], [0, 10, 100, 21], [0, 20, 100, 31]], want: [[0, 0, 100, 31]] },
    { name: 'one inside another', rects: [[0, 0, 50, 50], [10, 10, 20, 20]], want: [[0, 0, 50, 50]] },
    { name: 'touching edges stay apart', rects: [[0, 0, 10, 10], [10, 0, 20, 10]], want: [[0, 0, 10, 10], [10, 0, 20, 10]] },
    { name: 'past the edges', rects: [[-5, -5, 8, 8], [90, 90, 120, 130]], want: [[0, 0, 8, 8], [90, 90, 100, 100]] },
    { name: 'outside or empty', rects: [[200, 0, 300, 10], [5, 5, 5, 9]], want: [] },
  ];
  for (const c of cases) assert.deepEqual(clipBoxes(c.rects, 100, 100), c.want, c.name);
  // a page of very many pictures is one box
  const many = Array.from({ length: 100 }, (_, i) => [i, 0, i + 0.5, 1].map(Math.floor).map((v, k) => (k === 2 ? v + 1 : v)));
  assert.deepEqual(clipBoxes(many, 100, 100), [[0, 0, 100, 1]]);
});

// The night filter of the style sheet: invert(0.9), then hue-rotate(180deg).
const HUE = [[-0.574, 1.43, 0.144], [0.426, 0.43, 0.144], [0.426, 1.43, -0.856]];
const nightFilter = (rgb) => {
  const inv = rgb.map((v) => 229.5 - 0.8 * v);
  return HUE.map(([a, b, c]) => Math.min(255, Math.max(0, a * inv[0] + b * inv[1] + c * inv[2])));
};

test('the night turn is shown by the night filter as the colour itself, softened', () => {
  for (const rgb of [[255, 255, 255], [0, 0, 0], [128, 128, 128], [90, 150, 200], [70, 150, 60], [200, 170, 120]]) {
    const shown = nightFilter(nightTurn(rgb));
    rgb.forEach((v, i) => assert.ok(Math.abs(shown[i] - (25.5 + 0.8 * v)) <= 2, `${rgb} shows as ${shown.map(Math.round)}`));
  }
  // grey stays grey, and the turn is its own inverse within rounding
  assert.deepEqual(nightTurn([100, 100, 100]), [155, 155, 155]);
  for (const rgb of [[90, 150, 200], [70, 150, 60]]) nightTurn(nightTurn(rgb)).forEach((v, i) => assert.ok(Math.abs(v - rgb[i]) <= 2));
});

test('the tones in pixels are the style sheet\'s filters', () => {
  for (const rgb of [[255, 255, 255], [0, 0, 0], [255, 0, 0], [90, 150, 200], [10, 240, 30]])
    toneRgb('night', rgb).forEach((v, i) => assert.ok(Math.abs(v - nightFilter(rgb)[i]) <= 1, `night ${rgb}: ${toneRgb('night', rgb)}`));
  const cases = [
    ['sepia', [255, 255, 255], [0xf4, 0xec, 0xd8]],
    ['sepia', [0, 0, 0], [0x43, 0x34, 0x22]],
    ['night', [255, 255, 255], [26, 26, 26]],
    ['night', [0, 0, 0], [230, 230, 230]],
    ['drawn', [12, 34, 56], [12, 34, 56]],
  ];
  for (const [tone, rgb, want] of cases) toneRgb(tone, rgb).forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 1, `${tone} ${rgb}: ${toneRgb(tone, rgb)}`));
  // a photograph turned for the night comes out as itself, softened, in pixels too
  for (const rgb of [[90, 150, 200], [70, 150, 60]])
    toneRgb('night', nightTurn(rgb)).forEach((v, i) => assert.ok(Math.abs(v - (25.5 + 0.8 * rgb[i])) <= 2));
});

test('the curl\'s colours take the tone and keep their transparency', () => {
  const cases = [
    ['sepia', '#ffffff', 'rgba(244,236,216,1)'],
    ['night', 'rgba(0,0,0,0.16)', 'rgba(230,230,230,0.16)'],
    ['night', 'rgb(128, 128, 128)', 'rgba(127,127,127,1)'],
    ['drawn', 'rgba(60,45,25,0.30)', 'rgba(60,45,25,0.30)'],
    ['night', 'transparent', 'transparent'],
  ];
  for (const [tone, css, want] of cases) assert.equal(toneColour(tone, css), want, `${tone} ${css}`);
});
