// Opening documents and putting their pages on screen: fit, sharpness, resume and refusals.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, copyFileSync, truncateSync, openSync, closeSync, writeSync, readdirSync, readlinkSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launch, makeHome, waitFor, waitReady, fixture, readDataFile, writeDataFile, sleep, useDesktop, processesOf, openBytes } from './harness.mjs';

const X = useDesktop();

const withApp = X.withApp;

/** Opens a file by path through the host, as the launch path, a drop or a recent card do. */
function openPath(app, path) {
  return app.exec((m, p) => m.openPath(p), path);
}

/** Counts the workers the page starts and ends from now on, in window.__workers. */
function countWorkers(app) {
  return app.js(() => {
    const Native = window.Worker;
    window.__workers = { started: 0, ended: 0 };
    window.Worker = function (...args) {
      const w = new Native(...args);
      window.__workers.started += 1;
      const end = w.terminate.bind(w);
      w.terminate = () => {
        window.__workers.ended += 1;
        end();
      };
      return w;
    };
  });
}

const screen = (app) =>
  app.js(() => {
    const layers = [...document.querySelectorAll('#pageHost > canvas')];
    const c = document.querySelector('#pageHost .page-layer.base');
    const stage = document.getElementById('stage');
    return {
      layers: layers.length,
      indicator: document.getElementById('pageIndicator').textContent,
      indicatorShown: !document.getElementById('pageIndicator').classList.contains('fade-out'),
      canvas: c && { w: c.width, h: c.height, cssW: parseFloat(c.style.width), cssH: parseFloat(c.style.height) },
      stage: { w: stage.clientWidth, h: stage.clientHeight },
      startClosed: document.getElementById('startScreen').classList.contains('closed'),
      pinned: document.getElementById('topbar').classList.contains('hidden-doc'),
      disabled: ['btnBookmarks', 'btnOutline', 'btnJump', 'btnZoomReset'].map((id) => document.getElementById(id).disabled),
      title: document.getElementById('docTitle').textContent,
      toast: document.getElementById('toast').textContent,
      dpr: devicePixelRatio,
    };
  });

