#!/usr/bin/env node
// Lectorn benchmarks: the real program under Xvfb, timed from outside and from inside the page.
//
//   node bench/bench.mjs [--runs N] [--out FILE] [--only startup,open,pixels,turns,zoom,memory,find]
//                        [--fixtures a.pdf,b.pdf] [--every MS]
//
// Prints each figure as median (min–max) over N runs and writes all figures to a JSON file
// (default bench/out/results-<time>.json) so that two runs can be compared.
//
// "startup" and "open" are the program's own trace marks: process start to the start screen, or
// to the first page, as the reader's script sees it ("drawn") and at the frame that shows it
// ("on screen", an animation frame later; the pixels below show the X screen gets that frame later
// still).
//
// "pixels" is the first page as the user sees it, read from the X screen and nothing else
// (bench/pixels.mjs): the bench builds a small shared-memory screen watcher (bench/screen-ink.c,
// needs libx11-dev and libxext-dev; without them these figures are skipped with a note), which
// starts each reader directly and reads the screen every 5 ms (--every). For each reader and
// fixture (--fixtures, for these figures only; by default text-3, text-500, big-100mb and
// scanned-spread-60) an untimed start is left until the screen has been still for 1.5 s; in that
// frame the page is the largest white (or, for a scan, light grey) region, cut at the edges of a
// top bar or of the next page, and its ink the dark pixels in it. A timed start's figure is from
// the moment the reader's process is started to the first frame where 92 % of those ink pixels are
// dark and 90 % of the page's paper is light again. Each run is a start in a fresh home (a document
// never opened) and then, 2 s after its page showed and a close with Alt+F4 as a user does, a start
// with the same home (a resumed document, measured against a still frame of its own). Installed
// peer readers (evince, zathura, qpdfview; never installed by the bench) run the same way in the
// same run, each at the window size and zoom it picks itself, and the table gives the ratios
// program / peer and program / fastest GTK peer. Beside it: resident and proportional memory of
// each reader's processes 1.5 s after its page showed, the program's own marks from the same
// starts, how long after its first-page-painted mark the page reached the screen, checks that the
// watcher does not fire on the start screen, a white screen or a black one, the program's
// first-page-painted mark in starts that nobody watches (between the watched ones), and the
// watcher's own processor share. The still frames and the samples stay in bench/out/pixels/.
// `--only pixels --runs 5` takes 10–12 minutes (7–10 with --runs 3) on a 2-core machine, more
// under load.
//
// LECTORN_BINARY=<path> measures another build of the program (for a before/after table).
//
// Start-up runs share one session bus, as the programs of a desktop session do (on a fresh bus
// the first program activates the desktop portal and the accessibility bus, about 0.3 s that a
// desktop pays once per login). "floor" is a bare GTK window with one web view whose page prints
// the same mark: the least any program built on this web engine does before its page runs.
import { spawnSync } from 'node:child_process';
import { writeFileSync, mkdirSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startDisplay, launch, waitFor, sleep, waitReady } from '../tests/e2e/harness.mjs';
import { timedStart, startSession, memoryOf } from './timed-start.mjs';
import { benchPixels, printPixels } from './pixels.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const RUNS = Number(opt('runs', 5));
const ONLY = new Set(opt('only', 'startup,open,pixels,turns,zoom,memory,find').split(','));
const FIX = join(ROOT, 'bench', 'out', 'fixtures');
const OUT = opt('out', join(ROOT, 'bench', 'out', `results-${new Date().toISOString().replace(/[:.]/g, '-')}.json`));

const FIXTURES = ['text-3.pdf', 'text-500.pdf', 'big-100mb.pdf', 'big-290mb.pdf', 'scanned-spread-60.pdf'];
const PIXEL_FIXTURES = opt('fixtures', 'text-3.pdf,text-500.pdf,big-100mb.pdf,scanned-spread-60.pdf').split(',');

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const med = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: med, min: s[0], max: s[s.length - 1], runs: s.length };
}
const fmt = (st, unit) => `${st.median.toFixed(1)} ${unit} (${st.min.toFixed(1)}–${st.max.toFixed(1)}, n=${st.runs})`;

