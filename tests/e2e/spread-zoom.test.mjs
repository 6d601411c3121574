// Spread view, recognition of scanned double pages, zoom and zone zoom, driven as a user does.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { Key } from 'selenium-webdriver';
import { makeHome, waitFor, fixture, readDataFile, writeDataFile, sleep, useDesktop, openBytes } from './harness.mjs';

const X = useDesktop();

/** Starts the program with the given saved settings (and progress) and runs fn with it. */
async function withApp({ settings = {}, progress = {}, env } = {}, fn) {
  const data = { progress, recents: [], settings: { locale: 'en', ...settings }, migrated: true };
  if (!env) return X.withShared(fn, { data });
  const dirs = makeHome();
  writeDataFile(dirs, data);
  try {
    return await X.withApp({ dirs, env }, fn);
  } finally {
    // The document portal may still hold its mount under the runtime directory.
    try {
      dirs.remove();
    } catch {
      /* left for the system's temporary-file clean-up */
    }
  }
}

const docIdOf = (name) => `${name}|${statSync(fixture(name)).size}`;


const press = (app, ...keys) => app.driver.actions().sendKeys(...keys).perform();
const pressCtrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

/** What the screen shows, read from the page. */
const view = (app) =>
  app.js(() => {
    const host = document.getElementById('pageHost');
    const stage = document.getElementById('stage');
    const base = host.querySelector('.page-layer.base');
    const btn = document.getElementById('btnSpread');
    return {
      indicator: document.getElementById('pageIndicator').textContent,
      toast: document.getElementById('toast').textContent,
      zoomLabel: document.getElementById('btnZoomReset').textContent,
      spreadBtn: { text: btn.textContent, title: btn.title, disabled: btn.disabled },
      zones: [...host.classList].filter((c) => c.startsWith('part-')),
      wraps: host.querySelectorAll('.part-zoom-wrap').length,
      bases: host.querySelectorAll('.page-layer.base').length,
      // what shows the pages; the text layers over them are counted apart
      children: host.querySelectorAll(':scope > :not(.textLayer)').length,
      textLayers: host.querySelectorAll(':scope > .textLayer').length,
      base: base && {
        w: base.width, h: base.height, cssW: parseFloat(base.style.width), cssH: parseFloat(base.style.height),
        whole: base.__whole === true, shadow: getComputedStyle(base).boxShadow,
      },
      host: { w: host.getBoundingClientRect().width, h: host.getBoundingClientRect().height },
      avail: { w: stage.clientWidth - 48, h: stage.clientHeight - 48 },
    };
  });

const state = (app) => app.state();

/** Waits until the reader rests: no turn running and the view matches what the state names. */
async function settled(app, check, what) {
  let last = null;
  try {
    return await waitFor(async () => {
      const st = await state(app);
      if (st.animating) return null;
      const v = await view(app);
      last = { v, st: { currentPage: st.currentPage, partZoom: st.partZoom, rotation: st.rotation, userZoom: st.userZoom } };
      return check(v, st) ? { v, st } : null;
    }, { what, timeout: 15000 });
  } catch (err) {
    err.message += `\nlast seen: ${JSON.stringify(last)}`;
    throw err;
  }
}

/** Tags the view on screen so that a test can tell later whether the same canvas came back. */
const markWholePage = (app) => app.js(() => { document.querySelector('#pageHost .page-layer.base').__whole = true; });

/** Fraction of dark pixels in the view on screen. */
const inkOfView = (app) =>
  app.js(() => {
    const c = document.querySelector('#pageHost .page-layer.base');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 300) dark++;
    return dark / (d.length / 4);
  });

