// Input that arrives while the reader is busy: keys pressed without pauses end where the same keys
// pressed one at a time end, input during the open of a document acts on nothing of the new
// document before its saved page is shown, zone requests and zooms that race a display, a turn or
// a re-fit end in a view that agrees with the state, and a click on an enlarged zone's outer
// tenth restores the whole page.
//
// The page on screen is read from its pixels: page N of marked-12.pdf carries N black squares
// near its top edge.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { Key, Origin } from 'selenium-webdriver';
import { launch, makeHome, waitFor, waitReady, fixture, readDataFile, sleep, useDesktop, toast } from './harness.mjs';

const X = useDesktop();

const DOC = 'marked-12.pdf';
const PAGE_W = 612;
// The centre line of the squares, as a share of the page's height.
const MARK_Y = 40 / 792;
// The view must stay unchanged this long to count as at rest: longer than the re-fit that follows
// a window change (200 ms) and the wait of a rotation (120 ms) together.
const QUIET_MS = 600;
// Long enough that keys sent in one go land inside a turn.
const TURN_MS = '900ms';

/** A key held with Ctrl, as one step of a sequence. */
const ctrl = (key) => ({ ctrl: key });
/** In a sequence: wait until the reader is at rest before the keys that follow. */
const PAUSE = Symbol('pause');

const stepName = (s) => {
  if (s === PAUSE) return '(rest)';
  if (typeof s === 'object') return `Ctrl+${s.ctrl.toUpperCase()}`;
  const names = { [Key.ARROW_RIGHT]: '→', [Key.ARROW_LEFT]: '←', [Key.HOME]: 'Home', [Key.END]: 'End', [Key.ENTER]: 'Enter', [Key.ESCAPE]: 'Escape', ' ': 'Space' };
  return names[s] ?? s.toUpperCase();
};
const sequenceName = (steps) => steps.map(stepName).join(' ');

/** Sends the steps as one chain of key events, without pauses. */
function sendChain(app, steps) {
  const a = app.driver.actions();
  for (const s of steps) {
    if (typeof s === 'object') a.keyDown(Key.CONTROL).sendKeys(s.ctrl).keyUp(Key.CONTROL);
    else a.sendKeys(s);
  }
  return a.perform();
}

/**
 * What the reader shows and keeps: its state, the page indicator, the overlay, what #pageHost
 * holds, the page number counted in the pixels of the view on screen, whether the whole page is
 * drawn at the zoom the state names, and the progress entry of the document on screen.
 */
