// The page tone: N steps as drawn → sepia → night → as drawn; the choice is kept, named in the top
// bar, and every page on screen shows it (read from the web view's own pictures, the pixels the
// user sees), with the page's photographs natural at night.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { waitFor, fixture, useDesktop, openBytes, readDataFile, makeHome, screenshotPng, waitToast, pageColours } from './harness.mjs';
import { decodePng } from './png.mjs';

const X = useDesktop();

const press = (app, ...keys) => app.driver.actions().sendKeys(...keys).perform();
const toneOf = (app) => app.js(() => ({ tone: document.documentElement.dataset.tone ?? null, label: document.getElementById('btnTone').textContent }));

/** Waits until the view is still: no turn, no request, one drawn view. */
const atRest = (app) =>
  waitFor(async () => {
    const s = await app.state();
    const layers = await app.js(() => document.querySelectorAll('#pageHost .page-layer').length);
    return !s.animating && !s.busy && s.pendingTurn === 0 && layers === 1 ? s : null;
  }, { what: 'the view at rest' });

const colours = pageColours;

// On pages 1 and 3 of tone.pdf (shares of one page, from its top left): blank paper, the red
// square, and the photograph's sky (blues) and grass (greens).
const PAGE = {
  paper: [0.03, 0.5, 0.12, 0.56],
  red: [0.85, 0.085, 0.92, 0.14],
  sky: [0.3, 0.63, 0.7, 0.72],
  grass: [0.3, 0.78, 0.7, 0.87],
};
const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