describe('spread view', () => {
  test('pairs the pages after a lone cover, to the end of the document', async () => {
    const cases = [
      ['text-10.pdf', ['1', '2-3', '4-5', '6-7', '8-9', '10']],
      ['text-9.pdf', ['1', '2-3', '4-5', '6-7', '8-9']],
      ['text-1.pdf', ['1']],
    ];
    await withApp({ settings: { spread: true } }, async (app) => {
      for (const [name, views] of cases) {
        assert.equal(await openBytes(app, fixture(name)), true, name);
        const n = (await state(app)).numPages;
        const seen = [];
        let cover;
        for (let i = 0; i < views.length; i++) {
          if (i > 0) await press(app, Key.ARROW_RIGHT);
          const { v } = await settled(app, (v) => v.indicator === `${views[i]} / ${n}`, `${name} view ${views[i]}`);
          seen.push(v.indicator.split(' / ')[0]);
          if (i === 0) cover = v.base;
          // a pair is two pages of the cover's size side by side, drawn at the same scale
          if (views[i].includes('-')) {
            assert.ok(Math.abs(v.base.cssW - 2 * cover.cssW) <= 2 && Math.abs(v.base.cssH - cover.cssH) <= 1, `${name} ${views[i]}`);
          } else {
            assert.ok(Math.abs(v.base.cssW - cover.cssW) <= 1, `${name} ${views[i]} alone`);
          }
          assert.equal(v.spreadBtn.text, 'Spread');
        }
        assert.deepEqual(seen, views, name);
        // the last view stays at the end
        await press(app, Key.ARROW_RIGHT);
        await sleep(400);
        assert.equal((await view(app)).indicator, `${views.at(-1)} / ${n}`);
        const v = await view(app);
        if (n === 1) {
          // one page is fitted as one column
          assert.ok(Math.abs(v.base.cssH - v.avail.h) <= 1 || Math.abs(v.base.cssW - v.avail.w) <= 1, JSON.stringify(v));
        } else {
          // two page widths fit the stage
          assert.ok(2 * cover.cssW <= v.avail.w + 2 && cover.cssH <= v.avail.h + 1);
          assert.ok(Math.abs(2 * cover.cssW - v.avail.w) <= 2 || Math.abs(cover.cssH - v.avail.h) <= 1, JSON.stringify({ cover, v }));
        }
      }
      // the gutter: the seam of a pair is shaded and the shade fades out to both sides
      await openBytes(app, fixture('text-10.pdf'));
      await app.exec((m) => m.showPage(4));
      await settled(app, (v) => v.indicator === '4-5 / 10', 'spread 4-5');
      const g = await app.js(() => {
        const c = document.querySelector('#pageHost .page-layer.base');
        const ctx = c.getContext('2d');
        const lum = (x) => {
          const d = ctx.getImageData(x, Math.floor(c.height * 0.05), 1, 1).data;
          return d[0] + d[1] + d[2];
        };
        const seam = c.width / 2;
        const gw = Math.max(8, c.width * 0.012);
        return { atLeft: lum(Math.floor(seam - 1)), atRight: lum(Math.ceil(seam)), leftFar: lum(Math.floor(seam - gw - 4)), rightFar: lum(Math.ceil(seam + gw + 4)), nearRight: lum(Math.ceil(seam + gw / 2)) };
      });
      assert.ok(g.atLeft < g.leftFar - 20 && g.atRight < g.rightFar - 20, JSON.stringify(g));
      assert.ok(g.atRight < g.nearRight && g.nearRight < g.rightFar, JSON.stringify(g));
    });
  });

  test('D switches page 5 to the spread 4-5 and back to page 4, and the setting is kept', async () => {
    await X.withShared(async (app) => {
      // on the start screen D switches the setting for the next document
      await press(app, 'd');
      await waitFor(async () => (await view(app)).toast === 'Switched to spread (cover alone, then pairs)', { what: 'toast' });
      await press(app, 'd');
      await waitFor(async () => (await view(app)).toast === 'Switched to single page', { what: 'toast' });

      await openBytes(app, fixture('text-10.pdf'));
      await app.exec((m) => m.showPage(5));
      let { v } = await settled(app, (v) => v.indicator === '5 / 10', 'page 5');
      assert.equal(v.spreadBtn.text, 'Single');
      assert.equal(v.spreadBtn.title, 'Single / spread (D)');

      await press(app, 'd');
      ({ v } = await settled(app, (v) => v.indicator === '4-5 / 10', 'spread 4-5'));
      assert.equal(v.spreadBtn.text, 'Spread');
      assert.equal(v.toast, 'Switched to spread (cover alone, then pairs)');
      assert.equal((await state(app)).currentPage, 4);
      await waitFor(() => readDataFile(app.dirs).settings.spread === true, { what: 'spread setting saved' });

      await press(app, 'd');
      ({ v } = await settled(app, (v) => v.indicator === '4 / 10', 'page 4'));
      assert.equal(v.spreadBtn.text, 'Single');
      assert.equal(v.toast, 'Switched to single page');
      assert.equal(v.bases, 1);
      await waitFor(() => readDataFile(app.dirs).settings.spread === false, { what: 'spread setting saved' });
    });
  });

  test('a saved odd page opens on its spread', async () => {
    const progress = { [docIdOf('text-10.pdf')]: { page: 7, zoom: 1, ts: 1 } };
    await withApp({ settings: { spread: true }, progress }, async (app) => {
      await openBytes(app, fixture('text-10.pdf'));
      const { v } = await settled(app, (v) => v.indicator === '6-7 / 10', 'spread 6-7');
      assert.equal(v.toast, 'Resumed at page 6');
    });
  });

  test('in portrait rotation D is refused and the spread comes back upright', async () => {
    await withApp({ settings: { spread: true } }, async (app) => {
      await openBytes(app, fixture('text-10.pdf'));
      await app.exec((m) => m.showPage(4));
      await settled(app, (v) => v.indicator === '4-5 / 10', 'spread 4-5');
      await press(app, 'r');
      await settled(app, (v, st) => st.rotation === 90 && v.indicator === '4 / 10', 'portrait page 4');
      await press(app, 'd');
      await waitFor(async () => (await view(app)).toast.startsWith('Spread mode is unavailable in portrait'), { what: 'refusal' });
      assert.equal(await app.exec((m) => m.store.data.settings.spread), true);
      await press(app, 'r');
      await settled(app, (v, st) => st.rotation === 270, 'portrait left');
      await press(app, 'r');
      await settled(app, (v, st) => st.rotation === 0 && v.indicator === '4-5 / 10', 'upright spread');
    });
  });

  test('a curl from the cover onto 2-3 rolls away an overlay of the cover\'s size', async () => {
    await withApp({ settings: { spread: true, turnStyle: 'curl' } }, async (app) => {
      await openBytes(app, fixture('text-10.pdf'));
      const { v: cover } = await settled(app, (v) => v.indicator === '1 / 10', 'cover');
      await app.js(() => {
        const host = document.getElementById('pageHost');
        window.__curl = [];
        new MutationObserver(() => {
          const o = host.querySelector('.curl-layer');
          const b = host.querySelector('.page-layer.base');
          if (o && b && !window.__curl.length) {
            const r = o.getBoundingClientRect();
            const hr = host.getBoundingClientRect();
            window.__curl.push({ w: o.width, h: o.height, cssW: parseFloat(o.style.width), base: { w: b.width, cssW: parseFloat(b.style.width) }, dx: r.left - hr.left, dy: r.top - hr.top });
          }
        }).observe(host, { childList: true });
      });
      await press(app, Key.ARROW_RIGHT);
      const { v } = await settled(app, (v) => v.indicator === '2-3 / 10' && v.children === 1 && v.textLayers === 2, 'spread 2-3');
      const [c] = await app.js(() => window.__curl);
      assert.ok(c, 'the curl ran');
      assert.equal(c.w, cover.base.w);
      assert.equal(c.h, cover.base.h);
      assert.equal(c.cssW, cover.base.cssW);
      assert.equal(c.base.w, v.base.w, 'the base under the roll is the composite');
      assert.ok(Math.abs(c.base.cssW - 2 * cover.base.cssW) <= 2);
      assert.ok(Math.abs(c.dx) <= 1 && Math.abs(c.dy) <= 1, 'overlay at the top left');
    });
  });
});