describe('document view', () => {
  for (const [name, pages] of [['text-3.pdf', 3], ['text-200.pdf', 200]]) {
    test(`${name} opens on page 1, fitted to the stage`, async () => {
      await X.withShared(async (app) => {
        assert.equal(await openBytes(app, fixture(name)), true);
        const s = await screen(app);
        assert.equal(s.layers, 1);
        assert.equal(s.indicator, `1 / ${pages}`);
        assert.ok(s.indicatorShown);
        assert.ok(s.startClosed && !s.pinned);
        assert.deepEqual(s.disabled, [false, false, false, false]);
        assert.equal(s.title, name);
        // fitted: touches the 24 px margins on one axis, inside them on the other
        const fitsH = Math.abs(s.canvas.cssH - (s.stage.h - 48)) <= 1;
        const fitsW = Math.abs(s.canvas.cssW - (s.stage.w - 48)) <= 1;
        assert.ok(fitsH || fitsW, JSON.stringify(s));
        assert.ok(s.canvas.cssH <= s.stage.h - 47 && s.canvas.cssW <= s.stage.w - 47);
        const st = await app.state();
        assert.equal(st.docId, `${name}|${statSync(fixture(name)).size}`);
        assert.equal(st.numPages, pages);
      });
    });
  }

  test('draws at the device pixel ratio', async () => {
    await withApp({ env: { GDK_SCALE: '2' } }, async (app) => {
      await openBytes(app, fixture('text-3.pdf'));
      const s = await screen(app);
      assert.equal(s.dpr, 2);
      assert.ok(Math.abs(s.canvas.w - 2 * s.canvas.cssW) <= 2 && Math.abs(s.canvas.h - 2 * s.canvas.cssH) <= 2, JSON.stringify(s.canvas));
    });
  });

  test('re-fits once after the window changes size', async () => {
    await X.withShared(async (app) => {
      await openBytes(app, fixture('text-3.pdf'));
      const before = await screen(app);
      const seq0 = (await app.state()).renderSeq;
      await app.driver.manage().window().setRect({ width: 800, height: 600 });
      await app.driver.manage().window().setRect({ width: 760, height: 560 });
      const s = await waitFor(async () => {
        const s = await screen(app);
        return s.canvas.cssH < before.canvas.cssH - 100 ? s : null;
      }, { what: 'smaller page' });
      await sleep(400);
      assert.ok(Math.abs(s.canvas.cssH - (s.stage.h - 48)) <= 1 || Math.abs(s.canvas.cssW - (s.stage.w - 48)) <= 1);
      const seq1 = (await app.state()).renderSeq;
      assert.ok(seq1 - seq0 <= 2, `re-fits were debounced (${seq1 - seq0})`);
    });
  });

  test('resumes at the saved page after a restart', async () => {
    const dirs = makeHome();
    const book = join(dirs.home, 'book.pdf');
    copyFileSync(fixture('text-200.pdf'), book);
    await withApp({ dirs }, async (app) => {
      await openPath(app, book);
      await app.exec((m) => m.showPage(57));
      await waitFor(() => readDataFile(dirs).progress[`book.pdf|${statSync(book).size}`]?.page === 57, { what: 'saved position' });
    });
    await withApp({ dirs }, async (app) => {
      await openPath(app, book);
      const s = await screen(app);
      assert.equal(s.indicator, '57 / 200');
      assert.equal(s.toast, 'Resumed at page 57');
    });
    // a saved page past the end opens page 1 silently
    const data = readDataFile(dirs);
    data.progress[`book.pdf|${statSync(book).size}`].page = 900;
    writeDataFile(dirs, data);
    await withApp({ dirs }, async (app) => {
      await openPath(app, book);
      const s = await screen(app);
      assert.equal(s.indicator, '1 / 200');
      assert.notEqual(s.toast, 'Resumed at page 900');
    });
    dirs.remove();
  });

  test('refuses what it cannot show and leaves the start screen as it was', async () => {
    const dirs = makeHome();
    const tooBig = join(dirs.home, 'huge.pdf');
    const fd = openSync(tooBig, 'w');
    writeSync(fd, '%PDF-1.7\n');
    closeSync(fd);
    truncateSync(tooBig, 300 * 1024 * 1024 + 1);
    const cases = [
      [tooBig, 'Cannot open: exceeds 300MB limit (current 300MB)'],
      [fixture('damaged.pdf'), 'Cannot open: file is corrupt or not a valid PDF'],
    ];
    await withApp({ dirs }, async (app) => {
      for (const [path, message] of cases) {
        assert.equal(await app.exec((m, p) => m.openPath(p).then(() => m.state().docId), path), null);
        const s = await screen(app);
        assert.equal(s.toast, message);
        assert.ok(!s.startClosed && s.pinned, path);
        assert.deepEqual(s.disabled, [true, true, true, true]);
      }
      const recents = await app.exec((m) => m.store.data.recents);
      assert.deepEqual(recents, [], 'refused files make no recent entry');
    });
    dirs.remove();
  });

  test('overlapping opens end with one file on screen, in the position and the recent list', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'long.pdf');
    const b = join(dirs.home, 'short.pdf');
    copyFileSync(fixture('text-500.pdf'), a);
    copyFileSync(fixture('text-3.pdf'), b);
    await withApp({ dirs }, async (app) => {
      await app.exec((m, pa, pb) => Promise.all([m.openPath(pa), m.openPath(pb)]), a, b);
      await sleep(500);
      const st = await app.state();
      const s = await screen(app);
      const name = st.docId.split('|')[0];
      assert.equal(s.title, name);
      assert.equal(s.indicator.split(' / ')[1], String(st.numPages));
      const recents = await app.exec((m) => m.store.data.recents);
      assert.equal(recents[0].name, name, 'the newest recent entry is the file on screen');
    });
    dirs.remove();
  });

  test('documents opened one after another each draw their pages, and each ends its parsing worker when it goes', async () => {
    const dirs = makeHome();
    const files = ['text-3.pdf', 'text-500.pdf', 'scanned-spread.pdf', 'text-10.pdf'].map((f) => {
      const p = join(dirs.home, f);
      copyFileSync(fixture(f), p);
      return p;
    });
    await withApp({ dirs }, async (app) => {
      await countWorkers(app);
      for (const [i, path] of [...files, files[0]].entries()) {
        await openPath(app, path);
        const st = await app.state();
        assert.equal(st.docId.split('|')[0], path.split('/').pop(), `open ${i}`);
        // the replaced document is gone, and this one's worker draws: turn once and back
        await app.exec(async (m) => {
          await m.showPage(2);
          await m.showPage(1);
        });
        const s = await screen(app);
        assert.equal(s.indicator, `1 / ${st.numPages}`, `open ${i}`);
        assert.ok(s.canvas.w > 1, `open ${i} is drawn`);
      }
      await sleep(500);
      // the first open used the worker started at load; each later one started its own, and every
      // replaced document ended its worker: the one left is the one on screen
      const w = await app.js(() => window.__workers);
      assert.deepEqual(w, { started: 4, ended: 3 });
      assert.doesNotMatch(app.log(), /open pdf failed|open path failed|pdf release failed/);
    });
    dirs.remove();
  });

  test('reading on through a book of pictures holds the pictures of a few pages, not of every page read', async () => {
    // Each page of the fixture is a picture of about 8.7 MB once decoded. The web process's own
    // memory (anonymous, not the libraries it shares with other programs) is compared once the
    // cache of drawn views is full, before and after 12 more pages.
    const anonymous = (home) => {
      // (the name as the kernel keeps it, 15 characters)
      const web = processesOf(home).find((p) => p.comm.startsWith('WebKitWebProces'));
      const text = readFileSync(`/proc/${web.pid}/smaps_rollup`, 'utf8');
      return Number(text.match(/^Anonymous:\s+(\d+)/m)[1]) / 1024;
    };
    // a level, not a moment: the least of a few readings once the reader is left alone
    const level = async (app) => {
      await sleep(1000);
      let least = Infinity;
      for (let i = 0; i < 3; i += 1) {
        least = Math.min(least, anonymous(app.dirs.home));
        await sleep(300);
      }
      return least;
    };
    await X.withShared(async (app) => {
      await openPath(app, fixture('photo-pages-30.pdf'));
      assert.equal((await app.state()).numPages, 30);
      const read = (from, to) => app.exec(async (m, a, b) => {
        for (let p = a; p <= b; p += 1) await m.showPage(p);
      }, from, to);
      await read(2, 8);
      const full = await level(app);
      await read(9, 20);
      const later = await level(app);
      assert.equal((await app.state()).currentPage, 20);
      // held for every page read, 12 pages would add about 100 MiB; garbage not yet collected
      // leaves some over
      assert.ok(later - full < 40, `the web process grew by ${(later - full).toFixed(1)} MiB over 12 pages`);
    });
  });

  test('a replaced document whose worker waits for bytes that never come still ends its worker', async () => {
    // A page of the first document is being drawn and waits for a range of the file that the
    // source holds back when the next document replaces it: its worker must still go, with all the
    // file data it holds.
    const dirs = makeHome();
    const next = join(dirs.home, 'next.pdf');
    copyFileSync(fixture('text-3.pdf'), next);
    await withApp({ dirs }, async (app) => {
      // the worker started at load goes to a first document; the ones after are counted
      await openPath(app, next);
      await countWorkers(app);
      const opened = await app.exec(async (m, u) => {
        const lib = await m.loadPdfjs();
        const bytes = new Uint8Array(await (await fetch(u)).arrayBuffer());
        const range = new lib.PDFDataRangeTransport(bytes.length, null);
        window.__held = [];
        window.__hold = false;
        range.requestDataRange = (begin, end) => {
          if (window.__hold) window.__held.push([begin, end]);
          else setTimeout(() => range.onDataRange(begin, bytes.slice(begin, end)), 0);
        };
        return m.openData({ range }, 'held.pdf', bytes.length);
      }, `lectorn-file://localhost${encodeURI(fixture('scanned-spread.pdf'))}`);
      assert.equal(opened, true);
      await app.exec((m) => {
        window.__hold = true;
        window.__render = 'running';
        m.renderPage(m.state().numPages).then(
          (c) => (window.__render = c === null ? 'stale' : 'drawn'),
          (e) => (window.__render = `failed: ${e}`),
        );
      });
      await waitFor(() => app.js(() => window.__held.length > 0), { what: 'the last page waiting for its bytes' });
      await openPath(app, next);
      assert.equal((await app.state()).docId.split('|')[0], 'next.pdf');
      // the held document's worker is ended within a few seconds; the new one's stays
      const w = await waitFor(async () => {
        const n = await app.js(() => window.__workers);
        return n.ended === n.started - 1 && n;
      }, { what: 'the replaced document\'s worker ended' });
      assert.deepEqual(w, { started: 2, ended: 1 });
      await waitFor(async () => (await app.js(() => window.__render)) !== 'running', { what: 'the held render to end' });
      assert.equal(await app.js(() => window.__render), 'stale');
      const s = await screen(app);
      assert.equal(s.indicator, '1 / 3');
      assert.doesNotMatch(app.log(), /open pdf failed|open path failed/);
    });
    dirs.remove();
  });

  test('a file that becomes unreadable while open is closed by the host once the next one opens', async () => {
    const dirs = makeHome();
    const book = join(dirs.home, 'book.pdf');
    const next = join(dirs.home, 'next.pdf');
    copyFileSync(fixture('scanned-spread.pdf'), book);
    copyFileSync(fixture('text-3.pdf'), next);
    await withApp({ dirs }, async (app) => {
      await openPath(app, book);
      const host = processesOf(dirs.home).find((p) => p.comm === 'lectorn');
      const holds = (path) => readdirSync(`/proc/${host.pid}/fd`).some((fd) => {
        try {
          return readlinkSync(`/proc/${host.pid}/fd/${fd}`) === path;
        } catch {
          return false; // closed meanwhile
        }
      });
      assert.ok(holds(book), 'the host reads the open book from its file');
      // the bytes of the pages not read yet are gone
      truncateSync(book, 4096);
      await app.exec((m) => {
        m.showPage(m.state().numPages).catch(() => {});
      });
      await waitFor(async () => (await screen(app)).toast.includes('book.pdf'), { what: 'the failed read told' });
      await openPath(app, next);
      assert.equal((await screen(app)).indicator, '1 / 3');
      await waitFor(() => !holds(book), { what: 'the unreadable book closed' });
      assert.ok(holds(next));
    });
    dirs.remove();
  });

  test('scanned pages coded as JPEG 2000 and JBIG2 are drawn, not blank', async () => {
    await X.withShared(async (app) => {
      for (const name of ['jpx.pdf', 'jbig2.pdf']) {
        assert.equal(await openBytes(app, fixture(name)), true, name);
        const ink = await app.js(() => {
          const c = document.querySelector('#pageHost .page-layer.base');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          for (let i = 0; i < d.length; i += 16) if (d[i] + d[i + 1] + d[i + 2] < 600) dark++;
          return dark / (d.length / 16);
        });
        assert.ok(ink > 0.02, `${name} shows its image (${ink})`);
      }
    });
  });
});
