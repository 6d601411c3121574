// The program on a Wayland desktop: Weston with two displays side by side inside the test's X
// server, and the program on it through the toolkit's Wayland backend, with no X display of its
// own. A window cannot place itself there: the keys and the display button make it fullscreen on
// the display they name, and the host tells where the window really stands.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Key, By } from 'selenium-webdriver';
import { waitFor, useDesktop, markToast, waitToast, fixture, launch, waitReady, makeHome, readDataFile, processesOf } from './harness.mjs';

// room for Weston's displays as X windows with their frames: two of 1280 × 800, or one of them at
// scale 2 (2560 × 1600)
const X = useDesktop({ width: 3840, height: 1700 });

const ctrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
const press = (app, key) => app.driver.actions().sendKeys(key).perform();
const invoke = (app, name, args) => app.js((n, a) => window.__LECTORN__.invoke(n, a), name, args);
const key = (m) => m && `${m.position.x},${m.position.y},${m.size.width},${m.size.height}`;
const buttonText = (app) => app.js(() => { const b = document.getElementById('btnMonitor'); return b.hidden ? null : b.textContent; });

/** Where the host sees the window, and how it stands. */
async function windowPlace(app) {
  const answer = await invoke(app, 'window.monitors');
  return {
    current: key(answer.current),
    fullscreen: await invoke(app, 'window.is_fullscreen'),
    view: await app.js(() => [innerWidth, innerHeight]),
  };
}

/** Does `act`, waits for `message` and for the window to stand fullscreen on `display` filling `view`. */
async function switchTo(app, act, display, message, view) {
  await markToast(app, '');
  const t0 = Date.now();
  await act();
  // a move that fails says where the window stood and what the program and Weston said meanwhile
  await waitToast(app, message, { timeout: 15000 }).catch(async (e) => {
    const place = await windowPlace(app).catch((err) => String(err));
    const said = (log) => log.split('\n').filter((l) => /move|monitor|fullscreen|output|configure/i.test(l)).slice(-12).join('\n');
    throw new Error(`${e.message} after ${Date.now() - t0} ms; the window: ${JSON.stringify(place)}\nthe program said:\n${said(app.log())}\nWeston said:\n${said(app.westonLog())}`);
  });
  let last;
  const place = await waitFor(async () => {
    const p = (last = await windowPlace(app));
    return p.fullscreen && p.view[0] === view[0] && p.view[1] === view[1] ? p : null;
  }, { what: `fullscreen on ${display}` }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
  assert.equal(place.current, display, message);
}

describe('display switching on Wayland', () => {
  // [what, Weston's displays, their records as the host tells them (physical pixels), the views fullscreen on each]
  const DESKS = [
    ['two displays at scale 1', {}, ['0,0,1280,800', '1280,0,1280,800'], [[1280, 800], [1280, 800]]],
    // Weston makes each display 1280 × 800 logical pixels, so the scale-2 one has 2560 × 1600 physical
    // ones; positions are counted with the largest scale, sizes in each display's own pixels
    ['a scale-1 and a scale-2 display', { scales: [1, 2] }, ['0,0,1280,800', '2560,0,2560,1600'], [[1280, 800], [1280, 800]]],
  ];
  for (const [what, desk, records, views] of DESKS) {
    test(`${what}: Ctrl+2, Ctrl+1 and the button make the window fullscreen on the display they name`, async () => {
      await X.withApp({ wayland: desk }, async (app) => {
        const answer = await invoke(app, 'window.monitors');
        assert.equal(answer.canPlace, false, 'a Wayland window cannot place itself');
        assert.deepEqual(answer.monitors.map(key), records);
        assert.equal(key(answer.primary), records[0], 'the first display counts as the primary');
        assert.ok(records.includes(key(answer.current)), `the window stands on a display: ${key(answer.current)}`);
        await waitFor(async () => (await buttonText(app)) !== null, { what: 'the display button' });

        const [primary, secondary] = records;
        await switchTo(app, () => ctrl(app, '2'), secondary, 'Moved to secondary display (fullscreen)', views[1]);
        assert.equal(await buttonText(app), '→ Primary');
        await switchTo(app, () => ctrl(app, '1'), primary, 'Moved to primary display (fullscreen)', views[0]);
        assert.equal(await buttonText(app), '→ Secondary');
        const button = () => app.driver.findElement(By.id('btnMonitor')).click();
        await switchTo(app, button, secondary, 'Moved to secondary display (fullscreen)', views[1]);
        await switchTo(app, button, primary, 'Moved to primary display (fullscreen)', views[0]);
        assert.doesNotMatch(app.log(), /did not reach/);
      });
    });
  }
});

describe('reading on Wayland', () => {
  test('start with a document, turn a page, fullscreen, portrait, close: the position is kept', async () => {
    const dirs = makeHome();
    const book = join(dirs.home, 'book.pdf');
    copyFileSync(fixture('text-10.pdf'), book);
    const app = await launch(X.display, { wayland: true, dirs, args: [book] });
    try {
      await waitReady(app);
      assert.match(app.env.WAYLAND_DISPLAY, /^lectorn-wayland/);
      assert.equal(app.env.DISPLAY, undefined, 'the program has no X display');
      await waitFor(async () => {
        const s = await app.state();
        return s.pdfDocLoaded && s.numPages === 10 && s.currentPage === 1 && !s.busy;
      }, { what: 'the document on screen' });

      await press(app, Key.ARROW_RIGHT);
      await waitFor(async () => {
        const s = await app.state();
        return s.currentPage === 2 && !s.busy && !s.animating;
      }, { what: 'page 2' });

      await press(app, Key.F11);
      await waitFor(async () => {
        const p = await windowPlace(app);
        return p.fullscreen && p.view[0] === 1280 && p.view[1] === 800;
      }, { what: 'fullscreen' });

      await press(app, 'r');
      await waitFor(async () => {
        const r = await app.js(() => {
          const stage = document.getElementById('stage');
          return { rot90: document.body.classList.contains('rot90'), stage: [stage.clientWidth, stage.clientHeight], toast: document.getElementById('toast').textContent };
        });
        return r.rot90 && r.stage[0] === 800 && r.stage[1] === 1280 && r.toast.startsWith('Portrait') ? r : null;
      }, { what: 'portrait' });
      const s = await app.state();
      assert.deepEqual([s.rotation, s.currentPage], [90, 2]);

      const entry = `book.pdf|${statSync(book).size}`;
      await waitFor(() => readDataFile(dirs).progress?.[entry]?.page === 2, { what: 'position written' });
      await app.driver.close();
      await waitFor(() => processesOf(dirs.home).every((p) => p.comm !== 'lectorn'), { timeout: 5000, what: 'program end' });
      assert.equal(readDataFile(dirs).progress[entry].page, 2);
      // (the sandboxed web process has no desktop portal to read settings from: that one is not
      // about the display)
      const displayTrouble = app.log().split('\n').filter((l) => !/portal settings/.test(l)).join('\n');
      assert.doesNotMatch(displayTrouble, /Gdk-(CRITICAL|WARNING)|cannot open display/);
    } finally {
      await app.quit();
      dirs.remove();
    }
    assert.deepEqual(processesOf(dirs.home).map((p) => p.comm), [], 'Weston and its clients end with the run');
  });
});
