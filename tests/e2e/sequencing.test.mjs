// Input during the open of a document acts on nothing of the new document before its saved page
// is shown; zooms that race a turn or a re-fit end in a view that agrees with the state, and a
// click on an enlarged zone's outer tenth restores the whole page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { Key, Origin } from 'selenium-webdriver';
import { waitFor, fixture, sleep, useDesktop, toast } from './harness.mjs';
import { DOC, TURN_MS, ctrl, sendChain, look, settle, savedInFile, near } from './sequencing.mjs';

const X = useDesktop();

describe('input while a document opens', () => {
  // Document A is on page 7 at 150 %; B was left on page 3 at 100 %. B's reads are held once
  // PDF.js has parsed it, so the input lands after B has taken over and before its saved page is
  // shown. Whatever the input does, B must open on its page and zoom, or move only as the input
  // would move it from there; A's page and zoom never reach B, nor does a bookmark of page 7.
  const A = 'marked-12.pdf';
  const B = 'pages-10000.pdf';
  // B's bytes between its first and last 64 KiB ranges.
  const MIDDLE = [6 * 65536, 20 * 65536];
  const inputs = [
    { name: '→', act: (app) => sendChain(app, [Key.ARROW_RIGHT]), pages: [3, 4], zooms: [1], bookmarks: [[]] },
    {
      name: 'a click on the right tenth',
      act: async (app) => {
        const [w, h] = await app.js(() => [innerWidth, innerHeight]);
        await app.driver.actions().move({ x: Math.round(w * 0.96), y: Math.round(h / 2), origin: Origin.VIEWPORT }).click().perform();
      },
      pages: [3, 4], zooms: [1], bookmarks: [[]],
    },
    {
      // WebDriver's wheel input carries no modifier keys here: the event the web view would deliver.
      name: 'Ctrl+wheel',
      act: (app) => app.js(() => document.getElementById('stage').dispatchEvent(new WheelEvent('wheel', { deltaY: -120, ctrlKey: true, bubbles: true, cancelable: true }))),
      pages: [3], zooms: [1, 1.1], bookmarks: [[]],
    },
    { name: 'B', act: (app) => sendChain(app, ['b']), pages: [3], zooms: [1], bookmarks: [[], [3]] },
    {
      name: 'a window resize',
      act: async (app) => {
        const r = await app.driver.manage().window().getRect();
        await app.driver.manage().window().setRect({ width: r.width - 200, height: r.height });
      },
      pages: [3], zooms: [1], bookmarks: [[]],
    },
  ];

  test('keys, a click, the wheel, B and a resize during the open act on nothing of the old document in the new one', async () => {
    await X.withShared(async (app) => {
      const rect = await app.driver.manage().window().getRect();
      const ids = await app.exec(async (m, a, b) => {
        const out = {};
        for (const p of [b, a]) {
          await m.openPath(p);
          out[p] = m.state().docId;
        }
        return out;
      }, fixture(A), fixture(B));
      const idB = ids[fixture(B)];
      const failures = [];
      for (const input of inputs) {
        await app.exec(async (m, a, idA, idB2) => {
          m.store.data.progress[idA] = { page: 7, zoom: 1.5 };
          m.store.data.progress[idB2] = { page: 3, zoom: 1, bookmarks: [] };
          await m.openPath(a);
        }, fixture(A), ids[fixture(A)], idB);
        const before = await settle(app, { idle: true });
        assert.deepEqual([before.docId, before.page, before.zoom], [ids[fixture(A)], 7, 1.5], 'A on page 7 at 150 %');

        // Hold the reads of the middle of B: PDF.js parses B from its head and tail, and reads the
        // middle only for the pages it is asked for once B is open.
        await app.exec((m, path, from, to) => {
          const bridge = window.__LECTORN__;
          const real = bridge.__realReadRange ?? bridge.readRange;
          bridge.__realReadRange = real;
          window.__held = 0;
          window.__gate = Promise.withResolvers();
          bridge.readRange = async (handle, begin, end) => {
            if (begin >= from && end <= to) {
              window.__held += 1;
              await window.__gate.promise;
            }
            return real.call(bridge, handle, begin, end);
          };
          window.__opened = null;
          window.__opening = m.openPath(path).then(() => 'opened', (e) => String(e)).then((r) => (window.__opened = r));
        }, fixture(B), MIDDLE[0], MIDDLE[1]);
        await waitFor(() => app.js(() => window.__held > 0 || window.__opened !== null), { what: `B's reads held (${input.name})` });
        const held = await look(app);
        assert.ok(held.indicator.endsWith(' / 12') && (await app.js(() => window.__held)) > 0,
          `B is parsed and its page not yet shown (indicator ${held.indicator}, open ${await app.js(() => window.__opened)})`);

        await input.act(app);
        // The input's own waits (the wheel's re-render, the resize's re-fit) run out meanwhile.
        await sleep(800);
        await app.exec(async () => {
          window.__gate.resolve();
          await window.__opening;
          window.__LECTORN__.readRange = window.__LECTORN__.__realReadRange;
        });
        const v = await settle(app, { idle: true });
        const shownToast = await toast(app);
        const file = await savedInFile(app, app.dirs, idB);
        const got = { page: file?.page, zoom: file?.zoom, bookmarks: file?.bookmarks ?? [], onScreen: v.page };
        const ok = input.pages.includes(got.page) && input.zooms.some((z) => near(z, got.zoom ?? NaN))
          && input.bookmarks.some((b) => JSON.stringify(b) === JSON.stringify(got.bookmarks)) && got.onScreen === got.page
          && !/^Resumed at page (?!3$)/.test(shownToast);
        if (!ok) failures.push(`${input.name}: B saved ${JSON.stringify(got)}, toast "${shownToast}" (want page ${input.pages.join(' or ')}, zoom ${input.zooms.join(' or ')}, bookmarks ${input.bookmarks.map((b) => JSON.stringify(b)).join(' or ')})`);
        await app.driver.manage().window().setRect({ width: rect.width, height: rect.height });
        await settle(app);
      }
      assert.deepEqual(failures, [], 'input during the open of B must not carry A\'s page or zoom into B');
    });
  });
});

