// The reader document's Content-Security-Policy: served by the host with the page, in force, and
// quiet on every road the reader takes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { copyFileSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeHome, waitFor, fixture, writeDataFile, useDesktop, openBytes } from './harness.mjs';

const X = useDesktop();
let stub;
let stubUrl;
let dir;
const hits = [];
before(async () => {
  // the country lookup and any other address on the loopback interface
  stub = createServer((req, res) => {
    hits.push(req.url);
    const type = req.url.endsWith('.js') ? 'text/javascript' : req.url.endsWith('.css') ? 'text/css' : 'text/plain';
    res.writeHead(200, { 'content-type': type, 'access-control-allow-origin': '*' });
    res.end(req.url.endsWith('.js') ? 'window.__ran = true;' : 'fl=1\nloc=FR\n');
  });
  await new Promise((r) => stub.listen(0, '127.0.0.1', r));
  stubUrl = `http://127.0.0.1:${stub.address().port}`;
  dir = mkdtempSync(join(tmpdir(), 'lectorn-policy-'));
});
after(async () => {
  stub.closeAllConnections?.();
  stub.close();
  rmSync(dir, { recursive: true, force: true });
});

const refusals = (app) => app.exec((m) => m.policyViolations());
// Console lines of what a policy refused, in the page or on a worker (the console reaches the log
// with --automation); a worker's refusals reach no listener in the page.
const refusalLines = (app) => app.log().split('\n').filter((l) => /Refused to|Content Security Policy/.test(l));

