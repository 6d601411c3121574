// Bookmarks with their ribbons and panel, the outline panel and the page-jump box.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { Key, Origin, By } from 'selenium-webdriver';
import { makeHome, waitFor, fixture, readDataFile, sleep, useDesktop, toastShown, markToast } from './harness.mjs';

const X = useDesktop();

const withApp = X.withApp;

const openPath = (app, path) => app.exec((m, p) => m.openPath(p), path);

async function openFixture(app, name) {
  await openPath(app, fixture(name));
  await waitFor(async () => (await app.state()).pdfDocLoaded, { what: `${name} open` });
}

const press = (app, ...keys) => {
  const a = app.driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};

const ctrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

/** Shows the top bar as the user does, by moving the pointer to the top edge, and clicks a button. */
async function clickBarButton(app, id) {
  await app.driver.actions().move({ x: 400, y: 3, origin: Origin.VIEWPORT }).perform();
  await waitFor(() => app.js(() => document.getElementById('topbar').getBoundingClientRect().top >= 0), { what: 'top bar shown' });
  // the less used commands wait in the bar's menu
  if (await app.js((i) => !!document.getElementById(i).closest('#moreMenu'), id)) await app.driver.findElement(By.id('btnMore')).click();
  await app.driver.findElement(By.id(id)).click();
}

const ribbons = (app) =>
  app.js(() => [...document.querySelectorAll('#pageHost > .bookmark-ribbon')].map((r) => ({
    inline: r.style.right,
    right: Math.round((parseFloat(getComputedStyle(r).right) / document.getElementById('pageHost').clientWidth) * 1000) / 10,
    pointer: getComputedStyle(r).pointerEvents,
  })));

const bookmarkRows = (app) =>
  app.js(() => [...document.querySelectorAll('#bookmarkList > *')].map((el) =>
    el.classList.contains('bm-row')
      ? { label: el.querySelector('.outline-item').textContent, del: el.querySelector('.bm-del').textContent, title: el.querySelector('.bm-del').title }
      : { empty: el.className, text: el.textContent }));

const panels = (app) =>
  app.js(() => Object.fromEntries(['outlinePanel', 'bookmarkPanel', 'jumpBox', 'hintOverlay'].map((id) => [id, !document.getElementById(id).classList.contains('closed')])));

/** Waits until a side panel has slid fully into the window. */
const panelIn = (app, id) =>
  waitFor(() => app.js((i) => {
    const r = document.getElementById(i).getBoundingClientRect();
    return !document.getElementById(i).classList.contains('closed') && r.left >= 0 && Math.round(r.right) <= window.innerWidth;
  }, id), { what: `${id} open` });

const page = async (app) => (await app.state()).currentPage;

async function goTo(app, p) {
  await app.exec((m, n) => m.showPage(n), p);
  await waitFor(async () => (await page(app)) === p, { what: `page ${p}` });
}

