// Launch paths and the hand-over from a second launch.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, statSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, makeHome, waitFor, waitReady, fixture, readDataFile, BINARY, sleep, useDesktop, startBus, programEnv, processesOf, endProgram } from './harness.mjs';

const X = useDesktop();

function runSecond(env, args, cwd) {
  return new Promise((resolve) => {
    const started = Date.now();
    const p = spawn(BINARY, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), 15000);
    p.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out, ms: Date.now() - started });
    });
  });
}

const webProcesses = (home) => processesOf(home).filter((p) => p.comm.startsWith('WebKitWebProc'));

/**
 * Starts the program without the driver and stops every web process it starts, so that the reader's
 * script cannot run: later launches then reach the host before the reader listens. Answers
 * { env, held(), resume(), stop() }; held() is false once the host has seen the page commit, when the
 * hold came too late to show anything.
 */
async function startHeld(dirs, args) {
  const env = programEnv(X.display, dirs, null, { LECTORN_TRACE: '1' });
  const bus = await startBus(env);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const program = spawn(BINARY, args, { env, cwd: dirs.home, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  program.stdout.on('data', (d) => (out += d));
  program.stderr.on('data', (d) => (out += d));
  const stopped = new Set();
  let holding = true;
  const hold = (async () => {
    while (holding) {
      for (const { pid } of webProcesses(dirs.home)) {
        if (stopped.has(pid)) continue;
        process.kill(pid, 'SIGSTOP');
        stopped.add(pid);
      }
      await sleep(2);
    }
  })();
  await waitFor(() => stopped.size > 0, { what: 'a web process to hold' });
  await sleep(300);
  return {
    env,
    held: () => !out.includes('host-load-committed'),
    async resume() {
      holding = false;
      await hold;
      for (const pid of stopped) try { process.kill(pid, 'SIGCONT'); } catch {}
    },
    async stop() {
      holding = false;
      await hold;
      program.kill('SIGTERM');
      await endProgram(dirs, bus);
    },
  };
}

describe('launch paths', () => {
  test('the first PDF of the command line opens once; the others only become fetchable', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'a.pdf');
    const b = join(dirs.home, 'b b.pdf');
    copyFileSync(fixture('text-3.pdf'), a);
    copyFileSync(fixture('text-10.pdf'), b);
    const app = await launch(X.display, { dirs, args: ['--foo', `""${a}""`, `file://${b.replace(/ /g, '%20')}`] });
    try {
      await waitReady(app);
      const st = await waitFor(async () => {
        const s = await app.state();
        return s.docId ? s : null;
      }, { what: 'the launch PDF on screen' });
      assert.equal(st.docId, `a.pdf|${statSync(a).size}`);
      assert.equal(await app.js(() => window.__LECTORN__.invoke('take_launch_pdf')), null, 'the launch path is answered once');
      const sizes = await app.js(async (paths) => Promise.all(paths.map(async (p) => (await (await fetch(window.__LECTORN__.convertFileSrc(p))).arrayBuffer()).byteLength)), [a, b]);
      assert.deepEqual(sizes, [statSync(a).size, statSync(b).size]);
      await waitFor(() => {
        const d = readDataFile(dirs);
        return d.recents?.[0]?.path === a && d.recents[0].size === statSync(a).size;
      }, { what: 'recent entry with its true size' });
    } finally {
      await app.quit();
      dirs.remove();
    }
  });

  test('a second launch hands its PDF to the running window and exits 0', async () => {
    const dirs = makeHome();
    const a = join(dirs.home, 'first.pdf');
    const b = join(dirs.home, 'second.pdf');
    copyFileSync(fixture('text-3.pdf'), a);
    copyFileSync(fixture('text-10.pdf'), b);
    const app = await launch(X.display, { dirs });
    try {
      await waitReady(app);
      const none = await runSecond(app.env, ['--quiet'], dirs.home);
      assert.equal(none.code, 0, none.out);
      await sleep(300);
      assert.equal((await app.state()).docId, null, 'a launch without a PDF changes nothing');
      const r = await runSecond(app.env, [b, a], dirs.home);
      assert.equal(r.code, 0, r.out);
      const st = await waitFor(async () => {
        const s = await app.state();
        return s.docId ? s : null;
      }, { what: 'handed-over PDF' });
      assert.equal(st.docId, `second.pdf|${statSync(b).size}`);
      assert.equal(st.numPages, 10);
      const handles = await app.driver.getAllWindowHandles();
      assert.equal(handles.length, 1, 'no second window');
    } finally {
      await app.quit();
      dirs.remove();
    }
  });

  test('a relative path from a later launch is read in that launch\'s working directory', async () => {
    const dirs = makeHome();
    const papers = join(dirs.home, 'papers');
    mkdirSync(papers);
    // the same name in the running copy's directory, so that reading it there shows
    copyFileSync(fixture('text-3.pdf'), join(dirs.home, 'notes.pdf'));
    copyFileSync(fixture('text-10.pdf'), join(papers, 'notes.pdf'));
    copyFileSync(fixture('text-3.pdf'), join(papers, 'other.pdf'));
    const app = await launch(X.display, { dirs, cwd: dirs.home });
    try {
      await waitReady(app);
      const r = await runSecond(app.env, ['notes.pdf'], papers);
      assert.equal(r.code, 0, r.out);
      const st = await waitFor(async () => {
        const s = await app.state();
        return s.docId ? s : null;
      }, { what: 'handed-over PDF' });
      assert.equal(st.numPages, 10, `the file of the later launch's directory (${st.docId})`);
      await waitFor(() => readDataFile(dirs).recents?.[0]?.path === join(papers, 'notes.pdf'), { what: 'its absolute path in the recent list' });
      // a name that exists only in the later launch's directory
      const s2 = await runSecond(app.env, ['./other.pdf'], papers);
      assert.equal(s2.code, 0, s2.out);
      await waitFor(async () => (await app.state()).numPages === 3, { what: 'the second relative path on screen' });
    } finally {
      await app.quit();
      dirs.remove();
    }
  });

  // The reader is held before its script runs while later launches hand their PDFs over; once it
  // runs, the newest path of all is the one on screen.
  const early = [
    { name: 'a hand-over before the reader listens is kept for it', launch: [], later: ['b.pdf'], shown: 'b.pdf' },
    { name: 'a later hand-over wins over the launch path', launch: ['a.pdf'], later: ['b.pdf'], shown: 'b.pdf' },
    { name: 'of several early hand-overs the newest wins', launch: ['a.pdf'], later: ['b.pdf', 'c.pdf'], shown: 'c.pdf' },
  ];
  for (const c of early) {
    test(`start-up: ${c.name}`, async () => {
      let app = null;
      const dirs = makeHome();
      try {
        for (const [i, name] of ['a.pdf', 'b.pdf', 'c.pdf'].entries()) copyFileSync(fixture(i % 2 ? 'text-10.pdf' : 'text-3.pdf'), join(dirs.home, name));
        for (let attempt = 0; !app; attempt++) {
          app = await startHeld(dirs, c.launch.map((n) => join(dirs.home, n)));
          if (app.held()) break;
          await app.stop();
          app = null;
          assert.ok(attempt < 3, 'the page committed before its web process could be held');
        }
        for (const name of c.later) {
          const r = await runSecond(app.env, [join(dirs.home, name)], dirs.home);
          assert.equal(r.code, 0, r.out);
        }
        assert.ok(app.held(), 'the reader was still held when the launches arrived');
        await app.resume();
        const shown = join(dirs.home, c.shown);
        const first = () => { try { return readDataFile(dirs).recents?.[0]?.path; } catch { return undefined; } };
        await waitFor(() => first() === shown, { timeout: 20000, what: `${c.shown} opened` }).catch((e) => assert.fail(`${e.message}: recent list starts with ${first()}`));
        await sleep(1500);
        assert.equal(first(), shown, 'an older path did not replace it');
      } finally {
        await app?.stop();
        dirs.remove();
      }
    });
  }

  test('without a session bus the program still starts', async () => {
    const app = await launch(X.display, { bus: false, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    try {
      await waitReady(app);
      assert.equal(await app.js(() => window.__LECTORN__.invoke('app.name')), 'lectorn');
      // the web process's sandbox needs the bus for its proxy: it is left off, and the program says so
      assert.match(app.log(), /runs without its sandbox: no session bus/);
    } finally {
      await app.quit();
    }
  });
});