describe('page tone', () => {
  test('N steps as drawn, sepia, night and back; the top bar names the tone and the data file keeps it', async () => {
    const dirs = makeHome();
    await X.withApp({ dirs }, async (app) => {
      assert.equal(await openBytes(app, fixture('tone.pdf')), true);
      await atRest(app);
      assert.deepEqual(await toneOf(app), { tone: 'drawn', label: 'As drawn' });
      for (const [tone, label] of [['sepia', 'Sepia'], ['night', 'Night'], ['drawn', 'As drawn'], ['sepia', 'Sepia'], ['night', 'Night']]) {
        await press(app, 'n');
        await waitFor(async () => (await toneOf(app)).tone === tone, { what: `tone ${tone}` });
        assert.equal((await toneOf(app)).label, label);
        await waitToast(app, `Page tone: ${label}`);
      }
      await waitFor(() => readDataFile(dirs).settings?.pageTone === 'night', { what: 'the tone in the data file' });
    });
    // the next start shows the kept tone before anything else
    await X.withApp({ dirs }, async (app) => {
      assert.deepEqual(await toneOf(app), { tone: 'night', label: 'Night' });
      // the host names it in the reader's address, so that its first frame is already dark
      assert.match(await app.js(() => location.search), /(^|[?&])tone=night(&|$)/);
      // the top-bar button steps it too
      await app.js(() => document.getElementById('btnTone').click());
      assert.deepEqual(await toneOf(app), { tone: 'drawn', label: 'As drawn' });
    });
  });

  test('night: dark paper and light ink, red stays red, the photograph stays natural, in single, spread and zone view', async () => {
    await X.withShared(async (app) => {
      assert.equal(await openBytes(app, fixture('tone.pdf')), true);
      await atRest(app);
      const drawn = await colours(app, PAGE);
      await press(app, 'n', 'n');
      await waitFor(async () => (await toneOf(app)).tone === 'night', { what: 'night' });
      const night = await colours(app, PAGE);
      const msg = JSON.stringify({ drawn, night });
      assert.ok(luma(drawn.paper) > 230 && luma(night.paper) < 60, `paper turns dark: ${msg}`);
      const [r, g, b] = night.red;
      assert.ok(r > g + 60 && r > b + 60, `the red square keeps its hue: ${msg}`);
      // the photograph: as drawn, softened (within a fifth of the range), not a negative
      for (const part of ['sky', 'grass']) {
        for (let c = 0; c < 3; c += 1)
          assert.ok(Math.abs(night[part][c] - (26 + 0.8 * drawn[part][c])) <= 30, `${part} natural at night: ${msg}`);
      }
      assert.ok(night.sky[2] > night.sky[0] && night.grass[1] > night.grass[2], `sky blue, grass green: ${msg}`);
      assert.equal((await app.exec((m) => m.picturesOf(document.querySelector('#pageHost .page-layer')))).length, 1);

      // the spread of pages 2 and 3: page 3's photograph on the right half stays natural
      await app.exec((m) => m.showPage(3));
      await press(app, 'd');
      await waitFor(async () => (await app.js(() => document.getElementById('pageIndicator').textContent)) === '2-3 / 3', { what: 'the spread 2-3' });
      await atRest(app);
      const half = (place) => [0.5 + place[0] / 2, place[1], 0.5 + place[2] / 2, place[3]];
      const spread = await colours(app, { paper: half(PAGE.paper), sky: half(PAGE.sky), grass: half(PAGE.grass), left: [0.05, 0.5, 0.2, 0.56] });
      assert.ok(luma(spread.paper) < 60 && luma(spread.left) < 60, `spread paper dark: ${JSON.stringify(spread)}`);
      assert.ok(spread.sky[2] > spread.sky[0] + 30 && spread.grass[1] > spread.grass[2] + 30, `spread photograph natural: ${JSON.stringify(spread)}`);

      // the bottom zone of page 1 (its photograph fills the middle of the zone)
      await press(app, 'd');
      await app.exec((m) => m.showPage(1));
      await atRest(app);
      await press(app, 'l');
      await waitFor(async () => (await app.state()).partZoom === 'bottom', { what: 'the bottom zone' });
      await atRest(app);
      const zone = await app.js(() => {
        const r = document.getElementById('stage').getBoundingClientRect();
        return { w: r.width, h: r.height };
      });
      assert.ok(zone.w > 0);
      const png = decodePng(await screenshotPng(app));
      const filter = await app.js(() => getComputedStyle(document.querySelector('#pageHost .page-layer')).filter);
      assert.match(filter, /invert/);
      // somewhere on screen the photograph's grass shows green, and the page's paper dark
      let green = 0;
      let dark = 0;
      for (let y = 0; y < png.height; y += 8) {
        for (let x = 0; x < png.width; x += 8) {
          const [r, g, b] = png.at(x, y);
          if (g > r + 40 && g > b + 40) green += 1;
          if (r + g + b < 150) dark += 1;
        }
      }
      assert.ok(green > 200 && dark > 200, `zone: ${green} green and ${dark} dark samples`);
    });
  });

  test('night with the curl: the turning page is dark mid-turn and follows a change of tone at once; a photograph turned to stays natural', async () => {
    await X.withShared(async (app) => {
      assert.equal(await openBytes(app, fixture('tone.pdf')), true);
      await app.exec((m) => m.showPage(3));
      await atRest(app);
      const drawn = await colours(app, PAGE);
      await app.exec((m) => {
        if (m.turnStyle() !== 'curl') m.toggleTurnStyle();
        while (m.pageTone() !== 'night') m.stepPageTone();
        return m.showPage(2);
      });
      await atRest(app);
      // mid-curl: the part of page 2 not yet rolled is night paper, like the page at rest
      await app.js(() => document.documentElement.style.setProperty('--turn-ms', '4000ms'));
      await press(app, Key.ARROW_RIGHT);
      await waitFor(() => app.js(() => document.querySelector('#pageHost .curl-layer') !== null), { what: 'the curl' });
      const mid = await colours(app, { paper: PAGE.paper });
      assert.ok(luma(mid.paper) < 60, `the turning page is dark: ${JSON.stringify(mid)}`);
      // the tone changed during the turn: the turning page shows it at once
      await app.exec((m) => m.stepPageTone());
      await waitFor(async () => (await toneOf(app)).tone === 'drawn', { what: 'as drawn' });
      assert.ok(await app.js(() => document.querySelector('#pageHost .curl-layer') !== null), 'still turning');
      const lit = await colours(app, { paper: PAGE.paper });
      assert.ok(luma(lit.paper) > 230, `the turning page is as drawn: ${JSON.stringify(lit)}`);
      await app.js(() => document.documentElement.style.removeProperty('--turn-ms'));
      await atRest(app);
      assert.equal((await app.state()).currentPage, 3);
      // page 3 came by the curl in the night; as drawn, its photograph is itself, not a negative
      const back = await colours(app, PAGE);
      for (const part of ['sky', 'grass']) {
        for (let c = 0; c < 3; c += 1)
          assert.ok(Math.abs(back[part][c] - drawn[part][c]) <= 12, `${part} as drawn after the curl: ${JSON.stringify({ drawn, back })}`);
      }
    });
  });

  test('sepia: warm paper and dark brown ink; a turn keeps the tone on both pages', async () => {
    await X.withShared(async (app) => {
      assert.equal(await openBytes(app, fixture('tone.pdf')), true);
      await atRest(app);
      await press(app, 'n');
      await waitFor(async () => (await toneOf(app)).tone === 'sepia', { what: 'sepia' });
      const c = await colours(app, { paper: PAGE.paper, mark: [0.1, 0.045, 0.12, 0.055] });
      assert.ok(Math.abs(c.paper[0] - 244) <= 6 && Math.abs(c.paper[1] - 236) <= 6 && Math.abs(c.paper[2] - 216) <= 6, `warm paper: ${JSON.stringify(c)}`);
      assert.ok(c.mark[0] < 110 && c.mark[0] > c.mark[2] + 15, `dark brown ink: ${JSON.stringify(c)}`);
      // mid-turn every layer on screen carries the filter
      await app.js(() => document.documentElement.style.setProperty('--turn-ms', '1500ms'));
      await press(app, Key.ARROW_RIGHT);
      const during = await waitFor(async () => {
        const f = await app.js(() => [...document.querySelectorAll('#pageHost .page-layer, #pageHost .curl-layer')].map((el) => getComputedStyle(el).filter));
        return f.length >= 2 ? f : null;
      }, { what: 'two layers in the turn' });
      assert.ok(during.every((f) => /url/.test(f)), JSON.stringify(during));
    });
  });
});
