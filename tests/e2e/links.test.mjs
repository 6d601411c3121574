// Links inside pages, clicked as a user clicks them: page links and named destinations, the way
// back and forward, addresses handed to stand-in web and mail programs registered in the test's
// own home, the hand and the address under the pointer, and links in spread view, zone zoom, at
// another zoom, after a resize and in portrait rotation.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key, Origin } from 'selenium-webdriver';
import { makeHome, waitFor, fixture, sleep, useDesktop, openBytes, markToast, waitToast } from './harness.mjs';

const X = useDesktop();

// The links of links.pdf (tests/fixtures/make_fixtures.py, link_specs): page, then the rectangle
// in PDF points (612 x 792, y upwards).
const LINKS = {
  page8: [1, 72, 700, 300, 730],
  next: [1, 72, 660, 300, 690],
  chapter5: [1, 72, 620, 300, 650],
  appendix: [1, 72, 580, 300, 610],
  section6: [1, 72, 540, 300, 570],
  https: [1, 330, 490, 560, 518],
  http: [1, 330, 450, 560, 478],
  mailto: [1, 330, 410, 560, 438],
  javascript: [1, 330, 370, 560, 398],
  file: [1, 330, 330, 560, 358],
  edge10: [1, 8, 300, 58, 520],
  page11: [1, 72, 150, 300, 180],
  nextAction: [1, 330, 150, 560, 180],
  script: [1, 72, 110, 300, 140],
  badMail: [1, 330, 110, 560, 140],
  from2: [2, 72, 60, 300, 90],
  from3: [3, 330, 60, 560, 90],
};
const HTTPS = 'https://example.org/reading/room?shelf=3&book=7#p12';
const HTTP = 'http://example.com/calm';
const MAIL = 'mailto:reader@example.org?subject=Hello%20there&body=Line%20one%0ALine%20two';
const REFUSED = 'This link cannot be opened';

/**
 * Registers stand-in programs as the system's handlers of these schemes in the test's own home;
 * each writes "stand-in-<scheme> <address>" to a log. Answers a reader of the log.
 */
function registerHandlers(dirs, schemes) {
  const apps = join(dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  const log = join(dirs.home, 'handed-over.txt');
  const defaults = ['[Default Applications]'];
  for (const scheme of schemes) {
    const id = `stand-in-${scheme}`;
    const script = join(dirs.home, `${id}.sh`);
    writeFileSync(script, `#!/bin/sh\nprintf '%s %s\\n' ${id} "$1" >> '${log}'\n`, { mode: 0o755 });
    writeFileSync(join(apps, `${id}.desktop`), `[Desktop Entry]\nType=Application\nName=${id}\nExec=${script} %u\nMimeType=x-scheme-handler/${scheme};\nNoDisplay=true\n`);
    defaults.push(`x-scheme-handler/${scheme}=${id}.desktop`);
  }
  writeFileSync(join(dirs.config, 'mimeapps.list'), `${defaults.join('\n')}\n`);
  return () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : []);
}

async function withLinks(fn, { dirs = makeHome() } = {}) {
  try {
    await X.withApp({ dirs }, async (app) => {
      assert.equal(await openBytes(app, fixture('links.pdf')), true);
      await rest(app, 1);
      await fn(app);
    });
  } finally {
    dirs.remove();
  }
}

/** Waits until nothing runs or waits, no turn moves, and the links of the view are in place. */
async function rest(app, page) {
  return waitFor(async () => {
    const s = await app.state();
    return !s.busy && !s.animating && s.linksReady && (page === undefined || s.currentPage === page) ? s : null;
  }, { what: `the view at rest${page === undefined ? '' : ` on page ${page}`}`, timeout: 15000 });
}

/**
 * Where PDF point (x, y) of page `page` lies in the window, worked out from the drawn view alone
 * (the page, the spread or the zone's section, turned with the interface): not from the links.
 */
