// The key map: which shortcut reaches which action, on the start screen and with a document,
// what the text fields keep for themselves, the Escape chain and the shortcut overlay.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { Key, Origin, By } from 'selenium-webdriver';
import { waitFor, fixture, sleep, useDesktop, markToast } from './harness.mjs';

const X = useDesktop();

/** Runs fn on the file's shared program, with its key-downs recorded. */
const withKeys = (fn) =>
  X.withShared(async (app) => {
    await recordKeys(app);
    return fn(app);
  });

/** Records, after the reader's own listeners, each key-down and whether its default was cancelled. */
const recordKeys = (app) =>
  app.js(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push({ key: e.key, prevented: e.defaultPrevented }));
  });
const keysSeen = (app) => app.js(() => window.__keys.splice(0));

const press = (app, ...keys) => {
  const a = app.driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};
const chord = (app, mods, key) => {
  const a = app.driver.actions();
  for (const m of mods) a.keyDown(m);
  a.sendKeys(key);
  for (const m of [...mods].reverse()) a.keyUp(m);
  return a.perform();
};

/** Records the shell requests the reader makes; `answers` replaces the host's answer for a name. */
const interceptShell = (app, answers) =>
  app.js((ans) => {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lectorn);
    const real = proto.__realPostMessage ?? proto.postMessage;
    proto.__realPostMessage = real;
    window.__shellCalls = [];
    proto.postMessage = function (text) {
      const { name, args } = JSON.parse(text);
      window.__shellCalls.push({ name, args });
      if (Object.prototype.hasOwnProperty.call(ans, name)) return Promise.resolve(JSON.stringify(ans[name]));
      return real.call(this, text);
    };
  }, answers);

const surfaces = (app) =>
  app.js(() => {
    const open = (id) => !document.getElementById(id).classList.contains('closed');
    return {
      overlay: open('hintOverlay'),
      overlayAria: document.getElementById('hintOverlay').getAttribute('aria-hidden'),
      hints: open('shortcutHints'),
      outline: open('outlinePanel'),
      bookmarks: open('bookmarkPanel'),
      jump: open('jumpBox'),
      langRequest: open('langRequestBox'),
      toast: document.getElementById('toast').textContent,
    };
  });

async function openDoc(app, name) {
  await app.exec((m, p) => m.openPath(p), fixture(name));
  await waitFor(async () => (await app.state()).pdfDocLoaded, { what: `${name} open` });
}

