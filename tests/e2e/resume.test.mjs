// The resume picture: the view a reader left comes back as a picture at the next open of the same
// document, and the reader's first frame replaces it without a visible jump.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, utimesSync, writeFileSync,
} from 'node:fs';
import { deflateSync } from 'node:zlib';
import { spawn, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  APP_ID, BINARY, launch, makeHome, waitFor, waitReady, readDataFile, writeDataFile, sleep, fixture, processesOf, useDesktop,
} from './harness.mjs';

const X = useDesktop();
const PASSWORD = 'amber-quill-62'; // of tests/fixtures/out/encrypted.pdf (test data)

const pictureDir = (dirs) => join(dirs.home, '.cache', APP_ID, 'resume');
const stem = (path) => createHash('sha256').update(path).digest('hex');
const kept = (dirs) => (existsSync(pictureDir(dirs)) ? readdirSync(pictureDir(dirs)).sort() : []);
const resumeLines = (app) => app.log().split('\n').filter((l) => l.includes('resume picture'));
/** A PNG of `width` x `height` grey pixels: small on disk, large once decoded. */
function hugePng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // grey
  const row = Buffer.alloc(width + 1, 0x80);
  row[0] = 0;
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

const xdo = (...args) => spawnSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: X.display }, encoding: 'utf8' });

/** A book of the test's own, so that its path, size and time are the test's to change. */
function bookIn(dirs, name = 'book.pdf', from = 'text-500.pdf') {
  const path = join(dirs.home, name);
  copyFileSync(fixture(from), path);
  return path;
}

/** Closes the window as a user does (the window manager's close) and waits for the program's end. */
async function closeLikeUser(app) {
  const r = xdo('key', '--clearmodifiers', 'alt+F4');
  assert.equal(r.status, 0, r.stderr);
  await waitFor(() => processesOf(app.dirs.home).every((p) => p.comm !== 'lectorn'), { timeout: 8000, what: 'program end' });
  const lines = resumeLines(app);
  await app.quit();
  return lines;
}

/** Opens `book` (by the command line), shows `page` and closes like a user: the picture is taken. */
async function readAndClose(dirs, book, page, before = async () => {}) {
  const app = await launch(X.display, { dirs, args: [book] });
  await waitReady(app);
  await waitFor(async () => (await app.state()).pdfDocLoaded, { what: 'book open' });
  await app.exec((m, p) => m.showPage(p), page);
  await before(app);
  await sleep(600); // the position is saved
  return closeLikeUser(app);
}

/** Two books with kept pictures: A left on page 3 (taken when B opens), B on page 5 (taken at the close). */
async function twoPictures(dirs) {
  const a = bookIn(dirs, 'a.pdf');
  const b = bookIn(dirs, 'b.pdf', 'text-200.pdf');
  await readAndClose(dirs, a, 3, async (app) => {
    await app.exec((m, p) => m.openPath(p), b);
    await app.exec((m) => m.showPage(5));
  });
  return { a, b };
}

const waitLine = (app, text) => waitFor(() => resumeLines(app).some((l) => l.includes(text)), { timeout: 15000, what: `"${text}"` });

/** A binary PPM (P6) as the host writes its proofs. */
function readPpm(file) {
  const buf = readFileSync(file);
  const header = buf.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, `${file} is a PPM`);
  return { width: Number(header[1]), height: Number(header[2]), data: buf.subarray(header[0].length) };
}

/**
 * Compares the screen just before the picture went with the screen just after: the pixels that
 * change by more than 24 levels, where they are, and how much ink the picture showed.
 */
function compareProofs(dir) {
  const before = readPpm(join(dir, 'before.ppm'));
  const after = readPpm(join(dir, 'after.ppm'));
  assert.deepEqual([before.width, before.height], [after.width, after.height]);
  let differ = 0;
  let ink = 0;
  const box = { left: Infinity, top: Infinity, right: -1, bottom: -1 };
  for (let i = 0, p = 0; i < before.data.length; i += 3, p++) {
    const d = Math.max(...[0, 1, 2].map((c) => Math.abs(before.data[i + c] - after.data[i + c])));
    if (d > 24) {
      differ++;
      const x = p % before.width;
      const y = Math.floor(p / before.width);
      Object.assign(box, { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x), bottom: Math.max(box.bottom, y) });
    }
    if (before.data[i] < 80 && before.data[i + 1] < 80 && before.data[i + 2] < 80) ink++;
  }
  return { differ, ink, pixels: before.width * before.height, box };
}

