// The reader reads only the files the user chose: those named on the command line, picked in the
// open dialog, dropped on the window, handed over by a later launch, or in the recent list. A page
// that asks the host for any other file learns nothing of it, not even whether it exists.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { makeHome, writeDataFile, fixture, waitFor, useDesktop } from './harness.mjs';

const X = useDesktop();

/** What the host answers the page for `path`: its size, an open, and a fetch of its bytes. */
const asks = (app, path) =>
  app.js(async (p) => {
    const bridge = window.__LECTORN__;
    const answer = (call) => call.then((v) => ({ ok: v !== null && v !== undefined }), (e) => ({ error: String(e?.message ?? e) }));
    const size = await answer(bridge.invoke('pdf_file_size', { path: p }));
    const open = await bridge.invoke('pdf_open', { path: p }).then(
      async (r) => {
        await bridge.invoke('pdf_close', { handle: r.handle ?? JSON.parse(r).handle }).catch(() => {});
        return { ok: true };
      },
      (e) => ({ error: String(e?.message ?? e) }),
    );
    const bytes = await answer(bridge.invoke('read_pdf_bytes', { path: p }));
    const fetched = await fetch(`lectorn-file://localhost${encodeURI(p)}`).then((r) => r.ok, () => false);
    return { size, open, bytes, fetched };
  }, path);

const READABLE = { size: { ok: true }, open: { ok: true }, bytes: { ok: true }, fetched: true };
// the answers for a file that is not there
const UNKNOWN = { size: { error: 'file not found' }, open: { error: 'not a pdf file' }, bytes: { error: 'not a pdf file' }, fetched: false };

describe('the files the reader may read', () => {
  test('the command line and the recent list are readable; any other file, or a way round, is as if missing', async () => {
    const dirs = makeHome();
    const book = (name) => {
      const p = join(dirs.home, name);
      copyFileSync(fixture('text-3.pdf'), p);
      return p;
    };
    const launched = book('launched.pdf');
    const recent = book('recent.pdf');
    const other = book('other.pdf');
    mkdirSync(join(dirs.home, 'granted'));
    const inGranted = join(dirs.home, 'granted', 'inside.pdf');
    copyFileSync(fixture('text-3.pdf'), inGranted);
    writeDataFile(dirs, {
      progress: {}, settings: { locale: 'en' }, migrated: true,
      recents: [{ path: recent, name: 'recent.pdf', size: statSync(recent).size, ts: 1 }],
    });
    // a folder named for scripted use: what lies inside it, and nothing reached through it
    const scope = `${join(dirs.home, 'granted')}/**`;
    await X.withApp({ dirs, args: [launched], env: { LECTORN_READ_SCOPE: scope } }, async (app) => {
      const cases = [
        // [what, path, answers]
        ['the launch path', launched, READABLE],
        ['a recent entry', recent, READABLE],
        ['a file inside the named folder', inGranted, READABLE],
        ['a file never chosen', other, UNKNOWN],
        ['a way out of the named folder', join(dirs.home, 'granted', '..', 'other.pdf'), UNKNOWN],
        ['a file of the system', '/etc/passwd', UNKNOWN],
        ['a file that does not exist', join(dirs.home, 'nothing.pdf'), UNKNOWN],
      ];
      for (const [what, path, expected] of cases) assert.deepEqual(await asks(app, path), expected, what);
    });
    dirs.remove();
  });

  test('a file picked in the open dialog opens', async () => {
    const dirs = makeHome();
    const picked = join(dirs.home, 'picked.pdf');
    copyFileSync(fixture('text-3.pdf'), picked);
    await X.withApp({ dirs, env: { LECTORN_READ_SCOPE: '' } }, async (app) => {
      assert.deepEqual((await asks(app, picked)).size, UNKNOWN.size, 'not readable before it is picked');
      await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('o').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      // the dialog is a window of its own: the user types the file's name into it
      const xdo = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: X.display }, encoding: 'utf8' });
      await waitFor(() => xdo('search', '--onlyvisible', '--name', '^Open PDF$').status === 0, { what: 'the open dialog' });
      const dialog = xdo('search', '--onlyvisible', '--name', '^Open PDF$').stdout.trim().split('\n')[0];
      const open = () => xdo('search', '--onlyvisible', '--name', '^Open PDF$').status === 0;
      // the location field comes a moment after its key: the name is typed again until the dialog takes it
      for (let attempt = 1; open(); attempt += 1) {
        assert.ok(attempt <= 5, 'the dialog took the typed name');
        xdo('windowactivate', '--sync', dialog);
        xdo('key', 'ctrl+l');
        xdo('key', 'ctrl+a');
        xdo('type', '--delay', '5', picked);
        xdo('key', 'Return');
        await waitFor(() => !open(), { what: 'the dialog closed', timeout: 2000 }).catch(() => {});
      }
      await waitFor(async () => (await app.state()).docId?.startsWith('picked.pdf|'), { what: 'the picked file on screen' });
    });
    dirs.remove();
  });
});
