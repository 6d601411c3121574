// The reader document in an ordinary browser (no host bridge): Chromium, headless, driven through
// chromedriver, with the reader served from a loopback static server. Storage falls back to local
// storage, files come through the file input and HTML drag and drop, the recent grid stays away,
// display switching belongs to the desktop app, and fullscreen is the browser's own.
//
// Chromium asks a few outside hosts on its own even with its background flags; every such request
// goes to a loopback proxy that refuses it (and records it), and host names other than loopback do
// not resolve, so nothing leaves this machine.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, statSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Builder, By, Key, Origin } from 'selenium-webdriver';
import chrome from 'selenium-webdriver/chrome.js';
import { waitFor, sleep, fixture, freePort, ROOT } from './harness.mjs';
import { startStaticServer } from './static-server.mjs';

// The browser binary itself: the /usr/bin/chromium wrapper adds flags that turn extension
// updates back on.
const CHROMIUM = '/usr/lib/chromium/chromium';
const SHOTS = process.env.LECTORN_SHOTS ?? tmpdir();


/** A peer that hangs up (reset or broken pipe) is no fault of the test; anything else is. */
function ignoreHangUp(err) {
  if (err?.code === 'ECONNRESET' || err?.code === 'EPIPE') return;
  throw err;
}

/** A proxy that refuses everything and keeps the list of what was asked for. */
async function startRefusingProxy() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(502).end();
  });
  server.on('connect', (req, socket) => {
    seen.push(`https://${req.url}/`);
    // The server gives up its own error handling of a socket it hands to 'connect'; the browser
    // may reset the refused tunnel before or after the answer is written.
    socket.on('error', ignoreHangUp);
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, seen, close: () => new Promise((r) => server.close(() => r())) };
}

/** A loopback country-lookup stub answering in the trace format. */
async function startLookupStub(country) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    res.end(`fl=1\nloc=${country}\ntls=TLSv1.3\n`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/trace`, hits, close: () => new Promise((r) => server.close(() => r())) };
}

let server;
let proxy;
let lookup;
let driverProc;
let profile;
let driver;

before(async () => {
  server = await startStaticServer();
  proxy = await startRefusingProxy();
  lookup = await startLookupStub('FR');
  const port = await freePort();
  driverProc = spawn('chromedriver', [`--port=${port}`, '--allowed-ips=127.0.0.1'], { stdio: 'ignore' });
  await waitFor(async () => {
    const r = await fetch(`http://127.0.0.1:${port}/status`).catch(() => null);
    return r && r.ok;
  }, { timeout: 10000, what: 'chromedriver' });
  profile = mkdtempSync(join(tmpdir(), 'lectorn-chromium-'));
  const options = new chrome.Options()
    .setChromeBinaryPath(CHROMIUM)
    .addArguments(
      '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--disable-default-apps', '--disable-domain-reliability', '--no-pings',
      '--disable-features=NetworkTimeServiceQuerying,AutofillServerCommunication,OptimizationHints,MediaRouter,Translate',
      `--user-data-dir=${profile}`,
      `--proxy-server=http://127.0.0.1:${proxy.port}`,
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--window-size=1280,900',
    )
    // Languages no catalogue has: only a country lookup could pick anything but English.
    .setUserPreferences({ 'intl.accept_languages': 'fi,de-AT' });
  driver = await new Builder().forBrowser('chrome').setChromeOptions(options).usingServer(`http://127.0.0.1:${port}`).build();
  await driver.manage().setTimeouts({ script: 30000 });
});