const pagePoint = (app, page, x, y) =>
  app.exec((m, page, x, y) => {
    const host = document.getElementById('pageHost');
    const s = m.state();
    let fx = x / 612;
    let fy = 1 - y / 792;
    let el = host.querySelector('.page-layer.base');
    if (s.partZoom) {
      el = host.querySelector('.part-zoom-wrap .page-layer');
      fy = fy * 3 - ['top', 'middle', 'bottom'].indexOf(s.partZoom);
    } else if (m.spreadActive() && s.currentPage > 1) {
      fx = (fx + (page - s.currentPage)) / 2;
    }
    if (page !== s.currentPage && !(m.spreadActive() && page === s.currentPage + 1)) throw new Error(`page ${page} is not on screen`);
    const r = el.getBoundingClientRect();
    if (s.rotation === 90) return [r.right - fy * r.width, r.top + fx * r.height];
    if (s.rotation === 270) return [r.left + fy * r.width, r.bottom - fx * r.height];
    return [r.left + fx * r.width, r.top + fy * r.height];
  }, page, x, y);

const centreOf = (name) => {
  const [page, x1, y1, x2, y2] = LINKS[name];
  return [page, (x1 + x2) / 2, (y1 + y2) / 2];
};

const linkPoint = async (app, name) => (await pagePoint(app, ...centreOf(name))).map(Math.round);

const moveTo = (app, [x, y]) => app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).perform();
const clickAt = (app, [x, y]) => app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).click().perform();
const clickLink = async (app, name) => clickAt(app, await linkPoint(app, name));
const altArrow = (app, key) => app.driver.actions().keyDown(Key.ALT).sendKeys(key).keyUp(Key.ALT).perform();
const back = (app) => altArrow(app, Key.ARROW_LEFT);
const forward = (app) => altArrow(app, Key.ARROW_RIGHT);

/** The link address label and the pointer over the element at (x, y). */
const hover = (app, [x, y]) =>
  app.js((x, y) => {
    const hint = document.getElementById('linkHint');
    const r = hint.getBoundingClientRect();
    return {
      text: hint.textContent,
      shown: !hint.classList.contains('closed'),
      opacity: getComputedStyle(hint).opacity,
      cursor: getComputedStyle(document.elementFromPoint(x, y)).cursor,
      rect: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
      inner: [innerWidth, innerHeight],
    };
  }, x, y);

async function saveScreenshot(app, file) {
  writeFileSync(file, Buffer.from(await app.driver.takeScreenshot(), 'base64'));
}