describe('resume picture', () => {
  test('a book closed at page 7 comes back as its picture; the first frame replaces it without a jump', async () => {
    const dirs = makeHome();
    const proof = mkdtempSync(join(tmpdir(), 'lectorn-proof-'));
    try {
      const book = bookIn(dirs);
      const taken = await readAndClose(dirs, book, 7);
      assert.ok(taken.some((l) => l.includes('resume picture taken')), taken.join('\n'));
      // private to the user, named by a digest of the path
      assert.deepEqual(kept(dirs), [`${stem(book)}.json`, `${stem(book)}.png`]);
      assert.equal(statSync(pictureDir(dirs)).mode & 0o777, 0o700);
      for (const f of kept(dirs)) assert.equal(statSync(join(pictureDir(dirs), f)).mode & 0o777, 0o600, f);

      const app = await launch(X.display, { dirs, args: [book], env: { LECTORN_RESUME_PROOF: proof } });
      try {
        await waitLine(app, "removed: the reader's first frame is on screen");
        const lines = resumeLines(app);
        assert.ok(lines.findIndex((l) => l.endsWith('resume picture shown')) >= 0, lines.join('\n'));
        assert.equal((await app.state()).currentPage, 7);
        await waitFor(() => existsSync(join(proof, 'after.ppm')), { what: 'the frame after the picture' });
        const { differ, ink, pixels } = compareProofs(proof);
        assert.ok(ink > 2000, `the picture shows the page's ink (${ink} dark pixels)`);
        assert.ok(differ <= pixels * 0.002, `${differ} of ${pixels} pixels change when the picture goes`);
      } finally {
        await app.quit();
      }
    } finally {
      dirs.remove();
      rmSync(proof, { recursive: true, force: true });
    }
  });

  test('a window closed while the next document still draws its first page keeps no picture of it', async () => {
    const dirs = makeHome();
    const first = bookIn(dirs, 'first.pdf', 'text-500.pdf');
    // a page slow to draw: the close lands while it is drawn
    const next = bookIn(dirs, 'next.pdf', 'huge-page.pdf');
    const app = await launch(X.display, { dirs, args: [first] });
    await waitReady(app);
    await waitFor(async () => (await app.state()).docShown, { what: 'the first book on screen' });
    await app.exec((m, p) => { m.openPath(p); }, next);
    const s = await waitFor(async () => {
      const st = await app.state();
      return st.docId?.startsWith('next.pdf|') ? st : null;
    }, { interval: 5, what: 'the next book held' });
    assert.equal(s.docShown, false, 'the close must come before the next book\'s first page');
    await closeLikeUser(app);
    // The close waits for the open to end; a picture of the next book may be kept, but only of its
    // own first page, never the first book's screen (byte for byte the first book's own picture).
    const png = (path) => join(pictureDir(dirs), `${stem(path)}.png`);
    assert.ok(existsSync(png(first)), 'the first book\'s view was kept when the next one opened');
    if (existsSync(png(next))) {
      assert.ok(!readFileSync(png(next)).equals(readFileSync(png(first))), 'the first book\'s screen is not kept as the next one\'s');
    }
  });

  test('no picture for a changed file, another window size or another saved view', async () => {
    const dirs = makeHome();
    try {
      const book = bookIn(dirs);
      // a time in whole seconds, which a copy's time can be set to exactly
      const taken = new Date(Math.floor(Date.now() / 1000) * 1000 - 60000);
      utimesSync(book, taken, taken);
      await readAndClose(dirs, book, 4);
      // each case changes what the picture was taken for; the next start closes like a user, which
      // takes the picture again for the following case
      const cases = [
        // another file's bytes of the same size copied over it with its times kept (cp -p)
        ['another file', () => {
          const other = join(dirs.home, 'other.pdf');
          const bytes = readFileSync(book);
          bytes[bytes.length - 1] = bytes[bytes.length - 1] === 0x0a ? 0x20 : 0x0a;
          writeFileSync(other, bytes);
          const st = statSync(book);
          utimesSync(other, taken, taken);
          assert.equal(spawnSync('cp', ['-p', other, book]).status, 0);
          assert.deepEqual([statSync(book).size, statSync(book).mtimeMs], [st.size, st.mtimeMs], 'the same size and time');
        }],
        ['the file changed', () => utimesSync(book, new Date(), new Date(Date.now() + 5000))],
        ['the data file restores another view', () => {
          const data = readDataFile(dirs);
          for (const entry of Object.values(data.progress)) entry.page = 9;
          writeDataFile(dirs, JSON.stringify(data));
        }],
        ['another window size', null], // the picture below is taken in a smaller window
      ];
      for (const [reason, change] of cases) {
        if (change) change();
        const app = await launch(X.display, { dirs, args: [book] });
        try {
          await waitReady(app);
          await waitFor(async () => (await app.state()).pdfDocLoaded, { what: 'book open' });
          await waitLine(app, `not shown: ${reason}`);
          assert.ok(!resumeLines(app).some((l) => l.endsWith('resume picture shown')), reason);
          if (reason === 'the data file restores another view') {
            // the next start is in a smaller window than this picture's
            const id = xdo('getactivewindow').stdout.trim();
            assert.equal(xdo('windowsize', id, 900, 640).status, 0);
            await waitFor(async () => (await app.js(() => window.innerWidth)) === 900, { what: 'smaller window' });
            await sleep(800);
          }
          await closeLikeUser(app);
        } finally {
          await app.quit();
        }
      }
    } finally {
      dirs.remove();
    }
  });

  test('a recent card and a hand-over show the picture while their document opens', async () => {
    const dirs = makeHome();
    try {
      const { a, b } = await twoPictures(dirs);
      assert.deepEqual(kept(dirs).filter((f) => f.endsWith('.png')).sort(), [`${stem(a)}.png`, `${stem(b)}.png`].sort());

      const app = await launch(X.display, { dirs });
      try {
        await waitReady(app);
        await app.js((p) => [...document.querySelectorAll('.recent-card')].find((c) => c.title === p).click(), a);
        await waitLine(app, "removed: the reader's first frame is on screen");
        assert.equal((await app.state()).currentPage, 3);
        assert.equal(resumeLines(app).filter((l) => l.endsWith('resume picture shown')).length, 1);

        const later = spawn(BINARY, [b], { env: app.env, stdio: 'ignore' });
        await new Promise((r) => later.once('exit', r));
        await waitFor(() => resumeLines(app).filter((l) => l.includes("removed: the reader's first frame")).length === 2,
          { timeout: 15000, what: 'the hand-over picture replaced' });
        assert.equal((await app.state()).currentPage, 5);
      } finally {
        await app.quit();
      }
    } finally {
      dirs.remove();
    }
  });

  test('an open overtaken before it draws leaves the newer open\'s picture in place', async () => {
    const dirs = makeHome();
    try {
      const { a, b } = await twoPictures(dirs);
      const app = await launch(X.display, { dirs });
      try {
        await waitReady(app);
        // every read waits, so that neither open draws before both pictures have been asked for
        await app.js(() => {
          const bridge = window.__LECTORN__;
          const real = bridge.readRange;
          window.__gate = Promise.withResolvers();
          bridge.readRange = async (...args) => {
            await window.__gate.promise;
            return real.apply(bridge, args);
          };
        });
        const card = (p) => app.js((path) => [...document.querySelectorAll('.recent-card')].find((c) => c.title === path).click(), p);
        const shownCount = () => resumeLines(app).filter((l) => l.endsWith('resume picture shown')).length;
        await card(a);
        await waitFor(() => shownCount() === 1, { what: "A's picture" });
        await card(b);
        await waitFor(() => shownCount() === 2, { what: "B's picture" });
        await app.js(() => window.__gate.resolve());
        await waitFor(async () => (await app.state()).currentPage === 5 && resumeLines(app).some((l) => l.includes("removed: the reader's first frame")),
          { timeout: 15000, what: "B's first frame replacing its picture" });
        // A's end (overtaken) does not take B's picture away before B's own first frame
        assert.deepEqual(resumeLines(app).filter((l) => l.includes('removed:')).map((l) => l.replace(/^.*removed: /, '')),
          ['another document opens', "the reader's first frame is on screen"]);
      } finally {
        await app.quit();
      }
    } finally {
      dirs.remove();
    }
  });

  test('two pictures taken at once each keep the page area bare until their own is taken', async () => {
    const dirs = makeHome();
    try {
      const a = bookIn(dirs, 'a.pdf', 'text-3.pdf');
      await X.withApp({ dirs }, async (app) => {
        await app.exec((m, p) => m.openPath(p), a);
        await waitFor(async () => (await app.state()).pdfDocLoaded, { what: 'book open' });
        const r = await app.exec(async (m) => {
          const bare = () => document.documentElement.classList.contains('resume-capture');
          const done = [false, false];
          const seen = [];
          await Promise.all([0, 1].map((i) => m.leaveView().then((taken) => {
            done[i] = true;
            seen.push({ taken, bare: bare(), otherPending: !done[1 - i] });
          })));
          return { seen, bareAfter: bare() };
        });
        assert.ok(r.seen.every((s) => s.taken), JSON.stringify(r.seen));
        // the first to end leaves the page area bare for the one still being taken
        for (const s of r.seen) if (s.otherPending) assert.equal(s.bare, true, JSON.stringify(r.seen));
        assert.equal(r.bareAfter, false);
      });
    } finally {
      dirs.remove();
    }
  });

  test('a pictures\' folder that is a link, or another user\'s, is never used; the user\'s files stay', async () => {
    for (const plant of ['link', 'foreign']) {
      const dirs = makeHome();
      try {
        const a = bookIn(dirs, 'a.pdf', 'text-3.pdf');
        const b = bookIn(dirs, 'b.pdf', 'text-3.pdf');
        const photos = join(dirs.home, 'photos');
        mkdirSync(photos, { mode: 0o755 });
        writeFileSync(join(photos, 'notes.txt'), 'mine');
        writeFileSync(join(photos, 'holiday.jpg'), 'jpeg');
        mkdirSync(join(pictureDir(dirs), '..'), { recursive: true });
        if (plant === 'link') symlinkSync(photos, pictureDir(dirs));
        else {
          mkdirSync(pictureDir(dirs), { mode: 0o755 });
          chownSync(pictureDir(dirs), 65534, 65534);
        }
        // A's picture is taken (and the folder pruned) when B opens, B's when the window closes
        await readAndClose(dirs, a, 2, (app) => app.exec((m, p) => m.openPath(p), b));
        const where = plant === 'link' ? photos : pictureDir(dirs);
        assert.deepEqual(readdirSync(where).sort(), plant === 'link' ? ['holiday.jpg', 'notes.txt'] : [], `${plant}: nothing written or deleted`);
        assert.equal(statSync(where).mode & 0o777, 0o755, `${plant}: the folder's mode is left alone`);
      } finally {
        dirs.remove();
      }
    }
  });

  test('a picture whose header is not the size its description says is never decoded', async () => {
    const dirs = makeHome();
    try {
      const a = bookIn(dirs, 'a.pdf', 'text-3.pdf');
      await readAndClose(dirs, a, 2);
      const png = join(pictureDir(dirs), `${stem(a)}.png`);
      assert.ok(existsSync(png));
      // 12000 x 12000 grey pixels: 576 MB once decoded, a few hundred KB on disk
      writeFileSync(png, hugePng(12000, 12000));
      const app = await launch(X.display, { dirs, args: [a] });
      try {
        await waitReady(app);
        await waitFor(async () => (await app.state()).pdfDocLoaded, { what: 'book open' });
        assert.ok(resumeLines(app).some((l) => l.endsWith('not shown: the picture is damaged')), resumeLines(app).join('\n'));
        // the most the program's process ever held in memory
        const peak = processesOf(dirs.home).filter((p) => p.comm === 'lectorn')
          .map((p) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${p.pid}/status`, 'utf8'))[1]) * 1024);
        assert.ok(peak.length === 1 && peak[0] < 400 * 1048576, `the program's peak resident memory: ${peak.map((r) => Math.round(r / 1048576))} MiB`);
      } finally {
        await app.quit();
      }
    } finally {
      dirs.remove();
    }
  });

  test('the cache keeps 12 pictures, of recent documents only, and none of a protected document', async () => {
    const dirs = makeHome();
    try {
      const books = Array.from({ length: 14 }, (_, i) => bookIn(dirs, `b${i}.pdf`, 'text-3.pdf'));
      const locked = bookIn(dirs, 'locked.pdf', 'encrypted.pdf');
      const app = await launch(X.display, { dirs });
      try {
        await waitReady(app);
        // each open keeps the picture of the book before it
        for (const book of books) await app.exec((m, p) => m.openPath(p), book);
        const pictures = () => kept(dirs).filter((f) => f.endsWith('.png'));
        assert.equal(pictures().length, 12);
        // the newest twelve: b1 … b12 (b13 is on screen, b0 the oldest)
        assert.deepEqual(pictures().sort(), books.slice(1, 13).map((p) => `${stem(p)}.png`).sort());

        // a protected document is read with its password, then left: no picture of it
        await app.exec((m, p) => { window.__opened = m.openPath(p); }, locked);
        await waitFor(() => app.js(() => !document.getElementById('passwordBox').classList.contains('closed')), { what: 'password box' });
        await app.js((pw) => {
          document.getElementById('passwordInput').value = pw;
          document.getElementById('passwordForm').requestSubmit();
        }, PASSWORD);
        await app.js(() => window.__opened);
        assert.equal((await app.state()).docId.startsWith('locked.pdf|'), true);
        await app.exec((m, p) => m.openPath(p), books[0]);
        assert.ok(!kept(dirs).some((f) => f.startsWith(stem(locked))), 'no picture of the protected document');

        // a recent entry that goes (its file was deleted) takes its picture with it
        rmSync(books[5]);
        await app.exec((m, p) => m.openPath(p), books[5]);
        await waitFor(() => !readDataFile(dirs).recents.some((r) => r.path === books[5]), { what: 'recent entry gone' });
        await waitFor(() => !kept(dirs).some((f) => f.startsWith(stem(books[5]))), { timeout: 5000, what: 'picture deleted' });
      } finally {
        await app.quit();
      }
    } finally {
      dirs.remove();
    }
  });

  test('a document never shown before shows its first page at once, where the reader then draws it', async (t) => {
    const dirs = makeHome();
    const proof = mkdtempSync(join(tmpdir(), 'lectorn-proof-'));
    try {
      const book = bookIn(dirs, 'fresh.pdf', 'text-3.pdf');
      const app = await launch(X.display, { dirs, args: [book], env: { LECTORN_RESUME_PROOF: proof } });
      try {
        // the preview helper runs only inside its sandbox; where the machine allows none, it says so
        await waitFor(() => resumeLines(app).some((l) => l.includes("removed: the reader's first frame is on screen")
          || l.includes('no first page preview: no sandbox')), { timeout: 15000, what: 'the preview or its absence' });
        if (resumeLines(app).some((l) => l.includes('no first page preview: no sandbox'))) {
          t.diagnostic('no sandbox on this machine: no preview, as it should be');
          assert.ok(!resumeLines(app).some((l) => l.includes('resume picture shown')));
          return;
        }
        assert.ok(resumeLines(app).some((l) => l.endsWith('shown (first page preview)')), resumeLines(app).join('\n'));
        // another renderer drew the preview: it fades into the reader's frame rather than snapping
        const lines = resumeLines(app);
        const fading = lines.findIndex((l) => l.endsWith("fading into the reader's first frame"));
        assert.ok(fading >= 0 && fading < lines.findIndex((l) => l.includes("removed: the reader's first frame")), lines.join('\n'));
        await waitFor(() => existsSync(join(proof, 'after.ppm')), { what: 'the frame after the preview' });
        const { differ, ink, pixels, box } = compareProofs(proof);
        assert.ok(ink > 2000, `the preview shows the page's ink (${ink} dark pixels)`);
        // the page stands where the reader draws it: what changes are letters (another renderer
        // smooths them a little differently), never the page's edges, its shadow or the paper
        const page = await app.js(() => {
          const r = document.querySelector('#pageHost .page-layer.base').getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        });
        assert.ok(differ <= pixels * 0.02, `${differ} of ${pixels} pixels change when the preview goes`);
        assert.ok(box.left > page.left + 2 && box.right < page.right - 2 && box.top > page.top + 2 && box.bottom < page.bottom - 2,
          `changes ${JSON.stringify(box)} inside the page ${JSON.stringify(page)}`);
      } finally {
        await app.quit();
      }
      // a protected document and one the reader opens elsewhere than its first page get no preview
      const locked = bookIn(dirs, 'locked.pdf', 'encrypted.pdf');
      const read = bookIn(dirs, 'read.pdf', 'text-10.pdf');
      const data = readDataFile(dirs);
      data.progress[`read.pdf|${statSync(read).size}`] = { page: 4, zoom: 1 };
      writeDataFile(dirs, JSON.stringify(data));
      for (const [path, line] of [[locked, 'not shown: no first page preview'], [read, 'no first page preview: the reader opens another view']]) {
        const again = await launch(X.display, { dirs, args: [path] });
        try {
          await waitLine(again, line);
          assert.ok(!resumeLines(again).some((l) => l.includes('resume picture shown')), path);
        } finally {
          await again.quit();
        }
      }
    } finally {
      dirs.remove();
      rmSync(proof, { recursive: true, force: true });
    }
  });
});
