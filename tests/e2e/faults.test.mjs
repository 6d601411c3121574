// Faults around the program: killed while it writes, a full or read-only data directory, and a
// burst of later launches.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launch, makeHome, waitFor, waitReady, fixture, readDataFile, BINARY, sleep, useDesktop } from './harness.mjs';
import { killLoop } from '../faults/kill_loop.mjs';

const X = useDesktop();

describe('faults', () => {
  test('killed at random moments while writing, the program leaves a whole data file (short form)', async () => {
    const result = await killLoop(Number(process.env.LECTORN_KILL_ROUNDS ?? 15), { display: X.display });
    assert.deepEqual(result.failures, []);
    assert.ok(result.changed > 0, 'some kills came after a write');
  });

  test('a full and then a read-only data directory: the error is answered, the reader works on, nothing is lost', async (t) => {
    const dirs = makeHome();
    if (spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=512k', 'tmpfs', dirs.data]).status !== 0) {
      dirs.remove();
      t.skip('mounting a small file system is not permitted here');
      return;
    }
    const pdf = join(dirs.home, 'kept.pdf');
    copyFileSync(fixture('text-10.pdf'), pdf);
    const filler = join(dirs.data, 'filler');
    try {
      const app = await launch(X.display, { dirs });
      try {
        await waitReady(app);
        await waitFor(() => existsSync(dirs.dataFile) && readDataFile(dirs).migrated, { what: 'first write' });
        spawnSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k'], { stdio: 'ignore' });
        const full = await app.js(() => window.__LECTORN__.invoke('save_data', { content: '{}' }).then(() => 'saved', (e) => e.message));
        assert.equal(full, 'No space left on device (os error 28)');
        assert.ok(readDataFile(dirs).migrated, 'the failed write left the old file whole');

        await app.exec((m, p) => m.openPath(p), pdf);
        await app.exec((m) => m.turnPage(1));
        await waitFor(() => app.log().includes('store save failed'), { what: 'the failed save in the console' });
        const st = await app.state();
        assert.ok(st.docId.startsWith('kept.pdf|') && st.currentPage === 2, 'the reader works on');
        assert.deepEqual(readDataFile(dirs).recents, []);

        rmSync(filler);
        const data = await waitFor(() => {
          const d = readDataFile(dirs);
          return d.recents[0]?.path === pdf && d.progress[st.docId]?.page === 2 ? d : null;
        }, { timeout: 20000, what: 'the state written once there is space again, without a further change' });
        assert.ok(data);

        spawnSync('mount', ['-o', 'remount,ro', dirs.data]);
        const ro = await app.js(() => window.__LECTORN__.invoke('save_data', { content: '{}' }).then(() => 'saved', (e) => e.message));
        assert.equal(ro, 'Read-only file system (os error 30)');
        await app.exec((m) => m.turnPage(1));
        await waitFor(async () => (await app.state()).currentPage === 3 && !(await app.state()).animating, { what: 'turn on a read-only disk' });
        await sleep(600);
        spawnSync('mount', ['-o', 'remount,rw', dirs.data]);
        await waitFor(() => readDataFile(dirs).progress[st.docId]?.page === 3, { timeout: 20000, what: 'the position written once the directory is writable' });
      } finally {
        await app.quit();
      }
    } finally {
      spawnSync('umount', ['-l', dirs.data]);
      dirs.remove();
    }
  });

  test('twenty later launches within two seconds: the last file stays on screen and the window answers', async () => {
    const dirs = makeHome();
    const pdfs = Array.from({ length: 20 }, (_, i) => {
      const p = join(dirs.home, `burst-${String(i).padStart(2, '0')}.pdf`);
      copyFileSync(fixture(i % 2 ? 'text-10.pdf' : 'text-3.pdf'), p);
      return p;
    });
    const app = await launch(X.display, { dirs });
    try {
      await waitReady(app);
      // Launches that start close together may reach the running copy in another order; the one
      // that arrives last is the one to stay.
      await app.js(() => {
        window.__arrived = [];
        window.__LECTORN__.listen('open-pdf', (p) => window.__arrived.push(p));
      });
      const exits = [];
      for (const p of pdfs) {
        exits.push(new Promise((resolve) => {
          const child = spawn(BINARY, [p], { env: app.env, cwd: dirs.home, stdio: 'ignore' });
          const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
          child.on('exit', (code) => {
            clearTimeout(timer);
            resolve(code);
          });
        }));
        await sleep(95);
      }
      assert.deepEqual(await Promise.all(exits), pdfs.map(() => 0), 'every later launch hands over and ends with 0');
      const arrived = await waitFor(async () => {
        const a = await app.js(() => window.__arrived);
        return a.length === pdfs.length ? a : null;
      }, { what: 'every path handed over' });
      assert.deepEqual([...arrived].sort(), pdfs);
      const lastPath = arrived[arrived.length - 1];
      const last = lastPath.split('/').pop();
      await waitFor(async () => {
        const s = await app.state();
        return s.docId?.startsWith(`${last}|`) && (await app.js(() => document.getElementById('docTitle').textContent)) === last;
      }, { timeout: 20000, what: 'the last file on screen' }).catch(async (e) => assert.fail(`${e.message}: on screen ${(await app.state()).docId}, toast ${await app.js(() => document.getElementById('toast').textContent)}`));
      await sleep(1500);
      const st = await app.state();
      assert.ok(st.docId.startsWith(`${last}|`), `still the last file after the burst settled (${st.docId})`);
      await waitFor(() => readDataFile(dirs).recents[0]?.path === lastPath, { what: 'the last file heads the recent list' })
        .catch(async () => assert.fail(`recent list: ${JSON.stringify(readDataFile(dirs).recents.slice(0, 3).map((r) => r.path))}, in memory ${JSON.stringify(await app.exec((m) => m.store.data.recents.slice(0, 2).map((r) => r.path)))} want ${lastPath}\n${app.log().split("\n").filter((l) => /fail|error|warn/i.test(l)).slice(-15).join("\n")}`));
      await app.exec((m) => m.turnPage(1));
      await waitFor(async () => (await app.state()).currentPage === 2, { what: 'a turn after the burst' });
      assert.equal((await app.driver.getAllWindowHandles()).length, 1);
    } finally {
      await app.quit();
      dirs.remove();
    }
  });

  test('more documents opened at once than the host keeps open: the one on screen still reads its pages', async () => {
    const dirs = makeHome();
    const doc = join(dirs.home, 'long.pdf');
    copyFileSync(fixture('text-500.pdf'), doc);
    await X.withApp({ dirs }, async (app) => {
      await app.exec((m, p) => m.openPath(p), doc);
      assert.equal((await app.state()).currentPage, 1);
      // Opens that nobody takes further, as a burst of opens leaves them for a moment.
      const handles = await app.js(async (p) => {
        const out = [];
        for (let i = 0; i < 12; i += 1) out.push((await window.__LECTORN__.invoke('pdf_open', { path: p })).handle);
        return out;
      }, doc);
      assert.equal(handles.length, 12);
      // Pages in the middle and at the end of the file: bytes not read before.
      for (const page of [250, 500]) {
        await app.exec((m, n) => m.showPage(n), page);
        const st = await app.state();
        assert.equal(st.currentPage, page);
      }
      assert.doesNotMatch(app.log(), /pdf range read failed|unknown document/);
    });
    dirs.remove();
  });
});