describe('page links', () => {
  test('explicit and named destinations show their page; Alt+← goes back, Alt+→ forward again', async () => {
    await withLinks(async (app) => {
      for (const [name, page] of [['page8', 8], ['chapter5', 5], ['appendix', 12], ['section6', 6], ['page11', 11], ['edge10', 10]]) {
        await clickLink(app, name);
        const s = await rest(app, page);
        assert.equal(s.partZoom, null, `${name}: the click on the page did not also zoom a zone`);
        await back(app);
        await rest(app, 1);
      }

      // The walk back and forth, and its ends.
      await clickLink(app, 'page8');
      await rest(app, 8);
      await app.exec((m) => m.showPage(3)); // a page reached without a link is not remembered
      await rest(app, 3);
      await back(app);
      await rest(app, 1);
      await back(app);
      await sleep(300);
      assert.equal((await rest(app)).currentPage, 1, 'nothing older: Alt+← neither moves nor turns');
      await forward(app);
      await rest(app, 3);
      await forward(app);
      await sleep(300);
      assert.equal((await rest(app)).currentPage, 3, 'nothing newer');
      assert.deepEqual(await app.exec((m) => m.linkHistory()), { back: [1], ahead: [] });

      // The next page's link turns to it; the named action "next page" too.
      await app.exec((m) => m.showPage(1));
      await rest(app, 1);
      await app.js(() => document.documentElement.style.setProperty('--turn-ms', '500ms'));
      for (const name of ['next', 'nextAction']) {
        await clickLink(app, name);
        await waitFor(async () => (await app.state()).animating, { what: `${name}: a turn`, interval: 20 });
        await rest(app, 2);
        await app.exec((m) => m.showPage(1));
        await rest(app, 1);
      }
    });
  });

  test('the way back and a link are decided when they run: keys without pauses end where keys with pauses end', async () => {
    await withLinks(async (app) => {
      // 1 → 2 by the next page's link, 2 → 9 by page 2's link
      await clickLink(app, 'next');
      await rest(app, 2);
      await clickLink(app, 'from2');
      await rest(app, 9);
      // Ctrl+0, then back, back, forward: 2, 1, 2
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('0').keyUp(Key.CONTROL)
        .keyDown(Key.ALT).sendKeys(Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_RIGHT).keyUp(Key.ALT).perform();
      await sleep(300);
      assert.equal((await rest(app)).currentPage, 2);
      assert.deepEqual(await app.exec((m) => m.linkHistory()), { back: [1], ahead: [9] });

      // A link to the next page clicked while the turn to it is drawn: the page is there already.
      await app.exec((m) => m.showPage(1));
      await rest(app, 1);
      await app.js(() => document.documentElement.style.setProperty('--turn-ms', '800ms'));
      const next = await linkPoint(app, 'next');
      await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
      await waitFor(async () => (await app.state()).animating, { what: 'the turn', interval: 20 });
      await clickAt(app, next);
      await sleep(300);
      assert.equal((await rest(app)).currentPage, 2, 'the link does not turn a second time');
    });
  });

  test('the history belongs to its document: another open starts without one; the overlay names the keys', async () => {
    await withLinks(async (app) => {
      await clickLink(app, 'chapter5');
      await rest(app, 5);
      assert.deepEqual((await app.exec((m) => m.linkHistory())).back, [1]);
      assert.equal(await openBytes(app, fixture('text-10.pdf')), true);
      await app.exec((m) => m.showPage(4));
      await rest(app, 4);
      assert.deepEqual(await app.exec((m) => m.linkHistory()), { back: [], ahead: [] });
      await back(app);
      await sleep(300);
      assert.equal((await rest(app)).currentPage, 4, 'Alt+← does nothing, and never turns back a page');
      assert.equal(await app.js(() => document.querySelectorAll('.link-area').length), 0, 'a page without links has no link areas');
      // The shortcut overlay names the keys.
      await app.driver.actions().sendKeys(' ').perform();
      const rows = await app.js(() => [...document.querySelectorAll('#hintOverlay li')].map((li) => [...li.children].map((c) => c.textContent).join(' | ')));
      assert.ok(rows.includes('Alt+← Alt+→ | Back / forward after a link'), JSON.stringify(rows));
    });
  });
});

