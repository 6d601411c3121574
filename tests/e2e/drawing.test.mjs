// Pages drawn right where PDF.js leans on a canvas filter this engine lacks: transfer functions
// remap what is drawn after them (shapes and pictures), and knockout groups knock out. The colours
// are read from the web view's own picture of the page, as the user sees them; the expected ones
// are what poppler's pdftoppm draws for the same pages, knockout aside: poppler blends there, and
// PDF.js draws the group as the PDF reference describes it.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, fixture, useDesktop, openBytes, pageColours } from './harness.mjs';

const X = useDesktop();

/** Opens a one-page fixture and waits until its page is drawn and still. */
async function openDrawn(app, name) {
  assert.equal(await openBytes(app, fixture(name)), true);
  await waitFor(async () => {
    const s = await app.state();
    return s.docShown && !s.busy && !s.animating;
  }, { what: `${name} drawn` });
}

const near = (got, want, tolerance = 24) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);

describe('pages drawn right without a canvas filter', () => {
  test('a transfer function remaps the colour of a shape and the pixels of a picture; without it nothing changes', async () => {
    await X.withShared(async (app) => {
      await openDrawn(app, 'transfer.pdf');
      const c = await pageColours(app, {
        logo: [0.2, 0.2, 0.36, 0.34],
        plain: [0.68, 0.2, 0.86, 0.34],
        rampDark: [0.18, 0.46, 0.2, 0.5],
        rampLight: [0.62, 0.46, 0.64, 0.5],
      });
      const msg = JSON.stringify(c);
      // pdftoppm: logo 255, 51, 51; square 51, 51, 51; ramp ends 255, 45, 45 and 255, 194, 194
      assert.ok(near(c.logo, [255, 51, 51]), `the logo is red: ${msg}`);
      assert.ok(near(c.plain, [51, 51, 51]), `the square without the function stays dark grey: ${msg}`);
      assert.ok(c.rampDark[0] > 230 && c.rampDark[1] < 80 && Math.abs(c.rampDark[1] - c.rampDark[2]) < 10, `the picture's dark end: ${msg}`);
      assert.ok(c.rampLight[0] > 230 && c.rampLight[1] > 150 && Math.abs(c.rampLight[1] - c.rampLight[2]) < 10, `the picture's light end: ${msg}`);
    });
  });

  test('a knockout group knocks out: the later shape covers the earlier one instead of blending with it', async () => {
    await X.withShared(async (app) => {
      await openDrawn(app, 'knockout.pdf');
      const c = await pageColours(app, {
        knockOverlap: [0.24, 0.29, 0.32, 0.345],
        knockBlue: [0.14, 0.37, 0.2, 0.41],
        plainOverlap: [0.66, 0.29, 0.745, 0.345],
      });
      const msg = JSON.stringify(c);
      // half-opaque green over the page alone; over the half-opaque blue in the plain group
      assert.ok(near(c.knockOverlap, [128, 255, 128]), `knocked out: ${msg}`);
      assert.ok(near(c.knockBlue, [128, 128, 255]), `the blue alone: ${msg}`);
      assert.ok(near(c.plainOverlap, [64, 191, 128]), `blended in the plain group: ${msg}`);
    });
  });
});
