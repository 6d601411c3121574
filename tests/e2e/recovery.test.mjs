// A web process that ends unexpectedly (killed here with SIGKILL): the host loads the reader
// again, which reopens the document that was on screen at its saved page and says so; a document
// on screen when the web process ends twice in a row is not reopened the second time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, fixture, useDesktop, processesOf, readDataFile, waitToast, sleep } from './harness.mjs';

const X = useDesktop();

const RESTARTED = 'The document view stopped unexpectedly and was restarted';
const reopened = (name, page) => `${RESTARTED} · ${name} reopened at page ${page}`;
const notReopened = (name) => `The document view stopped again while showing ${name} · the document was not reopened`;

const parentOf = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(/PPid:\s+(\d+)/)[1]);

/** Whether pid descends from ancestor (the sandbox puts bubblewrap between them). */
function descends(pid, ancestor) {
  for (let p = pid; p > 1; ) {
    try {
      p = parentOf(p);
    } catch {
      return false;
    }
    if (p === ancestor) return true;
  }
  return false;
}

/** The program's web process: a WebKitWebProcess that descends from the program. */
function webProcess(app) {
  const program = app.programPid();
  assert.ok(program, 'the program runs');
  const web = processesOf(app.dirs.home).filter((p) => p.comm.startsWith('WebKitWebProces') && descends(p.pid, program));
  assert.equal(web.length, 1, 'one web process of the program');
  return web[0].pid;
}

/**
 * Kills the web process, waits until a new one runs, attaches a new WebDriver session (the
 * web process's end ends the old one) and waits until the reader has finished starting.
 */
async function killWebProcess(app) {
  const pid = webProcess(app);
  process.kill(pid, 'SIGKILL');
  await waitFor(() => {
    try {
      return webProcess(app) !== pid;
    } catch {
      return false;
    }
  }, { timeout: 30000, what: 'a new web process' });
  await app.reattach();
  await waitFor(() => app.exec((m) => m.state().started), { timeout: 30000, what: 'the reader started again' });
}

/** Waits until the reader has settled after start-up: no open or request under way. */
const settled = (app) => app.exec((m) => m.idle().then(() => m.state()));

test('after the web process ends the book comes back at its page once; a second end leaves it closed', { timeout: 180000 }, async () => {
  await X.withApp({}, async (app) => {
    const book = join(app.dirs.home, 'book.pdf');
    copyFileSync(fixture('marked-12.pdf'), book);
    await app.exec((m, p) => m.openPath(p), book);
    await app.exec((m) => m.showPage(5));
    const id = (await app.state()).docId;
    assert.ok(id.startsWith('book.pdf|'));
    await waitFor(() => readDataFile(app.dirs).progress?.[id]?.page === 5, { what: 'page 5 saved' });

    // the first end: the book comes back at page 5, and the toast says what happened
    await killWebProcess(app);
    await waitToast(app, reopened('book.pdf', 5), { timeout: 30000 });
    const back = await settled(app);
    assert.equal(back.docId, id, 'the same book is on screen');
    assert.equal(back.currentPage, 5, 'at its saved page');
    assert.equal(back.numPages, 12);
    await app.exec((m) => m.turnPage(1));
    assert.equal((await app.state()).currentPage, 6, 'the reader turns pages again');
    await waitFor(() => readDataFile(app.dirs).progress?.[id]?.page === 6, { what: 'page 6 saved' });

    // the second end while the reopened book is on screen: it stays closed
    await killWebProcess(app);
    await waitToast(app, notReopened('book.pdf'), { timeout: 30000 });
    await sleep(1500);
    const closed = await settled(app);
    assert.equal(closed.pdfDocLoaded, false, 'the book was not reopened');
    assert.equal(await app.js(() => !document.getElementById('startScreen').classList.contains('closed')), true, 'the start screen is shown');
    assert.equal(readDataFile(app.dirs).progress?.[id]?.page, 6, 'the saved page is kept');

    // an end with nothing on screen: the reader starts again and says so
    await killWebProcess(app);
    await waitToast(app, RESTARTED, { timeout: 30000 });
    assert.equal((await settled(app)).pdfDocLoaded, false);

    // the book opened again by hand is reopened once more after the next end
    await app.exec((m, p) => m.openPath(p), book);
    assert.equal((await app.state()).currentPage, 6);
    await killWebProcess(app);
    await waitToast(app, reopened('book.pdf', 6), { timeout: 30000 });
    assert.equal((await settled(app)).docId, id);

    // a document that cannot be read any more after the end: the toast says why it is not there
    // (after the news of the end, which is shown for a moment too short to catch here)
    const gone = join(app.dirs.home, 'gone.pdf');
    copyFileSync(fixture('text-3.pdf'), gone);
    await app.exec((m, p) => m.openPath(p), gone);
    assert.ok((await app.state()).docId.startsWith('gone.pdf|'));
    rmSync(gone);
    await killWebProcess(app);
    await waitToast(app, 'Cannot open gone.pdf: missing or unreadable', { timeout: 30000 });
    assert.equal((await settled(app)).pdfDocLoaded, false);
  }, 30000);
});
