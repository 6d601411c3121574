// Reading: page turns (slide and curl), navigation keys, click zones, the wheel, the top-bar
// reveal and edge hints, and the portrait rotation with fullscreen.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { Key, Origin } from 'selenium-webdriver';
import { waitFor, fixture, sleep, useDesktop, openBytes } from './harness.mjs';

const X = useDesktop();


/** Waits until the views of these pages are rendered ahead (or lie outside the document). */
const neighboursReady = (app, pages) =>
  waitFor(async () => {
    const s = await app.state();
    return pages.every((p) => p < 1 || p > s.numPages || s.cacheKeys.includes(p));
  }, { what: `pages ${pages} rendered ahead` });

/** Opens a fixture and puts page `page` on screen, with its neighbours rendered ahead. */
async function openAt(app, name, page = 1) {
  assert.equal(await openBytes(app, fixture(name)), true);
  if (page !== 1) await app.exec((m, p) => m.showPage(p), page);
  await neighboursReady(app, [page - 1, page + 1]);
}

const setTurnMs = (app, value) =>
  app.js((v) => document.documentElement.style.setProperty('--turn-ms', v), value);

const press = (app, ...keys) => {
  const a = app.driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};

/** What #pageHost shows, and the reader's turn state. */
const view = (app) =>
  app.exec((m) => {
    const host = document.getElementById('pageHost');
    const canvases = [...host.querySelectorAll('canvas')];
    const s = m.state();
    return {
      page: s.currentPage,
      animating: s.animating,
      pendingTurn: s.pendingTurn,
      busy: s.busy,
      canvases: canvases.length,
      bases: host.querySelectorAll('.page-layer.base').length,
      classes: canvases.map((c) => c.className),
      curl: !!host.querySelector('.curl-layer'),
      indicator: document.getElementById('pageIndicator').textContent,
      indicatorShown: !document.getElementById('pageIndicator').classList.contains('fade-out'),
    };
  });

/** Waits until no request runs or waits and the view stands alone, and answers it. */
async function atRest(app) {
  return waitFor(async () => {
    const v = await view(app);
    return !v.animating && !v.busy && v.pendingTurn === 0 && v.canvases === 1 && v.bases === 1 ? v : null;
  }, { what: 'the view at rest' });
}