describe('key map', () => {
  test('on the start screen R and D act, document keys do nothing and Space and Escape are left alone', async () => {
    await withKeys(async (app) => {
      await markToast(app);
      for (const keys of [['b'], ['u'], ['m'], ['l']]) await press(app, ...keys);
      await chord(app, [Key.CONTROL], 'g');
      await chord(app, [Key.CONTROL], '0');
      await press(app, ' ', Key.ESCAPE);
      await sleep(200);
      const seen = await keysSeen(app);
      assert.deepEqual(seen.filter((k) => k.key === ' ' || k.key === 'Escape'), [{ key: ' ', prevented: false }, { key: 'Escape', prevented: false }]);
      assert.deepEqual(await surfaces(app), { overlay: false, overlayAria: 'true', hints: false, outline: false, bookmarks: false, jump: false, langRequest: false, toast: '-' });
      const st = await app.state();
      assert.deepEqual([st.partZoom, st.userZoom, st.pdfDocLoaded], [null, 1, false]);

      await chord(app, [Key.ALT], 'r');
      await sleep(200);
      assert.equal((await app.state()).rotation, 0, 'Alt+R does not rotate');
      await press(app, 'r');
      await waitFor(async () => (await app.state()).rotation === 90, { what: 'R rotates' });
      await press(app, 'R', 'r');
      await waitFor(async () => (await app.state()).rotation === 0, { what: 'rotation back upright' });

      const spread = () => app.exec((m) => m.store.data.settings.spread === true);
      const before = await spread();
      await press(app, 'd');
      await waitFor(async () => (await spread()) !== before, { what: 'D switches the spread setting' });
    });
  });

  test('Ctrl+Shift+O opens the file dialog and a cancelled dialog opens nothing', async () => {
    await withKeys(async (app) => {
      await interceptShell(app, { 'dialog.open': null });
      await chord(app, [Key.CONTROL, Key.SHIFT], 'o');
      const calls = await waitFor(async () => {
        const c = await app.js(() => window.__shellCalls);
        return c.some((x) => x.name === 'dialog.open') && c;
      }, { what: 'dialog.open' });
      const dialog = calls.find((x) => x.name === 'dialog.open');
      assert.deepEqual(dialog.args, { title: 'Open PDF', filters: [{ name: 'PDF', extensions: ['pdf'] }], multiple: false, directory: false });
      assert.equal((await keysSeen(app)).find((k) => k.key.toLowerCase() === 'o').prevented, true);
      await sleep(200);
      assert.equal((await app.state()).pdfDocLoaded, false);
    });
  });

  test('with a document: Space toggles the overlay (also from a top-bar button), the fields keep their keys', async () => {
    await withKeys(async (app) => {
      await openDoc(app, 'text-10.pdf');
      await app.driver.actions().move({ x: 30, y: 500, origin: Origin.VIEWPORT }).perform(); // the left edge hint
      await waitFor(async () => (await surfaces(app)).hints, { what: 'edge hints' });

      await press(app, ' ');
      let s = await surfaces(app);
      assert.deepEqual([s.overlay, s.overlayAria, s.hints], [true, 'false', false]);
      assert.equal(await app.js(() => document.getElementById('shortcutHints').getAttribute('aria-hidden')), 'true');
      await sleep(300); // the fade-in
      writeFileSync('/tmp/lectorn-overlay.png', Buffer.from(await app.driver.takeScreenshot(), 'base64'));
      // keys keep working under the overlay
      await press(app, Key.ARROW_RIGHT);
      await waitFor(async () => (await app.state()).currentPage === 2, { what: 'turn under the overlay' });
      await press(app, ' ');
      s = await surfaces(app);
      assert.deepEqual([s.overlay, s.overlayAria], [false, 'true']);

      // a focused top-bar button: Space opens the overlay and does not press the button (focused
      // once the turn has settled: the end of a display gives the keys back to the page)
      await waitFor(async () => { const st = await app.state(); return !st.animating && !st.busy; }, { what: 'the turn settled' });
      await sleep(100);
      await app.js(() => document.getElementById('btnBookmarks').focus());
      assert.equal(await app.js(() => document.activeElement.id), 'btnBookmarks');
      await press(app, ' ');
      await sleep(200);
      s = await surfaces(app);
      assert.deepEqual([s.overlay, s.bookmarks], [true, false]);
      await press(app, ' ');
      assert.equal((await surfaces(app)).overlay, false);

      // the jump field: Space and letters are the field's
      await keysSeen(app);
      await chord(app, [Key.CONTROL], 'g');
      await press(app, ' ', 'b', 'd');
      s = await surfaces(app);
      assert.deepEqual([s.overlay, s.jump], [false, true]);
      assert.deepEqual((await keysSeen(app)).filter((k) => k.key === ' ' || k.key === 'b'), [{ key: ' ', prevented: false }, { key: 'b', prevented: false }]);
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), []);
      await press(app, Key.ESCAPE);
      assert.equal((await surfaces(app)).jump, false);
      // with the box closed the keys act again
      await press(app, 'b');
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), [2]);

      // the language-request fields type Space and letters; Escape closes the box
      await app.driver.actions().move({ x: 400, y: 3, origin: Origin.VIEWPORT }).perform();
      await waitFor(() => app.js(() => document.getElementById('topbar').getBoundingClientRect().top >= 0), { what: 'top bar shown' });
      await app.driver.findElement(By.id('btnMore')).click();
      await app.driver.findElement(By.id('btnLangRequest')).click();
      await press(app, 'Es b', Key.TAB, 'u m');
      const typed = await app.js(() => [document.getElementById('langRequestInput').value, document.getElementById('langRequestNote').value]);
      assert.deepEqual(typed, ['Es b', 'u m']);
      s = await surfaces(app);
      assert.deepEqual([s.overlay, s.langRequest], [false, true]);
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), [2]);
      assert.equal((await app.state()).partZoom, null);
      await press(app, Key.ESCAPE);
      assert.equal((await surfaces(app)).langRequest, false);
    });
  });

  test('Escape closes the overlay, then the zone zoom without a message, then the panels and the jump box', async () => {
    await withKeys(async (app) => {
      await openDoc(app, 'text-10.pdf');
      await app.driver.actions().move({ x: 400, y: 3, origin: Origin.VIEWPORT }).perform();
      await waitFor(() => app.js(() => document.getElementById('topbar').getBoundingClientRect().top >= 0), { what: 'top bar shown' });
      await app.driver.findElement(By.id('btnOutline')).click();
      await app.driver.findElement(By.id('btnBookmarks')).click();
      await chord(app, [Key.CONTROL], 'g');
      await app.exec((m) => m.focusReader()); // the focus leaves the field, the box stays
      await press(app, 'u');
      await waitFor(async () => (await app.state()).partZoom === 'top', { what: 'zone zoom' });
      await waitFor(() => app.js(() => !!document.querySelector('#pageHost > .part-zoom-wrap')), { what: 'zone on screen' });
      await press(app, ' ');
      await markToast(app);

      const steps = [
        [{ overlay: false, zone: 'top', outline: true, bookmarks: true, jump: true }],
        [{ overlay: false, zone: null, outline: true, bookmarks: true, jump: true }],
        [{ overlay: false, zone: null, outline: false, bookmarks: false, jump: false }],
      ];
      assert.equal((await surfaces(app)).overlay, true);
      for (const [expected] of steps) {
        await press(app, Key.ESCAPE);
        await sleep(150);
        const s = await surfaces(app);
        const zone = (await app.state()).partZoom;
        assert.deepEqual({ overlay: s.overlay, zone, outline: s.outline, bookmarks: s.bookmarks, jump: s.jump }, expected);
      }
      assert.equal((await surfaces(app)).toast, '-', 'no message on the way');
    });
  });
});
