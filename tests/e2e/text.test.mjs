// The text of pages on the real program: the text layer over the drawn page in every view,
// selecting and copying it (the clipboard read back from the test's X server), clicks that still
// turn and zoom, and find in the document: as the reader types, from hit to hit round the ends,
// in spread view and zone zoom, in Arabic, Russian and Chinese, and in a scanned book's invisible
// text.
//
// find.pdf: "lantern" on pages 2 (twice), 5 and 7, "aubergine" on page 3 (middle third),
// "zeppelin" on page 6 (bottom third), "the quiet / harbour lights" across two lines of page 4.
// Each line is drawn in 14 pt Helvetica, from x = 72 pt, line k with its baseline 60 + 23.5 k pt
// below the top of the page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { Key, Origin } from 'selenium-webdriver';
import { waitFor, fixture, sleep, useDesktop, openBytes } from './harness.mjs';

const X = useDesktop();

/** Runs fn with the reader in English with the given settings (on the file's shared program). */
const withReader = ({ settings = {} } = {}, fn) =>
  X.withShared(fn, { data: { progress: {}, recents: [], settings: { locale: 'en', ...settings }, migrated: true } });

const press = (app, ...keys) => {
  const a = app.driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};
const chord = (app, mod, key) => app.driver.actions().keyDown(mod).sendKeys(key).keyUp(mod).perform();
const at = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });

/** Waits until the view rests with a text layer over each of its pages; answers the pages. */
async function layersShown(app, what = 'text layers over the view') {
  return waitFor(() => app.exec((m) => {
    const s = m.state();
    if (s.busy || s.animating) return null;
    const host = document.getElementById('pageHost');
    if (host.querySelector('.turn-active, .curl-layer')) return null;
    const pages = [...host.querySelectorAll('.textLayer')].map((l) => Number(l.dataset.page));
    const want = /-/.test(document.getElementById('pageIndicator').textContent) ? 2 : 1;
    const spans = host.querySelectorAll('.textLayer > span').length;
    return pages.length === want && spans > 0 ? pages : null;
  }), { what });
}

async function open(app, name, page = 1) {
  assert.equal(await openBytes(app, fixture(name)), true, name);
  if (page !== 1) await app.exec((m, p) => m.showPage(p), page);
  await layersShown(app, `${name} page ${page} with its text layer`);
}

/** The search as the reader sees it: the field, the marks on screen, the page and zone. */
const findLook = (app) =>
  app.exec((m) => {
    const box = document.getElementById('findBox');
    const host = document.getElementById('pageHost');
    const marks = [...host.querySelectorAll('.textLayer mark.find-hit')];
    const s = m.state();
    return {
      open: !box.classList.contains('closed'),
      count: document.getElementById('findCount').textContent,
      complete: m.findState().complete,
      page: s.currentPage,
      zone: s.partZoom,
      indicator: document.getElementById('pageIndicator').textContent,
      marks: marks.map((k) => `${k.closest('.textLayer').dataset.page}:${k.textContent}${k.classList.contains('current') ? '*' : ''}`),
      focus: document.activeElement?.id ?? null,
      // a text layer over every page of the view
      layered: host.querySelectorAll('.textLayer').length === (/-/.test(document.getElementById('pageIndicator').textContent) ? 2 : 1)
        && !host.querySelector('.turn-active, .curl-layer'),
    };
  });

/** Waits until the search rests at a hit (or at none) with its marks painted. */
async function findAt(app, check, what) {
  let last;
  try {
    return await waitFor(async () => {
      const s = await app.state();
      if (s.busy || s.animating) return null;
      last = await findLook(app);
      return last.complete && last.layered && check(last) ? last : null;
    }, { what, timeout: 15000 });
  } catch (err) {
    err.message += `\nlast seen: ${JSON.stringify(last)}`;
    throw err;
  }
}

/** Types into the find field, opened with Ctrl+F. */
async function typeFind(app, text) {
  await chord(app, Key.CONTROL, 'f');
  await waitFor(() => app.js(() => document.activeElement?.id === 'findInput'), { what: 'the find field has the keys' });
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
  if (text) await app.driver.actions().sendKeys(text).perform();
}

