// A screen reader's view of the reader, read through the accessibility bus (AT-SPI) of the test's own
// session: the controls have names in the reader's language and roles, a toast and the page on screen
// are there to be said, the page's words are there in reading order, and closed screens are not.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { ROOT, waitFor, fixture, useDesktop, openBytes, waitToast } from './harness.mjs';

const X = useDesktop();
const fr = JSON.parse(readFileSync(join(ROOT, 'ui/locales/fr.json'), 'utf8'));
// the system's python, where the AT-SPI bindings are
const PYTHON = '/usr/bin/python3';

/** The accessible tree of the program, as [{ d, role, name, text }] in tree order. */
function tree(app) {
  return new Promise((resolve, reject) => {
    const child = spawn(PYTHON, [join(ROOT, 'tests/e2e/atspi_tree.py'), 'lectorn'], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('close', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`atspi_tree: ${code} ${err}`))));
  });
}

const buttons = (nodes) => nodes.filter((n) => n.role === 'push button').map((n) => n.name);
const texts = (nodes) => nodes.map((n) => n.text ?? '').join('\n');

/** Waits until the tree satisfies `ok`; answers it. */
async function treeWhere(app, ok, what) {
  let last = [];
  await waitFor(async () => ok((last = await tree(app))), { timeout: 15000, interval: 300, what }).catch((e) => {
    throw new Error(`${e.message}\nbuttons: ${JSON.stringify(buttons(last))}\ntexts: ${texts(last).slice(0, 800)}`);
  });
  return last;
}

describe('through the accessibility bus', () => {
  test('named controls, the page in reading order, the toast and the page after a turn; closed screens are gone', async () => {
    await X.withApp({ env: { NO_AT_BRIDGE: undefined } }, async (app) => {
      // the start screen: its own button, the top bar's
      const start = await treeWhere(app, (t) => buttons(t).includes('Open PDF'), 'the start screen in the tree');
      for (const name of ['Open', 'Bookmarks', 'Find']) assert.ok(buttons(start).includes(name), `button ${name}`);
      assert.ok(start.some((n) => n.role === 'combo box' && n.name === 'Language'));

      assert.equal(await openBytes(app, fixture('tone.pdf')), true);
      const reading = await treeWhere(app, (t) => texts(t).includes('Page 1 of 3') && !buttons(t).includes('Open PDF'), 'the page announced, the start screen gone');
      const view = reading.findIndex((n) => n.role === 'landmark' && n.name === 'Page view');
      assert.ok(view >= 0, 'the page view is a named landmark');
      // the page's words, in the order the page reads: the heading before the line under it
      const pageText = texts(reading.slice(view));
      assert.match(pageText, /Page 1\s+tone\.pdf - page 1 of 3/);
      // closed panels are not read out
      assert.ok(!texts(reading).includes('This PDF has no built-in outline'), 'the closed outline panel is hidden');

      await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await treeWhere(app, (t) => texts(t).includes('Page 2 of 3'), 'the turn announced');
      await app.driver.actions().sendKeys('n').perform();
      await waitToast(app, 'Page tone: Sepia');
      await treeWhere(app, (t) => t.some((n) => n.text === 'Page tone: Sepia'), 'the toast in the tree');

      // in French, the names are French
      await app.exec((m) => m.changeLocale('fr'));
      const french = await treeWhere(app, (t) => buttons(t).includes(fr.btnOpen), 'French names');
      assert.ok(french.some((n) => n.role === 'landmark' && n.name === fr.stageLabel), 'the page view named in French');
    });
  });
});
