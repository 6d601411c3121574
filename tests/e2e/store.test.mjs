// The data file as the reader writes it: first start, repairs, set-aside, migration and timing.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync, rmSync, copyFileSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { startDisplay, launch, makeHome, waitFor, waitReady, readDataFile, writeDataFile, sleep, fixture, processesOf, useDesktop } from './harness.mjs';

const X = useDesktop();

async function run(dirs, fn) {
  const app = await launch(X.display, { dirs });
  try {
    await waitReady(app);
    return await fn(app);
  } finally {
    await app.quit();
  }
}

describe('data file', () => {
  test('the first start writes the empty store about 400 ms later', async () => {
    const dirs = makeHome();
    await run(dirs, async () => {
      const data = await waitFor(() => existsSync(dirs.dataFile) && readDataFile(dirs), { what: 'data file' });
      assert.deepEqual(data.progress, {});
      assert.deepEqual(data.recents, []);
      assert.equal(data.migrated, true);
      assert.deepEqual(Object.keys(data).slice(0, 3), ['progress', 'recents', 'settings']);
      const leftovers = readdirSync(dirname(dirs.dataFile)).filter((f) => f !== 'data.json' && /data|json|tmp/i.test(f));
      assert.deepEqual(leftovers, [], 'no temporary files stay beside the data file');
    });
    dirs.remove();
  });

  test('repairs fields of the wrong type and keeps unknown fields', async () => {
    const dirs = makeHome();
    writeDataFile(dirs, { progress: 7, recents: { a: 1 }, settings: null, extra: { keep: [1, 2] }, migrated: true });
    await run(dirs, async (app) => {
      const data = await app.exec((m) => m.store.data);
      assert.deepEqual(data.progress, {});
      assert.deepEqual(data.recents, []);
      assert.deepEqual(data.settings, {});
      await app.exec((m) => m.store.flush());
      assert.deepEqual(readDataFile(dirs).extra, { keep: [1, 2] });
    });
    dirs.remove();
  });

  test('sets an unreadable data file aside instead of overwriting it', async () => {
    for (const bad of [Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d]), Buffer.from('{"progress": {"a.pdf|1": {"page": 4}')]) {
      const dirs = makeHome();
      writeDataFile(dirs, bad);
      await run(dirs, async () => {
        await waitFor(() => existsSync(dirs.dataFile) && readDataFile(dirs).migrated, { what: 'fresh data file' });
        const aside = readdirSync(dirname(dirs.dataFile)).filter((f) => f.startsWith('data.json.broken-'));
        assert.equal(aside.length, 1);
        assert.deepEqual(readFileSync(join(dirname(dirs.dataFile), aside[0])), bad);
      });
      dirs.remove();
    }
  });

  test('takes over the older per-document keys once, without overriding newer entries', async () => {
    const dirs = makeHome();
    await run(dirs, async (app) => {
      await app.js(() => {
        localStorage.setItem('sorvel:progress:old.pdf|100', JSON.stringify({ page: 5, zoom: 1.5, ts: 1 }));
        localStorage.setItem('sorvel:progress:both.pdf|200', JSON.stringify({ page: 9, zoom: 1, ts: 1 }));
        localStorage.setItem('sorvel:recents', JSON.stringify([{ path: '/books/old.pdf', name: 'old.pdf', ts: 1 }]));
      });
    });
    writeDataFile(dirs, { progress: { 'both.pdf|200': { page: 2, zoom: 1, ts: 2 } }, recents: [], settings: {} });
    await run(dirs, async (app) => {
      await waitFor(() => readDataFile(dirs).migrated, { what: 'migration written' });
      const data = readDataFile(dirs);
      assert.equal(data.progress['old.pdf|100'].page, 5);
      assert.equal(data.progress['both.pdf|200'].page, 2, 'the entry already stored wins');
      assert.equal(data.recents[0].path, '/books/old.pdf');
    });
    // with the migration done, older keys are never read again
    writeDataFile(dirs, { progress: {}, recents: [], settings: {}, migrated: true });
    await run(dirs, async (app) => {
      assert.deepEqual(await app.exec((m) => m.store.data.progress), {});
    });
    dirs.remove();
  });

  test('a burst of changes is written once, 400 ms after the last; hiding writes at once', async () => {
    const dirs = makeHome();
    writeDataFile(dirs, { progress: {}, recents: [], settings: {}, migrated: true });
    await run(dirs, async (app) => {
      const r = await app.exec(async (m) => {
        const bridge = window.__LECTORN__;
        const orig = bridge.invoke;
        const writes = [];
        bridge.invoke = (name, args) => {
          if (name === 'save_data') writes.push(performance.now());
          return orig.call(bridge, name, args);
        };
        const t0 = performance.now();
        for (let i = 0; i < 5; i++) {
          m.store.data.settings.n = i;
          m.store.save();
          await new Promise((r) => setTimeout(r, 100));
        }
        const last = performance.now();
        await new Promise((r) => setTimeout(r, 700));
        const afterBurst = writes.map((w) => w - last);
        m.store.data.settings.n = 99;
        m.store.save();
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
        const hiddenWrite = writes.length;
        bridge.invoke = orig;
        return { afterBurst, hiddenWrite, t0 };
      });
      assert.equal(r.afterBurst.length, 1, 'one write for the burst');
      assert.ok(r.afterBurst[0] > 250 && r.afterBurst[0] < 600, `written ${r.afterBurst[0]} ms after the last change`);
      assert.equal(r.hiddenWrite, 2, 'hiding the page writes at once');
      await waitFor(() => readDataFile(dirs).settings.n === 99, { what: 'flushed state' });
    });
    dirs.remove();
  });

  test('closing the window writes the position of a page turned just before', async () => {
    const dirs = makeHome();
    const book = join(dirs.home, 'book.pdf');
    copyFileSync(fixture('text-200.pdf'), book);
    const app = await launch(X.display, { dirs });
    try {
      await waitReady(app);
      await app.exec((m, p) => m.openPath(p), book);
      await app.exec((m) => m.showPage(57)); // written 400 ms later, unless the window goes first
      // the window manager's close (Alt+F4 to the focused reader window)
    const r = spawnSync('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { env: { ...process.env, DISPLAY: X.display } });
      assert.equal(r.status, 0, String(r.stderr));
      await waitFor(() => processesOf(dirs.home).every((p) => p.comm !== 'lectorn'), { timeout: 5000, what: 'program end' });
      assert.equal(readDataFile(dirs).progress[`book.pdf|${statSync(book).size}`].page, 57);
    } finally {
      await app.quit();
      dirs.remove();
    }
  });
});