describe('scanned double pages', () => {
  test('are recognised among the fixtures, kept single, and portrait pages are never drawn for it', async () => {
    // name, recognised, pages that may be drawn for recognition (null: any of up to four)
    const cases = [
      ['scanned-spread.pdf', true],
      ['mid-scan-3.pdf', true], // two likely double pages carry the vote
      ['mid-scan-1.pdf', false], // one likely double page is not enough
      ['slides.pdf', false],
      ['wide-table.pdf', false],
      ['text-10.pdf', false, 0],
      ['portrait-scan.pdf', false, 0],
      ['mixed-sizes.pdf', false, 1], // only its landscape page is drawn; the portrait one is judged by size
    ];
    await withApp({ settings: { spread: true } }, async (app) => {
      // Every page render made by the recognition is recorded with its size.
      for (const [name, recognised, renders] of cases) {
        await app.js(() => { window.__detectRenders = []; });
        await app.exec(async (m, u, n) => {
          const bytes = new Uint8Array(await (await fetch(u)).arrayBuffer());
          // the render method lives on PDF.js's page prototype; wrap it once
          const pdfjs = await import('./vendor/pdfjs/pdf.min.mjs');
          if (!window.__wrapped) {
            const doc = await pdfjs.getDocument({ ...m.PDF_OPTIONS, data: bytes.slice() }).promise;
            const proto = Object.getPrototypeOf(await doc.getPage(1));
            const render = proto.render;
            proto.render = function (params) {
              if (String(new Error().stack).includes('analyzePagePreSpread')) {
                window.__detectRenders.push({ w: params.viewport.width, h: params.viewport.height });
              }
              return render.call(this, params);
            };
            window.__wrapped = true;
            await doc.loadingTask.destroy();
          }
          return m.openData(bytes, n, bytes.length);
        }, `lectorn-file://localhost${encodeURI(fixture(name))}`, name);
        const st = await state(app);
        const v = await view(app);
        const drawn = await app.js(() => window.__detectRenders);
        assert.equal(st.pdfPreSpread, recognised, name);
        assert.equal(v.spreadBtn.disabled, recognised, name);
        assert.equal(v.spreadBtn.title, recognised ? 'Scanned spread PDF · each page already shows two pages' : 'Single / spread (D)', name);
        assert.equal(v.spreadBtn.text, recognised ? 'Single' : 'Spread', name);
        if (recognised) assert.equal(v.toast, 'Scanned spread PDF detected · kept single-page view', name);
        if (renders !== undefined) assert.equal(drawn.length, renders, `${name}: ${JSON.stringify(drawn)}`);
        else assert.ok(drawn.length >= 1 && drawn.length <= 4, `${name}: ${JSON.stringify(drawn)}`);
        for (const d of drawn) assert.ok(Math.round(d.w) >= 180 && Math.round(d.w) <= 320, `${name} sample size ${JSON.stringify(d)}`);
        // recognised documents turn one page at a time although the setting is on
        if (st.numPages < 2) continue;
        await app.exec((m) => m.showPage(2));
        const { v: second } = await settled(app, (v) => v.indicator.startsWith(recognised || st.numPages < 3 ? '2 / ' : '2-3 / '), `${name} page 2`);
        assert.equal(second.bases, 1);
      }

      // the last one recognised stays recognised until another document opens
      await openBytes(app, fixture('scanned-spread.pdf'));
      await press(app, 'd');
      await waitFor(async () => (await view(app)).toast === 'Each page is already a scanned spread; pairing is disabled', { what: 'refusal' });
      assert.equal(await app.exec((m) => m.store.data.settings.spread), true, 'the setting stays on');
      assert.match((await view(app)).indicator, /^\d+ \/ 12$/);
      // single view is in force, so zone zoom works with the setting on
      await press(app, 'u');
      await settled(app, (v, st) => st.partZoom === 'top' && v.wraps === 1, 'zone on a scanned spread');
      // the next ordinary document opens in spread view
      await openBytes(app, fixture('text-10.pdf'));
      await app.exec((m) => m.showPage(2));
      await settled(app, (v) => v.indicator === '2-3 / 10', 'ordinary document in spread view');
    });
  });

  test('pages that cannot be read are left out of the vote', async () => {
    await X.withShared(async (app) => {
      const result = await app.exec(async (m, files) => {
        const pdfjs = await import('./vendor/pdfjs/pdf.min.mjs');
        const load = async (u) => pdfjs.getDocument({ ...m.PDF_OPTIONS, data: new Uint8Array(await (await fetch(u)).arrayBuffer()) }).promise;
        const [mid, scan, text] = await Promise.all(files.map(load));
        const failing = (doc, bad) => ({
          numPages: doc.numPages,
          getPage: (n) => (bad.includes(n) ? Promise.reject(new Error(`page ${n} unreadable`)) : doc.getPage(n)),
        });
        return {
          midAll: await m.detectPreSpread(mid),
          midPage2Fails: await m.detectPreSpread(failing(mid, [2])),
          scanPage2Fails: await m.detectPreSpread(failing(scan, [2])),
          scanAllFail: await m.detectPreSpread(failing(scan, [2, 3, 4, 6])),
          text: await m.detectPreSpread(text),
          empty: await m.detectPreSpread({ numPages: 0, getPage: () => Promise.reject(new Error('no pages')) }),
          samples: [1, 2, 3, 8, 9, 10, 11, 100].map((n) => [n, m.pagesToSampleForPreSpread(n)]),
        };
      }, ['mid-scan-3.pdf', 'scanned-spread.pdf', 'text-3.pdf'].map((n) => `lectorn-file://localhost${encodeURI(fixture(n))}`));
      assert.deepEqual(
        { ...result, samples: undefined },
        { midAll: true, midPage2Fails: false, scanPage2Fails: true, scanAllFail: false, text: false, empty: false, samples: undefined },
      );
      assert.deepEqual(result.samples, [
        [1, [1]], [2, [2]], [3, [2, 3]], [8, [2, 3, 4]], [9, [2, 3, 4, 5]], [10, [2, 3, 4, 5]], [11, [2, 3, 4, 6]], [100, [2, 3, 4, 50]],
      ]);
    });
  });
});