/** In-page measurement of one key press to the first animation frame that shows the turn. */
const measureTurnInPage = async (m, key) => {
  const host = document.getElementById('pageHost');
  const t0 = performance.now();
  const frame = new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      obs.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    obs.observe(host, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  window.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }));
  const ms = await frame;
  while (m.state().animating) await new Promise((r) => setTimeout(r, 10));
  return ms;
};

/** Builds the floor program with the system's compiler; answers its path, or null. */
function buildFloor() {
  const out = join(ROOT, 'bench', 'out', 'floor');
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1']).stdout.toString().trim().split(/\s+/);
  const cc = spawnSync('cc', ['-O2', '-o', out, join(ROOT, 'bench', 'floor.c'), ...flags], { stdio: 'inherit' });
  return cc.status === 0 ? out : null;
}

/** The environment the program gives its web engine on a machine without a GPU render node. */
const noRenderNode = () => !(existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD')));

async function main() {
  mkdirSync(join(ROOT, 'bench', 'out'), { recursive: true });
  spawnSync('python3', [join(ROOT, 'tests/fixtures/make_fixtures.py'), FIX, '--large'], { stdio: 'inherit' });
  const X = await startDisplay({ width: 1280, height: 1024 });
  const session = await startSession(X.display);
  const results = { machine: { cpus: spawnSync('nproc').stdout.toString().trim() }, date: new Date().toISOString(), figures: {} };
  const put = (name, unit, xs) => {
    const st = stats(xs);
    results.figures[name] = { unit, ...st };
    console.log(`${name.padEnd(58)} ${fmt(st, unit)}`);
  };
  // the frame that shows it, from builds that mark it
  const putPainted = (name, runs) => {
    if (runs.every((r) => r.paintedMs !== null)) put(name, 'ms', runs.map((r) => r.paintedMs));
  };
  try {
    if (ONLY.has('startup')) {
      const floor = buildFloor();
      if (floor) {
        const env = noRenderNode() ? { WEBKIT_DISABLE_DMABUF_RENDERER: '1', WEBKIT_WEB_RENDER_DEVICE_FILE: '/dev/dri/none' } : {};
        await timedStart(X.display, null, { session, binary: floor, env });
        const runs = [];
        for (let i = 0; i < RUNS; i++) runs.push(await timedStart(X.display, null, { session, binary: floor, env, settleMs: 1500 }));
        put('floor: bare web view, process start to its page script', 'ms', runs.map((r) => r.ms));
        put('floor: bare web view, peak resident (RSS, all processes)', 'MiB', runs.map((r) => r.peakMiB));
        put('floor: bare web view, peak proportional (PSS)', 'MiB', runs.map((r) => r.peakPssMiB));
      }
      const runs = [];
      await timedStart(X.display, null, { session }); // warm-up
      for (let i = 0; i < RUNS; i++) runs.push(await timedStart(X.display, null, { session }));
      put('start screen interactive', 'ms', runs.map((r) => r.ms));
      putPainted('start screen painted', runs);
    }
    if (ONLY.has('open') || ONLY.has('memory')) {
      for (const f of FIXTURES) {
        const runs = [];
        await timedStart(X.display, join(FIX, f), { session });
        for (let i = 0; i < RUNS; i++) {
          runs.push(await timedStart(X.display, join(FIX, f), { session, settleMs: ONLY.has('memory') ? 1500 : 0 }));
        }
        if (ONLY.has('open')) {
          put(`first page drawn: ${f}`, 'ms', runs.map((r) => r.ms));
          putPainted(`first page on screen: ${f}`, runs);
        }
        if (ONLY.has('memory')) {
          put(`peak resident (RSS, all processes added): ${f}`, 'MiB', runs.map((r) => r.peakMiB));
          put(`peak proportional (PSS, all processes): ${f}`, 'MiB', runs.map((r) => r.peakPssMiB));
        }
      }
    }
    if (ONLY.has('pixels')) {
      const started = Date.now();
      const px = await benchPixels({
        display: X.display, session, runs: RUNS, fixtures: PIXEL_FIXTURES, fixDir: FIX, everyMs: Number(opt('every', 5)), log: (l) => console.log(l),
      });
      results.pixels = px;
      for (const [reader, byFixture] of Object.entries(px.readers ?? {})) {
        for (const [f, r] of Object.entries(byFixture)) {
          for (const kind of ['fresh', 'resumed']) {
            const label = kind === 'fresh' ? 'fresh home' : 'resumed document';
            if (r[kind]) results.figures[`page 1 on screen (pixels), ${reader}, ${label}: ${f}`] = { unit: 'ms', ...r[kind] };
            if (r[`rss-${kind}`]) results.figures[`resident with the page open (RSS), ${reader}, ${label}: ${f}`] = { unit: 'MiB', ...r[`rss-${kind}`] };
            if (r[`pss-${kind}`]) results.figures[`proportional with the page open (PSS), ${reader}, ${label}: ${f}`] = { unit: 'MiB', ...r[`pss-${kind}`] };
          }
        }
      }
      printPixels(px, PIXEL_FIXTURES, (l) => console.log(l));
      console.log(`pixel figures took ${((Date.now() - started) / 60000).toFixed(1)} min\n`);
    }
    if (ONLY.has('find')) {
      const app = await launch(X.display, { args: [join(FIX, 'text-500.pdf')] });
      try {
        await waitReady(app);
        await waitFor(async () => (await app.state()).numPages === 500, { what: 'book open' });
        await benchFind(app, put);
      } finally {
        await app.quit();
      }
    }
    if (ONLY.has('turns') || ONLY.has('zoom') || ONLY.has('memory')) {
      const app = await launch(X.display, { args: [join(FIX, 'text-500.pdf')] });
      try {
        await waitReady(app);
        await waitFor(async () => (await app.state()).numPages === 500, { what: 'book open' });
        if (ONLY.has('turns')) await benchTurns(app, put);
        if (ONLY.has('zoom')) await benchZoom(app, put);
        if (ONLY.has('memory')) await benchMemory(app, put);
      } finally {
        await app.quit();
      }
    }
  } finally {
    session.stop();
    await X.stop();
  }
  writeFileSync(OUT, JSON.stringify(results, null, 2));
  console.log(`\nfigures written to ${OUT}`);
}

async function benchTurns(app, put) {
  for (const style of ['slide', 'curl']) {
    await app.exec((m, s) => {
      if (m.turnStyle() !== s) m.toggleTurnStyle();
    }, style);
    const cached = [];
    const uncached = [];
    for (let i = 0; i < RUNS + 1; i++) {
      await sleep(700); // pre-rendering has drawn the neighbours
      cached.push(await app.exec(measureTurnInPage, 'ArrowRight'));
      await app.exec((m) => m.showPage(m.state().currentPage + 7)); // neighbours not drawn yet
      uncached.push(await app.exec(measureTurnInPage, 'ArrowRight'));
    }
    put(`key to first turn frame, ${style}, cached`, 'ms', cached.slice(1));
    put(`key to first turn frame, ${style}, uncached`, 'ms', uncached.slice(1));
  }
  // the curl's frame rate as drawn and in the night tone (a filter on the drawn pages)
  for (const tone of ['drawn', 'night']) {
    await app.exec(async (m, t) => {
      while (m.pageTone() !== t) m.stepPageTone();
    }, tone);
    if (tone === 'night') {
      // the toned copies of the curl's pages are made as the turn starts
      const first = [];
      for (let i = 0; i < RUNS + 1; i++) {
        await sleep(700);
        first.push(await app.exec(measureTurnInPage, 'ArrowRight'));
      }
      put('key to first turn frame, curl, cached, night', 'ms', first.slice(1));
    }
    const fps = [];
    for (let i = 0; i < RUNS; i++) {
      fps.push(await app.exec(async (m) => {
        document.documentElement.style.setProperty('--turn-ms', '1000ms');
        await new Promise((r) => setTimeout(r, 700));
        let frames = 0;
        let first = 0;
        let last = 0;
        const host = document.getElementById('pageHost');
        const tick = (ts) => {
          if (host.querySelector('.curl-layer')) {
            frames++;
            first ||= ts;
            last = ts;
          }
          if (m.state().animating || !first) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
        while (!first || m.state().animating) await new Promise((r) => setTimeout(r, 20));
        document.documentElement.style.removeProperty('--turn-ms');
        return (frames - 1) / ((last - first) / 1000);
      }));
    }
    put(`curl frames per second, ${tone === 'drawn' ? 'as drawn' : 'night'}`, 'fps', fps);
  }
  await app.exec((m) => {
    while (m.pageTone() !== 'drawn') m.stepPageTone();
  });
}

async function benchZoom(app, put) {
  await app.exec(async (m) => {
    if (m.turnStyle() !== 'slide') m.toggleTurnStyle();
    await m.showPage(20);
  });
  const wheel = [];
  const zone = [];
  for (let i = 0; i < RUNS; i++) {
    await sleep(400);
    wheel.push(await app.exec(async (m) => {
      const host = document.getElementById('pageHost');
      const before = host.querySelector('.page-layer.base');
      for (let k = 0; k < 4; k++) {
        window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true }));
        await new Promise((r) => setTimeout(r, 30));
      }
      const t0 = performance.now();
      while (host.querySelector('.page-layer.base') === before) await new Promise((r) => requestAnimationFrame(r));
      const ms = performance.now() - t0;
      await m.setZoom(1);
      return ms;
    }));
    await sleep(400);
    zone.push(await app.exec(async (m) => {
      const host = document.getElementById('pageHost');
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'u', code: 'KeyU', bubbles: true }));
      while (!host.querySelector('.part-zoom-wrap canvas')) await new Promise((r) => requestAnimationFrame(r));
      const ms = performance.now() - t0;
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'u', code: 'KeyU', bubbles: true }));
      while (host.querySelector('.part-zoom-wrap')) await new Promise((r) => requestAnimationFrame(r));
      // the next section is a page that has not been shown in a zone before
      await m.showPage(m.state().currentPage + 3);
      return ms;
    }));
  }
  put('Ctrl+wheel burst end to re-rendered page (incl. 160 ms quiet time)', 'ms', wheel);
  put('zone zoom key to section on screen', 'ms', zone);
}