async function saveScreenshot(app, file) {
  writeFileSync(file, Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

/** Dark share of a canvas's pixels: tells a drawn page from a blank one. */
const inkOf = (app, selector) =>
  app.js((sel) => {
    const c = document.querySelector(sel);
    if (!c || !c.width) return 0;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < d.length; i += 64) if (d[i + 3] > 0 && d[i] + d[i + 1] + d[i + 2] < 300) dark++;
    return dark / (d.length / 64);
  }, selector);

describe('page turning', () => {
  test('turns past the first or last page only flash the indicator', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-3.pdf');
      for (const [key, page] of [[Key.ARROW_LEFT, 1], [Key.END, 3], [Key.ARROW_RIGHT, 3]]) {
        if (key === Key.END) {
          await press(app, Key.END);
          await waitFor(async () => (await view(app)).indicator === '3 / 3', { what: 'page 3' });
          continue;
        }
        await app.js(() => {
          document.getElementById('pageIndicator').classList.add('fade-out');
          window.__baseBefore = document.querySelector('#pageHost .page-layer.base');
        });
        await press(app, key);
        const v = await view(app);
        assert.equal(v.page, page);
        assert.ok(v.indicatorShown, 'the indicator shows the unchanged position');
        assert.equal(v.indicator, `${page} / 3`);
        assert.ok(!v.animating && v.canvases === 1);
        assert.ok(await app.js(() => document.querySelector('#pageHost .page-layer.base') === window.__baseBefore),
          'the view on screen was not touched');
      }
    });
  });

  test('slide and curl both move one page each way and leave one drawn view', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      for (const style of ['slide', 'curl']) {
        await app.exec((m, s) => { m.store.data.settings.turnStyle = s; }, style);
        for (const [key, page] of [[Key.ARROW_RIGHT, 6], [Key.ARROW_LEFT, 5], [Key.ARROW_LEFT, 4], [Key.ARROW_RIGHT, 5]]) {
          await press(app, key);
          const v = await atRest(app);
          assert.equal(v.page, page, `${style} to ${page}`);
          assert.deepEqual(v.classes, ['page-layer base'], style);
          assert.equal(v.indicator, `${page} / 10`);
          // a view put back after it left the screen must not come out blank
          assert.ok(await inkOf(app, '#pageHost .page-layer.base') > 0.002, `${style}: page ${page} is drawn`);
        }
      }
    });
  });

  const queueCases = [
    ['five forward requests add one turn', [Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT], 7],
    ['forward then back: the queued turn goes back', [Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_LEFT], 5],
    ['back then forward: the queued turn goes forward', [Key.ARROW_RIGHT, Key.PAGE_UP, Key.PAGE_DOWN], 7],
  ];
  for (const style of ['slide', 'curl']) {
    test(`${style}: requests during a turn fill one slot, the last one winning`, async () => {
      await X.withShared(async (app) => {
        await openAt(app, 'text-10.pdf', 5);
        await app.exec((m, s) => { m.store.data.settings.turnStyle = s; }, style);
        // long enough that all the keys arrive during the first turn, even on a busy machine
        await setTurnMs(app, '3000ms');
        for (const [what, keys, page] of queueCases) {
          await neighboursReady(app, [6]);
          await press(app, ...keys);
          const during = await view(app);
          assert.ok(during.animating, `${what}: the first turn still runs`);
          assert.equal(during.page, 6, what);
          const v = await atRest(app);
          assert.equal(v.page, page, what);
          await app.exec((m) => m.showPage(5));
          await atRest(app);
        }
      });
    });
  }

  test('a style change during a turn applies to the next turn', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 3);
      await setTurnMs(app, '1500ms');
      await press(app, Key.ARROW_RIGHT);
      const sliding = (v) => v.classes.some((c) => c.includes('turn-active'));
      await waitFor(async () => sliding(await view(app)), { what: 'slide running' });
      await app.js(() => document.getElementById('btnTurnStyle').click());
      const now = await app.js(() => ({
        label: document.getElementById('btnTurnStyle').textContent,
        toast: document.getElementById('toast').textContent,
      }));
      assert.deepEqual(now, { label: 'Turn · Curl', toast: 'Switched to curl page turn' });
      const running = await view(app);
      assert.ok(!running.curl && sliding(running), 'the running turn stays a slide');
      await atRest(app);
      await press(app, Key.ARROW_RIGHT);
      await waitFor(async () => (await view(app)).curl, { what: 'the next turn curls' });
      assert.equal((await atRest(app)).page, 5);
      assert.equal(await app.exec((m) => m.store.data.settings.turnStyle), 'curl');
    });
  });

  for (const style of ['slide', 'curl']) {
    test(`${style}: --turn-ms 500ms makes a 500 ms turn`, async () => {
      await X.withShared(async (app) => {
        await openAt(app, 'text-10.pdf', 3);
        await app.exec((m, s) => { m.store.data.settings.turnStyle = s; }, style);
        await setTurnMs(app, '500ms');
        assert.equal(await app.exec((m) => m.turnDurationMs()), 500);
        // Timestamps in the page: when the animation's layers come in and when the last one goes.
        await app.js(() => {
          const host = document.getElementById('pageHost');
          const marks = (window.__marks = { start: null, end: null, transition: null });
          new MutationObserver((records) => {
            const now = performance.now();
            for (const r of records) {
              for (const n of r.addedNodes) {
                if (marks.start === null && n.tagName === 'CANVAS') {
                  marks.start = now;
                  marks.transition = getComputedStyle(n).transitionDuration;
                }
              }
              for (const n of r.removedNodes) {
                if (n.tagName === 'CANVAS' && (n.classList.contains('turn-active') || n.classList.contains('curl-layer'))) marks.end = now;
              }
            }
          }).observe(host, { childList: true });
        });
        await press(app, Key.ARROW_RIGHT);
        await atRest(app);
        const marks = await app.js(() => window.__marks);
        const took = marks.end - marks.start;
        if (style === 'slide') {
          assert.ok(took >= 519, `the slide is cleaned up after 520 ms (${took})`);
        } else {
          assert.ok(took >= 499, `the curl ends after 500 ms (${took})`);
        }
        assert.ok(took < 2500, `and not much later (${took})`);
      });
    });
  }

  test('a page that fails to render ends the turn and the reader goes on', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 2);
      // The next canvas cannot get a drawing context, as with a page too large to allocate.
      // A zoom change empties the cache. A pre-render still left from the opening may start
      // page 3 at the new zoom while that change draws page 2, before the canvas fails; so a
      // second change of the same zoom, made once the canvas fails, empties the cache again:
      // what was started before it comes back stale, and its own page 2 cannot be drawn (the
      // page 2 of the first change stays on screen). No view of page 3 can then exist.
      const emptied = await app.exec(async (m) => {
        await m.setZoom(1.5);
        const original = HTMLCanvasElement.prototype.getContext;
        window.__failCanvas = true;
        HTMLCanvasElement.prototype.getContext = function (...args) {
          return window.__failCanvas ? null : original.apply(this, args);
        };
        const failed = await m.setZoom(1.5).then(() => false, () => true);
        return { failed, cacheKeys: m.state().cacheKeys };
      });
      assert.deepEqual(emptied, { failed: true, cacheKeys: [] }, 'no view is left to turn to');
      const before = await view(app);
      await press(app, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
      await waitFor(async () => !(await view(app)).animating, { what: 'the failed turn ends' });
      await sleep(200);
      const v = await view(app);
      assert.equal(v.page, before.page, 'the position stays');
      assert.equal(v.pendingTurn, 0);
      assert.match(app.log(), /turn failed/);
      await app.js(() => { window.__failCanvas = false; });
      await press(app, Key.ARROW_RIGHT);
      const after = await atRest(app);
      assert.equal(after.page, before.page + 1, 'the next turn works');
      assert.ok(await inkOf(app, '#pageHost .page-layer.base') > 0.002);
    });
  });

  // A display during a running turn: the turn's clean-up must neither remove nor cover it.
  const displayCases = [
    ['Home back to the page the turn leaves', (app) => press(app, Key.HOME), 1],
    ['a jump elsewhere', (app) => app.exec((m) => m.showPage(7)), 7],
    ['a re-fit of the same page', (app) => app.driver.manage().window().setRect({ width: 900, height: 700 }), 2],
  ];
  for (const style of ['slide', 'curl']) {
    test(`${style}: a display during the turn stands`, async () => {
      await X.withShared(async (app) => {
        await openAt(app, 'text-10.pdf');
        await app.exec((m, s) => { m.store.data.settings.turnStyle = s; }, style);
        await setTurnMs(app, '900ms');
        for (const [what, display, page] of displayCases) {
          await neighboursReady(app, [2]);
          await press(app, Key.ARROW_RIGHT);
          await waitFor(async () => (await view(app)).animating, { what: 'turn running' });
          await display(app);
          await sleep(1300);
          const v = await atRest(app);
          assert.equal(v.page, page, what);
          assert.deepEqual(v.classes, ['page-layer base'], what);
          assert.equal(v.indicator, `${page} / 10`, what);
          const shown = await app.js(() => {
            const c = document.querySelector('#pageHost .page-layer.base');
            const cs = getComputedStyle(c);
            return { opacity: cs.opacity, transform: cs.transform, connected: c.isConnected };
          });
          assert.deepEqual(shown, { opacity: '1', transform: 'none', connected: true }, what);
          assert.ok(await inkOf(app, '#pageHost .page-layer.base') > 0.002, `${what}: drawn`);
          await app.exec((m) => m.showPage(1));
          await atRest(app);
        }
      });
    });
  }

  test('screenshots of a slide and a curl in mid-turn', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 3);
      await setTurnMs(app, '4000ms');
      await press(app, Key.ARROW_RIGHT);
      await sleep(1200);
      await saveScreenshot(app, '/tmp/lectorn-slide-mid.png');
      await atRest(app);
      await app.exec((m) => { m.store.data.settings.turnStyle = 'curl'; });
      await neighboursReady(app, [5]);
      await press(app, Key.ARROW_RIGHT);
      await sleep(700);
      await saveScreenshot(app, '/tmp/lectorn-curl-mid.png');
      // Mid-curl the overlay holds the old page on its left, the roll, and is clear to the right.
      const cols = await app.js(() => {
        const o = document.querySelector('#pageHost .curl-layer');
        const d = o.getContext('2d').getImageData(0, Math.floor(o.height / 2), o.width, 1).data;
        const alpha = (x) => d[4 * Math.floor(x) + 3];
        return { left: alpha(2), right: alpha(o.width - 2), width: o.width };
      });
      assert.equal(cols.left, 255, 'the flat part of the old page is opaque');
      assert.equal(cols.right, 0, 'the uncovered new page shows through');
      await atRest(app);
    });
  });

  test('one curl frame follows the roll geometry', async () => {
    await X.withShared(async (app) => {
      // A 400 x 50 page of solid blue, rolled halfway: R = 40, the contact line at x = 180.
      const px = await app.exec((m) => {
        const img = document.createElement('canvas');
        img.width = 400;
        img.height = 50;
        const ictx = img.getContext('2d');
        ictx.fillStyle = '#0000ff';
        ictx.fillRect(0, 0, 400, 50);
        const out = document.createElement('canvas');
        out.width = 400;
        out.height = 50;
        const ctx = out.getContext('2d');
        const at = (x) => Array.from(ctx.getImageData(x, 25, 1, 1).data);
        m.drawCurlFrame(ctx, img, 400, 50, 0.5, 40);
        const mid = { flat: at(100), bend: at(178), roll: at(191), cast: at(222), clear: at(300) };
        m.drawCurlFrame(ctx, img, 400, 50, 0, 40);
        const start = { left: at(0), right: at(300) };
        m.drawCurlFrame(ctx, img, 400, 50, 1, 40);
        const end = { left: at(0), after: at(40) };
        return { mid, start, end };
      });
      assert.deepEqual(px.mid.flat, [0, 0, 255, 255]);
      assert.ok(px.mid.bend[2] < 240 && px.mid.bend[3] === 255, `bend shadow darkens the page ${px.mid.bend}`);
      assert.ok(px.mid.roll[0] > 240 && px.mid.roll[1] > 235, `the roll is light paper ${px.mid.roll}`);
      assert.ok(px.mid.cast[3] > 40 && px.mid.cast[3] < 90, `the cast shadow is faint ${px.mid.cast}`);
      assert.equal(px.mid.clear[3], 0);
      assert.deepEqual([px.start.left, px.start.right], [[0, 0, 255, 255], [0, 0, 255, 255]], 'nothing rolled yet');
      assert.ok(px.end.left[3] > 40 && px.end.after[3] === 0, 'at the end only the cast shadow is left');
    });
  });
});

