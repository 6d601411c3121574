// The script bridge under malformed calls: whatever the page sends, the host answers with an error
// and keeps running.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { basename } from 'node:path';
import { BINARY, makeHome, readDataFile, writeDataFile, processesOf, useDesktop } from './harness.mjs';

const X = useDesktop();

const STORED = { progress: {}, recents: [], settings: { locale: 'en' }, migrated: true };
const MIB = 1024 * 1024;

describe('the bridge under malformed calls', () => {
  test('every malformed call is answered with an error and the host stays alive', async () => {
    const dirs = makeHome();
    writeDataFile(dirs, STORED);
    await X.withApp({ dirs }, async (app) => {
      // the program's process (its name as the system shortens it)
      const host = () => processesOf(dirs.home).filter((p) => p.comm === basename(BINARY).slice(0, 15));
      assert.equal(host().length, 1);

      // through the reader's bridge object: [name, args, the error answered]
      const calls = [
        ['dialog.open', [], 'invalid args'],
        ['dialog.open', 'pdf', 'invalid args'],
        ['dialog.open', { title: 3 }, 'invalid args: title'],
        ['dialog.open', { filters: { name: 'PDF' } }, 'invalid args: filters'],
        ['dialog.open', { filters: [{ name: 5, extensions: ['pdf'] }] }, 'invalid args: filters'],
        ['dialog.open', { filters: [{ name: 'PDF', extensions: 'pdf' }] }, 'invalid args: filters'],
        ['dialog.open', { filters: [{ name: 'PDF', extensions: [['pdf']] }] }, 'invalid args: filters'],
        ['opener.open_url', ['https://example.org/'], 'invalid args'],
        ['window.set_fullscreen', { fullscreen: 'yes' }, 'invalid args: fullscreen'],
        ['window.set_position', { x: 1e300, y: 0 }, 'invalid args: x'],
        ['window.monitors', 'all', 'invalid args'],
        ['pdf_close', { handle: 1e300 }, 'invalid args: handle'],
        ['pdf_open', { path: ['/etc/passwd'] }, 'invalid args: path'],
        ['load_data', [1, 2], 'invalid args'],
        ['dialog.save', {}, 'not allowed: dialog.save'],
        ['save_data', { content: { nested: JSON.parse('['.repeat(65) + ']'.repeat(65)) } }, 'invalid args: nested deeper than 64 levels'],
      ];
      const answers = await app.js(async (calls) => {
        const out = [];
        for (const [name, args] of calls) {
          try {
            out.push({ ok: await window.__LECTORN__.invoke(name, args) });
          } catch (e) {
            out.push({ err: e.message });
          }
        }
        return out;
      }, calls);
      assert.deepEqual(answers, calls.map(([, , err]) => ({ err })));

      // a data file larger than 64 MiB is refused, not written
      const big = await app.js(async (n) => {
        try {
          return { ok: await window.__LECTORN__.invoke('save_data', { content: 'a'.repeat(n) }) };
        } catch (e) {
          return { err: e.message };
        }
      }, 64 * MIB + 1);
      assert.deepEqual(big, { err: 'invalid args: larger than 64 MiB' });
      assert.deepEqual(readDataFile(dirs).settings, STORED.settings);

      // messages posted to the handler as they are, past the bridge's own encoding
      const raw = await app.js(async () => {
        const handler = window.webkit.messageHandlers.lectorn;
        const out = [];
        for (const message of ['not json', 5, '{"args":{}}', `{"name":"load_data","args":${'['.repeat(200000)}${']'.repeat(200000)}}`]) {
          try {
            out.push({ ok: await handler.postMessage(message) });
          } catch (e) {
            out.push({ err: e.message });
          }
        }
        return out;
      });
      assert.deepEqual(raw, [
        { err: 'invalid message' }, { err: 'invalid message' }, { err: 'invalid message' },
        { err: 'invalid args: nested deeper than 64 levels' },
      ]);

      // the host is the same process and still answers
      assert.equal(host().length, 1);
      assert.equal(await app.js(() => window.__LECTORN__.invoke('app.version')), '2.8.1');
      assert.equal(await app.exec((m) => m.state().started), true);
    });
    dirs.remove();
  });
});
