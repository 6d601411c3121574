// Hostile files through every road a document comes in by: each gives its message (or is dropped
// silently where the host filters arguments, or asks for its password), the reader stays usable
// and the data file stays JSON.
// A file without read permission is covered by the host's unit tests: the tests run as root, for
// whom permission bits do not stop a read.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { copyFileSync, writeFileSync, readFileSync, mkdirSync, symlinkSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { startDisplay, launch, makeHome, waitFor, waitReady, fixture, readDataFile, writeDataFile, BINARY, ROOT, FIXTURES, sleep, useDesktop, toast, markToast } from './harness.mjs';

const X = useDesktop();

const CORRUPT = 'Cannot open: file is corrupt or not a valid PDF';
// a document that needs a password asks for it; the test cancels the question
const ASKS = 'asks';
const TOO_LARGE = 'Cannot open: exceeds 300MB limit (current 300MB)';
const failed = (name) => `Cannot open ${name}: missing or unreadable`;
const OPENS = 'opens';

function largeFixture(name) {
  const p = join(FIXTURES, name);
  if (!existsSync(p)) spawnSync('python3', [join(ROOT, 'tests/fixtures/make_fixtures.py'), FIXTURES, '--large', '--only', name], { stdio: 'inherit' });
  return p;
}

// A valid document whose cross-reference offsets all point a few bytes off.
function brokenXref() {
  const text = readFileSync(fixture('text-3.pdf'), 'latin1');
  return Buffer.from(text.replace(/(\d{10}) (\d{5}) n/g, (m, off, gen) => `${String(Number(off) + 7).padStart(10, '0')} ${gen} n`), 'latin1');
}

/**
 * The hostile inputs, made in `dir`. `path` is the name the reader is handed (a non-UTF-8 name
 * reaches the reader with U+FFFD in it), `expect` the message or OPENS, `pages` for those that open.
 */
function makeInputs(dir) {
  const put = (name, bytes) => writeFileSync(join(dir, name), bytes);
  put('zero.pdf', '');
  copyFileSync(fixture('truncated.pdf'), join(dir, 'truncated.pdf'));
  put('garbage.pdf', Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) & 255)));
  copyFileSync(fixture('html.pdf'), join(dir, 'page.html.pdf'));
  put('broken-xref.pdf', brokenXref());
  copyFileSync(fixture('encrypted.pdf'), join(dir, 'encrypted.pdf'));
  symlinkSync(largeFixture('exact-300mib.pdf'), join(dir, 'exact-300mib.pdf'));
  symlinkSync(largeFixture('over-300mib.pdf'), join(dir, 'over-300mib.pdf'));
  copyFileSync(fixture('pages-10000.pdf'), join(dir, 'pages-10000.pdf'));
  copyFileSync(fixture('wide-200in.pdf'), join(dir, 'wide-200in.pdf'));
  const odd = 'it\'s "quoted", spaced\nand new-lined.pdf';
  copyFileSync(fixture('text-1.pdf'), join(dir, odd));
  // A name in Latin-1: the byte E9 is no UTF-8. (Child process arguments would be decoded as UTF-8.)
  copyFileSync(fixture('text-1.pdf'), Buffer.concat([Buffer.from(join(dir, 'caf')), Buffer.from([0xe9]), Buffer.from('.pdf')]));
  symlinkSync(join(dir, 'nowhere.pdf'), join(dir, 'dangling.pdf'));
  symlinkSync(join(dir, 'loop.pdf'), join(dir, 'loop.pdf'));
  mkdirSync(join(dir, 'folder.pdf'));
  execFileSync('mkfifo', [join(dir, 'fifo.pdf')]);
  const p = (n) => join(dir, n);
  return [
    { name: 'zero.pdf', path: p('zero.pdf'), expect: CORRUPT },
    { name: 'truncated.pdf', path: p('truncated.pdf'), expect: CORRUPT },
    { name: 'garbage.pdf', path: p('garbage.pdf'), expect: CORRUPT },
    { name: 'page.html.pdf', path: p('page.html.pdf'), expect: CORRUPT },
    { name: 'broken-xref.pdf', path: p('broken-xref.pdf'), expect: OPENS, pages: 3 },
    { name: 'encrypted.pdf', path: p('encrypted.pdf'), expect: ASKS },
    { name: 'exact-300mib.pdf', path: p('exact-300mib.pdf'), expect: OPENS, pages: 1, large: true },
    { name: 'over-300mib.pdf', path: p('over-300mib.pdf'), expect: TOO_LARGE, large: true },
    { name: 'pages-10000.pdf', path: p('pages-10000.pdf'), expect: OPENS, pages: 10000 },
    { name: 'wide-200in.pdf', path: p('wide-200in.pdf'), expect: OPENS, pages: 1 },
    { name: odd, path: p(odd), expect: OPENS, pages: 1 },
    { name: 'caf\uFFFD.pdf', path: p('caf\uFFFD.pdf'), expect: failed('caf\uFFFD.pdf'), notOnDisk: true },
    { name: 'dangling.pdf', path: p('dangling.pdf'), expect: failed('dangling.pdf'), notPdf: true },
    { name: 'loop.pdf', path: p('loop.pdf'), expect: failed('loop.pdf'), notPdf: true },
    { name: 'folder.pdf', path: p('folder.pdf'), expect: failed('folder.pdf'), notPdf: true },
    { name: 'fifo.pdf', path: p('fifo.pdf'), expect: failed('fifo.pdf'), notPdf: true },
  ];
}