describe('navigation keys, clicks and the wheel', () => {
  test('keys turn and jump; modifiers other than Shift and text fields keep them', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      await setTurnMs(app, '60ms');
      const cases = [
        [[Key.ARROW_RIGHT], 6], [[Key.ARROW_DOWN], 6], [[Key.PAGE_DOWN], 6],
        [[Key.ARROW_LEFT], 4], [[Key.ARROW_UP], 4], [[Key.PAGE_UP], 4],
        [[Key.HOME], 1], [[Key.END], 10],
        [[Key.SHIFT, Key.ARROW_RIGHT], 6],
        [[Key.CONTROL, Key.ARROW_RIGHT], 5], [[Key.ALT, Key.ARROW_RIGHT], 5],
      ];
      for (const [keys, page] of cases) {
        await app.exec((m) => m.showPage(5));
        await atRest(app);
        if (keys.length === 2) {
          await app.driver.actions().keyDown(keys[0]).sendKeys(keys[1]).keyUp(keys[0]).perform();
        } else {
          await press(app, keys[0]);
        }
        await sleep(150);
        assert.equal((await atRest(app)).page, page, JSON.stringify(keys));
      }

      // A key that names another key but whose code is a navigation key still navigates.
      const codeCases = [['PageDown', 6], ['ArrowDown', 6], ['ArrowRight', 6], ['PageUp', 4], ['ArrowLeft', 4], ['Home', 1], ['End', 10]];
      for (const [code, page] of codeCases) {
        await app.exec((m) => m.showPage(5));
        await atRest(app);
        const cancelled = await app.js((c) => {
          const e = new KeyboardEvent('keydown', { key: 'Unidentified', code: c, bubbles: true, cancelable: true });
          document.getElementById('stage').dispatchEvent(e);
          return e.defaultPrevented;
        }, code);
        assert.ok(cancelled, `${code}: the default action is cancelled`);
        assert.equal((await atRest(app)).page, page, `code ${code}`);
      }

      // In the jump field the keys edit the number; nothing turns.
      await app.exec((m) => m.showPage(5));
      await atRest(app);
      await app.exec((m) => m.openJumpBox());
      await press(app, '3', Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_DOWN, Key.HOME, Key.END, Key.PAGE_DOWN);
      await sleep(200);
      assert.equal((await view(app)).page, 5);
      assert.equal(await app.js(() => document.getElementById('jumpInput').value), '4');
      await app.js(() => document.getElementById('jumpBox').classList.add('closed'));
      // Nor in the language-request fields.
      await app.js(() => document.getElementById('btnLangRequest').click());
      await press(app, 'xy', Key.ARROW_LEFT, Key.HOME, 'a', Key.END, 'b');
      await sleep(200);
      assert.equal(await app.js(() => document.getElementById('langRequestInput').value), 'axyb');
      assert.equal((await view(app)).page, 5);
    });
  });

  test('with the page larger than the stage the keys turn and the plain wheel scrolls', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      await setTurnMs(app, '60ms');
      await app.exec((m) => m.setZoom(2.5));
      await atRest(app);
      const stageRect = await app.js(() => {
        const s = document.getElementById('stage');
        s.scrollTop = 0;
        return { h: s.scrollHeight - s.clientHeight };
      });
      assert.ok(stageRect.h > 100, 'the page overflows the stage');
      await press(app, Key.ARROW_DOWN);
      await sleep(200);
      assert.equal((await atRest(app)).page, 6);
      assert.equal(await app.js(() => document.getElementById('stage').scrollTop), 0, 'the arrow did not scroll');
      for (let i = 0; i < 3; i++) await app.driver.actions().scroll(640, 500, 0, 300, Origin.VIEWPORT).perform();
      await waitFor(() => app.js(() => document.getElementById('stage').scrollTop > 0), { what: 'the wheel scrolls' });
      await sleep(300);
      assert.equal((await view(app)).page, 6, 'the wheel never turns');
    });
  });

  test('a click on the outer tenth turns; on the page it enlarges the clicked third', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      await setTurnMs(app, '60ms');
      const geo = await app.js(() => {
        const r = document.querySelector('#pageHost .page-layer.base').getBoundingClientRect();
        return { w: document.getElementById('viewport').getBoundingClientRect().width, top: r.top, h: r.height, left: r.left };
      });
      const { w } = geo;
      const tenth = w / 10;
      const y = Math.round(geo.top + geo.h * 0.5);
      const click = (x, cy = y) => app.driver.actions().move({ x: Math.round(x), y: cy, origin: Origin.VIEWPORT }).click().perform();
      const cases = [
        [2, 4], [Math.ceil(tenth) - 1, 4], [Math.ceil(tenth), 5],
        [Math.floor(geo.left / 2 + tenth / 2), 5],
        [Math.floor(w - tenth), 5], [Math.floor(w - tenth) + 1, 6], [w - 2, 6],
      ];
      for (const [x, page] of cases) {
        await app.exec((m) => m.showPage(5));
        await atRest(app);
        await click(x);
        await sleep(200);
        const v = await atRest(app);
        assert.equal(v.page, page, `click at x=${x} of ${w}`);
        assert.equal((await app.state()).partZoom, null, `no zone zoom at x=${x}`);
      }
      // On the page, between the turn zones: the clicked third, and any click on it goes back.
      for (const [share, zone] of [[0.2, 'top'], [0.5, 'middle'], [0.85, 'bottom']]) {
        await app.exec((m) => m.showPage(5));
        await atRest(app);
        await click(w / 2, Math.round(geo.top + geo.h * share));
        await waitFor(async () => (await app.state()).partZoom === zone, { what: `zone ${zone}` });
        await sleep(300);
        await click(w / 2, y + 100);
        await waitFor(async () => (await app.state()).partZoom === null, { what: `zone ${zone} ended` });
        assert.equal(await app.js(() => document.getElementById('toast').textContent), 'Full page restored');
        assert.equal((await view(app)).page, 5);
      }
    });
  });

  test('the top bar and the edge hints follow the pointer', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      const w = await app.js(() => innerWidth);
      const ui = () => app.js(() => ({
        bar: document.getElementById('topbar').classList.contains('show'),
        open: !document.getElementById('shortcutHints').classList.contains('closed'),
        hidden: document.getElementById('shortcutHints').getAttribute('aria-hidden'),
        left: document.getElementById('edgeHintLeft').classList.contains('visible'),
        right: document.getElementById('edgeHintRight').classList.contains('visible'),
      }));
      const moveTo = (x, y) => app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).perform();
      const steps = [
        [[600, 300], { bar: false, open: false, left: false, right: false }],
        [[600, 55], { bar: true }],
        [[600, 70], { bar: true }],
        [[600, 91], { bar: false }],
        [[600, 70], { bar: false }],
        [[55, 400], { open: true, hidden: 'false', left: true, right: false }],
        [[56, 400], { open: false, hidden: 'true', left: false, right: false }],
        [[w - 55, 400], { open: true, left: false, right: true }],
        [[w - 56, 400], { open: false, right: false }],
      ];
      for (const [[x, y], want] of steps) {
        await moveTo(x, y);
        const got = await ui();
        for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${k} at (${x}, ${y})`);
      }
      // An open jump box keeps the bar shown.
      await moveTo(600, 20);
      await app.exec((m) => m.openJumpBox());
      await moveTo(600, 400);
      assert.equal((await ui()).bar, true);
      // The edge hint cards: their look.
      const look = await app.js(() => {
        const cs = getComputedStyle(document.getElementById('edgeHintLeft'));
        return { radius: cs.borderTopLeftRadius, padding: cs.padding, size: cs.fontSize, z: getComputedStyle(document.getElementById('shortcutHints')).zIndex };
      });
      assert.deepEqual(look, { radius: '12px', padding: '14px 16px', size: '12px', z: '35' });
    });
  });
});

describe('portrait rotation', () => {
  const winState = (app) =>
    app.js(async () => {
      const stage = document.getElementById('stage');
      const c = document.querySelector('#pageHost .page-layer.base');
      return {
        fullscreen: await window.__LECTORN__.invoke('window.is_fullscreen'),
        inner: [innerWidth, innerHeight],
        rot90: document.body.classList.contains('rot90'),
        rot270: document.body.classList.contains('rot270'),
        label: document.getElementById('btnRotate').textContent,
        toast: document.getElementById('toast').textContent,
        stage: [stage.clientWidth, stage.clientHeight],
        page: c && [parseFloat(c.style.width), parseFloat(c.style.height)],
      };
    });
  const fitted = (s) =>
    Math.abs(s.page[1] - (s.stage[1] - 48)) <= 1 || Math.abs(s.page[0] - (s.stage[0] - 48)) <= 1;

  test('R cycles 90, 270, 0 with fullscreen, fits the page to the turned stage and maps the pointer', async () => {
    await X.withShared(async (app) => {
      await openAt(app, 'text-10.pdf', 5);
      await setTurnMs(app, '60ms');
      const upright = await winState(app);
      assert.equal(upright.fullscreen, false);
      const steps = [
        [90, { rot90: true, rot270: false, label: 'Portrait →',
          toast: 'Portrait · top toward right · stand laptop counter-clockwise · R to cycle' }],
        [270, { rot90: false, rot270: true, label: 'Portrait ←',
          toast: 'Portrait · top toward left · stand laptop clockwise · R to cycle' }],
      ];
      for (const [deg, want] of steps) {
        await press(app, 'r');
        const s = await waitFor(async () => {
          const s = await winState(app);
          return s.fullscreen && s.inner[0] === 1280 && s.toast === want.toast && fitted(s) && s.stage[0] === s.inner[1] ? s : null;
        }, { what: `rotation ${deg} settled` });
        for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${k} at ${deg}`);
        assert.equal((await app.state()).rotation, deg);
        assert.deepEqual(s.stage, [1024, 1280], 'the stage is turned');
        await sleep(400);
        if (deg === 90) await saveScreenshot(app, '/tmp/lectorn-rot90.png');

        // The turn zones are the logical left and right tenths: strips along the window's top and bottom.
        const back = deg === 90 ? 20 : 1004;
        const fwd = deg === 90 ? 1004 : 20;
        for (const [y, page] of [[back, 4], [fwd, 6], [512, 5]]) {
          await app.exec((m) => m.showPage(5));
          await atRest(app);
          await app.driver.actions().move({ x: 640, y, origin: Origin.VIEWPORT }).click().perform();
          await sleep(200);
          assert.equal((await atRest(app)).page, page, `click at y=${y} in rotation ${deg}`);
          assert.equal((await app.state()).partZoom, null, 'no zone zoom in portrait');
        }

        // The top bar comes in from the logical top, the hints follow the logical sides.
        const topX = deg === 90 ? 1280 - 30 : 30;
        const move = (x, y) => app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).perform();
        const ui = () => app.js(() => ({
          bar: document.getElementById('topbar').classList.contains('show'),
          left: document.getElementById('edgeHintLeft').classList.contains('visible'),
          right: document.getElementById('edgeHintRight').classList.contains('visible'),
          leftCard: document.getElementById('edgeHintLeft').getBoundingClientRect().toJSON(),
          bar0: document.getElementById('topbar').getBoundingClientRect().toJSON(),
        }));
        await move(640, 512);
        assert.equal((await ui()).bar, false);
        await move(topX, 512);
        // the bar slides in: wait for it to stand along the logical top
        // (slid fully in: its outer side on the window's edge, its depth one or two rows of buttons)
        const alongTop = (b) => b.height > 1000 && b.width < 120 && (deg === 90 ? Math.abs(b.right - 1280) < 1 : Math.abs(b.left) < 1);
        let u = await waitFor(async () => {
          const u = await ui();
          if (u.bar && alongTop(u.bar0)) return u;
          throw new Error(`bar ${u.bar} at ${JSON.stringify(u.bar0)}`);
        },
          { what: `the bar along the ${deg === 90 ? 'right' : 'left'} edge at ${deg}` });
        await move(640, back === 20 ? 30 : 994);
        u = await ui();
        assert.deepEqual([u.left, u.right], [true, false], `previous-page hint at ${deg}`);
        if (deg === 90) assert.ok(u.leftCard.top < 60, 'the previous-page card stands at the window top');
        else assert.ok(u.leftCard.bottom > 1024 - 60, 'the previous-page card stands at the window bottom');
        await move(640, fwd === 20 ? 30 : 994);
        u = await ui();
        assert.deepEqual([u.left, u.right], [false, true], `next-page hint at ${deg}`);
      }

      await press(app, 'r');
      const s = await waitFor(async () => {
        const s = await winState(app);
        return !s.fullscreen && s.toast === 'Back to normal orientation' && s.inner[0] === upright.inner[0] && fitted(s) ? s : null;
      }, { what: 'upright again' });
      assert.equal(s.label, 'Portrait');
      assert.ok(!s.rot90 && !s.rot270);
      assert.deepEqual(s.inner, upright.inner);
      assert.deepEqual(s.page, upright.page, 'the page is fitted as before');
    });
  });

  test('the start screen turns too, and F11 leaves fullscreen without turning back', async () => {
    await X.withShared(async (app) => {
      await app.js(() => document.getElementById('stage').focus());
      await press(app, 'r');
      const s = await waitFor(async () => {
        const s = await winState(app);
        return s.fullscreen && s.rot90 && s.toast.startsWith('Portrait') ? s : null;
      }, { what: 'start screen turned' });
      assert.equal(s.label, 'Portrait →');
      const rects = await app.js(() => ({
        bar: document.getElementById('topbar').getBoundingClientRect().toJSON(),
        start: document.querySelector('.start-inner').getBoundingClientRect().toJSON(),
      }));
      // The bar lies along the right edge; its buttons may wrap to a second row in the narrow
      // turned interface, so it is one or two rows thick.
      const bar = rects.bar;
      assert.ok(Math.abs(bar.right - innerWidthOf(s)) <= 1 && bar.height > 1000 && bar.width < 110,
        `the pinned bar runs down the right edge (${JSON.stringify(bar)})`);
      await press(app, Key.F11);
      await waitFor(async () => !(await winState(app)).fullscreen, { what: 'F11 leaves fullscreen' });
      assert.equal((await app.state()).rotation, 90);
      assert.ok((await winState(app)).rot90);
    });
  });
});

const innerWidthOf = (s) => s.inner[0];