describe('addresses for other programs', () => {
  test('http and https arrive exactly, mailto with address, subject and body only; other schemes and unreal clicks never', async () => {
    const dirs = makeHome();
    const handed = registerHandlers(dirs, ['http', 'https', 'mailto', 'file', 'javascript']);
    await withLinks(async (app) => {
      const address = await app.driver.getCurrentUrl();
      const expected = [];
      for (const [name, line] of [['https', `stand-in-https ${HTTPS}`], ['http', `stand-in-http ${HTTP}`], ['mailto', `stand-in-mailto ${MAIL}`]]) {
        await clickLink(app, name);
        expected.push(line);
        await waitFor(() => handed().length === expected.length, { what: `${name} handed over` });
        assert.deepEqual(handed(), expected);
        const s = await rest(app, 1);
        assert.equal(s.partZoom, null, `${name}: no zone zoom`);
      }
      for (const name of ['javascript', 'file', 'script', 'badMail']) {
        await markToast(app);
        await clickLink(app, name);
        await waitToast(app, REFUSED, { what: `${name} refused` });
        assert.equal((await rest(app, 1)).partZoom, null, `${name}: no zone zoom`);
      }

      // A click made by a script (also with its own press at the same spot) or a drag never
      // opens anything.
      const [x, y] = await linkPoint(app, 'https');
      await app.js((x, y) => {
        const area = document.elementFromPoint(x, y);
        area.click();
        for (const type of ['mousedown', 'mouseup', 'click']) {
          area.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
        }
      }, x, y);
      await app.driver.actions().move({ x, y, origin: Origin.VIEWPORT }).press().move({ x: x + 60, y, origin: Origin.VIEWPORT }).release().perform();
      await sleep(1500);
      assert.deepEqual(handed(), expected, 'only the three real clicks arrived');
      const s = await rest(app, 1);
      assert.equal(s.partZoom, null);
      assert.equal(await app.driver.getCurrentUrl(), address, 'the reader never left its page');
    }, { dirs });
  });

  test('the page itself reaches a web address only from a real click', async () => {
    const dirs = makeHome();
    const handed = registerHandlers(dirs, ['http', 'https']);
    try {
      await X.withApp({ dirs }, async (app) => {
        const address = await app.driver.getCurrentUrl();
        // no user gesture: a script's own navigation, a new window and a synthetic click
        await app.js(() => {
          const link = document.createElement('a');
          link.id = 'outside';
          link.href = 'https://example.org/clicked';
          link.textContent = 'outside';
          link.style.cssText = 'position:fixed;left:10px;top:10px;z-index:100000;padding:20px;background:#fff';
          document.body.append(link);
          const scripted = document.createElement('a');
          scripted.href = 'https://example.org/synthetic-click';
          scripted.target = '_blank';
          document.body.append(scripted);
          scripted.click();
          window.open('https://example.org/window-open');
          setTimeout(() => { location.href = 'https://example.org/scripted'; }, 0);
        });
        await waitFor(() => app.log().includes('lectorn: not opened without a click: https://example.org/scripted'), { what: 'the navigation refused', timeout: 20000 });
        await sleep(1000);
        assert.deepEqual(handed(), [], 'nothing reached the browser without a click');
        // the same kind of navigation from a real click is handed over
        await app.driver.findElement({ id: 'outside' }).click();
        await waitFor(() => handed().length > 0, { what: 'the clicked address handed over', timeout: 20000 });
        await sleep(500);
        assert.deepEqual(handed(), ['stand-in-https https://example.org/clicked']);
        assert.equal(await app.driver.getCurrentUrl(), address, 'the reader never left its page');
      });
    } finally {
      dirs.remove();
    }
  });
});

describe('under the pointer', () => {
  test('a hand and the address over a link, nothing beside it', async () => {
    await withLinks(async (app) => {
      const cases = [
        ['https', HTTPS, 'pointer'],
        ['page8', 'Page 8', 'pointer'],
        ['appendix', 'Page 12', 'pointer'],
        ['mailto', 'mailto:reader@example.org?subject=Hello there&body=Line one Line two', 'pointer'],
        ['nextAction', 'Page 2', 'pointer'],
      ];
      for (const [name, text, cursor] of cases) {
        const at = await linkPoint(app, name);
        await moveTo(app, at);
        const h = await waitFor(async () => {
          const h = await hover(app, at);
          return h.shown && h.text === text && h.opacity === '1' ? h : null;
        }, { what: `the address of ${name}` });
        assert.equal(h.cursor, cursor, `${name} cursor`);
        // a small label at the bottom left, inside the window
        assert.ok(h.rect.left >= 10 && h.rect.left <= 40 && h.rect.bottom <= h.inner[1] - 10 && h.rect.bottom >= h.inner[1] - 60, JSON.stringify(h.rect));
        assert.ok(h.rect.bottom - h.rect.top < 40, 'one line');
        if (name === 'https') await saveScreenshot(app, '/tmp/lectorn-link-hint.png');
      }
      // A link that is never followed shows neither; the page beside the links neither.
      for (const at of [await linkPoint(app, 'javascript'), await pagePoint(app, 1, 200, 300).then((p) => p.map(Math.round))]) {
        await moveTo(app, at);
        const h = await waitFor(async () => {
          const h = await hover(app, at);
          return !h.shown ? h : null;
        }, { what: 'no address' });
        assert.notEqual(h.cursor, 'pointer');
      }
    });
  });
});