/** Ctrl+wheel steps, all in one burst. WebDriver's wheel input carries no modifier keys here, so
 * the events are dispatched on the stage as the web view would deliver them. */
const wheelBurst = (app, deltas) =>
  app.js((ds) => {
    const labels = [];
    const stage = document.getElementById('stage');
    for (const deltaY of ds) {
      stage.dispatchEvent(new WheelEvent('wheel', { deltaY, ctrlKey: true, bubbles: true, cancelable: true }));
      labels.push(document.getElementById('btnZoomReset').textContent.replace(/\D/g, ''));
    }
    return labels.map(Number);
  }, deltas);

/** Counts the views put up in #pageHost from now on. */
const countMounts = (app) =>
  app.js(() => {
    window.__mounts = 0;
    window.__mountObserver?.disconnect();
    window.__mountObserver = new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('base')) window.__mounts++;
    });
    window.__mountObserver.observe(document.getElementById('pageHost'), { childList: true });
  });

describe('zoom', () => {
  test('Ctrl+wheel steps the label from 100 % to 400 % and 50 %, and draws the page once per burst', async () => {
    await X.withShared(async (app) => {
      await openBytes(app, fixture('text-3.pdf'));
      const { v: fit } = await settled(app, (v) => v.indicator === '1 / 3', 'page 1');
      assert.equal(fit.zoomLabel, 'Zoom 100%');

      const seq0 = (await state(app)).renderSeq;
      await countMounts(app);
      const up = await wheelBurst(app, Array(16).fill(-120));
      assert.deepEqual(up, [110, 121, 133, 146, 161, 177, 195, 214, 236, 259, 285, 314, 345, 380, 400, 400]);
      const { v: big } = await settled(app, (v) => Math.abs(v.base.cssW - 4 * fit.base.cssW) <= 4, 'page at 400 %');
      await sleep(400);
      assert.equal((await state(app)).renderSeq - seq0, 1, 'one re-render for the burst');
      assert.equal(await app.js(() => window.__mounts), 1, 'one new view for the burst');
      assert.equal((await state(app)).userZoom, 4);
      assert.ok(big.base.cssH > big.avail.h, 'a page larger than the stage');

      await pressCtrl(app, '0');
      await settled(app, (v) => v.zoomLabel === 'Zoom 100%' && Math.abs(v.base.cssW - fit.base.cssW) <= 1, 'zoom reset');

      await countMounts(app);
      const down = await wheelBurst(app, [120, 120, 120, 120, 120, 120, 120, 120, 0]);
      assert.deepEqual(down, [91, 83, 75, 68, 62, 56, 51, 50, 50]);
      await settled(app, (v) => Math.abs(v.base.cssW - fit.base.cssW / 2) <= 2, 'page at 50 %');
      await sleep(400);
      assert.equal(await app.js(() => window.__mounts), 1);

      // the zoom button resets too; the top bar shows when the pointer nears the top
      await app.driver.actions().move({ x: 400, y: 10 }).perform();
      await waitFor(async () => {
        await app.driver.findElement({ id: 'btnZoomReset' }).click();
        return true;
      }, { what: 'zoom button click' });
      await settled(app, (v) => v.zoomLabel === 'Zoom 100%' && Math.abs(v.base.cssW - fit.base.cssW) <= 1, 'button reset');
    });
  });

  test('the zoom is kept per document', async () => {
    await X.withShared(async (app) => {
      // nothing to zoom on the start screen
      await pressCtrl(app, '0');
      assert.equal(await app.js(() => document.getElementById('btnZoomReset').disabled), true);
      assert.equal((await state(app)).userZoom, 1);

      await openBytes(app, fixture('text-3.pdf'));
      const { v: fit } = await settled(app, (v) => v.indicator === '1 / 3', 'text-3');
      await wheelBurst(app, [-120, -120]);
      await settled(app, (v) => Math.abs(v.base.cssW - 1.21 * fit.base.cssW) <= 2, 'page at 121 %');
      await waitFor(() => Math.abs(readDataFile(app.dirs).progress[docIdOf('text-3.pdf')]?.zoom - 1.21) < 1e-9, { what: 'zoom saved' });

      await openBytes(app, fixture('text-10.pdf'));
      let { v } = await settled(app, (v) => v.indicator === '1 / 10', 'text-10');
      assert.equal(v.zoomLabel, 'Zoom 100%');

      await openBytes(app, fixture('text-3.pdf'));
      ({ v } = await settled(app, (v) => v.indicator === '1 / 3', 'text-3 again'));
      assert.equal(v.zoomLabel, 'Zoom 121%');
      assert.ok(Math.abs(v.base.cssW - 1.21 * fit.base.cssW) <= 2);
    });
  });
});

