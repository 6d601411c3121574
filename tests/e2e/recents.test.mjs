// Recent files on the start screen: the list kept in the data file, the card grid and the
// background thumbnails made from the files themselves.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync, statSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome, waitFor, fixture, readDataFile, writeDataFile, useDesktop } from './harness.mjs';

const X = useDesktop();
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lectorn-recents-'));
});
after(async () => {
  rmSync(dir, { recursive: true, force: true });
});

const withApp = X.withApp;

// A stored thumbnail that no capture would produce.
const OLD_THUMB = 'data:image/jpeg;base64,b2xk';

const cards = (app) =>
  app.js(() => ({
    boxOpen: !document.getElementById('recentBox').classList.contains('closed'),
    grid: document.getElementById('recentList').classList.contains('recent-grid'),
    cards: [...document.querySelectorAll('#recentList > .recent-card')].map((c) => {
      const img = c.querySelector('img.recent-thumb');
      return {
        title: c.title,
        name: c.querySelector('.recent-name').textContent,
        thumb: img ? img.getAttribute('src').slice(0, 23) : c.querySelector('.recent-thumb-placeholder')?.textContent,
      };
    }),
  }));

const recents = (app) => app.exec((m) => m.store.data.recents.map(({ path, name, ts, size, thumb }) => ({ path, name, ts, size, thumb })));

