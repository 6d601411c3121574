// Faults of the reader seen from the outside: bookmarks across documents that share a key, the
// bookmark panel across opens, late background thumbnails, the keyboard after the language-request
// box, a country lookup that stalls, a document that arrives before the interface shows, quick
// language changes and two toasts of one open.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, Origin, By } from 'selenium-webdriver';
import { launch, makeHome, waitFor, waitReady, fixture, readDataFile, writeDataFile, sleep, useDesktop, ROOT } from './harness.mjs';

const X = useDesktop();
const withApp = X.withApp;

// ---- a loopback stand-in for the country lookup ----------------------------------------------
// /stall answers its headers and part of the body, then never finishes; /hang never answers.
let stub;
let stubUrl;
before(async () => {
  stub = createServer((req, res) => {
    if (req.url.startsWith('/hang')) return;
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    if (req.url.startsWith('/stall')) {
      res.write('fl=1\nh=example\n');
      return;
    }
    res.end('fl=1\nh=example\nloc=AT\ntls=none\n');
  });
  await new Promise((r) => stub.listen(0, '127.0.0.1', r));
  stubUrl = `http://127.0.0.1:${stub.address().port}`;
});
after(() => {
  stub.closeAllConnections?.();
  stub.close();
});

// ---- small helpers ---------------------------------------------------------------------------

const catalogue = (id) => JSON.parse(readFileSync(join(ROOT, 'ui/locales', `${id}.json`), 'utf8'));
const EN = catalogue('en');

const press = (app, ...keys) => {
  const a = app.driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};

const ctrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

const page = async (app) => (await app.state()).currentPage;

async function openAt(app, path) {
  await app.exec((m, p) => m.openPath(p), path);
  await waitFor(async () => (await app.state()).pdfDocLoaded, { what: `${path} open` });
}

/** Goes to a page as the user does, through the jump box. */
async function jumpTo(app, n) {
  await ctrl(app, 'g');
  await press(app, String(n), Key.ENTER);
  await waitFor(async () => (await page(app)) === n, { what: `page ${n}` });
}

/** Holds a key down on the test's X display, so that the server repeats it as a keyboard does. */
async function holdKey(name, ms) {
  const env = { ...process.env, DISPLAY: X.display };
  assert.equal(spawnSync('xdotool', ['keydown', name], { env }).status, 0, 'xdotool keydown');
  await sleep(ms);
  spawnSync('xdotool', ['keyup', name], { env });
}

/** Shows the top bar by moving the pointer to the top edge, and clicks one of its buttons. */
async function clickBarButton(app, id) {
  await app.driver.actions().move({ x: 400, y: 3, origin: Origin.VIEWPORT }).perform();
  await waitFor(() => app.js(() => document.getElementById('topbar').getBoundingClientRect().top >= 0), { what: 'top bar shown' });
  // the less used commands wait in the bar's menu
  if (await app.js((i) => !!document.getElementById(i).closest('#moreMenu'), id)) await app.driver.findElement(By.id('btnMore')).click();
  await app.driver.findElement(By.id(id)).click();
}

const bookmarkLabels = (app) => app.js(() => [...document.querySelectorAll('#bookmarkList .bm-row .outline-item')].map((b) => b.textContent));

const storedBookmarks = (app, id) => app.exec((m, k) => m.store.data.progress[k]?.bookmarks ?? null, id);

const docIdOf = (path) => `${path.split('/').pop()}|${statSync(path).size}`;