const look = (app) =>
  app.exec((m, markY, pageW) => {
    const s = m.state();
    const host = document.getElementById('pageHost');
    const bases = host.querySelectorAll('.page-layer.base');
    const wraps = host.querySelectorAll('.part-zoom-wrap');
    const turning = host.querySelector('.turn-active, .curl-layer') !== null;
    let view = 'none';
    if (turning) view = 'turning';
    else if (bases.length === 1 && wraps.length === 1 && wraps[0].contains(bases[0])) view = 'zone';
    else if (bases.length === 1 && wraps.length === 0) view = 'whole';
    else if (bases.length > 1 || wraps.length > 0) view = `mixed (${bases.length} pages, ${wraps.length} zones)`;
    const c = bases.length === 1 ? bases[0] : null;
    // The page number in the pixels: squares along a row through their centres (in a zone of the
    // top third that row lies three times as far down; the lower thirds show none). Two pages side
    // by side give both counts.
    let mark = null;
    let drawn = null;
    if (c && c.width > 0 && !turning) {
      const share = view !== 'zone' ? markY : host.classList.contains('part-top') ? 3 * markY : null;
      if (share !== null) {
        const d = c.getContext('2d').getImageData(0, Math.floor(c.height * share), c.width, 1).data;
        let runs = 0;
        let dark = false;
        for (let x = 0; x < c.width; x += 1) {
          const now = d[4 * x] + d[4 * x + 1] + d[4 * x + 2] < 200 && d[4 * x + 3] > 0;
          if (now && !dark) runs += 1;
          dark = now;
        }
        mark = runs;
      }
      if (view === 'whole') {
        const cols = /-/.test(document.getElementById('pageIndicator').textContent) ? 2 : 1;
        const want = cols * Math.floor(pageW * s.baseScale * s.userZoom);
        const got = parseFloat(c.style.width);
        drawn = Math.abs(got - want) <= 3 ? 'at the zoom' : `${got}px wide where zoom ${s.userZoom} draws ${want}px`;
      }
    }
    const entry = s.docId ? m.store.data.progress[s.docId] : null;
    return {
      docId: s.docId,
      page: s.currentPage,
      numPages: s.numPages,
      spread: m.store.data.settings.spread === true,
      zoom: s.userZoom,
      zone: s.partZoom,
      rotation: s.rotation,
      animating: s.animating,
      pendingTurn: s.pendingTurn,
      cacheKeys: s.cacheKeys,
      overlay: !document.getElementById('hintOverlay').classList.contains('closed'),
      jumpOpen: !document.getElementById('jumpBox').classList.contains('closed'),
      indicator: document.getElementById('pageIndicator').textContent,
      zoomLabel: document.getElementById('btnZoomReset').textContent,
      view,
      mark,
      drawn,
      saved: entry ? { page: entry.page, zoom: entry.zoom, bookmarks: entry.bookmarks ?? [] } : null,
    };
  }, MARK_Y, PAGE_W);

// The fields that must hold still for the reader to count as at rest.
const restKey = (v) => JSON.stringify([v.docId, v.page, v.spread, v.zoom, v.zone, v.rotation, v.animating, v.pendingTurn,
  v.overlay, v.jumpOpen, v.indicator, v.zoomLabel, v.view, v.mark, v.drawn, v.saved]);

/**
 * Waits until no turn runs and nothing on screen or in the state has changed for QUIET_MS, and
 * answers what the reader then shows. With `idle`, no turn may be queued either.
 */
async function settle(app, { idle = false, what = 'the reader at rest', timeout = 20000 } = {}) {
  let last = null;
  let since = 0;
  let key = '';
  try {
    return await waitFor(async () => {
      const v = await look(app);
      last = v;
      const k = restKey(v);
      if (k !== key) {
        key = k;
        since = Date.now();
        return null;
      }
      const still = !v.animating && v.view !== 'turning' && (!idle || v.pendingTurn === 0);
      return still && Date.now() - since >= QUIET_MS ? v : null;
    }, { timeout, interval: 50, what });
  } catch (err) {
    err.message += `\nlast seen: ${JSON.stringify(last)}`;
    throw err;
  }
}

/** The indicator's text for a view: the page, or the two pages of a spread after the lone cover. */
function indicatorFor(page, spread, rotation, numPages) {
  if (spread && rotation === 0 && page > 1 && page + 1 <= numPages) return `${page}-${page + 1} / ${numPages}`;
  return `${page} / ${numPages}`;
}

/** The squares the view of a page shows: N for page N, both counts for a spread; a lower zone is not read. */
function markFor(page, spread, rotation, zone, numPages) {
  if (zone === 'middle' || zone === 'bottom') return null;
  if (spread && rotation === 0 && page > 1 && page + 1 <= numPages) return 2 * page + 1;
  return page;
}

/** The progress entry of the document in the data file, once the store has written what it holds. */
async function savedInFile(app, dirs, docId) {
  let file = null;
  await waitFor(async () => {
    const held = await app.exec((m, id) => ({ entry: m.store.data.progress[id] ?? null, spread: m.store.data.settings.spread === true }), docId);
    try {
      const data = readDataFile(dirs);
      const e = data.progress?.[docId] ?? null;
      file = { page: e?.page ?? null, zoom: e?.zoom ?? null, bookmarks: e?.bookmarks ?? [], spread: data.settings?.spread === true };
    } catch {
      return false;
    }
    return file.page === (held.entry?.page ?? null) && file.zoom === (held.entry?.zoom ?? null) && file.spread === held.spread;
  }, { timeout: 5000, what: 'the data file written' }).catch(() => {});
  return file;
}