describe('recent files', () => {
  test('an empty list hides the box', async () => {
    await X.withShared(async (app) => {
      const c = await cards(app);
      assert.deepEqual([c.boxOpen, c.cards.length], [false, 0]);
    });
  });

  test('opening puts the file at the head; 21 files leave 20 with 12 cards; a failed capture keeps the earlier thumbnail', async () => {
    const dirs = makeHome();
    const files = Array.from({ length: 21 }, (_, i) => {
      const p = join(dir, `doc-${String(i + 1).padStart(2, '0')}.pdf`);
      copyFileSync(fixture(i % 2 ? 'text-3.pdf' : 'text-1.pdf'), p);
      return p;
    });
    // doc-20 is the newest of the 20 stored entries, doc-01 the oldest
    const stored = files.slice(0, 20).reverse().map((p, i) => ({ path: p, name: p.split('/').pop(), ts: 1000 - i, size: 1, thumb: OLD_THUMB }));
    writeDataFile(dirs, { progress: {}, recents: stored, settings: { locale: 'en' }, migrated: true });

    await withApp({ dirs }, async (app) => {
      let c = await cards(app);
      assert.equal(c.boxOpen, true);
      assert.equal(c.grid, true);
      assert.deepEqual(c.cards, stored.slice(0, 12).map((e) => ({ title: e.path, name: e.name, thumb: OLD_THUMB.slice(0, 23) })));

      await app.exec((m, p) => m.openPath(p), files[20]);
      await waitFor(async () => (await recents(app))[0].path === files[20], { what: 'doc-21 at the head' });
      let list = await recents(app);
      assert.equal(list.length, 20);
      assert.ok(!list.some((e) => e.path === files[0]), 'the oldest left the list');
      assert.match(list[0].thumb, /^data:image\/jpeg;base64,/);
      assert.equal(list[0].size, statSync(files[20]).size);
      c = await cards(app);
      assert.equal(c.cards.length, 12);
      assert.equal(c.cards[0].title, files[20]);

      // reopening an entry further down moves it to the head with a new time and thumbnail
      const again = files[9];
      const earlier = list.find((e) => e.path === again);
      await app.exec((m, p) => m.openPath(p), again);
      await waitFor(async () => (await recents(app))[0].path === again, { what: 'reopened at the head' });
      list = await recents(app);
      assert.equal(list.length, 20);
      assert.equal(list.filter((e) => e.path === again).length, 1);
      assert.ok(list[0].ts > earlier.ts);
      assert.notEqual(list[0].thumb, OLD_THUMB);
      assert.equal(list[0].size, statSync(again).size);
      // written at once, not after the usual delay
      await waitFor(() => readDataFile(dirs).recents[0].path === again, { what: 'data file written' });

      // a capture that failed (no thumbnail, no size) keeps what the entry had
      const kept = list[5];
      await app.exec((m, p, n) => m.addRecent(p, n, undefined, null), kept.path, kept.name);
      list = await recents(app);
      assert.deepEqual([list[0].path, list[0].thumb, list[0].size], [kept.path, kept.thumb, kept.size]);
    });
    dirs.remove();
  });

  test('background thumbnails: made for a readable file, skipped over 80 MiB, placeholders for missing and password-protected files', async () => {
    const dirs = makeHome();
    const plain = join(dir, 'plain.pdf');
    const big = join(dir, 'big.pdf');
    const gone = join(dir, 'gone.pdf');
    const locked = join(dir, 'locked.pdf');
    copyFileSync(fixture('text-3.pdf'), plain);
    copyFileSync(fixture('text-3.pdf'), big);
    truncateSync(big, 90 * 1024 * 1024); // sparse
    copyFileSync(fixture('encrypted.pdf'), locked);
    const entry = (p, ts) => ({ path: p, name: p.split('/').pop(), ts });
    writeDataFile(dirs, { progress: {}, recents: [entry(plain, 4), entry(big, 3), entry(gone, 2), entry(locked, 1)], settings: { locale: 'en' }, migrated: true });

    await withApp({ dirs }, async (app) => {
      const c = await waitFor(async () => {
        const now = await cards(app);
        return now.cards[0]?.thumb === 'data:image/jpeg;base64,' && now;
      }, { what: 'the grid redrawn with a thumbnail', timeout: 20000 });
      assert.deepEqual(c.cards.map((x) => [x.name, x.thumb]), [
        ['plain.pdf', 'data:image/jpeg;base64,'], ['big.pdf', 'PDF'], ['gone.pdf', 'PDF'], ['locked.pdf', 'PDF'],
      ]);
      // the queue works strictly in order, so the locked file (last) has been tried once the log says so
      await waitFor(() => app.log().includes(`recent thumb load failed ${locked}`) || /recent thumb load failed[^\n]*locked\.pdf/.test(app.log()), { what: 'locked file tried' });
      assert.match(app.log(), /recent thumb load failed[^\n]*gone\.pdf/);
      assert.doesNotMatch(app.log(), /recent thumb load failed[^\n]*big\.pdf/);
      const list = await recents(app);
      assert.equal(list[0].size, statSync(plain).size);
      assert.equal(list[1].size, 90 * 1024 * 1024, 'the size asked of the host is noted');
      assert.equal(list[1].thumb ?? null, null);
      await waitFor(() => readDataFile(dirs).recents[0].thumb?.startsWith('data:image/jpeg'), { what: 'thumbnail saved' });

      // a vanished file: the click reports it and the card goes
      await app.driver.findElement(By.css(`#recentList > .recent-card[title="${gone}"]`)).click();
      await waitFor(async () => (await cards(app)).cards.length === 3, { what: 'the card removed' });
      assert.equal(await app.js(() => document.getElementById('toast').textContent), 'Cannot open gone.pdf: missing or unreadable');
      await waitFor(() => !readDataFile(dirs).recents.some((e) => e.path === gone), { what: 'entry removed from the data file' });

      // a password-protected file asks for its password; cancelled, it keeps its card
      await app.driver.findElement(By.css(`#recentList > .recent-card[title="${locked}"]`)).click();
      await waitFor(() => app.js(() => !document.getElementById('passwordBox').classList.contains('closed') &&
        document.getElementById('passwordName').textContent === 'locked.pdf'), { what: 'the password asked for' });
      await app.driver.findElement(By.id('btnPasswordCancel')).click();
      await waitFor(() => app.js(() => document.getElementById('passwordBox').classList.contains('closed')), { what: 'the question cancelled' });
      assert.deepEqual((await cards(app)).cards.map((x) => x.name), ['plain.pdf', 'big.pdf', 'locked.pdf']);
      assert.equal((await app.state()).pdfDocLoaded, false);
    });
    dirs.remove();
  });

  test('background thumbnails go by the size the host measures, not the stored one', async () => {
    const dirs = makeHome();
    const small = join(dir, 'stored-big.pdf');
    const big = join(dir, 'stored-small.pdf');
    copyFileSync(fixture('text-3.pdf'), small);
    copyFileSync(fixture('text-3.pdf'), big);
    truncateSync(big, 90 * 1024 * 1024); // sparse
    // another program wrote sizes that are wrong both ways
    const entry = (p, ts, size) => ({ path: p, name: p.split('/').pop(), ts, size });
    writeDataFile(dirs, { progress: {}, recents: [entry(big, 2, 1), entry(small, 1, 200 * 1024 * 1024)], settings: { locale: 'en' }, migrated: true });

    await withApp({ dirs }, async (app) => {
      await waitFor(async () => (await cards(app)).cards[1]?.thumb === 'data:image/jpeg;base64,', { what: 'the small file\'s thumbnail', timeout: 20000 });
      assert.equal((await cards(app)).cards[0].thumb, 'PDF', 'the big file is not read');
      assert.doesNotMatch(app.log(), /recent thumb load failed/);
      const list = await recents(app);
      assert.deepEqual(list.map((e) => e.size), [90 * 1024 * 1024, statSync(small).size], 'the measured sizes are noted');
      await waitFor(() => readDataFile(dirs).recents[1].thumb?.startsWith('data:image/jpeg'), { what: 'thumbnail saved' });
    });
    dirs.remove();
  });
});