after(async () => {
  try {
    await driver?.quit();
  } catch {
    /* already gone */
  }
  driverProc?.kill('SIGTERM');
  await server?.close();
  await proxy?.close();
  await lookup?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

/** Runs fn(app, ...args) in the page, app being the reader's main module. */
async function exec(fn, ...args) {
  const src = `const done = arguments[arguments.length - 1];
    import('./app.js').then(async (app) => (${fn.toString()})(app, ...arguments[0]))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.stack || e) }));`;
  const r = await driver.executeAsyncScript(src, args);
  if (r && 'err' in r) throw new Error(r.err);
  return r?.ok;
}

/** Evaluates fn(...args) in the page without the reader's module. */
async function js(fn, ...args) {
  const src = `const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => (${fn.toString()})(...arguments[0]))
      .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.message || e) }));`;
  const r = await driver.executeAsyncScript(src, args);
  if (r && 'err' in r) throw new Error(r.err);
  return r?.ok;
}

const state = () => exec((m) => m.state());

/** Loads the reader with these query parameters and waits for its start-up to end. */
async function load(query = {}) {
  const params = new URLSearchParams({ countryLookup: 'none', ...query });
  await driver.get(`${server.url}/index.html?${params}`);
  await waitFor(() => exec((m) => m.state().started), { timeout: 15000, what: 'reader start-up' });
}

/** A page of the reader's origin that does not run the reader, for preparing its storage. */
async function blank() {
  await driver.get(`${server.url}/fixtures/none`);
}

/** Loads the reader on a document of the fixtures (the reader's debug load). */
async function loadDoc(name, query = {}) {
  await load({ ...query, file: `/fixtures/${name}` });
  await waitFor(async () => (await state()).docId?.startsWith(`${name}|`), { what: `${name} open` });
  await atRest();
}

const docIdOf = (name) => `${name}|${statSync(fixture(name)).size}`;
const stored = () => js(() => JSON.parse(localStorage.getItem('sorvel:store') ?? 'null'));
const toastText = () => js(() => document.getElementById('toast').textContent);
const markToast = () => js(() => { document.getElementById('toast').textContent = '-'; });
const isOpen = (id) => js((i) => !document.getElementById(i).classList.contains('closed'), id);

const press = (...keys) => {
  const a = driver.actions();
  for (const k of keys) a.sendKeys(k);
  return a.perform();
};
const chord = (mod, key) => driver.actions().keyDown(mod).sendKeys(key).keyUp(mod).perform();

/** What #pageHost shows, once no turn runs or waits and one view stands alone. */
const atRest = () =>
  waitFor(() => exec((m) => {
    const s = m.state();
    const host = document.getElementById('pageHost');
    const rest = !s.animating && s.pendingTurn === 0 && host.querySelectorAll('canvas').length === 1
      && host.querySelectorAll('.page-layer.base').length === 1;
    return rest ? { page: s.currentPage, indicator: document.getElementById('pageIndicator').textContent } : null;
  }), { what: 'the view at rest' });

async function clickBarButton(id) {
  await driver.actions().move({ x: 400, y: 3, origin: Origin.VIEWPORT }).perform();
  await waitFor(() => js(() => document.getElementById('topbar').getBoundingClientRect().top >= 0), { what: 'top bar shown' });
  // the less used commands wait in the bar's menu
  if (await js((i) => !!document.getElementById(i).closest('#moreMenu'), id)) await driver.findElement(By.id('btnMore')).click();
  await driver.findElement(By.id(id)).click();
}

/** Waits until a side panel has slid fully in. */
const panelIn = (id) =>
  waitFor(() => js((i) => {
    const r = document.getElementById(i).getBoundingClientRect();
    return !document.getElementById(i).classList.contains('closed') && r.left >= 0 && Math.round(r.right) <= window.innerWidth;
  }, id), { what: `${id} open` });

async function screenshot(name) {
  const file = join(SHOTS, name);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}

/** Fires a drag event on an element, carrying these files (made in the page from the fixtures). */
const dragEvent = (type, selector, files = []) =>
  js(async (t, sel, list) => {
    const dt = new DataTransfer();
    for (const f of list) {
      const bytes = f.url ? await (await fetch(f.url)).arrayBuffer() : new TextEncoder().encode(f.text);
      dt.items.add(new File([bytes], f.name, { type: f.type }));
    }
    const target = sel ? document.querySelector(sel) : document.documentElement;
    const event = new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt });
    const notCancelled = target.dispatchEvent(event);
    return { cancelled: !notCancelled, mask: !document.getElementById('dropMask').classList.contains('closed') };
  }, type, selector, files);

