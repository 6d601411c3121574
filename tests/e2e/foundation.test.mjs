// The window, the bridge, the data file and the first page on screen, on the real program.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync, existsSync, statSync, copyFileSync, mkdirSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join, dirname } from 'node:path';
import {
  startDisplay, launch, makeHome, waitFor, waitReady, readDataFile, writeDataFile, fixture, sleep,
  ROOT, BINARY, programEnv, startBus, useDesktop } from './harness.mjs';

const X = useDesktop();

const withApp = X.withApp;

describe('window and assets', () => {
  test('opens one centred 1100 × 800 window on the start screen', async () => {
    await X.withShared(async (app) => {
      const title = await app.driver.getTitle();
      assert.ok(title.length > 0);
      const view = await app.js(() => ({
        w: innerWidth, h: innerHeight,
        start: !document.getElementById('startScreen').classList.contains('closed'),
        // laid out, not held back as during start-up
        shown: document.getElementById('btnStartOpen').getBoundingClientRect().width > 0,
        pinned: document.getElementById('topbar').classList.contains('hidden-doc'),
        disabled: ['btnBookmarks', 'btnOutline', 'btnJump', 'btnZoomReset'].map((id) => document.getElementById(id).disabled),
      }));
      assert.deepEqual([view.w, view.h], [1100, 800]);
      assert.ok(view.start && view.shown && view.pinned);
      assert.deepEqual(view.disabled, [true, true, true, true]);
      const size = await app.js(() => window.__LECTORN__.invoke('window.inner_size'));
      assert.deepEqual(size, { width: 1100, height: 800 });
      const pos = await app.js(() => window.__LECTORN__.invoke('window.outer_position'));
      // centred on the 1280 × 1024 screen, give or take the frame
      assert.ok(Math.abs(pos.x + 550 - 640) < 40 && Math.abs(pos.y + 400 - 512) < 60, JSON.stringify(pos));
    });
  });

  test('serves the reader, PDF.js and its decoders from the built-in table', async () => {
    await X.withShared(async (app) => {
      const files = [
        ['vendor/pdfjs/pdf.min.mjs', 'node_modules/pdfjs-dist/build/pdf.min.mjs'],
        ['vendor/pdfjs/pdf.worker.min.mjs', 'node_modules/pdfjs-dist/build/pdf.worker.min.mjs'],
        ['vendor/pdfjs/cmaps/UniGB-UCS2-H.bcmap', 'node_modules/pdfjs-dist/cmaps/UniGB-UCS2-H.bcmap'],
        ['vendor/pdfjs/standard_fonts/FoxitSerif.pfb', 'node_modules/pdfjs-dist/standard_fonts/FoxitSerif.pfb'],
        ['vendor/pdfjs/wasm/openjpeg.wasm', 'node_modules/pdfjs-dist/wasm/openjpeg.wasm'],
        ['vendor/pdfjs/wasm/jbig2.wasm', 'node_modules/pdfjs-dist/wasm/jbig2.wasm'],
        ['vendor/pdfjs/iccs/CGATS001Compat-v2-micro.icc', 'node_modules/pdfjs-dist/iccs/CGATS001Compat-v2-micro.icc'],
        ['app.js', 'ui/app.js'],
        ['locales/en.json', 'ui/locales/en.json'],
      ];
      const got = await app.js(async (paths) => {
        const out = [];
        for (const p of paths) {
          const r = await fetch(p);
          const buf = await r.arrayBuffer();
          const dig = await crypto.subtle.digest('SHA-256', buf);
          out.push({ type: r.headers.get('content-type'), sha: [...new Uint8Array(dig)].map((b) => b.toString(16).padStart(2, '0')).join('') });
        }
        return out;
      }, files.map(([p]) => p));
      files.forEach(([, local], i) => {
        const sha = createHash('sha256').update(readFileSync(join(ROOT, local))).digest('hex');
        assert.equal(got[i].sha, sha, local);
      });
      assert.match(got[0].type, /^text\/javascript/);
      assert.match(got[7].type, /^text\/javascript/);
      const fallback = await app.js(async () => {
        const [a, b] = await Promise.all([fetch('no/such/page').then((r) => r.text()), fetch('index.html').then((r) => r.text())]);
        return a === b && a.includes('pageHost');
      });
      assert.ok(fallback, 'an unknown path answers the reader page');
      const quickjs = await app.js(async () => (await fetch('vendor/pdfjs/wasm/quickjs-eval.wasm').then((r) => r.text())).includes('pageHost'));
      assert.ok(quickjs, 'the scripting evaluator is not shipped');
    });
  });
});