/** The X clipboard of the test's display, as the desktop's other programs read it. */
function clipboard(app) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8', timeout: 5000 });
  return r.status === 0 ? r.stdout : `(xclip: ${r.stderr || r.status})`;
}

const selectionText = (app) => app.js(() => getSelection().toString());

const xdo = (app, ...args) => spawnSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' });

/** Right-clicks with the X pointer at (x, y) of the page and chooses the context menu's first item. */
async function contextMenuFirstItem(app, x, y) {
  // where the page lies on the screen: the X pointer moved to a known place, as the page sees it
  await app.js(() => {
    window.__pointer = null;
    document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, { capture: true, once: true });
  });
  xdo(app, 'mousemove', 300, 300);
  const seen = await waitFor(() => app.js(() => window.__pointer), { what: 'the X pointer seen by the page' });
  xdo(app, 'mousemove', Math.round(x + 300 - seen[0]), Math.round(y + 300 - seen[1]));
  await sleep(100);
  xdo(app, 'click', 3);
  await sleep(500);
  xdo(app, 'key', 'Down');
  xdo(app, 'key', 'Return');
}

/**
 * Where each text layer's first line (the fixture's heading) lies against the drawn page, in the
 * layer's own pixels (the same in every view and rotation): its left edge, the space between its
 * top and the line's baseline, and whether every span's box lies inside the layer's box.
 */
const alignment = (app) =>
  app.js(() => [...document.querySelectorAll('#pageHost .textLayer')].map((layer) => {
    const scale = parseFloat(layer.style.getPropertyValue('--total-scale-factor'));
    const span = layer.querySelector(':scope > span');
    const lr = layer.getBoundingClientRect();
    const inside = [...layer.querySelectorAll(':scope > span')].every((s) => {
      const r = s.getBoundingClientRect();
      return r.left >= lr.left - 1 && r.right <= lr.right + 1 && r.top >= lr.top - 1 && r.bottom <= lr.bottom + 1;
    });
    const canvas = layer.parentNode.querySelector('canvas.page-layer');
    return {
      page: Number(layer.dataset.page),
      scale,
      left: span.offsetLeft / scale,
      top: span.offsetTop / scale,
      height: span.offsetHeight / scale,
      layerTop: layer.offsetTop,
      layerLeft: layer.offsetLeft,
      layerSize: [layer.offsetWidth, layer.offsetHeight],
      canvasSize: canvas ? [canvas.offsetWidth, canvas.offsetHeight] : null,
      inside,
    };
  }));

/** Asserts that the layers lie over the pages: the heading at x 72 pt with its baseline 60 pt down. */
function assertAligned(layers, what) {
  assert.ok(layers.length > 0, `${what}: a layer`);
  for (const l of layers) {
    assert.ok(Math.abs(l.left - 72) < 1.5, `${what}: page ${l.page} line starts at ${l.left} pt`);
    // the span's box runs from above the letters down to about the baseline (line-height 1)
    assert.ok(l.top > 60 - 14 && l.top < 60 - 14 * 0.6, `${what}: page ${l.page} line top at ${l.top} pt`);
    assert.ok(Math.abs(l.height - 14) < 1.5, `${what}: page ${l.page} line ${l.height} pt high`);
    assert.ok(l.inside, `${what}: page ${l.page} spans inside the layer`);
  }
}

/**
 * Ink under the current mark in the drawn page's pixels, and in thin strips just left and right
 * of it (the spaces around the word): a mark that lies on its word covers ink and has blank
 * paper on both sides. Upright views only.
 */
const inkAroundMark = (app) =>
  app.js(() => {
    const mark = document.querySelector('#pageHost mark.find-hit.current');
    const canvas = document.querySelector('#pageHost .part-zoom-wrap canvas, #pageHost canvas.page-layer.base');
    if (!mark || !canvas) return null;
    const m = mark.getBoundingClientRect();
    const c = canvas.getBoundingClientRect();
    const sx = canvas.width / c.width;
    const sy = canvas.height / c.height;
    const ctx = canvas.getContext('2d');
    const ink = (x0, x1) => {
      const px = Math.max(0, Math.floor((x0 - c.left) * sx));
      const w = Math.max(1, Math.floor((x1 - x0) * sx));
      const py = Math.max(0, Math.floor((m.top + m.height * 0.2 - c.top) * sy));
      const h = Math.max(1, Math.floor(m.height * 0.6 * sy));
      const d = ctx.getImageData(px, py, w, h).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 450) dark++;
      return dark / (d.length / 4);
    };
    const strip = Math.max(1, m.height * 0.1);
    return { inside: ink(m.left + 1, m.right - 1), left: ink(m.left - strip, m.left), right: ink(m.right, m.right + strip) };
  });