const withApp = X.withApp;

const clearToast = (app) => markToast(app, '');

/** Waits for the outcome of one input and checks it; a good PDF opened next must then show. */
async function settle(app, input, what) {
  if (input.expect === OPENS) {
    const st = await waitFor(async () => {
      const s = await app.state();
      return s.docId?.startsWith(`${input.name}|`) && s.numPages ? s : null;
    }, { timeout: 30000, what: `${input.name} on screen (${what})` });
    assert.equal(st.numPages, input.pages, `${input.name} (${what})`);
  } else if (input.expect === ASKS) {
    const box = () => app.js(() => ({
      open: !document.getElementById('passwordBox').classList.contains('closed'),
      name: document.getElementById('passwordName').textContent,
    }));
    await waitFor(async () => {
      const b = await box();
      return b.open && b.name === input.name;
    }, { timeout: 15000, what: `the password question for ${input.name} (${what})` });
    await app.js(() => document.getElementById('btnPasswordCancel').click());
    await waitFor(async () => !(await box()).open, { what: `the question cancelled (${what})` });
  } else {
    let seen = '';
    await waitFor(async () => (seen = await toast(app)) === input.expect, { timeout: 15000, what: `"${input.expect}" for ${JSON.stringify(input.name)} (${what})` })
      .catch(async (e) => assert.fail(`${e.message}; the toast says ${JSON.stringify(seen)}, on screen ${(await app.state()).docId}`));
  }
}

async function stillUsable(app, dirs, good, what) {
  await app.exec((m, p) => m.openPath(p), good);
  const st = await app.state();
  assert.ok(st.docId?.startsWith('good.pdf|'), `a good PDF opens after the hostile ones (${what})`);
  assert.ok(readDataFile(dirs), 'the data file is JSON');
}

function goodPdf(dirs) {
  const good = join(dirs.home, 'good.pdf');
  copyFileSync(fixture('text-3.pdf'), good);
  return good;
}

/** Reader roads that hand the reader a path. */
const pathRoads = {
  async dialog(app, input) {
    await app.exec(async (m, p) => {
      const bridge = window.__LECTORN__;
      const orig = bridge.invoke;
      const asked = new Promise((resolve) => {
        bridge.invoke = (name, args) => {
          if (name !== 'dialog.open') return orig.call(bridge, name, args);
          bridge.invoke = orig;
          resolve();
          return Promise.resolve(p);
        };
      });
      // the open is not waited for here (a document that needs a password waits for its answer)
      m.pickAndOpen();
      await asked;
    }, input.path);
  },
  async drop(app, input) {
    await app.js((p) => window.__LECTORN__.__emit('drag-drop', { paths: [p] }), input.path);
  },
};

