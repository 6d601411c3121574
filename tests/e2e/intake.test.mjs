// Every road a document comes in by, and the two ways out to the makers: the language request and
// the support page, handed to stand-in mail and web programs registered in the test's own home.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, writeFileSync, mkdirSync, readFileSync, existsSync, statSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay, launch, makeHome, waitFor, waitReady, readDataFile, writeDataFile, fixture, sleep, useDesktop, toast, ROOT } from './harness.mjs';

const X = useDesktop();

const withApp = X.withApp;


/** Registers programs that record the addresses they are handed, as the system's mail and web handlers. */
function registerHandlers(dirs) {
  const apps = join(dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  const log = join(dirs.home, 'handed-over.txt');
  for (const [id, mime] of [['stand-in-mail', 'x-scheme-handler/mailto'], ['stand-in-web', 'x-scheme-handler/https']]) {
    const script = join(dirs.home, `${id}.sh`);
    writeFileSync(script, `#!/bin/sh\nprintf '%s %s\\n' ${id} "$1" >> '${log}'\n`, { mode: 0o755 });
    writeFileSync(join(apps, `${id}.desktop`), `[Desktop Entry]\nType=Application\nName=${id}\nExec=${script} %u\nMimeType=${mime};\nNoDisplay=true\n`);
  }
  writeFileSync(join(dirs.config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/mailto=stand-in-mail.desktop\nx-scheme-handler/https=stand-in-web.desktop\n');
  return () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n') : []);
}

describe('opening by path', () => {
  test('an unreadable or vanished path shows openFailed with its name and leaves the recent list', async () => {
    const dirs = makeHome();
    const gone = join(dirs.home, 'gone.pdf');
    const locked = join(dirs.home, 'locked.pdf');
    copyFileSync(fixture('text-3.pdf'), gone);
    copyFileSync(fixture('text-3.pdf'), locked);
    await withApp({ dirs }, async (app) => {
      await app.exec((m, p) => m.openPath(p), gone);
      assert.equal((await app.exec((m) => m.store.data.recents))[0].path, gone);
      rmSync(gone);
      await app.exec((m, p) => m.openPath(p), gone);
      assert.equal(await toast(app), 'Cannot open gone.pdf: missing or unreadable');
      assert.deepEqual(await app.exec((m) => m.store.data.recents.map((r) => r.path)), []);
      await app.exec((m, p) => m.openPath(p), join(dirs.home, 'notes.txt'));
      assert.equal(await toast(app), 'Cannot open notes.txt: missing or unreadable');
      const names = await app.exec((m) => [m.fileNameOf('/a/b/'), m.fileNameOf('C:\\docs\\a.pdf'), m.fileNameOf('x.pdf')]);
      assert.deepEqual(names, ['document.pdf', 'a.pdf', 'x.pdf']);
    });
    dirs.remove();
  });
});

/** The pointer under xdotool; answers the centre of the window with this exact title. */
function pointer(display) {
  const xdo = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  return {
    run: xdo,
    centre(title) {
      const id = xdo('search', '--sync', '--onlyvisible', '--name', `^${title}$`).stdout.trim().split('\n')[0];
      const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).stdout.trim().split('\n').map((l) => l.split('=')));
      return [Number(g.X) + Math.floor(g.WIDTH / 2), Number(g.Y) + Math.floor(g.HEIGHT / 2)];
    },
  };
}

describe('dropping files', () => {
  test('a file dragged from another program: fast crossings never leave the mask up; a drop opens it', async () => {
    const dirs = makeHome();
    const pdf = join(dirs.home, 'dragged.pdf');
    copyFileSync(fixture('text-3.pdf'), pdf);
    const source = spawn(join(ROOT, 'build', 'lectorn-drag-source'), [pdf], { env: { ...process.env, DISPLAY: X.display }, stdio: ['ignore', 'pipe', 'ignore'] });
    try {
      let said = '';
      source.stdout.on('data', (d) => (said += String(d)));
      const count = (word) => (said.match(new RegExp(`^${word}$`, 'gm')) ?? []).length;
      await waitFor(() => count('ready') > 0, { what: 'the drag source on screen' });
      // only the drop makes the file the reader's to read
      await withApp({ dirs, env: { LECTORN_READ_SCOPE: '' } }, async (app) => {
        const mask = () => app.js(() => !document.getElementById('dropMask').classList.contains('closed'));
        const p = pointer(X.display);
        const [sx, sy] = p.centre('lectorn drag source');
        const [wx, wy] = p.centre('Lectorn');
        // a drag is held once the source says it has begun, however busy the machine
        const pick = async (which) => {
          const before = count('drag-begin');
          // The source has the button before the pointer moves on. Right after a drag's end, under
          // load, a press sometimes never reaches it (the drag's pointer grab not yet let go): the
          // button is let go and pressed again, as a user would.
          for (let attempt = 1; ; attempt += 1) {
            const pressed = count('press');
            p.run('mousemove', '--sync', sx, sy, 'mousedown', '1');
            const got = await waitFor(() => count('press') > pressed, { timeout: 1500, what: 'press' }).then(() => true, () => false);
            if (got) break;
            p.run('mouseup', '1');
            assert.ok(attempt < 5, `the press at the source (${sx}, ${sy}) for drag ${which}, ${attempt} tries`);
          }
          p.run('mousemove', sx + 10, sy + 10);
          await sleep(50);
          p.run('mousemove', sx + 20, sy + 20);
          await waitFor(() => count('drag-begin') > before, { timeout: 5000, what: 'the drag begun at the source' });
        };
        // In and out faster than the drag's paths come back: the answer arrives after the leave.
        for (let i = 0; i < 10; i++) {
          await pick(i + 1);
          p.run('mousemove', wx, wy, 'mousemove', '1275', '1019');
          await sleep(100);
          p.run('mouseup', '1');
          // the next drag can start once this one is over at the source
          await waitFor(() => count('drag-end') === count('drag-begin'), { timeout: 5000, what: `the end of drag ${i + 1} at the source` });
          await waitFor(async () => !(await mask()), { timeout: 1500, what: `the mask down after fast crossing ${i + 1}` });
        }
        await pick('last');
        p.run('mousemove', wx - 20, wy - 20);
        await sleep(100);
        p.run('mousemove', wx, wy);
        await waitFor(mask, { what: 'the mask up while a file is held over the window' });
        p.run('mouseup', '1');
        await waitFor(async () => (await app.state()).docId?.startsWith('dragged.pdf|'), { what: 'the dropped PDF on screen' });
        assert.equal(await mask(), false);
      });
    } finally {
      source.kill();
      dirs.remove();
    }
  });

  test('a drop opens its first PDF; a text file alone says PDF files only; the mask follows the drag', async () => {
    const dirs = makeHome();
    const pdf = join(dirs.home, 'dropped.pdf');
    copyFileSync(fixture('text-3.pdf'), pdf);
    writeFileSync(join(dirs.home, 'notes.txt'), 'hi');
    await withApp({ dirs }, async (app) => {
      const mask = () => app.js(() => !document.getElementById('dropMask').classList.contains('closed'));
      await app.js((p) => window.__LECTORN__.__emit('drag-enter', { paths: [p] }), pdf);
      assert.equal(await mask(), true);
      await app.js(() => window.__LECTORN__.__emit('drag-leave', null));
      assert.equal(await mask(), false);
      await app.js((p) => window.__LECTORN__.__emit('drag-drop', { paths: [p] }), join(dirs.home, 'notes.txt'));
      assert.equal(await toast(app), 'PDF files only');
      assert.equal((await app.state()).docId, null);
      await app.js((ps) => window.__LECTORN__.__emit('drag-drop', ps), [join(dirs.home, 'notes.txt'), pdf]);
      await waitFor(async () => (await app.state()).docId?.startsWith('dropped.pdf'), { what: 'dropped PDF on screen' });
      assert.equal(await mask(), false);
    });
    dirs.remove();
  });

  test('cancelling the open dialog opens nothing and offers no file input', async () => {
    await X.withShared(async (app) => {
      const r = await app.exec(async (m) => {
        const bridge = window.__LECTORN__;
        const calls = [];
        let inputClicked = false;
        document.getElementById('fileInput').addEventListener('click', (e) => {
          inputClicked = true;
          e.preventDefault();
        });
        const orig = bridge.invoke;
        bridge.invoke = (name, args) => {
          calls.push([name, args]);
          return name === 'dialog.open' ? Promise.resolve(null) : orig.call(bridge, name, args);
        };
        try {
          await m.pickAndOpen();
        } finally {
          bridge.invoke = orig;
        }
        return { calls, inputClicked, docId: m.state().docId };
      });
      assert.equal(r.calls[0][0], 'dialog.open');
      assert.equal(r.calls[0][1].title, 'Open PDF');
      assert.deepEqual(r.calls[0][1].filters, [{ name: 'PDF', extensions: ['pdf'] }]);
      assert.equal(r.inputClicked, false);
      assert.equal(r.docId, null);
    });
  });
});

describe('language request and support page', () => {
  test('an empty or blank language keeps the box open', async () => {
    await X.withShared(async (app) => {
      for (const typed of ['', '    ']) {
        const r = await app.js(async (v) => {
          document.getElementById('btnLangRequestStart').click();
          document.getElementById('langRequestInput').value = v;
          document.getElementById('btnLangRequestSubmit').click();
          await new Promise((r) => setTimeout(r, 200));
          return { open: !document.getElementById('langRequestBox').classList.contains('closed'), toast: document.getElementById('toast').textContent };
        }, typed);
        assert.deepEqual(r, { open: true, toast: 'Please enter a language name' });
      }
      assert.equal(await app.exec((m) => m.store.data.langRequests ?? null), null);
    });
  });

  test('a request is stored, copied, handed to the mail program, and the box closes', async () => {
    const dirs = makeHome();
    const handed = registerHandlers(dirs);
    const old = Array.from({ length: 50 }, (_, i) => ({ lang: `L${i}`, note: '', ui: 'en', ts: i }));
    writeDataFile(dirs, { progress: {}, recents: [], settings: {}, migrated: true, langRequests: old });
    await withApp({ dirs }, async (app) => {
      const before = await app.js(() => location.href);
      await app.js(() => {
        document.getElementById('btnLangRequest').click();
        document.getElementById('langRequestInput').value = '  Thai ';
        document.getElementById('langRequestNote').value = ' line one\nline two ';
      });
      await app.driver.findElement({ id: 'langRequestInput' }).sendKeys('\uE007'); // Enter sends
      await waitFor(async () => handed().some((l) => l.startsWith('stand-in-mail')), { what: 'mail handed over' });
      const mail = handed().find((l) => l.startsWith('stand-in-mail')).slice('stand-in-mail '.length);
      const url = new URL(mail);
      assert.equal(url.protocol, 'mailto:');
      const subject = decodeURIComponent(mail.match(/subject=([^&]*)/)[1]);
      const body = decodeURIComponent(mail.match(/body=([^&]*)/)[1]);
      assert.match(subject, /Thai/);
      assert.doesNotMatch(subject, / Thai |  /);
      assert.ok(mail.includes('%0A') && !mail.includes(' '), 'the body is percent-encoded, line breaks too');
      assert.deepEqual(body.split('\n').slice(1), ['Desired language: Thai', 'Current UI: en', 'App version: 2.6.0', 'Note: line one\nline two'].join('\n').split('\n'));
      const r = await app.js(() => ({
        open: !document.getElementById('langRequestBox').classList.contains('closed'),
        toast: document.getElementById('toast').textContent,
        href: location.href,
      }));
      assert.equal(r.open, false);
      assert.equal(r.toast, 'Request copied · complete sending in your email app');
      assert.equal(r.href, before, 'the reader stays loaded');
      const clip = await app.js(() => navigator.clipboard.readText().catch(() => null));
      if (clip !== null) assert.match(clip, /Desired language: Thai/);
      await waitFor(() => readDataFile(dirs).langRequests?.length === 50 && readDataFile(dirs).langRequests.at(-1).lang === 'Thai', { what: 'stored request' });
      const stored = readDataFile(dirs).langRequests;
      assert.equal(stored[0].lang, 'L1', 'the oldest record is dropped');
      assert.deepEqual({ ...stored.at(-1), ts: 0 }, { lang: 'Thai', note: 'line one\nline two', ui: 'en', ts: 0 });
      // reopening shows empty fields
      const fields = await app.js(() => {
        document.getElementById('btnLangRequest').click();
        return [document.getElementById('langRequestInput').value, document.getElementById('langRequestNote').value];
      });
      assert.deepEqual(fields, ['', '']);
    });
    dirs.remove();
  });

  test('the support buttons hand the support page to the system browser', async () => {
    const dirs = makeHome();
    const handed = registerHandlers(dirs);
    await withApp({ dirs }, async (app) => {
      const url = await app.exec((m) => m.SUPPORT_URL);
      await app.js(() => document.getElementById('btnSupportStart').click());
      await waitFor(() => handed().includes(`stand-in-web ${url}`), { what: 'support page handed over' });
      const handles = await app.driver.getAllWindowHandles();
      assert.equal(handles.length, 1, 'no window opened inside the reader');
    });
    dirs.remove();
  });
});
