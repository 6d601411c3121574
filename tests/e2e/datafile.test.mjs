// A data file written by anyone: wrong values inside the entries, a very long recent list, a very
// large file. The reader starts, shows what it can, repairs only what it would trip over, and keeps
// everything else.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, lstatSync, statSync, writeFileSync, readFileSync, readdirSync, mkdirSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ROOT, makeHome, waitFor, waitToast, fixture, readDataFile, writeDataFile, useDesktop } from './harness.mjs';

const english = JSON.parse(readFileSync(join(ROOT, 'ui/locales/en.json'), 'utf8'));
const setAside = (dirs) => readdirSync(dirname(dirs.dataFile)).filter((f) => f.startsWith('data.json.broken-'));

const X = useDesktop();

const withApp = X.withApp;

const cards = (app) =>
  app.js(() => [...document.querySelectorAll('#recentList .recent-card')].map((c) => ({
    path: c.title,
    name: c.querySelector('.recent-name').textContent,
    img: c.querySelector('img')?.getAttribute('src') ?? null,
  })));

describe('a data file written by anyone', () => {
  test('a data file that is a link is saved where the link points; the link stays', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'a.pdf');
    copyFileSync(fixture('text-10.pdf'), a);
    const id = `a.pdf|${statSync(a).size}`;
    const synced = join(dirs.home, 'Sync', 'lectorn-data.json');
    mkdirSync(dirname(synced), { recursive: true });
    writeFileSync(synced, JSON.stringify({ progress: { [id]: { page: 2 } }, recents: [], settings: { locale: 'en' }, migrated: true }));
    mkdirSync(dirname(dirs.dataFile), { recursive: true });
    symlinkSync(synced, dirs.dataFile);
    await withApp({ dirs, args: [a] }, async (app) => {
      await waitFor(async () => (await app.state()).currentPage === 2, { what: 'the page the linked file keeps' });
      await app.exec((m) => m.showPage(6));
      await app.exec((m) => m.store.flush());
    });
    assert.ok(lstatSync(dirs.dataFile).isSymbolicLink(), 'the link stays');
    assert.equal(JSON.parse(readFileSync(synced, 'utf8')).progress[id].page, 6, 'its target holds the save');
    dirs.remove();
  });

  test('a data file nested deeper than a save can carry is set aside: the program starts with the book, and saves work', async () => {
    for (const depth of [100000, 70]) {
      const dirs = makeHome();
      const a = join(dirs.home, 'a.pdf');
      copyFileSync(fixture('text-10.pdf'), a);
      const id = `a.pdf|${statSync(a).size}`;
      mkdirSync(dirname(dirs.dataFile), { recursive: true });
      // a saved page nested `depth` arrays deep, beside the book's own entry
      writeFileSync(dirs.dataFile, `{"progress":{"${id}":{"page":3},"deep.pdf|1":{"page":${'['.repeat(depth)}${']'.repeat(depth)}}},"recents":[{"path":${JSON.stringify(a)},"name":"a.pdf"}]}`);
      await withApp({ dirs, args: [a] }, async (app) => {
        await waitFor(async () => (await app.state()).pdfDocLoaded, { what: `the book open (depth ${depth})` });
        assert.equal(setAside(dirs).length, 1, `depth ${depth}: the file set aside`);
        await app.exec((m) => m.showPage(4));
        await app.exec((m) => m.store.flush());
        assert.equal(readDataFile(dirs).progress[id]?.page, 4, `depth ${depth}: the next save is written`);
      });
      dirs.remove();
    }
  });

  test('wrong values inside entries: valid cards shown, the damaged entry of an opened file made sound, the rest kept', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'a.pdf');
    copyFileSync(fixture('text-10.pdf'), a);
    const id = `a.pdf|${statSync(a).size}`;
    const junkRecents = ['just a string', null, 7, { name: 'no path' }, { path: 42, name: {} }];
    writeDataFile(dirs, {
      progress: { [id]: { page: '7', zoom: null, ts: 'then', bookmarks: ['x', 3, null, 3.5, 3, 99, 1], note: 'mine' }, 'b.pdf|1': [1, 2], 'c.pdf|2': 5 },
      recents: [
        ...junkRecents,
        { path: a, name: 'a.pdf', thumb: 5, size: 'big' },
        { path: '/gone/remote-thumb.pdf', thumb: 'http://127.0.0.1:9/track.jpg' },
      ],
      settings: { spread: 'yes', turnStyle: 5, locale: 42 },
      langRequests: 'none',
      migrated: true,
    });
    await withApp({ dirs }, async (app) => {
      const shown = await cards(app);
      assert.deepEqual(shown.map((c) => [c.path, c.name]), [[a, 'a.pdf'], ['/gone/remote-thumb.pdf', 'remote-thumb.pdf']]);
      for (const c of shown) assert.ok(c.img === null || c.img.startsWith('data:image/'), `only image data as a thumbnail: ${c.img}`);

      await app.exec((m, p) => m.openPath(p), a);
      const st = await app.state();
      assert.equal(st.docId, id);
      assert.equal(st.currentPage, 1, 'a page that is no number resumes at the start');
      assert.equal(st.userZoom, 1);
      const rows = await app.js(() => [...document.querySelectorAll('#bookmarkList .outline-item')].map((e) => e.textContent));
      assert.deepEqual(rows, ['Page 1', 'Page 3']);
      await app.exec((m) => m.store.flush());
      const data = readDataFile(dirs);
      const entry = data.progress[id];
      assert.equal(entry.page, 1);
      assert.equal(entry.zoom, 1);
      assert.ok(Number.isInteger(entry.ts));
      // Opening never writes the bookmarks back: another file with this name and size may have
      // pages beyond this one's count. A change by the user writes a sound list, keeping them.
      assert.deepEqual(entry.bookmarks, ['x', 3, null, 3.5, 3, 99, 1]);
      assert.equal(entry.note, 'mine', 'unknown fields of an entry stay');
      assert.deepEqual(data.progress['b.pdf|1'], [1, 2], 'entries of other files are not touched');
      assert.equal(data.progress['c.pdf|2'], 5);
      assert.deepEqual(data.settings, { spread: 'yes', turnStyle: 5, locale: 42 });
      assert.equal(data.recents[0].path, a);
      assert.ok(data.recents[0].thumb.startsWith('data:image/jpeg'));
      assert.equal(data.recents[0].size, statSync(a).size);
      assert.deepEqual(data.recents.slice(1, 6), junkRecents, 'entries the reader cannot use are kept as they were');
      assert.doesNotMatch(app.log(), /127\.0\.0\.1:9/, 'no thumbnail was fetched from an address');
      await app.exec((m) => m.toggleBookmark());
      await app.exec((m) => m.store.flush());
      assert.deepEqual(readDataFile(dirs).progress[id].bookmarks, [3, 99], 'page 1 removed, the rest made sound');
    });
    dirs.remove();
  });

  test('10 000 recent entries and a 50 MB file: the reader starts, shows twelve cards, and writes everything back', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'a.pdf');
    copyFileSync(fixture('text-3.pdf'), a);
    const progress = {};
    const pad = 'x'.repeat(420);
    for (let i = 0; progress && i < 100000; i++) progress[`book-${i}.pdf|${i}`] = { page: 1 + (i % 300), zoom: 1, ts: i, bookmarks: [2, 5], pad };
    const recents = Array.from({ length: 10000 }, (_, i) => ({ path: `/library/book-${i}.pdf`, name: `book-${i}.pdf`, ts: 10000 - i, size: i, thumb: null }));
    writeDataFile(dirs, { progress, recents, settings: {}, migrated: true });
    assert.ok(statSync(dirs.dataFile).size > 50e6);
    await withApp({ dirs }, async (app) => {
      assert.equal((await cards(app)).length, 12);
      await app.exec((m, p) => m.openPath(p), a);
      await waitFor(() => readDataFile(dirs).recents[0]?.path === a, { timeout: 30000, what: 'the new recent entry written' });
      const data = readDataFile(dirs);
      assert.equal(Object.keys(data.progress).length, 100001);
      assert.deepEqual(data.progress['book-99999.pdf|99999'], progress['book-99999.pdf|99999']);
      assert.equal(data.recents.length, 20, 'the list is cut to its limit at the first change');
    }, 60000);
    dirs.remove();
  });

  test('an escaped lone surrogate in a name does not get the file set aside', async () => {
    const dirs = makeHome();
    const text = '{"progress":{"odd \\ud800 name.pdf|5":{"page":4,"zoom":1,"ts":1}},"recents":[],"settings":{},"migrated":true}';
    writeDataFile(dirs, text);
    await withApp({ dirs }, async (app) => {
      const page = await app.exec((m) => m.store.data.progress['odd \ud800 name.pdf|5']?.page);
      assert.equal(page, 4);
      assert.deepEqual(readdirSync(dirname(dirs.dataFile)).filter((f) => f.startsWith('data.json.broken-')), []);
    });
    dirs.remove();
  });
});