async function shot(app, file) {
  writeFileSync(file, Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

describe('bookmarks', () => {
  test('B marks and unmarks, keeps the list ascending, the panel deletes without a toast, and a restart finds them', async () => {
    const dirs = makeHome();
    await withApp({ dirs }, async (app) => {
      await openFixture(app, 'text-10.pdf');
      const docId = (await app.state()).docId;

      await goTo(app, 4);
      await press(app, 'b');
      assert.deepEqual(await toastShown(app), { text: 'Bookmark added: page 4', shown: true });
      assert.deepEqual(await ribbons(app), [{ inline: '', right: 7, pointer: 'none' }]);
      await press(app, 'B');
      assert.deepEqual(await toastShown(app), { text: 'Bookmark removed: page 4', shown: true });
      assert.deepEqual(await ribbons(app), []);
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), []);

      for (const p of [9, 3, 5]) {
        await goTo(app, p);
        await press(app, 'b');
      }
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), [3, 5, 9]);

      await clickBarButton(app, 'btnBookmarks');
      await panelIn(app, 'bookmarkPanel');
      assert.deepEqual(await bookmarkRows(app), [3, 5, 9].map((n) => ({ label: `Page ${n}`, del: '✕', title: 'Remove bookmark' })));

      // an entry goes to its page and closes the panel; the page shows its ribbon
      await goTo(app, 1);
      await app.driver.findElement(By.xpath("//div[@id='bookmarkList']//button[text()='Page 9']")).click();
      await waitFor(async () => (await page(app)) === 9 && (await ribbons(app)).length === 1, { what: 'page 9 with its ribbon' });
      assert.equal((await panels(app)).bookmarkPanel, false);
      await shot(app, '/tmp/lectorn-ribbon.png');

      // ✕ removes the mark of the page on screen: list and ribbon follow, no toast, the panel stays
      await clickBarButton(app, 'btnBookmarks');
      await panelIn(app, 'bookmarkPanel');
      await shot(app, '/tmp/lectorn-bookmarks.png');
      await markToast(app, '-', { hide: true });
      await app.driver.findElement(By.xpath("//div[@id='bookmarkList']//button[text()='Page 9']/following-sibling::button")).click();
      assert.deepEqual((await bookmarkRows(app)).map((r) => r.label), ['Page 3', 'Page 5']);
      assert.deepEqual(await ribbons(app), []);
      assert.equal((await panels(app)).bookmarkPanel, true);
      assert.deepEqual(await toastShown(app), { text: '-', shown: false });

      await app.exec((m) => m.store.flush());
      assert.deepEqual(readDataFile(dirs).progress[docId].bookmarks, [3, 5]);
    });

    await withApp({ dirs }, async (app) => {
      await openFixture(app, 'text-10.pdf');
      assert.deepEqual(await app.exec((m) => m.getBookmarks()), [3, 5]);
      assert.deepEqual((await bookmarkRows(app)).map((r) => r.label), ['Page 3', 'Page 5']);
      await goTo(app, 5);
      assert.equal((await ribbons(app)).length, 1);
      // deleting the last ones leaves the empty note
      await clickBarButton(app, 'btnBookmarks');
      await panelIn(app, 'bookmarkPanel');
      for (const label of ['Page 3', 'Page 5']) {
        await app.driver.findElement(By.xpath(`//div[@id='bookmarkList']//button[text()='${label}']/following-sibling::button`)).click();
      }
      assert.deepEqual(await bookmarkRows(app), [{ empty: 'outline-empty', text: 'No bookmarks yet' }]);
      assert.deepEqual(await ribbons(app), []);
    });
    dirs.remove();
  });

  test('ribbons sit over the left and the right page of a spread, and never on an enlarged zone', async () => {
    await X.withShared(async (app) => {
      await openFixture(app, 'text-10.pdf');
      await goTo(app, 5);
      await press(app, 'b'); // page 5 marked in the single view
      await press(app, 'd'); // spread view: pages 4 and 5
      await waitFor(async () => (await page(app)) === 4 && (await ribbons(app))[0]?.inline === '3.5%', { what: 'spread 4-5 with the ribbon on the right page' });
      assert.deepEqual(await ribbons(app), [{ inline: '3.5%', right: 3.5, pointer: 'none' }]);
      await press(app, 'b');
      assert.equal((await toastShown(app)).text, 'Bookmark added: page 4');
      assert.deepEqual((await ribbons(app)).map((r) => r.inline), ['53.5%', '3.5%']);
      await shot(app, '/tmp/lectorn-ribbon-spread.png');
      // the cover stands alone: a single ribbon keeps the offset of the style rule
      await goTo(app, 1);
      await press(app, 'b');
      assert.deepEqual(await ribbons(app), [{ inline: '', right: 7, pointer: 'none' }]);

      await press(app, 'd'); // back to single pages, on page 1
      await waitFor(() => app.exec((m) => !m.spreadActive()), { what: 'single pages' });
      await goTo(app, 4);
      await waitFor(async () => (await ribbons(app)).map((r) => r.inline).join() === '', { what: 'a single ribbon on page 4' });
      await press(app, 'u');
      await waitFor(async () => (await app.state()).partZoom === 'top', { what: 'zone zoom' });
      // once the enlarged zone is on screen, no ribbon
      await waitFor(() => app.js(() => !!document.querySelector('#pageHost > .part-zoom-wrap')), { what: 'zone on screen' });
      await waitFor(async () => (await ribbons(app)).length === 0, { what: 'no ribbon on the zone' });
      assert.equal((await app.state()).partZoom, 'top');
      await press(app, Key.ESCAPE);
      await waitFor(async () => (await app.state()).partZoom === null, { what: 'zone zoom left' });
      await waitFor(async () => (await ribbons(app)).length === 1, { what: 'ribbon back' });
    });
  });
});

