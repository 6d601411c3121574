// What the tests of input that arrives while the reader is busy share: reading what the reader
// shows (its state, the page counted in the pixels, the data file), waiting until it is at rest,
// and running a table of key sequences without pauses and one at a time on one program.
//
// The page on screen is read from its pixels: page N of marked-12.pdf carries N black squares
// near its top edge.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { Key } from 'selenium-webdriver';
import { launch, makeHome, waitFor, waitReady, fixture, readDataFile } from './harness.mjs';

export const DOC = 'marked-12.pdf';
const PAGE_W = 612;
// The centre line of the squares, as a share of the page's height.
const MARK_Y = 40 / 792;
// The view must stay unchanged this long to count as at rest: longer than the re-fit that follows
// a window change (200 ms) and the wait of a rotation (120 ms) together.
const QUIET_MS = 600;
// Long enough that keys sent in one go land inside a turn.
export const TURN_MS = '900ms';

/** A key held with Ctrl, as one step of a sequence. */
export const ctrl = (key) => ({ ctrl: key });
/** In a sequence: wait until the reader is at rest before the keys that follow. */
export const PAUSE = Symbol('pause');

const stepName = (s) => {
  if (s === PAUSE) return '(rest)';
  if (typeof s === 'object') return `Ctrl+${s.ctrl.toUpperCase()}`;
  const names = { [Key.ARROW_RIGHT]: '→', [Key.ARROW_LEFT]: '←', [Key.HOME]: 'Home', [Key.END]: 'End', [Key.ENTER]: 'Enter', [Key.ESCAPE]: 'Escape', ' ': 'Space' };
  return names[s] ?? s.toUpperCase();
};
const sequenceName = (steps) => steps.map(stepName).join(' ');

/** Sends the steps as one chain of key events, without pauses. */
export function sendChain(app, steps) {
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
export const look = (app) =>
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
export async function settle(app, { idle = false, what = 'the reader at rest', timeout = 20000 } = {}) {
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
export async function savedInFile(app, dirs, docId) {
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

export const near = (a, b) => Math.abs(a - b) < 1e-6;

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
function sharedReader(X) {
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

/**
 * Runs a table of sequences fast and paused; each run must end as its row expects. Called inside
 * the test file's own describe(), so that the run's timings name the test file.
 */
export function sequenceTable(X, rows) {
  {
    const reader = sharedReader(X);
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
  }
}