const near = (a, b) => Math.abs(a - b) < 1e-6;

/**
 * The outcome of a run, in the terms of an expectation: state, what the screen shows and what the
 * data file keeps. `expect` names page, and where they differ from the start: spread, zoom, zone,
 * rotation, overlay.
 */
async function outcome(app, dirs, v, expect) {
  const file = await savedInFile(app, dirs, v.docId);
  const want = { spread: false, zoom: 1, zone: null, rotation: 0, overlay: false, ...expect };
  const actual = {
    page: v.page,
    spread: v.spread,
    zoom: near(v.zoom, want.zoom) ? want.zoom : v.zoom,
    zone: v.zone,
    rotation: v.rotation,
    overlay: v.overlay,
    pendingTurn: v.pendingTurn,
    indicator: v.indicator,
    view: v.view,
    shows: v.mark,
    drawn: v.view === 'whole' ? v.drawn : 'a zone',
    file: file && { page: file.page, zoom: near(file.zoom ?? NaN, want.zoom) ? want.zoom : file.zoom, spread: file.spread },
  };
  const expected = {
    page: want.page,
    spread: want.spread,
    zoom: want.zoom,
    zone: want.zone,
    rotation: want.rotation,
    overlay: want.overlay,
    pendingTurn: 0,
    indicator: indicatorFor(want.page, want.spread, want.rotation, v.numPages),
    view: want.zone ? 'zone' : 'whole',
    shows: markFor(want.page, want.spread, want.rotation, want.zone, v.numPages),
    drawn: want.zone ? 'a zone' : 'at the zoom',
    file: { page: want.page, zoom: want.zoom, spread: want.spread },
  };
  return { actual, expected };
}

/**
 * One program for a table of sequences. Between runs the reader is brought back by the user's own
 * keys (Escape, R) and the document is opened anew from a saved entry; a reader that does not come
 * back to exactly the start (a turn left queued, say) is replaced by a fresh program, so that no
 * run inherits what an earlier one left behind.
 */
function sharedReader() {
  const ctx = { app: null, dirs: null, doc: fixture(DOC) };
  const start = async () => {
    ctx.dirs = makeHome();
    ctx.app = await launch(X.display, { dirs: ctx.dirs });
    await waitReady(ctx.app);
    await ctx.app.js((ms) => document.documentElement.style.setProperty('--turn-ms', ms), TURN_MS);
  };
  const stop = async () => {
    await ctx.app?.quit();
    try {
      ctx.dirs?.remove();
    } catch {
      /* left for the system's temporary-file clean-up */
    }
    ctx.app = null;
  };
  ctx.start = start;
  ctx.stop = stop;

  /** Opens the document afresh on `page` at `zoom`, single view, upright, nothing open on top. */
  ctx.reset = async ({ page = 1, zoom = 1 } = {}) => {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      const { app } = ctx;
      let v = await settle(app, { what: 'the reader at rest before the reset' });
      for (let i = 0; i < 4 && (v.overlay || v.zone || v.jumpOpen); i += 1) {
        await sendChain(app, [Key.ESCAPE]);
        v = await settle(app);
      }
      for (let i = 0; i < 3 && v.rotation !== 0; i += 1) {
        await sendChain(app, ['r']);
        v = await settle(app);
      }
      await app.exec(async (m, path, p, z) => {
        m.store.data.settings.spread = false;
        const id = m.state().docId;
        if (id) m.store.data.progress[id] = { page: p, zoom: z };
        await m.openPath(path);
        const opened = m.state().docId;
        if (opened !== id) {
          // the first open of this program: the entry is known only now
          m.store.data.progress[opened] = { page: p, zoom: z };
          await m.openPath(path);
        }
      }, ctx.doc, page, zoom);
      // the neighbours drawn ahead, as after any calm display
      await waitFor(async () => {
        const s = await look(app);
        return [page - 1, page + 1].every((p) => p < 1 || p > s.numPages || s.cacheKeys.includes(p));
      }, { what: 'the neighbours drawn ahead' });
      v = await settle(app, { idle: true });
      const clean = v.page === page && near(v.zoom, zoom) && !v.spread && v.zone === null && v.rotation === 0 && !v.overlay
        && !v.jumpOpen && v.pendingTurn === 0 && v.view === 'whole' && v.mark === page && v.indicator === `${page} / ${v.numPages}`;
      if (clean) return;
      // something survived the reopen: start over with a fresh program
      await stop();
      await start();
    }
    throw new Error('the reader could not be brought back to its start');
  };
  return ctx;
}