describe('a data file that is no data file, or cannot be read', () => {
  test('a FIFO, a link to an endless device and a text behind a byte-order mark are set aside on disk; the reader starts afresh', async () => {
    const marked = `\ufeff${JSON.stringify({ progress: { 'a.pdf|1': { page: 9 } }, recents: [], settings: { locale: 'fr' }, migrated: true })}`;
    const cases = [
      ['FIFO that nobody writes to', (f) => assert.equal(spawnSync('mkfifo', [f]).status, 0)],
      ['link to an endless device', (f) => symlinkSync('/dev/zero', f)],
      ['byte-order mark', (f) => writeFileSync(f, marked)],
    ];
    for (const [what, make] of cases) {
      const dirs = makeHome();
      mkdirSync(dirname(dirs.dataFile), { recursive: true });
      make(dirs.dataFile);
      await withApp({ dirs }, async (app) => {
        await app.exec((m) => m.store.flush());
        const kept = setAside(dirs);
        assert.equal(kept.length, 1, what);
        if (what === 'byte-order mark') assert.equal(readFileSync(join(dirname(dirs.dataFile), kept[0]), 'utf8'), marked);
        const data = readDataFile(dirs);
        assert.deepEqual([data.progress, data.settings, data.migrated], [{}, {}, true], `${what}: a fresh start`);
      });
      dirs.remove();
    }
  });

  test('what a first start makes is the user\'s alone', async () => {
    const dirs = makeHome();
    await withApp({ dirs }, async (app) => {
      await app.exec((m) => m.store.flush());
      assert.equal(statSync(dirname(dirs.dataFile)).mode & 0o777, 0o700);
      assert.equal(statSync(dirs.dataFile).mode & 0o777, 0o600);
    });
    dirs.remove();
  });

  // Root reads any file whatever its mode, so the file that cannot be read is a directory here
  // (the host's unit tests take an unprivileged user to a file without read permission).
  test('a data file that cannot be read: said once, and nothing of this run is saved', async () => {
    const dirs = makeHome();
    mkdirSync(dirs.dataFile, { recursive: true });
    writeFileSync(join(dirs.dataFile, 'inside'), 'mine');
    const a = join(dirs.home, 'a.pdf');
    copyFileSync(fixture('text-10.pdf'), a);
    await withApp({ dirs }, async (app) => {
      await waitToast(app, english.dataUnreadable);
      await app.exec((m, p) => m.openPath(p), a);
      await app.exec((m) => m.showPage(4));
      await app.exec((m) => m.store.flush());
      assert.equal((await app.state()).currentPage, 4, 'the reader reads on');
      assert.doesNotMatch(app.log(), /store save failed/, 'no save was tried');
      assert.equal(app.log().match(/store load failed/g)?.length, 1);
    });
    assert.deepEqual(readdirSync(dirs.dataFile), ['inside']);
    assert.deepEqual(setAside(dirs), []);
    dirs.remove();
  });
});