describe('without a GPU render node', () => {
  const renderNode = existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  // Mesa's driver library (software or not) and the LLVM it brings
  const glDriver = (pid) => [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .filter((l) => /\/dri\/[^/]*_dri\.so$|\/libgallium[^/]*\.so|\/libLLVM[^/]*\.so/.test(l)).map((l) => l.split('/').pop()))];

  test('the UI process loads no GL driver, and the page draws', async (t) => {
    if (renderNode) {
      t.skip('this machine has a render node');
      return;
    }
    // GTK asks an X server for its GL visuals once, with GL, and leaves the answer on the root
    // window for every later program (on a desktop, the first one after login does it): a first
    // start stands in for that.
    await withApp({}, async () => {});
    await withApp({ args: [fixture('text-3.pdf')] }, async (app) => {
      await waitFor(async () => (await app.state()).numPages === 3, { what: 'the document on screen' });
      const inked = await waitFor(() => app.js(() => {
        const canvas = document.querySelector('#pageHost .page-layer.base');
        if (!canvas) return false;
        const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < d.length; i += 16) if (d[i] + d[i + 1] + d[i + 2] < 600) return true;
        return false;
      }), { what: 'ink on the page' });
      assert.equal(inked, true);
      assert.deepEqual(glDriver(app.programPid()), []);
    });
  });
});

describe('bridge', () => {
  test('grants what the reader needs and refuses the rest', async () => {
    await X.withShared(async (app) => {
      const results = await app.js(async () => {
        const call = (name, args) => window.__LECTORN__.invoke(name, args).then((v) => ({ ok: v }), (e) => ({ err: String(e.message || e) }));
        return {
          version: await call('app.version'),
          save: await call('dialog.save', {}),
          message: await call('dialog.message', { message: 'hi' }),
          ask: await call('dialog.ask', { message: 'hi' }),
          unknown: await call('shell.execute', { cmd: 'true' }),
          fileUrl: await call('opener.open_url', { url: 'file:///etc/passwd' }),
          js: await call('opener.open_url', { url: 'javascript:alert(1)' }),
          badArgs: await call('pdf_file_size', { path: 42 }),
          missingArgs: await call('save_data', {}),
          fullscreen: await call('window.is_fullscreen'),
        };
      });
      assert.deepEqual(results.version, { ok: '2.8.1' });
      for (const k of ['save', 'message', 'ask', 'unknown', 'fileUrl', 'js', 'badArgs', 'missingArgs']) assert.ok(results[k].err, `${k} must be refused`);
      assert.deepEqual(results.fullscreen, { ok: false });
    });
  });

  test('file commands answer sizes, bytes and the fixed error texts', async () => {
    const dirs = makeHome();
    const text = join(dirs.home, 'notes.txt');
    const fake = join(dirs.home, 'fake.PDF');
    const dir = join(dirs.home, 'folder.pdf');
    mkdirSync(dir);
    spawnSync('sh', ['-c', `printf 'hello' > '${text}'; printf 'plain text' > '${fake}'`]);
    const pdf = fixture('text-3.pdf');
    await withApp({ dirs }, async (app) => {
      const r = await app.js(async (paths) => {
        const call = (name, args) => window.__LECTORN__.invoke(name, args).then((v) => ({ ok: v instanceof Uint8Array ? [...v.slice(0, 5)] : v }), (e) => ({ err: String(e.message || e) }));
        return {
          size: await call('pdf_file_size', { path: paths.text }),
          missing: await call('pdf_file_size', { path: paths.text + '.gone' }),
          dirSize: await call('pdf_file_size', { path: paths.dir }),
          notPdf: await call('read_pdf_bytes', { path: paths.text }),
          capsExt: await call('read_pdf_bytes', { path: paths.fake }),
          dirRead: await call('read_pdf_bytes', { path: paths.dir }),
          pdf: await call('read_pdf_bytes', { path: paths.pdf }),
          open: await call('pdf_open', { path: paths.pdf }),
          openText: await call('pdf_open', { path: paths.text }),
        };
      }, { text, fake, dir, pdf });
      assert.deepEqual(r.size, { ok: 5 });
      assert.deepEqual(r.missing, { err: 'file not found' });
      assert.deepEqual(r.dirSize, { err: 'file not found' });
      assert.deepEqual(r.notPdf, { err: 'not a pdf file' });
      assert.deepEqual(r.capsExt, { ok: [...Buffer.from('plain')] }, 'the extension decides');
      assert.deepEqual(r.dirRead, { err: 'not a pdf file' });
      assert.deepEqual(r.pdf, { ok: [...Buffer.from('%PDF-')] });
      assert.equal(r.open.ok.size, statSync(pdf).size);
      assert.deepEqual(r.openText, { err: 'not a pdf file' });
      // the local-file scheme serves PDFs only
      const served = await app.js(async (paths) => {
        const get = async (p) => {
          try {
            const res = await fetch(window.__LECTORN__.convertFileSrc(p));
            return res.ok ? (await res.arrayBuffer()).byteLength : `status ${res.status}`;
          } catch (e) {
            return 'refused';
          }
        };
        return { pdf: await get(paths.pdf), text: await get(paths.text), passwd: await get('/etc/passwd') };
      }, { text, pdf });
      assert.equal(served.pdf, statSync(pdf).size);
      assert.notEqual(typeof served.text, 'number');
      assert.notEqual(typeof served.passwd, 'number');
    });
    dirs.remove();
  });
});