describe('hostile files', () => {
  for (const road of Object.keys(pathRoads)) {
    test(`through the ${road}: each file gives its message and the reader stays usable`, async () => {
      const dirs = makeHome();
      const inputs = makeInputs(dirs.home);
      const good = goodPdf(dirs);
      await withApp({ dirs }, async (app) => {
        for (const input of inputs) {
          await clearToast(app);
          await pathRoads[road](app, input);
          await settle(app, input, road);
          if (input.expect !== OPENS) assert.ok(!(await app.exec((m, p) => m.store.data.recents.some((r) => r.path === p), input.path)));
        }
        await stillUsable(app, dirs, good, road);
      });
      dirs.remove();
    });
  }

  test('through recent cards: failures for gone files drop the card, refused documents keep theirs', async () => {
    const dirs = makeHome();
    const inputs = makeInputs(dirs.home).filter((i) => !i.large && i.expect !== OPENS).slice(0, 11);
    const good = goodPdf(dirs);
    writeDataFile(dirs, {
      progress: {},
      recents: inputs.map((i, n) => ({ path: i.path, name: i.name, ts: 1000 - n })).concat([{ path: good, name: 'good.pdf', ts: 1 }]),
      settings: {},
      migrated: true,
    });
    await withApp({ dirs }, async (app) => {
      for (const input of inputs) {
        await clearToast(app);
        const clicked = await app.js((p) => {
          const card = [...document.querySelectorAll('#recentList .recent-card')].find((c) => c.title === p);
          card?.click();
          return Boolean(card);
        }, input.path);
        assert.ok(clicked, `a card for ${JSON.stringify(input.name)}`);
        await settle(app, input, 'recent card');
        const kept = await app.exec((m, p) => m.store.data.recents.some((r) => r.path === p), input.path);
        // The host refused the path: the card goes. The file was read but is no document: it stays.
        assert.equal(kept, !(input.notPdf || input.notOnDisk), `card of ${JSON.stringify(input.name)}`);
      }
      await app.js((p) => [...document.querySelectorAll('#recentList .recent-card')].find((c) => c.title === p).click(), good);
      await waitFor(async () => (await app.state()).docId?.startsWith('good.pdf|'), { what: 'good recent file on screen' });
      assert.ok(readDataFile(dirs));
    });
    dirs.remove();
  });

  test('through the file input: chosen files give their messages and the reader stays usable', async () => {
    const dirs = makeHome();
    // WebDriver takes a new line in typed text as the start of a second file name.
    const inputs = makeInputs(dirs.home).filter((i) => !i.notPdf && !i.notOnDisk && !i.large && !i.name.includes('\n'));
    const notes = join(dirs.home, 'notes.txt');
    writeFileSync(notes, 'plain text');
    inputs.push({ name: 'notes.txt', path: notes, expect: 'PDF files only' });
    inputs.push({ name: 'over-300mib.pdf', path: largeFixture('over-300mib.pdf'), expect: TOO_LARGE });
    const good = goodPdf(dirs);
    await withApp({ dirs }, async (app) => {
      const input = await app.driver.findElement(By.id('fileInput'));
      for (const item of inputs) {
        await clearToast(app);
        await input.sendKeys(item.path);
        await settle(app, item, 'file input');
      }
      await input.sendKeys(good);
      await waitFor(async () => (await app.state()).docId?.startsWith('good.pdf|'), { what: 'good PDF from the file input' });
      assert.deepEqual(await app.exec((m) => m.store.data.recents), [], 'the file input makes no recent entry');
    });
    dirs.remove();
  });

  test('on the command line: what is no PDF is dropped silently and the first real PDF opens', async () => {
    const dirs = makeHome();
    const inputs = makeInputs(dirs.home);
    const good = goodPdf(dirs);
    const dropped = inputs.filter((i) => i.notPdf).map((i) => i.path);
    const args = [...dropped, 'https://example.invalid/a.pdf', 'file://elsewhere/x.pdf', `"  ${join(dirs.home, 'missing.pdf')}  "`, good];
    await withApp({ dirs, args }, async (app) => {
      await waitFor(async () => (await app.state()).docId?.startsWith('good.pdf|'), { what: 'the first accepted PDF on screen' });
      assert.equal(await toast(app), '', 'nothing was reported for the dropped arguments');
    });
    dirs.remove();
  });

  test('on the command line: one hostile file per launch gives its message', async () => {
    const dirs = makeHome();
    const inputs = makeInputs(dirs.home);
    const odd = inputs.find((i) => i.name.includes('\n'));
    const cases = [
      [inputs.find((i) => i.name === 'garbage.pdf').path, CORRUPT],
      [inputs.find((i) => i.name === 'over-300mib.pdf').path, TOO_LARGE],
      [odd.path, OPENS, odd.name],
    ];
    for (const [arg, expect, name] of cases) {
      await withApp({ dirs, args: [arg] }, async (app) => {
        await settle(app, { name, expect, pages: 1 }, `launch ${JSON.stringify(arg)}`);
        await app.exec((m) => m.store.flush()); // the write waits for a quiet moment
        assert.ok(readDataFile(dirs));
      });
    }
    dirs.remove();
  });

  test('handed over by later launches: each file gives its message; the running copy stays usable', async () => {
    const dirs = makeHome();
    const inputs = makeInputs(dirs.home);
    const good = goodPdf(dirs);
    await withApp({ dirs }, async (app) => {
      for (const input of inputs) {
        await clearToast(app);
        // The real argument; the non-UTF-8 name goes through a shell, which passes its raw bytes.
        const r = input.notOnDisk
          ? spawnSync('sh', ['-c', 'exec "$0" "$(printf "%s/caf\\351.pdf" "$HOME")"', BINARY], { env: app.env, cwd: dirs.home, timeout: 15000 })
          : spawnSync(BINARY, [input.path], { env: app.env, cwd: dirs.home, timeout: 15000 });
        assert.equal(r.status, 0, `second launch with ${JSON.stringify(input.name)}: ${r.stderr}`);
        if (input.notPdf) {
          await sleep(300);
          assert.equal(await toast(app), '', `${input.name} is dropped silently`);
        } else {
          await settle(app, input, 'hand-over');
        }
      }
      await stillUsable(app, dirs, good, 'hand-over');
    });
    dirs.remove();
  });
});