describe('an open that fails after it took the screen', () => {
  test('gives the screen back to the document before, on its page and zoom, and keys act on that one', async () => {
    await X.withShared(async (app) => {
      const A = fixture('marked-12.pdf');
      const B = fixture('pages-10000.pdf');
      const ids = await app.exec(async (m, a, b) => {
        await m.openPath(b);
        const idB = m.state().docId;
        m.store.data.progress[idB] = { page: 3, zoom: 1, bookmarks: [] };
        await m.openPath(a);
        const idA = m.state().docId;
        m.store.data.progress[idA] = { page: 7, zoom: 1.5 };
        await m.openPath(a);
        return { idA, idB };
      }, A, B);
      const before = await settle(app, { idle: true });
      assert.deepEqual([before.page, before.zoom], [7, 1.5]);
      // B is parsed from its head and tail; its middle, read for its saved page, cannot be read
      await app.exec((m, path, from, to) => {
        const bridge = window.__LECTORN__;
        const real = bridge.readRange;
        window.__held = 0;
        window.__gate = Promise.withResolvers();
        bridge.readRange = async (handle, begin, end) => {
          if (begin >= from && end <= to) {
            window.__held += 1;
            await window.__gate.promise;
            throw Object.assign(new Error('the disk went away'), { name: 'RangeReadError' });
          }
          return real.call(bridge, handle, begin, end);
        };
        window.__opening = m.openPath(path);
      }, B, 6 * 65536, 20 * 65536);
      await waitFor(() => app.js(() => window.__held > 0), { what: "B's middle asked for" });
      assert.equal((await app.state()).docId, ids.idB, 'B has taken over');
      await app.js(() => { window.__gate.resolve(); });
      const v = await settle(app, { idle: true });
      const title = await app.js(() => document.getElementById('docTitle').textContent);
      assert.deepEqual([v.docId, v.page, v.zoom, title], [ids.idA, 7, 1.5, 'marked-12.pdf'], 'A is back as it was');
      // End and B act on A
      await sendChain(app, [Key.END, 'b']);
      const end = await settle(app, { idle: true });
      assert.equal(end.page, 12);
      const [fileA, fileB] = [await savedInFile(app, app.dirs, ids.idA), await savedInFile(app, app.dirs, ids.idB)];
      assert.deepEqual([fileA?.page, fileA?.bookmarks], [12, [12]]);
      assert.deepEqual([fileB?.page, fileB?.bookmarks ?? []], [3, []], 'B keeps its place');
    });
  });
});