describe('browser mode in Chromium', () => {
  test('runs without the bridge: no recent grid, no display button, no launch path', async () => {
    await load();
    const s = await js(() => ({
      bridge: '__LECTORN__' in window,
      recentClosed: document.getElementById('recentBox').classList.contains('closed'),
      cards: document.getElementById('recentList').children.length,
      monitorHidden: document.getElementById('btnMonitor').hidden,
      lang: document.documentElement.lang,
    }));
    assert.deepEqual(s, { bridge: false, recentClosed: true, cards: 0, monitorHidden: true, lang: 'en' });
    assert.equal((await exec((m) => m.HOST_MODE)), false);
    assert.equal((await state()).launchReady, false, 'the launch queue is never flushed');
  });

  test('the store lives in local storage: older keys are taken over once, a position survives a reload', async () => {
    const text10 = docIdOf('text-10.pdf');
    await blank();
    await js((id) => {
      localStorage.clear();
      localStorage.setItem(`sorvel:progress:${id}`, JSON.stringify({ page: 7, zoom: 1, ts: 1 }));
      localStorage.setItem('sorvel:progress:kept.pdf|5', JSON.stringify({ page: 4, zoom: 2, ts: 1 }));
      localStorage.setItem('sorvel:recents', JSON.stringify([{ path: '/home/u/a.pdf', name: 'a.pdf', ts: 1 }]));
      // an entry already in the store wins over its older copy; unknown fields stay
      localStorage.setItem('sorvel:store', JSON.stringify({ progress: { 'kept.pdf|5': { page: 2, zoom: 1, ts: 2 } }, extra: 'x' }));
    }, text10);

    await loadDoc('text-10.pdf');
    assert.equal((await atRest()).indicator, '7 / 10', 'resumed from the older key');
    assert.equal(await toastText(), 'Resumed at page 7');
    const first = await waitFor(async () => {
      const d = await stored();
      return d?.migrated === true ? d : null;
    }, { what: 'the store written with migrated' });
    assert.equal(first.progress[text10].page, 7);
    assert.deepEqual(first.progress['kept.pdf|5'], { page: 2, zoom: 1, ts: 2 });
    assert.deepEqual(first.recents, [{ path: '/home/u/a.pdf', name: 'a.pdf', ts: 1 }]);
    assert.equal(first.extra, 'x');
    // a taken-over recent list still draws no grid here
    assert.equal(await isOpen('recentBox'), false);

    // End, then reload at once: the page-hide write keeps the position
    await press(Key.END);
    await waitFor(async () => (await state()).currentPage === 10, { what: 'page 10' });
    await js((id) => {
      localStorage.setItem(`sorvel:progress:${id}`, JSON.stringify({ page: 3, zoom: 1, ts: 9 }));
      localStorage.setItem('sorvel:progress:new.pdf|1', JSON.stringify({ page: 2, zoom: 1, ts: 9 }));
    }, text10);
    await loadDoc('text-10.pdf');
    assert.equal((await atRest()).indicator, '10 / 10');
    assert.equal(await toastText(), 'Resumed at page 10');
    const again = await exec((m) => m.store.data);
    assert.equal(again.progress['new.pdf|1'], undefined, 'older keys are read only once');
    const older = await js(() => Object.keys(localStorage).filter((k) => k.startsWith('sorvel:')).sort());
    assert.deepEqual(older, ['sorvel:progress:kept.pdf|5', 'sorvel:progress:new.pdf|1', `sorvel:progress:${text10}`, 'sorvel:recents', 'sorvel:store'].sort(),
      'older keys are never removed');
  });

  test('the open button and Ctrl+O offer the file input, which opens a PDF and makes no recent entry', async () => {
    await load();
    // the chooser itself is held back; what counts is that the input was asked
    await js(() => {
      window.__chooser = 0;
      document.getElementById('fileInput').addEventListener('click', (e) => {
        window.__chooser += 1;
        e.preventDefault();
      });
    });
    await driver.findElement(By.id('btnStartOpen')).click();
    await chord(Key.CONTROL, 'o');
    await waitFor(() => js(() => window.__chooser === 2), { what: 'the file input asked twice' });
    const before = (await exec((m) => m.store.data.recents)).length;
    await driver.findElement(By.id('fileInput')).sendKeys(fixture('text-3.pdf'));
    await waitFor(async () => (await state()).docId === docIdOf('text-3.pdf'), { what: 'text-3.pdf open' });
    assert.equal((await atRest()).indicator, '1 / 3');
    assert.equal(await isOpen('startScreen'), false);
    assert.equal(await js(() => document.getElementById('fileInput').value), '', 'the input is emptied');
    assert.equal((await exec((m) => m.store.data.recents)).length, before);
    // the same file chosen again opens again
    await exec((m) => m.showPage(3));
    await driver.findElement(By.id('fileInput')).sendKeys(fixture('text-3.pdf'));
    await waitFor(async () => (await toastText()) === 'Resumed at page 3', { what: 'the second open' });

    // a file over the limit is refused by its size, without being read into the page
    await js(() => {
      window.__reads = 0;
      const read = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        window.__reads += 1;
        return read.call(this);
      };
    });
    await driver.findElement(By.id('fileInput')).sendKeys(fixture('over-300mib.pdf'));
    await waitFor(async () => (await toastText()) === 'Cannot open: exceeds 300MB limit (current 300MB)', { what: 'fileTooLarge' });
    assert.equal(await js(() => window.__reads), 0);
    assert.equal((await state()).docId, docIdOf('text-3.pdf'), 'the document on screen stays');
  });

  test('drag and drop: the mask follows the drag across nested elements; a text file is refused, a PDF opens', async () => {
    await load();
    // enter the window, then a button inside it; leaving the first keeps the mask up
    assert.deepEqual(await dragEvent('dragenter', null), { cancelled: true, mask: true });
    assert.deepEqual(await dragEvent('dragenter', '#btnStartOpen'), { cancelled: true, mask: true });
    assert.deepEqual(await dragEvent('dragleave', null), { cancelled: true, mask: true });
    assert.deepEqual(await dragEvent('dragover', '#btnStartOpen'), { cancelled: true, mask: true });
    assert.deepEqual(await dragEvent('dragleave', '#btnStartOpen'), { cancelled: true, mask: false });
    // a stray leave does not leave the counter below zero
    assert.deepEqual(await dragEvent('dragleave', null), { cancelled: true, mask: false });
    assert.deepEqual(await dragEvent('dragenter', '.start-title'), { cancelled: true, mask: true });
    assert.deepEqual(await dragEvent('dragleave', '.start-title'), { cancelled: true, mask: false });

    await dragEvent('dragenter', null);
    await dragEvent('dragenter', '#recentBox');
    const text = [{ name: 'notes.txt', type: 'text/plain', text: 'not a pdf' }];
    assert.deepEqual(await dragEvent('drop', '#startScreen', text), { cancelled: true, mask: false });
    await waitFor(async () => (await toastText()) === 'PDF files only', { what: 'pdfOnly' });
    assert.equal((await state()).docId, null);
    // the counter was reset by the drop: one enter and one leave close the mask again
    await dragEvent('dragenter', null);
    assert.deepEqual(await dragEvent('dragleave', null), { cancelled: true, mask: false });

    const pdf = [{ name: 'text-9.pdf', type: 'application/pdf', url: '/fixtures/text-9.pdf' }];
    await dragEvent('dragenter', '#stage');
    assert.deepEqual(await dragEvent('drop', '#stage', pdf), { cancelled: true, mask: false });
    await waitFor(async () => (await state()).docId === docIdOf('text-9.pdf'), { what: 'dropped PDF open' });
    assert.equal((await atRest()).indicator, '1 / 9');
    assert.match(await driver.getCurrentUrl(), /\/index\.html\?/, 'the page did not navigate to the file');
    assert.equal((await exec((m) => m.store.data.recents)).some((r) => r.name === 'text-9.pdf'), false);
  });

  test('Ctrl+1, Ctrl+2 and the display button say display switching is for the desktop app', async () => {
    await loadDoc('text-10.pdf');
    for (const act of [() => chord(Key.CONTROL, '1'), () => chord(Key.CONTROL, '2'), () => js(() => document.getElementById('btnMonitor').click())]) {
      await markToast();
      await act();
      await waitFor(async () => (await toastText()) === 'Display switching is available in the desktop app only', { what: 'monitorDesktopOnly' });
    }
    assert.equal(await js(() => document.getElementById('btnMonitor').hidden), true);
  });

  test('R turns the interface and takes the document fullscreen; a refused request still turns it', async () => {
    await loadDoc('text-10.pdf');
    const look = () => js(() => ({
      fullscreen: document.fullscreenElement === document.documentElement,
      body: document.body.className,
      label: document.getElementById('btnRotate').textContent,
      toast: document.getElementById('toast').textContent,
    }));
    const steps = [
      [90, true, 'rot90', 'Portrait →', 'Portrait · top toward right · stand laptop counter-clockwise · R to cycle'],
      [270, true, 'rot270', 'Portrait ←', 'Portrait · top toward left · stand laptop clockwise · R to cycle'],
      [0, false, '', 'Portrait', 'Back to normal orientation'],
    ];
    for (const [deg, fullscreen, body, label, message] of steps) {
      await press('r');
      await waitFor(async () => (await look()).toast === message, { what: `rotation ${deg}` });
      const l = await look();
      assert.deepEqual(l, { fullscreen, body, label, toast: message }, `rotation ${deg}`);
      assert.equal((await state()).rotation, deg);
      await atRest();
      // the page is fitted to the turned stage, also after the browser's fullscreen resize
      await waitFor(() => js((turned) => {
        const stage = document.getElementById('stage');
        const c = document.querySelector('#pageHost .page-layer.base');
        const w = parseFloat(c.style.width);
        const h = parseFloat(c.style.height);
        const fits = Math.abs(h - (stage.clientHeight - 48)) <= 1 || Math.abs(w - (stage.clientWidth - 48)) <= 1;
        return fits && h <= stage.clientHeight - 47 && w <= stage.clientWidth - 47 && (stage.clientHeight > stage.clientWidth) === turned;
      }, deg !== 0), { what: `page fitted at ${deg}` });
    }
    // F11 asks the browser for fullscreen and back, the rotation untouched
    await press(Key.F11);
    await waitFor(async () => (await look()).fullscreen, { what: 'F11 fullscreen' });
    await press(Key.F11);
    await waitFor(async () => !(await look()).fullscreen, { what: 'F11 back' });

    // a browser that refuses fullscreen: the interface turns all the same, with no error shown
    await js(() => {
      Element.prototype.requestFullscreen = () => Promise.reject(new TypeError('Permissions check failed'));
    });
    await markToast();
    await press('r');
    await waitFor(async () => (await look()).body === 'rot90', { what: 'turned without fullscreen' });
    await sleep(300);
    const l = await look();
    assert.deepEqual(l, { fullscreen: false, body: 'rot90', label: 'Portrait →', toast: 'Portrait · top toward right · stand laptop counter-clockwise · R to cycle' });
    assert.equal((await state()).rotation, 90);
    await exec((m) => m.setRotation(0));
    assert.equal((await look()).body, '');
  });

  test('turns by key and by click zone, in both turn styles', async () => {
    await loadDoc('text-10.pdf');
    await exec((m) => m.showPage(5));
    await js(() => document.documentElement.style.setProperty('--turn-ms', '80ms'));
    const w = await js(() => innerWidth);
    const h = await js(() => innerHeight);
    const click = (x) => driver.actions().move({ x, y: Math.round(h / 2), origin: Origin.VIEWPORT }).click().perform();
    for (const style of ['curl', 'slide']) {
      if ((await exec((m) => m.turnStyle())) !== style) await clickBarButton('btnTurnStyle');
      assert.equal(await exec((m) => m.turnStyle()), style);
      const cases = [
        [() => press(Key.ARROW_RIGHT), 6], [() => press(Key.ARROW_LEFT), 5],
        [() => click(w - 3), 6], [() => click(3), 5],
      ];
      for (const [act, page] of cases) {
        // the turn is seen running, not only its result
        await js(() => {
          window.__turnSeen?.disconnect();
          window.__turnSeen = new MutationObserver((records) => {
            for (const r of records) {
              const els = [r.target, ...r.addedNodes].filter((n) => n.nodeType === 1);
              if (els.some((el) => /\b(turn-active|curl-layer)\b/.test(el.className))) window.__turnSeen.seen = true;
            }
          });
          window.__turnSeen.observe(document.getElementById('pageHost'), { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
        });
        await act();
        assert.equal((await atRest()).page, page, `${style} to ${page}`);
        assert.equal(await js(() => window.__turnSeen.seen === true), true, `${style} to ${page}: a turn animation ran`);
      }
    }
    await waitFor(async () => (await stored())?.settings.turnStyle === 'slide', { what: 'turn style stored' });
  });

  test('spread view, zoom and zone zoom', async () => {
    await loadDoc('text-10.pdf');
    await exec((m) => m.showPage(3));
    await atRest();
    await press('d');
    await waitFor(async () => (await atRest()).indicator === '2-3 / 10', { what: 'spread 2-3' });
    const spread = await js(() => {
      const c = document.querySelector('#pageHost .page-layer.base');
      return { cssW: parseFloat(c.style.width), cssH: parseFloat(c.style.height) };
    });
    assert.ok(spread.cssW > spread.cssH, `a spread is wider than high: ${JSON.stringify(spread)}`);
    const shot = await screenshot('lectorn-chromium-spread.png');
    assert.ok(statSync(shot).size > 10000);
    await press('d');
    await waitFor(async () => (await atRest()).indicator === '2 / 10', { what: 'single page again' });

    // Ctrl+wheel, as the browser delivers it: one step of 1.1 per event, the page drawn once after
    const wheel = (deltaY) => js((d) => {
      const e = new WheelEvent('wheel', { deltaY: d, ctrlKey: true, bubbles: true, cancelable: true, clientX: 600, clientY: 400 });
      document.getElementById('stage').dispatchEvent(e);
      return e.defaultPrevented;
    }, deltaY);
    const pageHeight = () => js(() => parseFloat(document.querySelector('#pageHost .page-layer.base').style.height));
    const h0 = await pageHeight();
    assert.equal(await wheel(-100), true, 'the browser zoom is held back');
    await wheel(-100);
    await waitFor(async () => Math.abs((await state()).userZoom - 1.21) < 1e-9, { what: 'zoom 121 %' });
    assert.equal(await js(() => document.getElementById('btnZoomReset').textContent), 'Zoom 121%');
    await waitFor(async () => Math.abs((await pageHeight()) - h0 * 1.21) <= 2, { what: 'the page drawn at 121 %' });
    await chord(Key.CONTROL, '0');
    await waitFor(async () => (await state()).userZoom === 1, { what: 'Ctrl+0' });
    assert.equal(await js(() => document.getElementById('btnZoomReset').textContent), 'Zoom 100%');

    for (const [key, zone] of [['u', 'top'], ['m', 'middle'], ['l', 'bottom']]) {
      await press(key);
      await waitFor(async () => (await state()).partZoom === zone && (await js(() => !!document.querySelector('#pageHost .part-zoom-wrap'))), { what: zone });
    }
    await press('l');
    await waitFor(async () => (await state()).partZoom === null && (await js(() => !document.querySelector('#pageHost .part-zoom-wrap'))), { what: 'whole page' });
  });

  test('bookmarks, outline, jump box and shortcut overlay', async () => {
    await loadDoc('outline.pdf');
    const outlineId = docIdOf('outline.pdf');
    await exec((m) => m.showPage(3));
    await atRest();
    await press('b');
    await waitFor(async () => (await toastText()) === 'Bookmark added: page 3', { what: 'bookmark added' });
    assert.equal(await js(() => document.querySelectorAll('#pageHost .bookmark-ribbon').length), 1);
    await waitFor(async () => (await stored())?.progress[outlineId]?.bookmarks?.join() === '3', { what: 'bookmark stored' });
    await exec((m) => m.showPage(1));
    await atRest();
    await clickBarButton('btnBookmarks');
    await panelIn('bookmarkPanel');
    await driver.findElement(By.xpath("//div[@id='bookmarkList']//button[text()='Page 3']")).click();
    await waitFor(async () => (await atRest()).page === 3, { what: 'bookmark entry' });
    assert.equal(await isOpen('bookmarkPanel'), false);

    await clickBarButton('btnOutline');
    await panelIn('outlinePanel');
    assert.ok((await js(() => document.querySelectorAll('#outlineList > .outline-item').length)) > 5);
    await driver.findElement(By.xpath("//div[@id='outlineList']/button[normalize-space(.)='Section 1.2']")).click();
    await waitFor(async () => (await atRest()).page === 5, { what: 'outline entry (named destination)' });
    assert.equal(await isOpen('outlinePanel'), false);

    await chord(Key.CONTROL, 'g');
    await waitFor(() => isOpen('jumpBox'), { what: 'jump box' });
    assert.equal(await js(() => document.activeElement.id), 'jumpInput');
    await press('9', Key.ENTER);
    await waitFor(async () => (await atRest()).page === 9, { what: 'jump to 9' });
    assert.equal(await isOpen('jumpBox'), false);

    await press(Key.SPACE);
    await waitFor(() => isOpen('hintOverlay'), { what: 'overlay open' });
    assert.equal(await js(() => document.querySelectorAll('#hintOverlay .hint-overlay-list > li').length), 15);
    await press(Key.SPACE);
    await waitFor(async () => !(await isOpen('hintOverlay')), { what: 'overlay closed' });
    await press(Key.SPACE, Key.ESCAPE);
    await waitFor(async () => !(await isOpen('hintOverlay')), { what: 'Escape closes the overlay' });
  });

  test('the language selector switches at once and the choice is kept in local storage', async () => {
    const fr = JSON.parse(readFileSync(join(ROOT, 'ui/locales/fr.json'), 'utf8'));
    await loadDoc('text-10.pdf');
    const select = async (id) => {
      await clickBarButton('langSelect');
      await driver.findElement(By.css(`#langSelect option[value='${id}']`)).click();
    };
    await select('fr');
    await waitFor(() => js(() => document.documentElement.lang === 'fr'), { what: 'French' });
    assert.equal(await js(() => document.getElementById('btnOpen').textContent), 'Ouvrir');
    assert.equal(await js(() => document.getElementById('btnZoomReset').textContent), fr.zoomLabel.replace('{pct}', '100'));
    await waitFor(async () => (await stored())?.settings.locale === 'fr', { what: 'locale stored' });
    await load();
    assert.equal(await js(() => document.documentElement.lang), 'fr', 'the choice survives a reload');
    // a language request hands a mail address to the browser; the reader stays as it was
    await driver.findElement(By.id('btnLangRequestStart')).click();
    await driver.findElement(By.id('langRequestInput')).sendKeys('  Suomi ', Key.ENTER);
    await waitFor(async () => (await toastText()) === fr.langRequestSent, { what: 'request sent' });
    assert.equal(await isOpen('langRequestBox'), false);
    assert.match(await driver.getCurrentUrl(), /^http:\/\/127\.0\.0\.1:\d+\/index\.html/);
    assert.equal((await exec((m) => m.store.data.langRequests.at(-1))).lang, 'Suomi');
    await select('ar');
    await waitFor(() => js(() => document.documentElement.dir === 'rtl'), { what: 'Arabic, right to left' });
    await select('en');
    await waitFor(() => js(() => document.documentElement.lang === 'en' && document.documentElement.dir === 'ltr'), { what: 'English' });
  });

  test('the country lookup is off with countryLookup=none; only loopback addresses are ever asked', async () => {
    const lookupHost = new URL(await js(() => import('./i18n.js').then((m) => m.COUNTRY_LOOKUP_URL))).host;
    // no saved language, and browser languages that no catalogue has
    await blank();
    await js(() => {
      const d = JSON.parse(localStorage.getItem('sorvel:store'));
      delete d.settings.locale;
      localStorage.setItem('sorvel:store', JSON.stringify(d));
    });
    await load();
    assert.equal(await js(() => document.documentElement.lang), 'en');
    assert.equal(lookup.hits.length, 0);

    // the same start with a loopback lookup address does ask it, and follows its answer
    await load({ countryLookup: lookup.url });
    assert.equal(lookup.hits.length, 1);
    assert.equal(await js(() => document.documentElement.lang), 'fr');
    // the answer kept is the country, never a language choice; the next start takes it without asking
    // (the store writes a moment after a change)
    await waitFor(async () => (await stored()).settings.countryLookup, { what: 'the kept country written' });
    const settings = (await stored()).settings;
    assert.equal(settings.locale, undefined, 'the looked-up language was not saved');
    assert.equal(settings.countryLookup.country, 'FR');
    await load({ countryLookup: lookup.url });
    assert.equal(await js(() => document.documentElement.lang), 'fr');
    assert.equal(lookup.hits.length, 1, 'the kept country answers the second start');

    const pageAsked = await js(() => performance.getEntriesByType('resource').map((e) => e.name));
    for (const url of pageAsked) assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\//, url);
    assert.deepEqual(proxy.seen.filter((u) => new URL(u).host.split(':')[0] === lookupHost.split(':')[0]), []);
    // what the page loaded came from the static server: the reader, PDF.js and the fixtures
    assert.ok(server.requests.includes('/vendor/pdfjs/pdf.worker.min.mjs'));
  });
});