/** Runs the steps without pauses (PAUSE aside) and answers the settled view. */
async function fastRun(app, steps) {
  let chain = [];
  for (const s of [...steps, PAUSE]) {
    if (s !== PAUSE) {
      chain.push(s);
      continue;
    }
    if (chain.length) await sendChain(app, chain);
    chain = [];
    await settle(app, { what: `at rest after ${sequenceName(steps)}` });
  }
  return settle(app);
}

/** Runs the steps one at a time, waiting for the reader to be at rest after each. */
async function pausedRun(app, steps) {
  for (const s of steps) {
    if (s === PAUSE) continue;
    await sendChain(app, [s]);
    await settle(app, { idle: true, what: `at rest after ${stepName(s)} of ${sequenceName(steps)}` });
  }
  return settle(app, { idle: true });
}

/** Runs a table of sequences fast and paused; each run must end as its row expects. */
function sequenceTable(title, rows) {
  describe(title, () => {
    const reader = sharedReader();
    before(() => reader.start());
    after(() => reader.stop());
    for (const row of rows) {
      test(`${sequenceName(row.steps)}${row.start ? ` (from page ${row.start.page ?? 1}, zoom ${row.start.zoom ?? 1})` : ''}: ${row.why}`, async () => {
        const results = {};
        for (const [run, go] of [['fast', fastRun], ['paused', pausedRun]]) {
          await reader.reset(row.start);
          const v = await go(reader.app, row.steps);
          results[run] = await outcome(reader.app, reader.dirs, v, row.expect);
        }
        const off = Object.keys(results).filter((run) => !isDeepStrictEqual(results[run].actual, results[run].expected));
        assert.deepEqual(
          { fast: results.fast.actual, paused: results.paused.actual },
          { fast: results.fast.expected, paused: results.paused.expected },
          `${sequenceName(row.steps)}: the keys sent without pauses and one at a time must both end on ${JSON.stringify(row.expect)}; off: ${off.join(' and ')}`,
        );
      });
    }
  });
}