describe("the reader document's Content-Security-Policy", () => {
  test('comes with the page and refuses what the reader never does', async () => {
    await X.withApp({ env: { LECTORN_COUNTRY_LOOKUP: `${stubUrl}/trace` } }, async (app) => {
      const header = await app.js(async () => (await fetch('index.html')).headers.get('content-security-policy'));
      assert.match(header, /^default-src 'none'; script-src 'self' 'wasm-unsafe-eval';/);
      assert.match(header, new RegExp(`connect-src 'self' lectorn-file: ${stubUrl}/trace;`));
      // the workers take the same policy from their script's answer
      assert.equal(await app.js(async () => (await fetch('vendor/pdfjs/pdf.worker.min.mjs')).headers.get('content-security-policy')), header);
      assert.deepEqual(await refusals(app), [], 'start-up is refused nothing');

      // each attempt answers whether what it tried took effect
      const attempts = [
        ['script-src', 'eval', () => { try { return eval('true'); } catch { return false; } }],
        ['script-src-elem', 'inline', () => {
          const s = document.createElement('script');
          s.textContent = 'window.__ran = true;';
          document.body.append(s);
          return window.__ran === true;
        }],
        ['script-src-elem', 'the stub', async (u) => {
          const s = document.createElement('script');
          s.src = `${u}/x.js`;
          document.body.append(s);
          await new Promise((r) => { s.onload = s.onerror = r; setTimeout(r, 2000); });
          return window.__ran === true;
        }],
        ['style-src-elem', 'inline', () => {
          const s = document.createElement('style');
          s.textContent = 'body { outline: 7px solid red; }';
          document.head.append(s);
          return getComputedStyle(document.body).outlineWidth === '7px';
        }],
        ['connect-src', 'the stub', async (u) => fetch(`${u}/other`).then(() => true, () => false)],
        ['img-src', 'the stub', async (u) => {
          const img = new Image();
          const loaded = new Promise((r) => { img.onload = () => r(true); img.onerror = () => r(false); });
          img.src = `${u}/x.png`;
          return loaded;
        }],
        ['worker-src', 'blob', async () => {
          try {
            new Worker(URL.createObjectURL(new Blob(['postMessage(1)'], { type: 'text/javascript' })));
            return true;
          } catch {
            return false;
          }
        }],
        ['frame-src', 'the app', async () => {
          const f = document.createElement('iframe');
          f.src = 'lectorn://app/index.html';
          document.body.append(f);
          await new Promise((r) => setTimeout(r, 500));
          let shown = false;
          try { shown = !!f.contentDocument?.getElementById('viewport'); } catch { /* another origin */ }
          f.remove();
          return shown;
        }],
        ['object-src', 'the app', async () => {
          const o = document.createElement('object');
          o.data = 'lectorn://app/index.html';
          document.body.append(o);
          await new Promise((r) => setTimeout(r, 500));
          const shown = !!o.contentDocument;
          o.remove();
          return shown;
        }],
        ['base-uri', 'the stub', (u) => {
          const b = document.createElement('base');
          b.href = `${u}/`;
          document.head.append(b);
          const moved = document.baseURI.startsWith(u);
          b.remove();
          return moved;
        }],
        ['form-action', 'the app', async () => {
          const f = document.createElement('form');
          f.method = 'get';
          f.action = 'lectorn://app/index.html';
          document.body.append(f);
          f.submit();
          await new Promise((r) => setTimeout(r, 500));
          f.remove();
          return false; // a submission that went through leaves this page, and the checks after it fail
        }],
      ];
      for (const [directive, what, attempt] of attempts) {
        const before = (await refusals(app)).length;
        const tookEffect = await app.js(attempt, stubUrl);
        assert.equal(tookEffect, false, `${directive} (${what}) took effect`);
        const seen = await waitFor(async () => {
          const all = await refusals(app);
          return all.length > before && all.slice(before);
        }, { what: `a refusal of ${directive} (${what})`, timeout: 3000 });
        assert.ok(seen.some((v) => v.directive === directive), `${directive}: ${JSON.stringify(seen)}`);
      }
      assert.equal(await app.js(() => location.href.split('?')[0]), 'lectorn://app/index.html', 'the page stayed');
      assert.deepEqual(hits.filter((h) => h !== '/trace'), [], 'no refused address was asked');
      // the address the lookup is set to may be asked
      assert.equal(await app.js((u) => fetch(`${u}/trace`).then((r) => r.ok, () => false), stubUrl), true);
      assert.ok(refusalLines(app).length > 0, 'WebKit reports the refusals on the console');
    });
  });

  test('every road of the reader works under it without a refusal', async () => {
    const dirs = makeHome();
    const copy = (name) => {
      const p = join(dir, name);
      copyFileSync(fixture(name), p);
      return p;
    };
    const recent = copy('text-9.pdf');
    // a recent file without a thumbnail: the start screen makes one in the background
    writeDataFile(dirs, { progress: {}, recents: [{ path: recent, name: 'text-9.pdf', ts: 1000, size: 1 }], settings: {}, migrated: true });
    hits.length = 0;
    // German alone decides no language of the reader: the country lookup (the stub, France) does
    const env = { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8', LECTORN_COUNTRY_LOOKUP: `${stubUrl}/trace` };
    await X.withApp({ dirs, env }, async (app) => {
      // the addresses the page fetches or requests from here on (the resource timeline lists no
      // custom schemes)
      await app.js(() => {
        const fetchFn = window.fetch;
        window.__fetched = [];
        window.fetch = (what, ...rest) => {
          window.__fetched.push(String(what?.url ?? what));
          return fetchFn(what, ...rest);
        };
        const open = XMLHttpRequest.prototype.open;
        XMLHttpRequest.prototype.open = function (method, url, ...rest) {
          window.__fetched.push(String(url));
          return open.call(this, method, url, ...rest);
        };
      });
      assert.equal(await app.js(() => document.documentElement.lang), 'fr', 'the lookup answered');
      assert.deepEqual(hits, ['/trace']);
      await waitFor(() => app.js(() => document.querySelector('#recentList img.recent-thumb')?.getAttribute('src').startsWith('data:image/jpeg;base64,')),
        { what: 'the background thumbnail shown', timeout: 20000 });

      const pageInk = () => app.js(() => {
        const c = document.querySelector('#pageHost .page-layer.base');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let dark = 0;
        for (let i = 0; i < d.length; i += 16) if (d[i] + d[i + 1] + d[i + 2] < 600) dark++;
        return dark / (d.length / 16);
      });
      const layerText = () => waitFor(() => app.js(() => document.querySelector('#pageHost .textLayer')?.textContent),
        { what: 'the text layer' });

      // by path, through the host's range reads; the standard fonts of the text pages
      await app.exec((m, p) => m.openPath(p), copy('text-3.pdf'));
      assert.equal((await app.state()).numPages, 3);
      assert.ok((await pageInk()) > 0.001, 'text-3.pdf drawn');
      // by bytes, with the JPEG 2000 and JBIG2 decoders
      for (const name of ['jpx.pdf', 'jbig2.pdf']) {
        assert.equal(await openBytes(app, fixture(name)), true, name);
        assert.ok((await pageInk()) > 0.02, `${name} shows its image`);
      }
      // the host's answer of a whole file, fetched from the app scheme by the bridge
      const bytes = await app.js(async (p) => (await window.__LECTORN__.invoke('read_pdf_bytes', { path: p })).length, fixture('text-3.pdf'));
      assert.equal(bytes, statSync(fixture('text-3.pdf')).size);
      // a character map fetched for a font the file does not hold, and embedded fonts
      await app.exec((m, p) => m.openPath(p), copy('cjk-cmap.pdf'));
      assert.match(await layerText(), /中文阅读/);
      await app.exec((m, p) => m.openPath(p), copy('scripts.pdf'));
      assert.match(await layerText(), /العربية|ЧИТАТЕЛЬ|читатель/i);

      const fetched = await app.js(() => window.__fetched);
      for (const part of ['/vendor/pdfjs/cmaps/UniGB-UCS2-H.bcmap', '/vendor/pdfjs/wasm/', '/.host/doc/', '/.host/bytes/']) {
        assert.ok(fetched.some((u) => u.includes(part)), `${part} was fetched: ${fetched.join(' ')}`);
      }
      assert.deepEqual(await refusals(app), []);
      assert.deepEqual(refusalLines(app), []);
    }, 30000);
    dirs.remove();
  });
});
