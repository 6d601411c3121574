// Quiet by default: the reader's console stays off the terminal unless asked for, what the host
// prints is escaped for the terminal, and the view neither downloads nor shows what it cannot.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  BINARY, makeHome, programEnv, startBus, waitFor, sleep, fixture, readDataFile, writeDataFile, useDesktop,
  endProgram,
} from './harness.mjs';

const X = useDesktop();

/** Starts the program as a user does, without the driver; answers { output(), stop() }. */
async function startPlain(dirs, extraEnv = {}) {
  const env = programEnv(X.display, dirs, null, extraEnv);
  const bus = await startBus(env);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const program = spawn(BINARY, [], { env, cwd: dirs.home, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  program.stdout.on('data', (d) => (out += d));
  program.stderr.on('data', (d) => (out += d));
  return {
    output: () => out,
    async stop() {
      program.kill('SIGTERM');
      await endProgram(dirs, bus);
    },
  };
}

/** Every file below dir, as paths relative to it. */
function filesBelow(dir, prefix = '') {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const rel = join(prefix, e.name);
    if (e.isDirectory()) out.push(...filesBelow(join(dir, e.name), rel));
    else out.push(rel);
  }
  return out;
}

describe('quiet by default', () => {
  test("the reader's console reaches the terminal only with LECTORN_TRACE or --automation", async () => {
    for (const trace of [true, false]) {
      const dirs = makeHome();
      const plain = join(dirs.home, 'plain.pdf');
      copyFileSync(fixture('text-1.pdf'), plain);
      // the missing file's thumbnail fails first (the reader says so in its console), then the
      // plain file's thumbnail is written to the data file
      const entry = (p, ts) => ({ path: p, name: p.split('/').pop(), ts });
      writeDataFile(dirs, { progress: {}, recents: [entry(join(dirs.home, 'gone.pdf'), 2), entry(plain, 1)], settings: { locale: 'en' }, migrated: true });
      const program = await startPlain(dirs, trace ? { LECTORN_TRACE: '1' } : {});
      try {
        await waitFor(() => readDataFile(dirs).recents.find((e) => e.path === plain)?.thumb, { timeout: 20000, what: 'the thumbnail saved' });
        await sleep(300);
        if (trace) assert.match(program.output(), /recent thumb load failed[^\n]*gone\.pdf/);
        else assert.doesNotMatch(program.output(), /recent thumb load failed|lectorn-trace/);
      } finally {
        await program.stop();
        dirs.remove();
      }
    }
  });

  test('a file name with control characters reaches the terminal escaped', async () => {
    const dirs = makeHome();
    // the data directory's name carries a terminal's title and colour sequences
    dirs.data = join(dirs.home, 'data\x1b]0;owned\x07\x1b[31m');
    dirs.dataFile = join(dirs.data, 'io.github.lectorn.Lectorn', 'data.json');
    mkdirSync(dirs.data, { recursive: true });
    writeDataFile(dirs, '{"progress": not json');
    await X.withApp({ dirs }, async (app) => {
      await waitFor(() => app.log().includes('data.json.broken-'), { what: 'the set-aside file named', timeout: 20000 });
      const log = app.log();
      assert.ok(log.includes('data\\x1b]0;owned\\x07\\x1b[31m/'), log);
      assert.ok(!log.includes('\x1b') && !log.includes('\x07'), 'no raw control character reached the terminal');
    });
    dirs.remove();
  });

  test('downloads are cancelled and a response the view cannot show is ignored', async () => {
    const dirs = makeHome();
    await X.withApp({ dirs }, async (app) => {
      const address = await app.driver.getCurrentUrl();
      await app.js(() => {
        window.stillHere = true;
        const link = document.createElement('a');
        link.href = 'lectorn://app/vendor/pdfjs/wasm/openjpeg.wasm';
        link.download = 'saved.wasm';
        document.body.append(link);
        link.click();
      });
      // the link's download is cancelled; the address the view cannot show never becomes one
      await waitFor(() => app.log().includes('lectorn: download refused: lectorn://app/vendor/pdfjs/wasm/openjpeg.wasm'), { what: 'the download refused', timeout: 20000 })
        .catch((e) => assert.fail(`${e.message}\n${app.log().split('\n').filter((l) => !/Locale|fallback|^\s*$/.test(l)).slice(-12).join('\n')}`));
      await app.js(() => { location.href = 'lectorn://app/vendor/pdfjs/wasm/jbig2.wasm'; });
      await sleep(1500);
      assert.doesNotMatch(app.log(), /jbig2/);
      assert.deepEqual(filesBelow(dirs.home).filter((f) => /wasm/.test(f)), [], 'nothing was saved');
      assert.equal(await app.driver.getCurrentUrl(), address);
      assert.equal(await app.js(() => window.stillHere === true), true, 'the reader page stayed');
      assert.equal(await app.exec((m) => m.state().started), true);
    });
    dirs.remove();
  });
});