describe('links in every view', () => {
  test('spread view: the links of both pages', async () => {
    await withLinks(async (app) => {
      await app.driver.actions().sendKeys('d').perform();
      await waitFor(async () => (await app.exec((m) => m.spreadActive())), { what: 'spread view' });
      await app.exec((m) => m.showPage(2));
      await rest(app, 2);
      const pages = await app.exec((m) => m.linkAreas().map((a) => a.target.page));
      assert.deepEqual(pages.sort(), [7, 9], 'only the links of the two pages on screen');
      await clickLink(app, 'from2');
      await rest(app, 8);
      await back(app);
      await rest(app, 2);
      await clickLink(app, 'from3');
      await rest(app, 6);
      await back(app);
      await rest(app, 2);
      await forward(app);
      await rest(app, 6);
    });
  });

  test('zone zoom, zoom 200 % and a resized window', async () => {
    await withLinks(async (app) => {
      const innerWidth = await app.js(() => innerWidth);
      // In the middle zone the link at the page's edge lies where a click turns the page.
      await app.driver.actions().sendKeys('m').perform();
      await waitFor(async () => (await rest(app, 1)).partZoom === 'middle', { what: 'middle zone' });
      const edge = await linkPoint(app, 'edge10');
      assert.ok(edge[0] < innerWidth / 10, `the edge link lies in the turn strip (${edge[0]} of ${innerWidth})`);
      await clickAt(app, edge);
      assert.equal((await rest(app, 10)).partZoom, null);
      await back(app);
      await rest(app, 1);
      await app.driver.actions().sendKeys('u').perform();
      await waitFor(async () => (await rest(app, 1)).partZoom === 'top', { what: 'top zone' });
      await clickLink(app, 'chapter5');
      await rest(app, 5);
      await back(app);
      await rest(app, 1);

      // At 200 % the page is larger than the window: the link is brought into view, then clicked.
      await app.exec((m) => m.setZoom(2));
      await rest(app, 1);
      await app.js((p) => {
        const stage = document.getElementById('stage');
        stage.scrollTop += p[1] - innerHeight / 2;
        stage.scrollLeft += p[0] - innerWidth / 2;
      }, await linkPoint(app, 'section6'));
      await clickLink(app, 'section6');
      await rest(app, 6);
      await back(app);
      await rest(app, 1);
      await app.exec((m) => m.setZoom(1));
      await rest(app, 1);

      // After a resize the page is fitted anew, its links with it.
      const before = (await app.state()).baseScale;
      await app.driver.manage().window().setRect({ width: 900, height: 700 });
      await waitFor(async () => (await app.state()).baseScale < before * 0.9, { what: 'the re-fit' });
      await rest(app, 1);
      await clickLink(app, 'page11');
      await rest(app, 11);
      await back(app);
      await rest(app, 1);
    });
  });

  test('portrait rotation, both ways', async () => {
    await withLinks(async (app) => {
      for (const [deg, name, page] of [[90, 'page8', 8], [270, 'chapter5', 5]]) {
        await app.driver.actions().sendKeys('r').perform();
        await waitFor(async () => {
          const s = await rest(app, 1);
          const fitted = await app.js(() => document.getElementById('stage').clientWidth < document.getElementById('stage').clientHeight);
          return s.rotation === deg && fitted;
        }, { what: `rotation ${deg}` });
        await sleep(300);
        await rest(app, 1);
        const at = await linkPoint(app, 'https');
        await moveTo(app, at);
        await waitFor(async () => (await hover(app, at)).text === HTTPS, { what: `the address at ${deg}` });
        if (deg === 90) await saveScreenshot(app, '/tmp/lectorn-link-hint-rot90.png');
        await clickLink(app, name);
        await rest(app, page);
        await back(app);
        await rest(app, 1);
      }
    });
  });
});