function assertMarkOnWord(ink, what) {
  assert.ok(ink, `${what}: a current mark over a drawn page`);
  assert.ok(ink.inside > 0.08, `${what}: ink under the mark ${JSON.stringify(ink)}`);
  assert.ok(ink.left < 0.02 && ink.right < 0.02, `${what}: paper beside the mark ${JSON.stringify(ink)}`);
}

describe('text layer', () => {
  test('a layer that A finishes after B took the screen is never laid over B', async () => {
    await withReader({}, async (app) => {
      await open(app, 'text-10.pdf', 1);
      // the next layer A starts waits until the gate opens
      await app.exec(async () => {
        const lib = (await import('./reader/engine.js')).pdfjs();
        const real = lib.TextLayer.prototype.render;
        window.__gate = Promise.withResolvers();
        window.__gated = 0;
        lib.TextLayer.prototype.render = async function gated(...args) {
          if (window.__gated++ === 0) await window.__gate.promise;
          return real.apply(this, args);
        };
      });
      await app.exec((m) => m.showPage(2));
      await waitFor(() => app.js(() => window.__gated > 0), { what: "A's layer of page 2 under way" });
      // B: the same page size, shown on page 2 at the same zoom
      assert.equal(await openBytes(app, fixture('text-9.pdf')), true);
      await app.exec((m) => m.showPage(2));
      await layersShown(app, "B's page 2 with its layer");
      await app.js(() => window.__gate.resolve());
      await sleep(500);
      // B's page 2 again, from the layers kept for its views
      await app.exec((m) => m.showPage(3));
      await layersShown(app, "B's page 3");
      await app.exec((m) => m.showPage(2));
      await layersShown(app, "B's page 2 again");
      const text = await app.js(() => document.querySelector('#pageHost .textLayer').textContent);
      assert.match(text, /text-9\.pdf/, 'the layer holds B\'s text');
      assert.doesNotMatch(text, /text-10\.pdf/);
    });
  });

  test('lies over the drawn page at zoom 1 and 2, in spread view, in a zone, turned and after a resize', async () => {
    await withReader({}, async (app) => {
      await open(app, 'find.pdf', 2);
      await typeFind(app, 'lantern');
      await findAt(app, (f) => f.count === '1 of 4', 'the first lantern');
      assertAligned(await alignment(app), 'zoom 1');
      assertMarkOnWord(await inkAroundMark(app), 'zoom 1');
      // the layer over the page has the page's size
      const [l] = await alignment(app);
      assert.deepEqual(l.layerSize, l.canvasSize);

      await app.exec((m) => m.setZoom(2));
      await layersShown(app, 'zoom 2');
      const zoomed = await alignment(app);
      assertAligned(zoomed, 'zoom 2');
      assert.ok(Math.abs(zoomed[0].scale - 2 * l.scale) < 1e-6, 'the layer follows the zoom');
      assertMarkOnWord(await inkAroundMark(app), 'zoom 2');
      await app.exec((m) => m.setZoom(1));

      // spread view: a layer over each page of the pair, side by side
      await press(app, Key.ESCAPE);
      await press(app, 'd');
      assert.deepEqual(await layersShown(app, 'spread 2-3'), [2, 3]);
      const pair = await alignment(app);
      assertAligned(pair, 'spread');
      assert.equal(pair[0].layerLeft, 0);
      assert.equal(pair[1].layerLeft, pair[0].layerSize[0], 'the right page starts where the left one ends');
      await press(app, 'd');
      await layersShown(app, 'single again');

      // a zone: the whole page's layer shifted up by the thirds above, clipped by the zone
      await press(app, 'l');
      await waitFor(async () => (await app.state()).partZoom === 'bottom', { what: 'bottom zone' });
      await layersShown(app, 'zone');
      const zone = await alignment(app);
      assertAligned(zone, 'zone');
      assert.ok(zone[0].layerTop < -zone[0].layerSize[1] * 0.6, `bottom third: layer top ${zone[0].layerTop}`);
      await press(app, 'l');

      // turned: the layer turns with the interface and is laid out for the new fit
      await press(app, 'r');
      await waitFor(async () => (await app.state()).rotation === 90, { what: 'portrait' });
      await sleep(400);
      await layersShown(app, 'portrait');
      assertAligned(await alignment(app), 'portrait');
      await press(app, 'r', 'r');
      await waitFor(async () => (await app.state()).rotation === 0, { what: 'upright' });

      // pages turned by their own /Rotate: the layer turns with them
      for (const [word, page] of [['zeppelin', 1], ['aubergine', 2]]) {
        if (page === 1) await open(app, 'rotated-text.pdf', 1);
        await typeFind(app, word);
        const f = await findAt(app, (x) => x.count === '1 of 1' && x.page === page, `${word} on a turned page`);
        assert.deepEqual(f.marks, [`${page}:${word}*`]);
        assertMarkOnWord(await inkAroundMark(app), `${word} on a turned page`);
      }
      await press(app, Key.ESCAPE);

      // a smaller window: the page is fitted anew and so is its layer
      const before = (await alignment(app))[0].scale;
      await app.driver.manage().window().setRect({ width: 900, height: 700 });
      await waitFor(async () => {
        await layersShown(app, 'after the resize');
        return (await alignment(app))[0].scale < before * 0.95;
      }, { what: 'the layer fitted to the smaller window' });
      assertAligned(await alignment(app), 'after a resize');
    });
  });

  test('is made for the view on screen only, and after a turn has ended', async () => {
    await withReader({}, async (app) => {
      await open(app, 'find.pdf', 1);
      await app.js(() => document.documentElement.style.setProperty('--turn-ms', '600ms'));
      await press(app, Key.ARROW_RIGHT);
      // during the turn the pictures move alone
      const during = await waitFor(() => app.exec((m) => (m.state().animating
        ? { layers: document.querySelectorAll('#pageHost .textLayer').length } : null)), { what: 'the turn under way', interval: 10 });
      assert.deepEqual(during, { layers: 0 }, 'no text layer during a turn');
      assert.deepEqual(await layersShown(app, 'page 2'), [2]);
      assert.equal(await app.js(() => document.querySelectorAll('.textLayer').length), 1, 'one layer in the whole window');
    });
  });
});