/**
 * In-page measurement of a search typed into the find field of the book on screen: from the first
 * letter to the first mark drawn over the text, and to the final count in the field.
 */
const measureFindInPage = async (m, word, openedBeforeMs = 0) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true, cancelable: true }));
  await new Promise((r) => setTimeout(r, openedBeforeMs));
  const input = document.getElementById('findInput');
  input.value = '';
  const t0 = performance.now();
  for (const ch of word) {
    input.value += ch;
    input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
  }
  let firstMark = null;
  let count = null;
  while (firstMark === null || count === null) {
    await frame();
    const now = performance.now() - t0;
    if (firstMark === null && document.querySelector('#pageHost .textLayer mark.find-hit.current')) firstMark = now;
    if (count === null && m.findState().complete) count = now;
    if (now > 20000) throw new Error(`no result for ${word}`);
  }
  const state = m.findState();
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true }));
  return { firstMark, count, total: state.total, page: state.current?.page };
};

async function benchFind(app, put) {
  const path = join(FIX, 'text-500.pdf');
  // [what is typed, the figure's name]: a word on the page on screen, and a phrase found only on
  // page 437, which the search reaches after reading 436 pages
  const words = [['quiet', 'a common word'], ['437 of 500', 'a phrase of page 437 only']];
  for (const [word, label] of words) {
    const cold = [];
    const warm = [];
    const ahead = [];
    const rested = [];
    const reopen = () => app.exec(async (m, p) => {
      await m.openPath(p);
      await m.showPage(1);
    }, path);
    for (let i = 0; i < RUNS; i++) {
      // a fresh open: none of the book's text has been read yet
      await reopen();
      await sleep(500);
      cold.push(await app.exec(measureFindInPage, word));
      // the field opened a second before the first letter: the pages are read from its opening
      await reopen();
      await sleep(500);
      ahead.push(await app.exec(measureFindInPage, word, 1000));
      // the book open and left still for 5 s: its text is read quietly in the background
      await reopen();
      await sleep(5000);
      rested.push(await app.exec(measureFindInPage, word));
      await app.exec((m) => m.showPage(1));
      await sleep(300);
      warm.push(await app.exec(measureFindInPage, word));
    }
    const { total, page } = cold[0];
    put(`find "${word}" (${label}; ${total} hits, first on page ${page}): typing to first mark`, 'ms', cold.map((r) => r.firstMark));
    put(`find "${word}": typing to final count, 500 pages unread`, 'ms', cold.map((r) => r.count));
    put(`find "${word}": typing to first mark, field opened 1 s before`, 'ms', ahead.map((r) => r.firstMark));
    put(`find "${word}": typing to final count, field opened 1 s before`, 'ms', ahead.map((r) => r.count));
    put(`find "${word}": typing to first mark, book on screen 5 s before`, 'ms', rested.map((r) => r.firstMark));
    put(`find "${word}": typing to final count, book on screen 5 s before`, 'ms', rested.map((r) => r.count));
    put(`find "${word}": typing to first mark, text already read`, 'ms', warm.map((r) => r.firstMark));
    put(`find "${word}": typing to final count, text already read`, 'ms', warm.map((r) => r.count));
  }
}

