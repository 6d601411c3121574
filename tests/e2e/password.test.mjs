// Documents that need a password: the question box, a wrong and a right password, cancelling,
// a newer open replacing the question, and what is kept of a protected document (its place, no
// thumbnail, never the password).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, By } from 'selenium-webdriver';
import { makeHome, waitFor, fixture, readDataFile, processesOf, useDesktop, markToast, toast, sleep, BINARY, launch, screenshot } from './harness.mjs';

const X = useDesktop();
const withApp = X.withApp;

// The passwords of tests/fixtures/out/encrypted.pdf (test data, not a secret of the program).
const PASSWORD = 'amber-quill-62';
const OWNER_PASSWORD = 'owner-quill-62';
const WRONG = 'wrong-guess-315';

/** What the box shows, and where the keyboard is. */
const box = (app) =>
  app.js(() => {
    const el = (id) => document.getElementById(id);
    return {
      open: !el('passwordBox').classList.contains('closed'),
      name: el('passwordName').textContent,
      wrong: !el('passwordWrong').hidden,
      field: el('passwordInput').value,
      type: el('passwordInput').type,
      readOnly: el('passwordInput').readOnly,
      focused: document.activeElement?.id ?? null,
    };
  });

const waitBox = (app, name) =>
  waitFor(async () => {
    const b = await box(app);
    return b.open && b.name === name && !b.readOnly && b.focused === 'passwordInput' && b;
  }, { what: `the password box for ${name}` });

const waitBoxClosed = (app) => waitFor(async () => !(await box(app)).open, { what: 'the password box closed' });

/** Starts an open by path without waiting for it; window.__opened answers when it has ended. */
const startOpen = (app, path) =>
  app.exec((m, p) => {
    window.__opened = m.openPath(p).then(() => m.state().docId);
  }, path);
const openEnded = (app) => app.js(() => window.__opened);

const SLOW_REPLY_MS = 1500;

/** Holds back the page's answers to PDF.js's password requests (the worker tries them later). */
const slowPasswordReplies = (app) =>
  app.js((ms) => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      const data = message?.data;
      if (data && typeof data === 'object' && 'password' in data) setTimeout(() => post.call(this, message, ...rest), ms);
      else post.call(this, message, ...rest);
    };
  }, SLOW_REPLY_MS);

/** Types into the focused element with real key presses. */
const type = (app, ...keys) => app.driver.actions().sendKeys(...keys).perform();

/** Whether the host process holds `path` open. */
function hostHolds(dirs, path) {
  const host = processesOf(dirs.home).find((p) => p.comm === 'lectorn');
  return readdirSync(`/proc/${host.pid}/fd`).some((fd) => {
    try {
      return readlinkSync(`/proc/${host.pid}/fd/${fd}`) === path;
    } catch {
      return false; // closed meanwhile
    }
  });
}

function lockedCopy(dirs, name = 'locked.pdf') {
  const p = join(dirs.home, name);
  copyFileSync(fixture('encrypted.pdf'), p);
  return p;
}

function plainCopy(dirs, name = 'plain.pdf', from = 'text-10.pdf') {
  const p = join(dirs.home, name);
  copyFileSync(fixture(from), p);
  return p;
}

const surface = (app) =>
  app.js(() => ({
    start: !document.getElementById('startScreen').classList.contains('closed'),
    title: document.getElementById('docTitle').textContent,
    indicator: document.getElementById('pageIndicator').textContent,
  }));

const recentCards = (app) =>
  app.js(() => [...document.querySelectorAll('#recentList > .recent-card')].map((c) => ({
    title: c.title,
    thumb: c.querySelector('img.recent-thumb') ? 'image' : c.querySelector('.recent-thumb-placeholder')?.textContent,
  })));

function assertNoPassword(app, dirs) {
  const data = readFileSync(dirs.dataFile, 'utf8');
  for (const secret of [PASSWORD, WRONG, OWNER_PASSWORD]) {
    assert.ok(!app.log().includes(secret), `the program's output holds ${secret}`);
    assert.ok(!data.includes(secret), `the data file holds ${secret}`);
  }
}