describe('selecting and copying', () => {
  test('a drag selects and copies plain text without turning; double and triple clicks select a word and a line', async () => {
    await withReader({}, async (app) => {
      await open(app, 'find.pdf', 4);
      const rects = await app.js(() => [...document.querySelectorAll('#pageHost .textLayer > span')]
        .map((s) => ({ text: s.textContent, ...s.getBoundingClientRect().toJSON() })));
      const line = (start) => rects.find((r) => r.text.startsWith(start));
      const from = line('The road wound');
      const to = line('harbour lights');
      // from the start of "The road" to just after "harbour" on the next line
      await app.driver.actions().move(at(from.left + 1, from.top + from.height / 2)).press()
        .move({ ...at(to.left + to.width * 0.13, to.top + to.height / 2), duration: 400 }).release().perform();
      await sleep(500);
      const selected = await selectionText(app);
      assert.match(selected, /^The road wound down between the hills toward the quiet\s+harbo/);
      const s = await app.state();
      assert.deepEqual([s.currentPage, s.partZoom], [4, null], 'the drag neither turned nor zoomed');

      await chord(app, Key.CONTROL, 'c');
      await waitFor(() => clipboard(app).startsWith('The road'), { what: 'the clipboard filled' });
      const copied = clipboard(app);
      assert.match(copied, /^The road wound down between the hills toward the quiet\nharbour?$/, JSON.stringify(copied));

      // a double click selects a word, a triple click the whole line; neither zooms
      const word = line('harbour lights');
      await app.driver.actions().move(at(word.left + word.width * 0.3, word.top + word.height / 2)).doubleClick().perform();
      await waitFor(async () => (await selectionText(app)) === 'where', { what: 'the word selected' });
      // the context menu's Copy puts it on the clipboard
      await contextMenuFirstItem(app, word.left + word.width * 0.3, word.top + word.height / 2);
      await waitFor(() => clipboard(app) === 'where', { what: `the word copied by the context menu (${JSON.stringify(clipboard(app))})` });
      assert.equal(await selectionText(app), 'where', 'the selection stays');
      await app.driver.actions().move(at(word.left + word.width * 0.3, word.top + word.height / 2)).click().click().click().perform();
      await waitFor(async () => (await selectionText(app)).trim() === 'harbour lights, where the boats rest through the winter.', { what: 'the line selected' });
      await sleep(500);
      assert.equal((await app.state()).partZoom, null, 'no zone zoom from clicks that select');

      // the first click after a selection takes it away; the next one zooms as before
      await app.driver.actions().move(at(word.left + 10, word.top + word.height / 2)).click().perform();
      await sleep(500);
      assert.equal(await selectionText(app), '');
      assert.equal((await app.state()).partZoom, null);
      await app.driver.actions().move(at(word.left + 10, word.top + word.height / 2)).click().perform();
      await waitFor(async () => (await app.state()).partZoom === 'middle', { what: 'a click on text still zooms' });
      await app.driver.actions().move(at(word.left + 10, 400)).click().perform();
      await waitFor(async () => (await app.state()).partZoom === null, { what: 'and goes back' });

      // a click on the outer tenth still turns at once
      const w = await app.js(() => innerWidth);
      await app.driver.actions().move(at(w - 4, 400)).click().perform();
      await waitFor(async () => (await app.state()).currentPage === 5, { what: 'the click turned' });
    });
  });

  test('Ctrl+A selects the text of the view on screen; Ctrl+C copies it in reading order', async () => {
    await withReader({ settings: { spread: true } }, async (app) => {
      await open(app, 'find.pdf', 4);
      assert.deepEqual(await layersShown(app), [4, 5]);
      await chord(app, Key.CONTROL, 'a');
      const selected = await app.js(() => {
        const sel = getSelection();
        const range = sel.getRangeAt(0);
        const spans = [...document.querySelectorAll('#pageHost .textLayer > span')];
        return {
          all: spans.every((s) => range.intersectsNode(s)),
          outside: [...document.querySelectorAll('#topbar, #findBox, #hintOverlay, #startScreen')].some((e) => range.intersectsNode(e)),
        };
      });
      assert.deepEqual(selected, { all: true, outside: false });
      await chord(app, Key.CONTROL, 'c');
      await waitFor(() => clipboard(app).startsWith('Find fixture - page 4 of 8'), { what: 'the clipboard filled' });
      const lines = clipboard(app).split('\n');
      assert.equal(lines.length, 60, 'thirty lines of each page, one a line');
      assert.equal(lines[30], 'Find fixture - page 5 of 8', 'the right page follows the left one');
      assert.ok(lines.includes('The road wound down between the hills toward the quiet'));
      assert.ok(lines.includes('Only the old lantern still glowed in the window.'));
      await sleep(300);
      assert.equal((await app.state()).currentPage, 4);

      // the screenshot of a selection in spread view
      const r = await app.js(() => {
        const spans = [...document.querySelectorAll('#pageHost .textLayer > span')];
        const a = spans.find((s) => s.textContent.startsWith('The road')).getBoundingClientRect();
        const b = spans.find((s) => s.textContent.startsWith('Only the old')).getBoundingClientRect();
        return { a: a.toJSON(), b: b.toJSON() };
      });
      await app.driver.actions().move(at(r.a.left + r.a.width * 0.5, r.a.top + r.a.height / 2)).press()
        .move({ ...at(r.b.left + r.b.width * 0.6, r.b.top + r.b.height / 2), duration: 400 }).release().perform();
      await sleep(400);
      assert.match(await selectionText(app), /the hills toward the quiet\n[\s\S]*\nOnly the old lantern still glo/);
      writeFileSync('/tmp/lectorn-text-select-spread.png', Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    });
  });
});

describe('find', () => {
  test('searches as the reader types, goes from hit to hit round the ends, and Escape gives the keys back', async () => {
    await withReader({}, async (app) => {
      await open(app, 'find.pdf', 1);
      await typeFind(app, 'LanTern');
      let f = await findAt(app, (x) => x.count === '1 of 4', 'the first lantern');
      assert.deepEqual([f.page, f.marks, f.focus], [2, ['2:lantern*', '2:lantern'], 'findInput']);
      const steps = [
        // [keys, page, count, marks, note]
        [[Key.ENTER], 2, '2 of 4', ['2:lantern', '2:lantern*'], ''],
        [[Key.ENTER], 5, '3 of 4', ['5:lantern*'], ''],
        [[Key.F3], 7, '4 of 4', ['7:Lantern*'], ''],
        [[Key.ENTER], 2, '1 of 4', ['2:lantern*', '2:lantern'], 'Reached the end · continued from the beginning'],
        [[Key.SHIFT, Key.ENTER], 7, '4 of 4', ['7:Lantern*'], 'Reached the beginning · continued from the end'],
        [[Key.SHIFT, Key.F3], 5, '3 of 4', ['5:lantern*'], ''],
        ['↓', 7, '4 of 4', ['7:Lantern*'], ''],
        ['↑', 5, '3 of 4', ['5:lantern*'], ''],
      ];
      for (const [keys, page, count, marks, note] of steps) {
        await app.js(() => { document.getElementById('toast').textContent = ''; });
        if (keys === '↓' || keys === '↑') await app.driver.findElement({ id: keys === '↓' ? 'btnFindNext' : 'btnFindPrev' }).click();
        else if (keys.length === 2) await chord(app, keys[0], keys[1]);
        else await press(app, ...keys);
        f = await findAt(app, (x) => x.count === count && x.page === page, `${count} on page ${page}`);
        assert.deepEqual(f.marks, marks, count);
        assert.equal(await app.js(() => document.getElementById('toast').textContent), note, `note at ${count}`);
      }
      assertMarkOnWord(await inkAroundMark(app), 'page 5');

      // a phrase broken across two lines, accents, and a word that is nowhere
      await typeFind(app, 'the  QUIET harbour');
      f = await findAt(app, (x) => x.count === '1 of 1', 'the phrase across two lines');
      assert.deepEqual([f.page, f.marks], [4, ['4:the quiet*', '4:harbour*']]);
      await typeFind(app, 'cafe');
      f = await findAt(app, (x) => x.count === '1 of 1', 'café');
      assert.deepEqual([f.page, f.marks], [7, ['7:café*']]);
      await typeFind(app, 'lanterns');
      f = await findAt(app, (x) => x.count === 'No results', 'nothing');
      assert.deepEqual([f.page, f.marks], [7, []]);

      // Escape: the field closes, the marks go and the arrows turn pages again
      await typeFind(app, 'zeppelin');
      f = await findAt(app, (x) => x.count === '1 of 1', 'zeppelin');
      assert.deepEqual([f.page, f.marks], [6, ['6:zeppelin*']]);
      await press(app, Key.ESCAPE);
      f = await findLook(app);
      assert.deepEqual([f.open, f.marks, f.focus], [false, [], 'stage']);
      await press(app, Key.ARROW_RIGHT);
      await waitFor(async () => (await app.state()).currentPage === 7, { what: 'the arrow turns again' });
      // the top bar's button opens the field again
      await app.driver.actions().move(at(400, 3)).perform();
      await sleep(300);
      await app.driver.findElement({ id: 'btnFind' }).click();
      await waitFor(() => app.js(() => document.activeElement?.id === 'findInput'), { what: 'the field from the button' });
    });
  });

  test('a find step is decided when it runs: keys before it without a pause are counted first', async () => {
    await withReader({}, async (app) => {
      await open(app, 'find.pdf', 1);
      await typeFind(app, 'lantern');
      await findAt(app, (x) => x.count === '1 of 4', 'the first lantern');
      await press(app, Key.ENTER, Key.ENTER);
      await findAt(app, (x) => x.count === '3 of 4' && x.page === 5, '3 of 4 on page 5');
      // [what, keys sent in one go, what the search ends on]
      const cases = [
        ['Ctrl+0 then F3', (a) => a.keyDown(Key.CONTROL).sendKeys('0').keyUp(Key.CONTROL).sendKeys(Key.F3), { page: 7, count: '4 of 4', zone: null }],
        ['Shift+F3 back', (a) => a.keyDown(Key.SHIFT).sendKeys(Key.F3).keyUp(Key.SHIFT), { page: 5, count: '3 of 4', zone: null }],
        // M enlarges a zone; the step then moves the zone to the third that holds the hit
        ['M then F3', (a) => a.sendKeys('m', Key.F3), { page: 7, count: '4 of 4' }],
      ];
      for (const [what, keys, want] of cases) {
        await app.js(() => document.getElementById('stage').focus());
        await keys(app.driver.actions()).perform();
        await sleep(300);
        const f = await findAt(app, (x) => x.page === want.page && x.count === want.count, what);
        if ('zone' in want) assert.equal(f.zone, want.zone, what);
        else assert.notEqual(f.zone, null, `${what}: the zone stays on`);
      }
    });
  });

  test('a page reached while the search still reads the book gets its marks as soon as its page is read', async () => {
    await withReader({}, async (app) => {
      await open(app, 'text-500.pdf', 1);
      // The search reads the book from page 1 on. Its reading of pages 250-260 waits for gate A,
      // so that page 300 is on screen with its layer before the search reads it; its reading of
      // pages 301-305 waits for gate B, so that the search is still reading when the marks are
      // looked at.
      await app.exec(async () => {
        const book = await import('./reader/book.js');
        const proto = Object.getPrototypeOf(await book.pdfDoc().getPage(1));
        const real = proto.streamTextContent;
        window.__gateA = Promise.withResolvers();
        window.__gateB = Promise.withResolvers();
        proto.streamTextContent = function gated(...args) {
          const n = this.pageNumber;
          const gate = n >= 250 && n <= 260 ? window.__gateA.promise : n >= 301 && n <= 305 ? window.__gateB.promise : null;
          if (!gate) return real.apply(this, args);
          let reader = null;
          return new ReadableStream({
            pull: async (controller) => {
              await gate;
              reader ??= real.apply(this, args).getReader();
              const { value, done } = await reader.read();
              if (done) controller.close();
              else controller.enqueue(value);
            },
          });
        };
      });
      try {
        await typeFind(app, 'page');
        await app.exec((m) => m.showPage(300));
        await waitFor(() => app.js(() => !!document.querySelector('#pageHost .textLayer[data-page="300"] > span')),
          { what: 'page 300 with its layer' });
        await app.js(() => window.__gateA.resolve());
        // two hits a page ("Page 300", "… page 300 of 500"): at 600 the search has read page 300
        const seen = await waitFor(() => app.exec((m) => {
          const st = m.findState();
          const layer = document.querySelector('#pageHost .textLayer[data-page="300"]');
          if (st.total < 600 || !layer) return null;
          return { complete: st.complete, marks: [...layer.querySelectorAll('mark.find-hit')].map((k) => k.textContent) };
        }), { what: 'page 300 read by the search', timeout: 20000, interval: 20 });
        assert.equal(seen.complete, false);
        assert.deepEqual(seen.marks, ['Page', 'page'], 'the marks on page 300 while the search reads on');
      } finally {
        await app.js(() => { window.__gateA.resolve(); window.__gateB.resolve(); });
      }
    });
  });

  test('in spread view the pair that holds the hit is shown; in zone zoom the zone follows the hit', async () => {
    await withReader({ settings: { spread: true } }, async (app) => {
      await open(app, 'find.pdf', 1);
      await typeFind(app, 'aubergine');
      let f = await findAt(app, (x) => x.count === '1 of 1', 'aubergine');
      assert.deepEqual([f.indicator, f.marks], ['2-3 / 8', ['3:aubergine*']]);
      // the mark lies on the right page, over the word
      const where = await app.js(() => {
        const m = document.querySelector('mark.find-hit.current').getBoundingClientRect();
        const c = document.querySelector('#pageHost canvas.page-layer.base').getBoundingClientRect();
        return (m.left + m.right) / 2 > (c.left + c.right) / 2;
      });
      assert.equal(where, true, 'the mark on the right half');
      assertMarkOnWord(await inkAroundMark(app), 'spread');
      await typeFind(app, 'lantern');
      f = await findAt(app, (x) => x.count === '1 of 4', 'lantern in spread view');
      assert.deepEqual([f.indicator, f.marks], ['2-3 / 8', ['2:lantern*', '2:lantern']]);
      await press(app, Key.ENTER, Key.ENTER);
      f = await findAt(app, (x) => x.count === '3 of 4', 'the third lantern');
      assert.deepEqual([f.indicator, f.marks], ['4-5 / 8', ['5:lantern*']]);
      writeFileSync('/tmp/lectorn-text-find-spread.png', Buffer.from(await app.driver.takeScreenshot(), 'base64'));
      await press(app, Key.ESCAPE);
      await press(app, 'd');
      await layersShown(app, 'single view');

      // zone zoom: the page and third of each hit
      await app.exec((m) => m.showPage(1));
      await press(app, 'u');
      await waitFor(async () => (await app.state()).partZoom === 'top', { what: 'top zone' });
      await layersShown(app, 'the zone with its layer');
      await typeFind(app, 'zeppelin');
      f = await findAt(app, (x) => x.count === '1 of 1' && x.zone === 'bottom', 'zeppelin in the bottom third of page 6');
      assert.deepEqual([f.page, f.marks], [6, ['6:zeppelin*']]);
      assertMarkOnWord(await inkAroundMark(app), 'zone');
      const visible = await app.js(() => {
        const m = document.querySelector('mark.find-hit.current').getBoundingClientRect();
        const w = document.querySelector('.part-zoom-wrap').getBoundingClientRect();
        return m.top >= w.top && m.bottom <= w.bottom && m.left >= w.left && m.right <= w.right;
      });
      assert.equal(visible, true, 'the hit lies inside the zone on screen');
      await typeFind(app, 'lantern');
      f = await findAt(app, (x) => x.count === '4 of 4' && x.zone === 'top', 'the next lantern after page 6: page 7, top');
      assert.deepEqual([f.page, f.marks], [7, ['7:Lantern*']]);
      await press(app, Key.ENTER);
      f = await findAt(app, (x) => x.count === '1 of 4' && x.page === 2, 'round to page 2');
      assert.equal(f.zone, 'top');
    });
  });

  test('Arabic, Russian and Chinese are found as typed; a scanned page\'s invisible text is found and copied', async () => {
    await withReader({}, async (app) => {
      await open(app, 'scripts.pdf', 1);
      const cases = [
        // [typed, page, marks]
        ['المدينة', 1, ['1:المدينة*']],
        ['العربية', 1, ['1:العربية*']],
        ['ЧИТАТЕЛЬ', 1, ['1:читатель*']],
        ['读书', 2, ['2:读书*']],
        ['中文搜索', 2, ['2:中文*', '2:搜索*']],
      ];
      for (const [typed, page, marks] of cases) {
        await typeFind(app, typed);
        const f = await findAt(app, (x) => x.count === '1 of 1' && x.page === page, typed);
        assert.deepEqual(f.marks, marks, typed);
      }
      await press(app, Key.ESCAPE);

      await open(app, 'scanned-ocr.pdf', 1);
      await typeFind(app, 'marmalade');
      const f = await findAt(app, (x) => x.count === '1 of 1', 'the invisible word');
      assert.deepEqual([f.page, f.marks], [2, ['2:marmalade*']]);
      await press(app, Key.ESCAPE);
      await chord(app, Key.CONTROL, 'a');
      await chord(app, Key.CONTROL, 'c');
      await waitFor(() => clipboard(app) === 'Chapter two\nA jar of marmalade on the sill\nand the morning light', { what: `the OCR text copied (${JSON.stringify(clipboard(app))})` });
    });
  });

  test('reading the text of a long book never holds up a turn; another document starts afresh', async () => {
    await withReader({}, async (app) => {
      await open(app, 'text-500.pdf', 1);
      await typeFind(app, '');
      // the phrase pasted in one go, then a turn at once
      const turned = await app.exec(async (m) => {
        const input = document.getElementById('findInput');
        input.value = '437 of 500';
        input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
        await m.turnPage(1);
        return { page: m.state().currentPage, complete: m.findState().complete };
      });
      assert.deepEqual(turned, { page: 2, complete: false }, 'the turn ended while the pages were still being read');
      const f = await findAt(app, (x) => x.count === '1 of 1', 'the phrase of page 437');
      assert.equal(f.page, 437);
      await open(app, 'find.pdf', 1);
      const after = await findLook(app);
      assert.deepEqual([after.open, after.count, after.marks], [false, '', []]);
      assert.equal((await app.exec((m) => m.findState())).query, '');
    });
  });
});