// Each row: the keys, where they start (page 1 at zoom 1, single view, upright, unless `start`
// says otherwise) and where they must end, sent without pauses as well as one at a time. No row
// presses a zoom or a zone key while a turn runs (refused on purpose) or two turns while a turn
// runs (they share one queue slot on purpose): those end differently depending on when the keys
// land, and the rule leaves them out.
sequenceTable('keys sent without pauses end where the same keys sent one at a time end', [
  { steps: ['d', Key.ARROW_RIGHT], expect: { page: 2, spread: true }, why: 'the turn asked during the switch to spread view is kept' },
  { steps: [Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.HOME], expect: { page: 1 }, why: 'Home empties the queue slot and stands' },
  {
    steps: [Key.END, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.HOME, PAUSE, Key.ARROW_RIGHT],
    expect: { page: 2 },
    why: 'no turn left queued behind a display fires on the next single press',
  },
  { steps: ['u', Key.ARROW_RIGHT], expect: { page: 2 }, why: 'a turn after a zone request turns and ends the zone' },
  { steps: ['m', Key.ESCAPE, Key.ARROW_RIGHT], expect: { page: 2 }, why: 'a zone ended by Escape, then a turn' },
  { steps: ['r', Key.ARROW_RIGHT, 'r', 'r'], expect: { page: 2, rotation: 0 }, why: 'a turn between rotations, back upright' },
  { steps: [Key.END, Key.ARROW_LEFT], expect: { page: 11 }, why: 'the turn back asked while the last page is drawn is kept' },
  { steps: [' ', Key.ARROW_RIGHT, ' '], expect: { page: 2, overlay: false }, why: 'the shortcut overlay opened and closed around a turn' },
  { steps: [Key.ARROW_RIGHT, ' '], expect: { page: 2, overlay: true }, why: 'the shortcut overlay opened during a turn stays open' },
  { steps: [ctrl('g'), '7', Key.ENTER, Key.ARROW_RIGHT], expect: { page: 8 }, why: 'the turn asked while the jump target is drawn is kept' },
  { steps: [ctrl('0'), Key.ARROW_RIGHT], start: { zoom: 1.5 }, expect: { page: 2 }, why: 'the turn asked while the zoom reset is drawn is kept' },
  { steps: ['d', ctrl('g'), '7', Key.ENTER], expect: { page: 6, spread: true }, why: 'a jump in spread view shows the spread that holds the page' },
  { steps: ['u', Key.HOME], start: { page: 5 }, expect: { page: 1 }, why: 'a display ends the zone requested before it' },
]);

// A zone requested while a display draws its page: the zone goes to the page displayed, the
// state names the zone exactly while a zone is on screen, and the next toggle brings back the
// whole page of the page the indicator names. A high zoom makes the page slower to draw than the
// zone, which is drawn at its own scale.
sequenceTable('a zone request racing a display', [2, 4].flatMap((zoom) => [
  { steps: [Key.END, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 12, zoom }, why: 'the zone of the last page, then its whole page' },
  { steps: [Key.HOME, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 1, zoom }, why: 'the zone of the first page, then its whole page' },
  { steps: [ctrl('g'), '9', Key.ENTER, 'u', PAUSE, 'u'], start: { page: 5, zoom }, expect: { page: 9, zoom }, why: 'the zone of the jump target, then its whole page' },
  { steps: [Key.END, 'u'], start: { page: 5, zoom }, expect: { page: 12, zoom, zone: 'top' }, why: 'the zone of the last page stays on screen' },
  { steps: [ctrl('g'), '9', Key.ENTER, 'm'], start: { page: 5, zoom }, expect: { page: 9, zoom, zone: 'middle' }, why: 'the zone of the jump target stays on screen' },
]));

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
    await X.withApp({}, async (app) => {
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

describe('zoom, re-fit and clicks against turns and zones', () => {
  const withReader = (fn) =>
    X.withApp({}, async (app) => {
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
        if (ready.length) await sendChain(app, ready);
        const rect = await app.driver.manage().window().getRect();
        await app.driver.manage().window().setRect({ width: rect.width - 150, height: rect.height });
        // The re-fit has begun once it has emptied the cache of the pages drawn ahead.
        await waitFor(() => app.exec((m) => !m.state().cacheKeys.includes(4)), { interval: 5, what: 'the re-fit begun' });
        await sendChain(app, steps);
        const v = await settle(app, { idle: true });
        assert.deepEqual(
          { page: v.page, zone: v.zone, view: v.view, shows: v.mark, indicator: v.indicator },
          { page, zone: null, view: 'whole', shows: page, indicator: `${page} / 12` },
          `${what} during the re-fit ends the zone`,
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