describe('zoom, re-fit and clicks against turns and zones', () => {
  const withReader = (fn) =>
    X.withShared(async (app) => {
      await app.js((ms) => document.documentElement.style.setProperty('--turn-ms', ms), TURN_MS);
      return fn(app);
    });

  /** Opens the document on `page` at `zoom`, at rest with its neighbours drawn ahead. */
  async function openAt(app, page, zoom = 1) {
    await app.exec(async (m, path, p, z) => {
      await m.openPath(path);
      m.store.data.progress[m.state().docId] = { page: p, zoom: z };
      await m.openPath(path);
    }, fixture(DOC), page, zoom);
    await waitFor(async () => {
      const s = await look(app);
      return [page - 1, page + 1].every((p) => p < 1 || p > s.numPages || s.cacheKeys.includes(p));
    }, { what: 'the neighbours drawn ahead' });
    return settle(app, { idle: true });
  }

  test('a Ctrl+wheel zoom whose re-render falls in a turn is applied when the turn ends', async () => {
    await withReader(async (app) => {
      await openAt(app, 1);
      await sendChain(app, [Key.ARROW_RIGHT]);
      await waitFor(async () => (await look(app)).animating, { what: 'the turn running' });
      // One step in; its re-render comes 160 ms later, while the 900 ms turn still runs.
      await app.js(() => document.getElementById('stage').dispatchEvent(new WheelEvent('wheel', { deltaY: -120, ctrlKey: true, bubbles: true, cancelable: true })));
      const v = await settle(app, { idle: true });
      const file = await savedInFile(app, app.dirs, v.docId);
      assert.deepEqual(
        { page: v.page, label: v.zoomLabel, zoom: Math.round(v.zoom * 100), drawn: v.drawn, saved: Math.round((file?.zoom ?? 0) * 100) },
        { page: 2, label: 'Zoom 110%', zoom: 110, drawn: 'at the zoom', saved: 110 },
        'the label shows 110 %: the state, the page drawn and the data file must follow it',
      );
    });
  });

  // A re-fit after a resize keeps a zone that is on screen; a turn or a jump that ends the zone
  // while the re-fit draws must not see it come back. At 400 % the re-fit draws long enough for
  // the key to land inside it.
  const refitCases = [
    ['a turn', [], [Key.ARROW_RIGHT], 4],
    // the number is typed before the resize, so that only Enter has to land inside the re-fit
    ['a jump', [ctrl('g'), '7'], [Key.ENTER], 7],
  ];
  for (const [what, ready, steps, page] of refitCases) {
    test(`the re-fit after a resize does not bring back a zone that ${what} ended meanwhile`, async () => {
      await withReader(async (app) => {
        await openAt(app, 3, 4);
        await sendChain(app, ['u']);
        const zoned = await settle(app, { idle: true });
        assert.equal(zoned.view, 'zone', 'the top third is shown');
        if (ready.length) {
          await sendChain(app, ready);
          // the number stands in the jump box, which has the keyboard, before the window changes
          await waitFor(() => app.js(() => {
            const input = document.getElementById('jumpInput');
            return input?.value === '7' && document.activeElement === input;
          }), { what: 'the jump box holding 7' });
        }
        const rect = await app.driver.manage().window().getRect();
        await app.driver.manage().window().setRect({ width: rect.width - 150, height: rect.height });
        // The re-fit has begun once it has emptied the cache of the pages drawn ahead.
        await waitFor(() => app.exec((m) => !m.state().cacheKeys.includes(4)), { interval: 5, what: 'the re-fit begun' });
        // where the keys go at that moment, for the message below
        const keysTo = await app.js(() => `${document.activeElement?.id || document.activeElement?.tagName}, jump box ${document.getElementById('jumpBox').classList.contains('closed') ? 'closed' : 'open'} holding "${document.getElementById('jumpInput').value}"`);
        await sendChain(app, steps);
        const v = await settle(app, { idle: true });
        assert.deepEqual(
          { page: v.page, zone: v.zone, view: v.view, shows: v.mark, indicator: v.indicator },
          { page, zone: null, view: 'whole', shows: page, indicator: `${page} / 12` },
          `${what} during the re-fit ends the zone (the keys went to ${keysTo})`,
        );
      });
    });
  }

  test('a click on the outer tenth of an enlarged zone restores the whole page instead of turning', async () => {
    await withReader(async (app) => {
      const results = [];
      for (const [side, share] of [['left', 0.05], ['right', 0.95]]) {
        await openAt(app, 3);
        await sendChain(app, ['u']);
        const zoned = await settle(app, { idle: true });
        assert.equal(zoned.view, 'zone', 'the top third is shown');
        const { x, y, onZone } = await app.js((s) => {
          const r = document.querySelector('#pageHost .part-zoom-wrap').getBoundingClientRect();
          const px = Math.round(innerWidth * s);
          const py = Math.round(r.top + r.height / 2);
          return { x: px, y: py, onZone: px >= r.left && px <= r.right };
        }, share);
        assert.ok(onZone, `the ${side} tenth lies on the enlarged zone`);
        await app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).click().perform();
        const v = await settle(app, { idle: true });
        results.push({ side, page: v.page, zone: v.zone, view: v.view, shows: v.mark });
      }
      assert.deepEqual(results, [
        { side: 'left', page: 3, zone: null, view: 'whole', shows: 3 },
        { side: 'right', page: 3, zone: null, view: 'whole', shows: 3 },
      ], 'a click anywhere on the enlarged zone restores the whole page it came from');
    });
  });
});
