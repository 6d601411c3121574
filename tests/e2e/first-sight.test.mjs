// Keys from the first sight of the page: a key pressed the moment a document's page shows (the
// host's kept picture, its first page preview, or the reader's own first frame) is meant for that
// document, and is applied once the reader holds it. The keys are real X key presses sent through
// the X server to the window the window manager activated, as a user's are.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, makeHome, waitFor, waitReady, fixture, processesOf, useDesktop } from './harness.mjs';

const X = useDesktop();
// Each case runs this many times in a row: LECTORN_FIRST_SIGHT_RUNS=20 for a release check; the
// everyday run makes one of each.
const RUNS = Number(process.env.LECTORN_FIRST_SIGHT_RUNS || 1);

const xdo = (...args) => {
  const r = spawnSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: X.display }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
};

// What "the page shows" is, in the program's trace: a picture drawn by the host, or the reader's
// own first page on screen.
const SIGHT = /host-resume-picture-drawn|first-page-painted/;

const reader = (app) => app.js(() => import('./app.js').then((m) => {
  const s = m.state();
  return {
    page: s.currentPage,
    loaded: s.pdfDocLoaded,
    busy: s.busy || s.animating,
    jumpOpen: !document.getElementById('jumpBox').classList.contains('closed'),
  };
}));

async function settled(app, what, want = {}) {
  // a key sent by xdotool is still on its way through the X server and the host when the call
  // returns: wait for the state it leads to, not only for a reader at rest
  return waitFor(async () => {
    const r = await reader(app);
    return r.loaded && !r.busy && Object.entries(want).every(([k, v]) => r[k] === v) ? r : null;
  }, { what: `the reader at rest (${what}${Object.keys(want).length ? `, ${JSON.stringify(want)}` : ''})`, timeout: 15000 });
}

/** Closes the window as a user does; the view left is kept as the next start's picture. */
async function closeLikeUser(app) {
  xdo('key', '--clearmodifiers', 'alt+F4');
  await waitFor(() => processesOf(app.dirs.home).every((p) => p.comm !== 'lectorn'), { timeout: 8000, what: 'program end' });
  await app.quit();
}

/**
 * Starts the program on `book` in `dirs`, presses `keys` (xdotool names) the moment the page
 * shows, and answers where the reader ends. `after` runs before the window closes.
 */
async function atFirstSight(dirs, book, keys, { delayMs = 0, want = {}, after = async () => {}, at = SIGHT } = {}) {
  const app = await launch(X.display, { dirs, args: [book], env: { LECTORN_TRACE: '1' } });
  try {
    await waitFor(() => at.test(app.log()), { timeout: 15000, interval: 5, what: `the moment ${at}` });
    if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
    for (const k of keys) xdo('key', k);
    await waitReady(app);
    // the keys have landed once the reader holds the book and has nothing left to do
    try {
      const end = await settled(app, keys.join(' '), want);
      await after(app);
      return end;
    } catch (e) {
      // where the keys went: the host's and the reader's marks, in order
      e.message += `\n${app.log().split('\n').filter((l) => l.includes('lectorn-trace')).slice(-60).join('\n')}`;
      throw e;
    }
  } finally {
    await closeLikeUser(app);
  }
}

const CASES = [
  // [what, keys, where the reader must end]
  ['→', ['Right'], { page: 2, jumpOpen: false }],
  ['→ → →', ['Right', 'Right', 'Right'], { page: 4, jumpOpen: false }],
  ['End', ['End'], { page: 10, jumpOpen: false }],
  ['Ctrl+G', ['ctrl+g'], { page: 1, jumpOpen: true }],
];

describe('keys pressed the moment the page shows are kept for it', () => {
  for (const [what, keys, expect] of CASES) {
    test(`${what} at first sight, fresh home`, async () => {
      for (let run = 1; run <= RUNS; run += 1) {
        const dirs = makeHome();
        const book = join(dirs.home, 'book.pdf');
        copyFileSync(fixture('text-10.pdf'), book);
        const end = await atFirstSight(dirs, book, keys, { want: expect });
        assert.deepEqual({ page: end.page, jumpOpen: end.jumpOpen }, expect, `run ${run}`);
      }
    });

    test(`${what} at first sight, reopened book (its kept picture shows first)`, async () => {
      const dirs = makeHome();
      const book = join(dirs.home, 'book.pdf');
      copyFileSync(fixture('text-10.pdf'), book);
      // a first reading on page 1 leaves the picture the next starts show
      await atFirstSight(dirs, book, []);
      for (let run = 1; run <= RUNS; run += 1) {
        const end = await atFirstSight(dirs, book, keys, {
          want: expect,
          // back to page 1 before the window closes, so that every run starts from the same picture
          after: async (app) => {
            await app.js(() => import('./app.js').then((m) => m.showPage(1)));
            // the window's close writes the position before the picture is taken
            await settled(app, 'back on page 1', { page: 1 });
          },
        });
        assert.deepEqual({ page: end.page, jumpOpen: end.jumpOpen }, expect, `run ${run}`);
      }
    });
  }

  test('a key pressed as the reader asks for the picture, while its renderer still loads, is kept', async () => {
    // From the reader's question on the host gives keys to the web view; the answer (the page is in
    // sight) and the key then queue behind the renderer's load in the reader, the key first.
    for (const [what, prepare] of [
      ['fresh home', async () => {}],
      ['reopened book', async (dirs, book) => atFirstSight(dirs, book, [])],
    ]) {
      const dirs = makeHome();
      const book = join(dirs.home, 'book.pdf');
      copyFileSync(fixture('text-10.pdf'), book);
      await prepare(dirs, book);
      const end = await atFirstSight(dirs, book, ['Right'], { want: { page: 2 }, at: /host-resume-offered/ });
      assert.equal(end.page, 2, what);
    }
  });

  test('the first key after the window appears acts, however long after', async () => {
    const dirs = makeHome();
    const book = join(dirs.home, 'book.pdf');
    copyFileSync(fixture('text-10.pdf'), book);
    const end = await atFirstSight(dirs, book, ['Right'], {
      delayMs: 2000,
      want: { page: 2 },
      after: async (app) => {
        // three more, a moment apart: each turns
        for (let i = 0; i < 3; i += 1) {
          xdo('key', 'Right');
          await settled(app, `→ ${i + 2}`, { page: i + 3 });
        }
        assert.equal((await reader(app)).page, 5);
      },
    });
    assert.equal(end.page, 2);
  });
});