describe('outline', () => {
  const ENTRIES = [
    ['Cover', 0], ['Part I', 0], ['Chapter 1', 1], ['Section 1.1', 2], ['Section 1.2', 2], ['Chapter 2', 1],
    ['(untitled)', 2], ['Part II', 0], ['Chapter 3', 1], ['Section 3.1', 2], ['Missing target', 1],
    ['No destination', 1], ['Résumé — übersicht', 0], ['Appendix', 0],
  ];

  test('lists every level depth first, indented by depth, and jumps through named and explicit destinations', async () => {
    await X.withShared(async (app) => {
      await openFixture(app, 'outline.pdf');
      const items = await app.js(() => [...document.querySelectorAll('#outlineList > .outline-item')].map((b) => [b.textContent, b.style.paddingInlineStart]));
      assert.deepEqual(items, ENTRIES.map(([title, depth]) => [title, `${14 + 16 * depth}px`]));

      const entry = (title) => app.driver.findElement(By.xpath(`//div[@id='outlineList']/button[normalize-space(.)='${title}']`));
      const cases = [
        ['Section 1.1', 4], // explicit [page /XYZ ..]
        ['Section 1.2', 5], // named, through the name tree
        ['Chapter 2', 6], // named, as a GoTo action
        ['(untitled)', 7], // explicit, empty title
        ['Part II', 8], // explicit [page /FitH ..]
        ['Résumé — übersicht', 11], // explicit, as a GoTo action
        ['Appendix', 12], // named
        ['Cover', 1],
      ];
      for (const [title, expected] of cases) {
        await clickBarButton(app, 'btnOutline');
        await panelIn(app, 'outlinePanel');
        if (title === 'Cover') await shot(app, '/tmp/lectorn-outline.png');
        await entry(title).click();
        await waitFor(async () => (await page(app)) === expected, { what: `${title} -> page ${expected}` });
        assert.equal((await panels(app)).outlinePanel, false, title);
      }

      // entries that point nowhere leave the panel open and the page as it was
      await goTo(app, 3);
      await clickBarButton(app, 'btnOutline');
      await panelIn(app, 'outlinePanel');
      for (const title of ['Missing target', 'No destination']) {
        await entry(title).click();
        await sleep(200);
        assert.equal(await page(app), 3, title);
        assert.equal((await panels(app)).outlinePanel, true, title);
      }
      // the close button
      await app.driver.findElement(By.id('btnOutlineClose')).click();
      assert.equal((await panels(app)).outlinePanel, false);
    });
  });

  test('a document without an outline says so; a change to Arabic swaps the panel sides and keeps the outline texts', async () => {
    await X.withShared(async (app) => {
      await openFixture(app, 'outline.pdf');
      await openFixture(app, 'text-3.pdf');
      assert.deepEqual(await app.js(() => [...document.getElementById('outlineList').children].map((e) => [e.className, e.textContent])),
        [['outline-empty', 'This PDF has no built-in outline']]);
      await openFixture(app, 'outline.pdf');
      await app.exec((m) => m.changeLocale('ar'));
      const sides = await app.js(() => {
        const box = (id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return { left: Math.round(r.left), right: Math.round(window.innerWidth - r.right) };
        };
        document.getElementById('outlinePanel').classList.remove('closed');
        document.getElementById('bookmarkPanel').classList.remove('closed');
        for (const id of ['outlinePanel', 'bookmarkPanel']) document.getElementById(id).style.transition = 'none';
        return {
          dir: document.documentElement.dir,
          outline: box('outlinePanel'),
          bookmarks: box('bookmarkPanel'),
          untitled: document.querySelectorAll('#outlineList > .outline-item')[6].textContent,
          empty: document.querySelector('#bookmarkList .outline-empty')?.textContent,
          total: document.getElementById('jumpTotal').textContent,
        };
      });
      assert.equal(sides.dir, 'rtl');
      assert.equal(sides.outline.right, 0, 'outline panel on the right');
      assert.equal(sides.bookmarks.left, 0, 'bookmark panel on the left');
      assert.equal(sides.untitled, '(untitled)', 'built in the language of the open');
      assert.ok(sides.empty && sides.empty !== 'No bookmarks yet', sides.empty);
      assert.ok(sides.total && !sides.total.includes('pages'), sides.total);
    });
  });
});