describe('zone zoom', () => {
  /** Whole page on screen, partZoom null, nothing of the zone view left. */
  const isWhole = (v, st) => st.partZoom === null && v.wraps === 0 && v.zones.length === 0 && v.bases === 1;
  const isZone = (zone) => (v, st) => st.partZoom === zone && v.wraps === 1 && v.zones.join() === `part-${zone}` && v.bases === 1;

  test('U, M, L, the same key, another zone, Escape and clicks give the view asked for', async () => {
    await X.withShared(async (app) => {
      await openBytes(app, fixture('text-10.pdf'));
      const { v: page } = await settled(app, (v) => v.indicator === '1 / 10', 'page 1');
      await markWholePage(app);

      await press(app, 'u');
      let { v } = await settled(app, isZone('top'), 'top');
      assert.equal(v.toast, 'Top zoom · tap same zone or U to restore');
      // the third fills the available width, at a third of the page's height at that width
      assert.equal(v.base.cssW, v.avail.w);
      assert.ok(Math.abs(v.base.cssH - Math.floor((v.avail.w / page.base.cssW) * page.base.cssH / 3)) <= 2, JSON.stringify(v.base));
      assert.equal(v.host.w, v.avail.w);
      assert.equal(v.host.h, v.avail.h);
      assert.equal(v.base.shadow, 'none', 'the wrapper carries the shadow');
      assert.ok((await inkOfView(app)) < 0.002, 'the top third of a text page is nearly empty');

      await press(app, 'u');
      ({ v } = await settled(app, isWhole, 'whole page'));
      assert.equal(v.toast, 'Full page restored');
      assert.ok(v.base.whole, 'the page set aside comes back');
      assert.notEqual(v.base.shadow, 'none');
      assert.deepEqual([v.base.cssW, v.base.cssH], [page.base.cssW, page.base.cssH]);

      await press(app, 'm');
      ({ v } = await settled(app, isZone('middle'), 'middle'));
      assert.equal(v.toast, 'Middle zoom · tap same zone or M to restore');
      assert.ok((await inkOfView(app)) > 0.01, 'the big heading lies in the middle third');
      await press(app, 'l');
      ({ v } = await settled(app, isZone('bottom'), 'bottom'));
      assert.equal(v.toast, 'Bottom zoom · tap same zone or L to restore');
      await press(app, Key.ESCAPE);
      ({ v } = await settled(app, isWhole, 'whole page after Escape'));
      assert.ok(v.base.whole, 'Escape puts back the page set aside on entry');
      assert.equal(v.toast, 'Bottom zoom · tap same zone or L to restore', 'Escape says nothing');

      // clicks on the page choose the third that was clicked; any click on a section ends it
      const stage = await app.driver.findElement({ id: 'stage' });
      const clickAt = async (fy) => {
        const r = await app.js(() => document.querySelector('#pageHost .part-zoom-wrap, #pageHost .page-layer.base').getBoundingClientRect().toJSON());
        const s = await app.js(() => document.getElementById('stage').getBoundingClientRect().toJSON());
        await app.driver.actions().move({ origin: stage, x: Math.round(r.left + r.width / 2 - (s.left + s.width / 2)), y: Math.round(r.top + r.height * fy - (s.top + s.height / 2)) }).click().perform();
      };
      for (const [fy, zone] of [[0.15, 'top'], [0.5, 'middle'], [0.9, 'bottom']]) {
        await clickAt(fy);
        ({ v } = await settled(app, isZone(zone), `click ${zone}`));
        await clickAt(zone === 'top' ? 0.95 : 0.05);
        ({ v } = await settled(app, isWhole, `click off ${zone}`));
        assert.equal(v.toast, 'Full page restored');
        assert.ok(v.base.whole);
      }

      // the section does not depend on the user zoom
      const sizes = [];
      for (const z of [0.5, 4]) {
        await app.exec((m, zz) => m.setZoom(zz), z);
        await press(app, 'u');
        ({ v } = await settled(app, isZone('top'), `top at ${z}`));
        sizes.push([v.base.w, v.base.h]);
        await press(app, 'u');
        await settled(app, isWhole, 'whole');
      }
      assert.deepEqual(sizes[0], sizes[1]);
      await pressCtrl(app, '0');
      await settled(app, (v) => v.zoomLabel === 'Zoom 100%' && v.base.cssW === page.base.cssW, 'zoom reset');

      // overlapping requests end on the zone that partZoom names, and the page set aside is the
      // one shown before the first of them
      await markWholePage(app);
      await press(app, 'u', 'm', 'l', 'm');
      ({ v } = await settled(app, isZone('middle'), 'middle after a quick series'));
      assert.ok((await inkOfView(app)) > 0.01, 'the middle third is on screen');
      await app.exec((m) => Promise.all([m.togglePartZoom('top'), m.togglePartZoom('bottom'), m.togglePartZoom('top')]));
      ({ v } = await settled(app, isZone('top'), 'top after overlapping calls'));
      assert.equal(v.toast, 'Top zoom · tap same zone or U to restore');
      // from the top third, middle and middle again: the middle third, then the whole page
      await app.exec((m) => Promise.all([m.togglePartZoom('middle'), m.togglePartZoom('middle')]));
      ({ v } = await settled(app, isWhole, 'whole page after middle on and off'));
      assert.ok(v.base.whole, 'the page set aside before the first request comes back');
      assert.equal(v.toast, 'Full page restored');
    });
  });

  test('a turn, a jump, a zoom change, a rotation and a spread toggle end the zone; a resize keeps it', async () => {
    await X.withShared(async (app) => {
      await openBytes(app, fixture('text-10.pdf'));
      await app.exec((m) => m.showPage(3));
      await settled(app, (v) => v.indicator === '3 / 10', 'page 3');
      // The whole page drawn at its fit times the zoom (not at the section's size), with its
      // shadow. A rotation settles through fullscreen and a re-fit, so this is waited for.
      const ownSize = (v, st) => {
        const cols = v.indicator.includes('-') ? 2 : 1;
        const fit = Math.min(v.avail.w / (cols * 612), v.avail.h / 792) * st.userZoom;
        return Math.abs(v.base.cssW - Math.floor(cols * 612 * fit)) <= 2 && Math.abs(v.base.cssH - Math.floor(792 * fit)) <= 2;
      };
      const wholeAt = async (label, check) => {
        const { v } = await settled(app, (v, st) => isWhole(v, st) && check(v, st) && ownSize(v, st), label);
        assert.notEqual(v.base.shadow, 'none', `${label}: the page has its shadow`);
        return v;
      };
      const cases = [
        ['turn', () => press(app, Key.ARROW_RIGHT), (v) => v.indicator === '4 / 10'],
        ['jump', async () => {
          await pressCtrl(app, 'g');
          await press(app, '7', Key.ENTER);
        }, (v) => v.indicator === '7 / 10'],
        ['zoom change', () => pressCtrl(app, '0'), (v) => v.indicator === '7 / 10'],
        ['wheel zoom', () => wheelBurst(app, [-120]), (v) => v.zoomLabel === 'Zoom 110%'],
        ['rotation', () => press(app, 'r'), (v, st) => st.rotation === 90],
        ['spread toggle', () => press(app, 'd'), (v) => v.indicator === '6-7 / 10'],
      ];
      for (const [label, act, check] of cases) {
        await press(app, 'u');
        await settled(app, isZone('top'), `top before ${label}`);
        await act();
        await wholeAt(label, check);
        if (label === 'wheel zoom') {
          await pressCtrl(app, '0');
          await settled(app, (v) => v.zoomLabel === 'Zoom 100%' && v.base.cssH === v.avail.h, 'zoom reset');
        }
        if (label === 'rotation') {
          // in portrait the zones are refused; back upright for the next case
          await press(app, 'u');
          await waitFor(async () => (await view(app)).toast === 'Partial zoom works in normal landscape mode only', { what: 'portrait refusal' });
          await press(app, 'r');
          await settled(app, (v, st) => st.rotation === 270, 'portrait left');
          await press(app, 'r');
          await settled(app, (v, st) => st.rotation === 0 && v.toast === 'Back to normal orientation', 'upright');
        }
        if (label === 'spread toggle') {
          await press(app, 'u');
          await waitFor(async () => (await view(app)).toast === 'Partial zoom is not available in spread mode', { what: 'spread refusal' });
          assert.equal((await state(app)).partZoom, null);
          await press(app, 'd');
          await settled(app, (v) => v.indicator === '6 / 10', 'single again');
        }
      }

      // a resize keeps the zone, drawn for the new stage
      await press(app, 'm');
      const { v: before } = await settled(app, isZone('middle'), 'middle before resize');
      const rect = await app.driver.manage().window().getRect();
      await app.driver.manage().window().setRect({ width: rect.width - 300, height: rect.height });
      const { v: after } = await settled(app, (v, st) => isZone('middle')(v, st) && v.base.cssW === v.avail.w && v.avail.w < before.avail.w - 100, 'middle after resize');
      assert.ok(after.base.cssW < before.base.cssW);
      await press(app, Key.ESCAPE);
      const v = await wholeAt('after resize', () => true);
      assert.ok(Math.abs(v.base.cssH - v.avail.h) <= 1 || Math.abs(v.base.cssW - v.avail.w) <= 1, 'the page set aside is the one fitted to the new stage');
    });
  });

  test('the section is drawn sharp at the device pixel ratio', async () => {
    await withApp({ env: { GDK_SCALE: '2' } }, async (app) => {
      await openBytes(app, fixture('text-3.pdf'));
      await settled(app, (v) => v.indicator === '1 / 3', 'page 1');
      await press(app, 'm');
      const { v } = await settled(app, isZone('middle'), 'middle');
      assert.equal(await app.js(() => devicePixelRatio), 2);
      assert.ok(Math.abs(v.base.w - 2 * v.base.cssW) <= 1 && Math.abs(v.base.h - 2 * v.base.cssH) <= 1, JSON.stringify(v.base));
      // Drawn from the PDF at the enlarged scale, the section has much crisper edges than the
      // same third of the whole page blown up to the same size.
      const energy = await app.exec(async (m) => {
        const section = document.querySelector('#pageHost .page-layer.base');
        const page = await m.renderPage(1);
        const blown = document.createElement('canvas');
        blown.width = section.width;
        blown.height = section.height;
        const ctx = blown.getContext('2d');
        ctx.imageSmoothingEnabled = true;
        ctx.drawImage(page, 0, page.height / 3, page.width, page.height / 3, 0, 0, blown.width, blown.height);
        const edge = (c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let sum = 0;
          for (let i = 4; i < d.length; i += 4) sum += Math.abs(d[i] - d[i - 4]) ** 2;
          return sum / (c.width * c.height);
        };
        return { section: edge(section), blown: edge(blown) };
      });
      assert.ok(energy.section > 1.5 * energy.blown, JSON.stringify(energy));
    });
  });
});