async function benchMemory(app, put) {
  // A level, not a moment: the web engine frees garbage when it gets to it, so the level is the
  // least of five readings a second apart once the program has been left alone for a while.
  const level = async () => {
    await sleep(3000);
    let least = null;
    for (let i = 0; i < 5; i++) {
      const m = memoryOf(app.dirs.home);
      if (!least || m.pss < least.pss) least = m;
      await sleep(1000);
    }
    return least;
  };
  await app.exec((m) => m.showPage(1));
  // the cache of drawn views (a few pages) fills over the first turns and then holds its size:
  // what the 300 turns after keep is what grows with reading
  const turnOn = async (n) => {
    for (let batch = 0; batch < n; batch++) {
      // 25 turns per call keeps each call well inside the driver's script time-out
      await app.exec(async (m) => {
        for (let i = 0; i < 25; i++) {
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
          await new Promise((r) => setTimeout(r, 5));
          while (m.state().animating) await new Promise((r) => setTimeout(r, 5));
        }
      });
    }
  };
  await turnOn(1);
  const before = await level();
  await turnOn(12);
  const after = await level();
  const putMemory = (label, m) => {
    put(`${label} (RSS)`, 'MiB', [m.rss]);
    put(`${label} (PSS)`, 'MiB', [m.pss]);
    put(`${label} (own: anonymous)`, 'MiB', [m.anon]);
  };
  putMemory('memory before 300 turns (after 25), 500-page book', before);
  putMemory('memory after 300 turns', after);

  // 30 opens in a row, by path, across the fixtures; the first open is the baseline, and the last
  // opens the same book again so that the two levels hold the same document
  const order = ['text-500.pdf', 'text-3.pdf', 'big-100mb.pdf', 'scanned-spread-60.pdf'];
  let first = null;
  for (let i = 0; i < 30; i++) {
    const path = join(FIX, i === 29 ? order[0] : order[i % order.length]);
    await app.exec(async (m, p) => {
      await m.openPath(p);
    }, path);
    if (i === 0) first = await level();
  }
  putMemory('memory after the first of 30 opens', first);
  putMemory('memory after 30 opens', await level());
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