describe('jump box', () => {
  test('Ctrl+G and the jump button open it; Enter jumps, refuses or closes; Escape closes', async () => {
    await X.withShared(async (app) => {
      await openFixture(app, 'text-10.pdf');
      const box = () => app.js(() => ({
        open: !document.getElementById('jumpBox').classList.contains('closed'),
        focused: document.activeElement === document.getElementById('jumpInput'),
        value: document.getElementById('jumpInput').value,
        max: document.getElementById('jumpInput').max,
        total: document.getElementById('jumpTotal').textContent,
      }));
      const cases = [
        // typed, page after, toast
        ['7', 7, null],
        ['12', 7, 'Page number out of range'],
        ['0', 7, 'Page number out of range'],
        ['2.7', 2, null],
        ['', 2, null],
      ];
      for (const [typed, expected, message] of cases) {
        await markToast(app, '-', { hide: true });
        await ctrl(app, 'g');
        assert.deepEqual(await box(), { open: true, focused: true, value: '', max: '10', total: '/ 10 pages' }, typed);
        await press(app, typed, Key.ENTER);
        await waitFor(async () => (await page(app)) === expected, { what: `"${typed}" -> page ${expected}` });
        assert.equal((await box()).open, false, typed);
        assert.deepEqual(await toastShown(app), message ? { text: message, shown: true } : { text: '-', shown: false }, typed);
      }
      await clickBarButton(app, 'btnJump');
      assert.deepEqual(await box(), { open: true, focused: true, value: '', max: '10', total: '/ 10 pages' });
      await press(app, '5', Key.ESCAPE);
      assert.equal((await box()).open, false);
      assert.equal(await page(app), 2);
    });
  });
});

describe("the top bar's menu", () => {
  test('the bar keeps to one row in every language; the menu opens, an entry acts and closes it, as do Escape and a click elsewhere', async () => {
    await X.withShared(async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture('outline.pdf'));
      await waitFor(() => app.exec((m) => m.state().docShown), { what: 'the document on screen' });
      for (const id of ['en', 'zh', 'hi', 'es', 'ar', 'bn', 'fr', 'ru', 'pt', 'ur']) {
        await app.exec((m, l) => m.changeLocale(l), id);
        const bar = await app.js(() => {
          const rects = [...document.querySelectorAll('.topbar-right > :not([hidden])')].map((el) => el.getBoundingClientRect());
          // the middle line of each control (the language selector is a little taller than a button)
          return { height: Math.round(document.getElementById('topbar').getBoundingClientRect().height), middles: rects.map((r) => r.top + r.height / 2) };
        });
        const spread = Math.max(...bar.middles) - Math.min(...bar.middles);
        assert.ok(spread <= 2 && bar.height <= 50, `${id}: the bar's controls on one row (${JSON.stringify(bar)})`);
      }
      await app.exec((m) => m.changeLocale('en'));
      const menu = () => app.js(() => ({ open: !document.getElementById('moreMenu').classList.contains('closed'), expanded: document.getElementById('btnMore').getAttribute('aria-expanded') }));
      await clickBarButton(app, 'btnMore');
      assert.deepEqual(await menu(), { open: true, expanded: 'true' });
      // an entry acts and the menu closes
      const style = await app.exec((m) => m.turnStyle());
      await app.driver.findElement(By.id('btnTurnStyle')).click();
      assert.notEqual(await app.exec((m) => m.turnStyle()), style);
      assert.deepEqual(await menu(), { open: false, expanded: 'false' });
      // Escape closes it, and so does a click elsewhere
      await clickBarButton(app, 'btnMore');
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      assert.equal((await menu()).open, false);
      await clickBarButton(app, 'btnMore');
      await app.driver.findElement(By.id('docTitle')).click();
      assert.equal((await menu()).open, false);
    });
  });
});
