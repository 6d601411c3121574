// Printing through the desktop's print dialog, driven the way a screen reader user drives it (the
// accessibility bus): the chosen pages reach GTK's print-to-file printer as the document's own
// pages, sharp; a document that forbids printing says so and opens no dialog.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { ROOT, waitFor, fixture, useDesktop, waitToast, makeHome } from './harness.mjs';

const X = useDesktop();

/** Starts printing in the page without waiting for it (the dialog holds it); its answer lands in a global. */
const startPrint = (app) =>
  app.js(() => {
    window.__printed = null;
    import('./app.js').then((m) => m.printDocument()).then((v) => (window.__printed = v), (e) => (window.__printed = `error ${e}`));
  });
const printed = (app) => waitFor(() => app.js(() => window.__printed), { timeout: 20000, what: 'the print answer' });

/** Acts on the print dialog through AT-SPI (tests/e2e/atspi_do.py). */
function dialog(app, ...steps) {
  const r = spawnSync('/usr/bin/python3', [join(ROOT, 'tests/e2e/atspi_do.py'), 'lectorn', ...steps], { env: app.env, encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 0, `${r.stdout}${r.stderr}`);
}

/** The PDF files the print-to-file printer wrote under the home (its folder: the program's own). */
const outputs = (home) => {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else if (e.name.endsWith('.pdf')) found.push(join(dir, e.name));
    }
  };
  walk(home);
  return found;
};

const pdfPages = (file) => Number(/Pages:\s+(\d+)/.exec(spawnSync('pdfinfo', [file], { encoding: 'utf8' }).stdout)?.[1] ?? 0);
const pdfText = (file) => spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' }).stdout;
// the number of page marks (black squares) on each page of a printed marked-12.pdf, from its pixels
function marksOf(file, page) {
  const r = spawnSync('pdftoppm', ['-r', '72', '-gray', '-f', String(page), '-l', String(page), file], { encoding: 'latin1', maxBuffer: 1 << 26 });
  const [, w, h] = /P5\s+(\d+)\s+(\d+)\s+255\s/.exec(r.stdout);
  const data = Buffer.from(r.stdout, 'latin1').subarray(r.stdout.length - w * h);
  const y = Math.round(h * (40 / 792));
  let runs = 0;
  let dark = false;
  for (let x = 0; x < w; x += 1) {
    const now = data[y * w + x] < 100;
    if (now && !dark) runs += 1;
    dark = now;
  }
  return runs;
}

describe('printing', () => {
  test('Ctrl+P: the current page reaches the print-to-file printer as the document itself', async () => {
    const dirs = makeHome();
    await X.withApp({ dirs, cwd: dirs.home, env: { NO_AT_BRIDGE: undefined } }, async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('marked-12.pdf'));
      await app.exec((m) => m.showPage(5));
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('p').keyUp(Key.CONTROL).perform();
      dialog(app, 'in:dialog:Print', 'click:table cell:Print to File', 'press:radio button:Current Page', 'press:push button:Print');
      const [first] = await waitFor(() => (outputs(dirs.home).length ? outputs(dirs.home) : null), { what: 'the printed file' });
      assert.equal(pdfPages(first), 1);
      assert.equal(marksOf(first, 1), 5, 'page 5 printed');
      // printed from the document: its text is there (a picture of the screen would have none)
      assert.match(pdfText(first), /page 5 of 12/);
    });
  });

  test('pages chosen as a range print in order, and a cancelled dialog prints nothing', async () => {
    const dirs = makeHome();
    await X.withApp({ dirs, cwd: dirs.home, env: { NO_AT_BRIDGE: undefined } }, async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('marked-12.pdf'));
      await startPrint(app);
      dialog(app, 'in:dialog:Print', 'press:push button:Cancel');
      assert.equal(await printed(app), 'cancelled');
      assert.deepEqual(outputs(dirs.home), []);
      await startPrint(app);
      dialog(app, 'in:dialog:Print', 'click:table cell:Print to File', 'press:radio button:Pages:', 'type:text:Pages:2-3,7', 'press:push button:Print');
      assert.equal(await printed(app), 'printed');
      const [file] = await waitFor(() => (outputs(dirs.home).length ? outputs(dirs.home) : null), { what: 'the printed file' });
      assert.equal(pdfPages(file), 3);
      assert.deepEqual([1, 2, 3].map((p) => marksOf(file, p)), [2, 3, 7]);
    });
  });

  test('a document that forbids printing says so and opens no dialog', async () => {
    await X.withShared(async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('restricted.pdf'));
      await waitFor(() => app.exec((m) => m.state().docShown), { what: 'the document on screen' });
      assert.equal(await app.exec((m) => m.printAllowed()), false);
      await startPrint(app);
      assert.equal(await printed(app), 'not allowed');
      await waitToast(app, 'This document does not allow printing');
    });
  });
});