/** A PDF whose page tree names a number where page 1 should be: PDF.js opens it, page 1 fails. */
function brokenFirstPagePdf(pageCount) {
  const objs = [];
  objs[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objs[3] = '42';
  const kids = ['3 0 R'];
  for (let i = 2; i <= pageCount; i++) {
    objs[i + 2] = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>';
    kids.push(`${i + 2} 0 R`);
  }
  objs[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pageCount} >>`;
  let out = '%PDF-1.7\n';
  const offsets = [];
  for (let i = 1; i < objs.length; i++) {
    offsets[i] = out.length;
    out += `${i} 0 obj\n${objs[i]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objs.length}\n0000000000 65535 f \n${offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

/** Copies a fixture, padded after its end with a comment line to exactly `size` bytes. */
function padCopy(from, to, size) {
  const bytes = readFileSync(from);
  assert.ok(size >= bytes.length + 2, 'padding needs room');
  writeFileSync(to, Buffer.concat([bytes, Buffer.from(`%${' '.repeat(size - bytes.length - 2)}\n`, 'latin1')]));
}

/** Registers a program that records the addresses handed to the system's mail handler. */
function registerMailHandler(dirs) {
  const apps = join(dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  const log = join(dirs.home, 'mails.txt');
  const script = join(dirs.home, 'stand-in-mail.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(join(apps, 'stand-in-mail.desktop'), `[Desktop Entry]\nType=Application\nName=stand-in-mail\nExec=${script} %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n`);
  writeFileSync(join(dirs.config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/mailto=stand-in-mail.desktop\n');
  return () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : []);
}

// ---- bookmarks -------------------------------------------------------------------------------

describe('bookmarks of documents that share a key', () => {
  test('opening the shorter of two same-named, same-sized files keeps the longer one\'s bookmarks in the data file', async () => {
    const dirs = makeHome();
    mkdirSync(join(dirs.home, 'a'));
    mkdirSync(join(dirs.home, 'b'));
    const long = join(dirs.home, 'a', 'book.pdf');
    const short = join(dirs.home, 'b', 'book.pdf');
    copyFileSync(fixture('text-10.pdf'), long);
    padCopy(fixture('text-3.pdf'), short, statSync(long).size);
    const id = docIdOf(long);
    assert.equal(docIdOf(short), id, 'both files have one document key');

    await withApp({ dirs }, async (app) => {
      await openAt(app, long);
      for (const n of [2, 6, 9]) {
        await jumpTo(app, n);
        await press(app, 'b');
      }
      assert.deepEqual(await storedBookmarks(app, id), [2, 6, 9]);

      await openAt(app, short);
      await waitFor(async () => (await app.state()).numPages === 3, { what: 'the 3-page file on screen' });
      await waitFor(async () => (await bookmarkLabels(app)).length > 0, { what: 'bookmark panel filled' });
      assert.deepEqual(await bookmarkLabels(app), ['Page 2'], 'only the pages the shorter file has are listed');
      await app.exec((m) => m.store.flush());
      assert.deepEqual(readDataFile(dirs).progress[id].bookmarks, [2, 6, 9], 'opening the shorter file wrote a pruned list');

      // a mark made in the shorter file joins the stored list, which keeps the pages beyond it
      await jumpTo(app, 3);
      await press(app, 'b');
      await app.exec((m) => m.store.flush());
      assert.deepEqual(readDataFile(dirs).progress[id].bookmarks, [2, 3, 6, 9], 'a mark in the shorter file dropped the others');

      await openAt(app, long);
      await waitFor(async () => (await app.state()).numPages === 10, { what: 'the 10-page file back' });
      await waitFor(async () => (await bookmarkLabels(app)).length >= 2, { what: 'bookmark panel filled' });
      assert.deepEqual(await bookmarkLabels(app), ['Page 2', 'Page 3', 'Page 6', 'Page 9']);
    });
    dirs.remove();
  });
});

describe('the bookmark panel across opens', () => {
  // A has marks on pages 1 and 5; the next document B has a stored mark on one of those pages.
  // While B opens, A's rows must not stay on screen: their ✕ would remove the mark from B. An
  // open that fails once B became the document gives the screen back to A, with rows of its own.
  const cases = [
    { name: 'while a readable document opens', make: (p) => copyFileSync(fixture('text-9.pdf'), p), file: 'next.pdf', shared: 5, clickWhen: 'opening', endsOn: 'B' },
    { name: 'after an open that fails once the document is taken', make: (p) => writeFileSync(p, brokenFirstPagePdf(6)), file: 'broken.pdf', shared: 1, clickWhen: 'after', endsOn: 'A' },
  ];
  for (const c of cases) {
    test(`✕ on a row of the previous document leaves the new one's bookmarks alone: ${c.name}`, async () => {
      const dirs = makeHome();
      const a = join(dirs.home, 'first.pdf');
      const b = join(dirs.home, c.file);
      copyFileSync(fixture('text-10.pdf'), a);
      c.make(b);
      const idA = docIdOf(a);
      const idB = docIdOf(b);
      writeDataFile(dirs, { progress: { [idB]: { page: 1, zoom: 1, ts: 1, bookmarks: [c.shared] } }, recents: [], settings: { locale: 'en' }, migrated: true });

      await withApp({ dirs }, async (app) => {
        await openAt(app, a);
        for (const n of [1, 5]) {
          await jumpTo(app, n);
          await press(app, 'b');
        }
        await clickBarButton(app, 'btnBookmarks');
        await waitFor(async () => (await bookmarkLabels(app)).join() === 'Page 1,Page 5', { what: 'A\'s rows in the panel' });

        // Opens B and watches the panel at every turn of the event loop. As soon as B is the document
        // (or once its open has ended), a row of A still on screen for the shared page gets its ✕ clicked.
        const seen = await app.exec(async (m, path, id, shared, clickWhen) => {
          const rowsOfA = [...document.querySelectorAll('#bookmarkList .bm-row')].map((row) => ({
            label: row.querySelector('.outline-item').textContent,
            del: row.querySelector('.bm-del'),
          }));
          const onScreen = () => rowsOfA.filter((r) => r.del.isConnected).map((r) => r.label);
          const clickShared = () => {
            const row = rowsOfA.find((r) => r.label === `Page ${shared}` && r.del.isConnected);
            if (row) row.del.click();
            return !!row;
          };
          let done = false;
          const opening = m.openPath(path).finally(() => { done = true; });
          const end = Date.now() + 15000;
          while (m.state().docId !== id && !done && Date.now() < end) await new Promise((r) => setTimeout(r, 0));
          const whileOpening = m.state().docId === id ? onScreen() : null;
          const clickedWhileOpening = clickWhen === 'opening' && m.state().docId === id && clickShared();
          await opening;
          await new Promise((r) => setTimeout(r, 300));
          const afterOpen = onScreen();
          const clickedAfter = m.state().docId === id && clickShared();
          return { whileOpening, clickedWhileOpening, afterOpen, clickedAfter, docId: m.state().docId };
        }, b, idB, c.shared, c.clickWhen);

        assert.equal(seen.docId, c.endsOn === 'B' ? idB : idA, `${c.endsOn} is the document once the open has ended`);
        await app.exec((m) => m.store.flush());
        const data = readDataFile(dirs);
        assert.deepEqual(data.progress[idB].bookmarks, [c.shared], `B's mark was removed through a row of A (${JSON.stringify(seen)})`);
        assert.deepEqual(data.progress[idA].bookmarks, [1, 5]);
        assert.deepEqual(seen.whileOpening, [], 'rows of A on screen while B opened');
        assert.deepEqual(seen.afterOpen, [], 'rows of A on screen after B\'s open ended');
      });
      dirs.remove();
    });
  }
});

// ---- background thumbnails -------------------------------------------------------------------

describe('background thumbnails', () => {
  test('a late background thumbnail leaves the thumbnail and size of a newer open of the file', async () => {
    const dirs = makeHome();
    const path = join(dirs.home, 'changing.pdf');
    // missing at start, so that the background attempt at start fails and the entry stays without a thumbnail
    writeDataFile(dirs, { progress: {}, recents: [{ path, name: 'changing.pdf', ts: 1 }], settings: { locale: 'en' }, migrated: true });

    await withApp({ dirs }, async (app) => {
      await waitFor(() => /recent thumb load failed[^\n]*changing\.pdf/.test(app.log()), { what: 'the first background attempt', timeout: 15000 });
      copyFileSync(fixture('text-3.pdf'), path);

      // The background read of the file is held once it has the bytes, until the file has changed
      // and has been opened (a slow read of a large file in real use).
      await app.js((p) => {
        const bridge = window.__LECTORN__;
        const url = bridge.convertFileSrc(p);
        const orig = window.fetch;
        let release;
        window.__bgHeld = new Promise((r) => (release = r));
        window.__bgRelease = release;
        window.__bgRead = false;
        window.fetch = async (input, opts) => {
          if (String(input?.url ?? input) !== url) return orig(input, opts);
          const res = await orig(input, opts);
          const bytes = await res.arrayBuffer();
          window.__bgRead = true;
          await window.__bgHeld;
          return new Response(bytes, { status: res.status, headers: res.headers });
        };
      }, path);
      // re-drawing the cards (a language change) queues the entry again
      await app.exec((m) => m.changeLocale('fr'));
      await waitFor(() => app.js(() => window.__bgRead), { what: 'background read of the first version' });

      copyFileSync(fixture('text-10.pdf'), path);
      await app.exec((m, p) => m.openPath(p), path);
      const recent = () => app.exec((m, p) => {
        const e = m.store.data.recents.find((r) => r.path === p);
        return e ? { size: e.size, thumb: e.thumb } : null;
      }, path);
      const opened = await waitFor(async () => {
        const e = await recent();
        return e?.thumb && e.size === statSync(path).size && e;
      }, { what: 'the open\'s entry' });

      await app.js(() => window.__bgRelease());
      // give the background work its time to finish; it must not change the entry
      await waitFor(async () => {
        const e = await recent();
        return e.thumb !== opened.thumb || e.size !== opened.size;
      }, { timeout: 4000, what: 'a change' }).catch(() => {});
      const now = await recent();
      assert.equal(now.size, statSync(path).size, 'the size of the newer open was overwritten');
      assert.equal(now.thumb, opened.thumb, 'the thumbnail of the newer open was overwritten');
      await app.exec((m) => m.store.flush());
      const saved = readDataFile(dirs).recents.find((r) => r.path === path);
      assert.deepEqual({ size: saved.size, thumb: saved.thumb }, opened);
    });
    dirs.remove();
  });
});

// ---- the language-request box and the keyboard -----------------------------------------------

describe('closing the language-request box from the keyboard', () => {
  const cases = [
    { name: 'Enter in its field sends once', close: (app) => press(app, Key.ENTER), sent: 1 },
    // WebDriver sends one keydown for a held key; the X server's own auto-repeat sends many
    { name: 'holding Enter sends once', close: () => holdKey('Return', 900), sent: 1 },
    { name: 'Escape sends nothing', close: (app) => press(app, Key.ESCAPE), sent: 0 },
  ];
  for (const c of cases) {
    test(`${c.name}; then the reading keys work and Enter sends nothing more`, async () => {
      const dirs = makeHome();
      const mails = registerMailHandler(dirs);
      await withApp({ dirs }, async (app) => {
        await openAt(app, fixture('text-10.pdf'));
        await clickBarButton(app, 'btnLangRequest');
        await waitFor(() => app.js(() => document.activeElement?.id === 'langRequestInput'), { what: 'the field focused' });
        await press(app, 'Thai');
        await c.close(app);
        await waitFor(() => app.js(() => document.getElementById('langRequestBox').classList.contains('closed')), { what: 'the box closed' });
        await sleep(300);

        const focus = await app.js(() => {
          const el = document.activeElement;
          return { id: el?.id ?? null, inBox: !!el && document.getElementById('langRequestBox').contains(el) };
        });
        assert.equal(focus.inBox, false, `focus stayed in the hidden box (${focus.id})`);

        // a reading key turns the page
        await press(app, Key.ARROW_RIGHT);
        await waitFor(async () => (await page(app)) === 2, { timeout: 3000, what: 'page 2 after →' }).catch(() => {});
        assert.equal(await page(app), 2, '→ after the box closed did nothing');

        // Enter on the page sends nothing more
        await press(app, Key.ENTER);
        await sleep(800);
        const stored = (await app.exec((m) => m.store.data.langRequests ?? [])).length;
        assert.equal(stored, c.sent, 'requests stored');
        assert.equal(mails().length, c.sent, 'mails handed over');
      });
      dirs.remove();
    });
  }
});

// ---- start-up with a slow country lookup -----------------------------------------------------

describe('start-up while the country lookup is slow', () => {
  // neither the saved settings nor the system language decide, so the lookup is asked
  const undecided = { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' };

  test('a lookup that sends its headers and then stalls still lets the interface appear within a few seconds', async () => {
    const app = await launch(X.display, { env: { ...undecided, LECTORN_COUNTRY_LOOKUP: `${stubUrl}/stall` } });
    try {
      const started = Date.now();
      await waitFor(() => app.js(() => !document.documentElement.hasAttribute('data-starting')), { timeout: 8000, what: 'the interface shown' })
        .catch(() => {});
      const shown = await app.js(() => !document.documentElement.hasAttribute('data-starting'));
      assert.equal(shown, true, `the window stayed blank for ${Date.now() - started} ms`);
      await waitReady(app, 3000);
      assert.equal(await app.js(() => document.documentElement.lang), 'en');
      assert.equal(await app.js(() => document.getElementById('btnOpen').textContent), EN.btnOpen);
    } finally {
      await app.quit();
    }
  });

  const arrivals = [
    { name: 'a drop', deliver: (p) => window.__LECTORN__.__emit('drag-drop', { paths: [p] }) },
    { name: 'a hand-over', deliver: (p) => window.__LECTORN__.__emit('open-pdf', p) },
  ];
  for (const c of arrivals) {
    test(`${c.name} that arrives before the interface shows is fitted to the window once it shows`, async () => {
      const dirs = makeHome();
      const pdf = join(dirs.home, 'early.pdf');
      copyFileSync(fixture('text-3.pdf'), pdf);
      const app = await launch(X.display, { dirs, env: { ...undecided, LECTORN_COUNTRY_LOOKUP: `${stubUrl}/hang` } });
      try {
        // once the reader's script has run, while start-up still waits for the lookup
        await waitFor(() => app.exec(() => true), { timeout: 10000, what: 'reader script loaded' });
        const hidden = await app.js(new Function('p', `const starting = document.documentElement.hasAttribute('data-starting');
          (${c.deliver.toString()})(p);
          return starting;`), pdf);
        assert.equal(hidden, true, 'the file arrived while the interface was hidden');
        await waitReady(app, 15000);
        await waitFor(async () => (await app.state()).docId === docIdOf(pdf), { what: 'the file on screen' });
        await sleep(500);
        const fit = await app.js(() => {
          const stage = document.getElementById('stage');
          const canvas = document.querySelector('#pageHost canvas');
          return { stageH: stage.clientHeight, stageW: stage.clientWidth, h: canvas ? parseFloat(canvas.style.height) : 0, w: canvas ? parseFloat(canvas.style.width) : 0 };
        });
        const { baseScale } = await app.state();
        // a US letter page fits by its height in the test window
        assert.ok(fit.h > 0.8 * fit.stageH && fit.h <= fit.stageH, `page drawn ${fit.w} x ${fit.h} px in a ${fit.stageW} x ${fit.stageH} px stage (baseScale ${baseScale})`);
      } finally {
        await app.quit();
        dirs.remove();
      }
    });
  }
});

// ---- quick language changes ------------------------------------------------------------------

describe('two quick language changes', () => {
  // The first language's catalogue is read slowly (a busy disk); the second change comes before it.
  const cases = [
    { first: 'fr', then: 'ru', gapMs: 0 },
    { first: 'es', then: 'en', gapMs: 150 },
  ];
  for (const c of cases) {
    test(`${c.first} then ${c.then} ${c.gapMs} ms later: ${c.then} is on screen and saved, with no raw keys`, async () => {
      const dirs = makeHome();
      await withApp({ dirs }, async (app) => {
        await app.exec(async (m, first, then, gapMs) => {
          const orig = window.fetch;
          window.fetch = async (input, opts) => {
            if (String(input?.url ?? input).endsWith(`/locales/${first}.json`)) await new Promise((r) => setTimeout(r, 800));
            return orig(input, opts);
          };
          try {
            const one = m.changeLocale(first);
            if (gapMs) await new Promise((r) => setTimeout(r, gapMs));
            const two = m.changeLocale(then);
            await Promise.all([one, two]);
          } finally {
            window.fetch = orig;
          }
        }, c.first, c.then, c.gapMs);
        await sleep(600);
        const want = catalogue(c.then);
        const screen = await app.js(() => ({
          lang: document.documentElement.lang,
          open: document.getElementById('btnOpen').textContent,
          hint: document.querySelector('.start-hint').textContent,
          select: document.getElementById('langSelect').value,
          raw: [...document.querySelectorAll('[data-i18n]')].filter((el) => !el.getAttribute('data-i18n-attr') && el.textContent === el.getAttribute('data-i18n'))
            .map((el) => el.getAttribute('data-i18n')),
        }));
        assert.deepEqual(screen.raw, [], 'raw keys on screen');
        assert.equal(screen.open, want.btnOpen, 'the open button is in the latest language');
        assert.equal(screen.hint, want.startHint);
        assert.equal(screen.lang, c.then);
        assert.equal(screen.select, c.then);
        assert.equal(readDataFile(dirs).settings.locale, c.then, 'the latest choice is saved');
      });
      dirs.remove();
    });
  }
});

// ---- two toasts of one open ------------------------------------------------------------------

describe('toasts of one open', () => {
  test('"scanned double pages detected" and "resumed at page N" are both readable', async () => {
    const dirs = makeHome();
    const pdf = join(dirs.home, 'scan.pdf');
    copyFileSync(fixture('scanned-spread.pdf'), pdf);
    writeDataFile(dirs, { progress: { [docIdOf(pdf)]: { page: 5, zoom: 1, ts: 1 } }, recents: [], settings: { locale: 'en', spread: true }, migrated: true });
    const messages = [EN.preSpreadDetected, EN.resumedPage.replace('{page}', '5')];

    await withApp({ dirs }, async (app) => {
      // samples every 50 ms how long each message is on screen (shown and not faded)
      await app.js((texts) => {
        window.__seen = Object.fromEntries(texts.map((t) => [t, 0]));
        window.__sampler = setInterval(() => {
          for (const t of texts) {
            const visible = [...document.body.querySelectorAll('*')].some((el) => {
              if (el.children.length || !el.textContent.includes(t)) return false;
              const s = getComputedStyle(el);
              const r = el.getBoundingClientRect();
              return s.display !== 'none' && s.visibility !== 'hidden' && Number(s.opacity) > 0.5 && r.width > 0 && !el.classList.contains('fade-out');
            });
            if (visible) window.__seen[t] += 50;
          }
        }, 50);
      }, messages);
      await app.exec((m, p) => m.openPath(p), pdf);
      assert.equal((await app.state()).currentPage, 5);
      // the second message follows the first one's time: watch long enough for both
      await waitFor(() => app.js((texts) => texts.every((t) => window.__seen[t] >= 1500), messages), { timeout: 9000, what: 'both messages read' }).catch(() => {});
      const seen = await app.js(() => {
        clearInterval(window.__sampler);
        return window.__seen;
      });
      for (const t of messages) assert.ok(seen[t] >= 1500, `"${t}" was readable for ${seen[t]} ms only (${JSON.stringify(seen)})`);
    });
    dirs.remove();
  });
});