describe('password-protected documents', () => {
  test('a wrong password is told in the box, the right one opens; the place resumes, the card stays a placeholder, the password is kept nowhere', async () => {
    const dirs = makeHome();
    const locked = lockedCopy(dirs);
    const size = statSync(locked).size;
    await withApp({ dirs }, async (app) => {
      await startOpen(app, locked);
      let b = await waitBox(app, 'locked.pdf');
      assert.deepEqual([b.type, b.wrong, b.field], ['password', false, '']);
      assert.equal((await app.state()).pdfDocLoaded, false, 'nothing opens before the password');

      // Enter on an empty field is no answer
      await type(app, Key.ENTER);
      await sleep(200);
      assert.deepEqual([(await box(app)).open, (await box(app)).wrong], [true, false]);

      await type(app, WRONG, Key.ENTER);
      b = await waitFor(async () => {
        const now = await box(app);
        return now.wrong && !now.readOnly && now;
      }, { what: 'the wrong password told' });
      assert.deepEqual([b.open, b.name, b.field, b.focused], [true, 'locked.pdf', '', 'passwordInput']);
      assert.equal(await app.js(() => document.getElementById('passwordWrong').textContent), 'Wrong password, try again');

      await type(app, PASSWORD, Key.ENTER);
      assert.equal(await openEnded(app), `locked.pdf|${size}`);
      b = await box(app);
      assert.deepEqual([b.open, b.field, b.wrong], [false, '', false]);
      assert.notEqual(b.focused, 'passwordInput');
      const s = await surface(app);
      assert.deepEqual([s.start, s.title, s.indicator], [false, 'locked.pdf', '1 / 2']);

      // the reading keys are the reader's again
      await type(app, Key.ARROW_RIGHT);
      await waitFor(async () => (await app.state()).currentPage === 2, { what: 'page 2' });
      await app.exec((m) => m.store.flush());
      const data = readDataFile(dirs);
      assert.equal(data.progress[`locked.pdf|${size}`].page, 2);
      assert.deepEqual(data.recents.map((e) => [e.path, e.thumb ?? null]), [[locked, null]], 'no thumbnail of a protected document');
      assertNoPassword(app, dirs);
    });

    // the next start: the card keeps its placeholder, the background tries the file once and
    // asks nothing; the card asks, and the document comes back at its page
    await withApp({ dirs }, async (app) => {
      await waitFor(() => /recent thumb load failed[^\n]*locked\.pdf/.test(app.log()), { what: 'the background tried the file' });
      assert.equal((await box(app)).open, false, 'the background asks for no password');
      // a redrawn grid (a language change redraws it) does not try again: the thumbnails are made
      // one at a time in order, so once a card added after the redraw has its thumbnail, a
      // second try would have been made
      await app.exec((m) => m.changeLocale('en'));
      const plain = plainCopy(dirs);
      await app.exec((m, p) => m.addRecent(p, 'plain.pdf', undefined, null), plain);
      await waitFor(async () => (await recentCards(app))[0]?.thumb === 'image', { what: 'the thumbnail of plain.pdf' });
      assert.equal(app.log().match(/recent thumb load failed[^\n]*locked\.pdf/g).length, 1);
      assert.deepEqual(await recentCards(app), [{ title: plain, thumb: 'image' }, { title: locked, thumb: 'PDF' }]);

      await app.driver.findElement(By.css(`#recentList > .recent-card[title="${locked}"]`)).click();
      await waitBox(app, 'locked.pdf');
      await type(app, PASSWORD, Key.ENTER);
      await waitFor(async () => (await app.state()).docId === `locked.pdf|${size}`, { what: 'reopened' });
      await waitFor(async () => (await app.state()).currentPage === 2 && (await toast(app)) === 'Resumed at page 2', { what: 'resumed at page 2' });
      await app.exec((m) => m.store.flush());
      assert.equal(readDataFile(dirs).recents[0].thumb ?? null, null);
      assertNoPassword(app, dirs);
    });
    dirs.remove();
  });

  test('Cancel and Escape leave the start screen or the document on screen as they were; the host closes the file', async () => {
    const dirs = makeHome();
    const locked = lockedCopy(dirs);
    const plain = plainCopy(dirs);
    await withApp({ dirs }, async (app) => {
      const cases = [
        { what: 'Cancel on the start screen', cancel: () => app.driver.findElement(By.id('btnPasswordCancel')).click() },
        { what: 'Escape over a document', before: plain, cancel: () => type(app, Key.ESCAPE) },
        // the right password given, and Escape while PDF.js still tries it: the open stands down
        { what: 'Escape while the password is tried', tried: true, cancel: () => type(app, Key.ESCAPE) },
      ];
      for (const c of cases) {
        if (c.before) {
          await app.exec((m, p) => m.openPath(p), c.before);
          await app.exec((m) => m.showPage(3));
        }
        const was = { state: await app.state(), surface: await surface(app), recents: await app.exec((m) => m.store.data.recents) };
        await markToast(app, '-');
        await startOpen(app, locked);
        await waitBox(app, 'locked.pdf');
        assert.ok(hostHolds(dirs, locked), `the host holds the file while it asks (${c.what})`);
        if (c.tried) {
          await slowPasswordReplies(app);
          await type(app, PASSWORD, Key.ENTER);
          await waitFor(async () => (await box(app)).readOnly, { what: 'the password being tried' });
        } else {
          // reading keys go to the field, not to the reader
          await type(app, Key.ARROW_RIGHT, Key.PAGE_DOWN, Key.END, 'b', 'd', 'r', 'm');
          assert.equal((await box(app)).field.length, 4, 'letters typed into the field');
        }
        await c.cancel();
        assert.equal(await openEnded(app), was.state.docId, c.what);
        if (c.tried) await sleep(SLOW_REPLY_MS + 500);
        const b = await box(app);
        assert.deepEqual([b.open, b.field], [false, ''], c.what);
        const st = await app.state();
        for (const k of ['docId', 'currentPage', 'userZoom', 'rotation', 'partZoom', 'numPages']) assert.deepEqual(st[k], was.state[k], `${k} (${c.what})`);
        assert.deepEqual(await surface(app), was.surface, c.what);
        assert.deepEqual(await app.exec((m) => m.getBookmarks()), [], c.what);
        assert.deepEqual(await app.exec((m) => m.store.data.recents), was.recents, c.what);
        assert.equal(await toast(app), '-', `nothing told (${c.what})`);
        await waitFor(() => !hostHolds(dirs, locked), { what: `the file closed by the host (${c.what})` });
      }
      // the reader has the keyboard again
      await type(app, Key.ARROW_RIGHT);
      await waitFor(async () => (await app.state()).currentPage === 4, { what: 'page 4 after the box' });
    });
    dirs.remove();
  });

  test('a protected file named on the command line asks at start-up and opens with its password', async () => {
    const dirs = makeHome();
    const locked = lockedCopy(dirs);
    // start-up ends with the open of the launch file, which waits for the answer
    const app = await launch(X.display, { dirs, args: [locked] });
    try {
      await waitFor(async () => {
        const b = await box(app).catch(() => null);
        return b?.open && b.name === 'locked.pdf' && b.focused === 'passwordInput';
      }, { timeout: 20000, what: 'the question at start-up' });
      await type(app, PASSWORD, Key.ENTER);
      await waitFor(async () => (await app.state()).docId?.startsWith('locked.pdf|') && (await app.state()).started, { what: 'the launch file open' });
      assert.deepEqual((await surface(app)).indicator, '1 / 2');
    } finally {
      await app.quit();
    }
    dirs.remove();
  });

  test('a document whose owner password only forbids printing and copying opens without a question', async () => {
    const dirs = makeHome();
    const restricted = join(dirs.home, 'restricted.pdf');
    copyFileSync(fixture('restricted.pdf'), restricted);
    await withApp({ dirs }, async (app) => {
      await app.js(() => {
        window.__asked = false;
        new MutationObserver(() => {
          if (!document.getElementById('passwordBox').classList.contains('closed')) window.__asked = true;
        }).observe(document.getElementById('passwordBox'), { attributes: true });
      });
      await app.exec((m, p) => m.openPath(p), restricted);
      assert.equal((await app.state()).docId, `restricted.pdf|${statSync(restricted).size}`);
      assert.equal(await app.js(() => window.__asked), false);
      await waitFor(async () => (await app.exec((m) => m.store.data.recents))[0]?.thumb?.startsWith('data:image/jpeg'), { what: 'its thumbnail' });
    });
    dirs.remove();
  });

  test('a newer open replaces the question: another file, a drop, a hand-over, another protected file', async () => {
    const dirs = makeHome();
    const locked = lockedCopy(dirs);
    const other = lockedCopy(dirs, 'other-locked.pdf');
    await withApp({ dirs }, async (app) => {
      // each road opens a file of its own, so that its arrival can be told from the one before
      const roads = [
        ['open', (p) => app.exec((m, q) => void m.openPath(q), p)],
        ['drop', (p) => app.js((q) => window.__LECTORN__.__emit('drag-drop', { paths: [q] }), p)],
        ['hand-over', (p) => {
          const r = spawnSync(BINARY, [p], { env: app.env, cwd: dirs.home, timeout: 15000 });
          assert.equal(r.status, 0, String(r.stderr));
        }],
      ];
      for (const [road, openPlain] of roads) {
        const plain = plainCopy(dirs, `plain-${road}.pdf`, 'text-3.pdf');
        await startOpen(app, locked);
        await waitBox(app, 'locked.pdf');
        await type(app, 'abc');
        await openPlain(plain);
        const shown = await waitFor(async () => {
          const id = (await app.state()).docId;
          return id?.startsWith(`plain-${road}.pdf|`) && id;
        }, { what: `plain-${road}.pdf on screen` });
        const b = await box(app);
        assert.deepEqual([b.open, b.field], [false, ''], road);
        // the older open has ended (before or after the newer one took the screen) without a document
        assert.ok(!(await openEnded(app))?.startsWith('locked.pdf|'), `the older open stood down (${road})`);
        assert.equal((await app.state()).docId, shown);
        await waitFor(() => !hostHolds(dirs, locked), { what: `locked.pdf closed (${road})` });
      }

      // a second protected file takes the box over; its cancel leaves plain.pdf
      await startOpen(app, locked);
      await waitBox(app, 'locked.pdf');
      await type(app, 'abc');
      await app.exec((m, p) => {
        window.__second = m.openPath(p).then(() => m.state().docId);
      }, other);
      const b = await waitBox(app, 'other-locked.pdf');
      assert.deepEqual([b.field, b.wrong], ['', false], 'a fresh question');
      assert.ok((await openEnded(app)).startsWith('plain-hand-over.pdf|'), 'the first question stood down');
      await type(app, Key.ESCAPE);
      assert.ok((await app.js(() => window.__second)).startsWith('plain-hand-over.pdf|'));
      await waitFor(() => !hostHolds(dirs, locked) && !hostHolds(dirs, other), { what: 'both files closed' });
      assert.equal((await box(app)).open, false);
      assertNoPassword(app, dirs);
    });
    dirs.remove();
  });

  test('the box in English, in Arabic (right to left) and in portrait rotation', async () => {
    const dirs = makeHome();
    const locked = lockedCopy(dirs, 'Quarterly report — locked.pdf');
    const plain = plainCopy(dirs);
    const geometry = (app) =>
      app.js(() => {
        const r = (id) => document.getElementById(id).getBoundingClientRect();
        const title = document.getElementById('passwordTitle');
        const range = document.createRange();
        range.selectNodeContents(title);
        return {
          dir: document.documentElement.dir,
          panel: r('passwordForm').toJSON(),
          win: { w: innerWidth, h: innerHeight },
          titleText: range.getBoundingClientRect().toJSON(),
          input: r('passwordInput').toJSON(),
          open: r('btnPasswordOpen').toJSON(),
          cancel: r('btnPasswordCancel').toJSON(),
        };
      });
    await withApp({ dirs }, async (app) => {
      // English over the start screen; Arabic over a document (the language changed first: a
      // change with a document open shows the jump box), upright and turned
      const cases = [
        { what: 'en', file: '/tmp/lectorn-password-en.png', rtl: false },
        { what: 'ar', file: '/tmp/lectorn-password-ar.png', rtl: true,
          before: async () => {
            await app.exec((m) => m.changeLocale('ar'));
            await app.exec((m, p) => m.openPath(p), plain);
          } },
        { what: 'ar portrait', file: '/tmp/lectorn-password-ar-portrait.png', rtl: true, turned: true,
          before: () => app.exec((m) => m.setRotation(90)) },
      ];
      for (const c of cases) {
        await c.before?.();
        await startOpen(app, locked);
        await waitBox(app, 'Quarterly report — locked.pdf');
        await type(app, WRONG, Key.ENTER);
        await waitFor(async () => (await box(app)).wrong && !(await box(app)).readOnly, { what: 'wrong password told' });
        const g = await geometry(app);
        await screenshot(app, c.file);
        const at = `${c.what}: ${JSON.stringify(g)}`;
        assert.equal(g.dir, c.rtl ? 'rtl' : 'ltr', at);
        // whole on screen, turned with the interface
        assert.ok(g.panel.left >= 0 && g.panel.top >= 0 && g.panel.right <= g.win.w && g.panel.bottom <= g.win.h, at);
        if (!c.turned) {
          // the title starts at the panel's start side, Open comes before Cancel
          const start = c.rtl ? g.panel.right - g.titleText.right : g.titleText.left - g.panel.left;
          assert.ok(start >= 0 && start < 40, at);
          assert.ok(c.rtl ? g.open.left > g.cancel.left : g.open.left < g.cancel.left, at);
          assert.ok(g.input.width > 200, at);
        } else {
          // turned a quarter: on screen the panel is taller than wide, its field a vertical bar
          assert.ok(g.panel.height > g.panel.width && g.input.height > g.input.width, at);
        }
        await type(app, Key.ESCAPE);
        await waitBoxClosed(app);
        await openEnded(app);
      }
    });
    dirs.remove();
  });
});
