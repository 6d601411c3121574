// Hostile pages inside a document that opens: an image whose stream inflates to a gigabyte and
// declares 50 000 x 50 000 pixels, and pages of 100 000 x 100 000 points (by the MediaBox and by
// the user unit). Each page shows what it can, or a message; the window keeps answering, turns
// go on, and the web process's memory stays bounded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { waitFor, fixture, useDesktop, processesOf, markToast, toast } from './harness.mjs';

const X = useDesktop();

// The web process's peak resident memory may not pass this.
const MAX_PEAK_KIB = 1.5 * 1024 * 1024;

/** The peak resident memory (VmHWM) of the program's web process, in KiB. */
function webProcessPeakKiB(app) {
  const web = processesOf(app.dirs.home).filter((p) => p.comm.startsWith('WebKitWebProces'));
  assert.ok(web.length > 0, 'the web process runs');
  return Math.max(...web.map(({ pid }) => Number(readFileSync(`/proc/${pid}/status`, 'latin1').match(/VmHWM:\s+(\d+)/)[1])));
}

/** Whether the page view on screen has ink on it (the page's text or its grey), and its size. */
const pageOnScreen = (app) =>
  app.exec((m) => {
    const canvas = document.querySelector('#pageHost canvas.base');
    if (!canvas || canvas.width === 0) return { ink: false, width: 0, height: 0 };
    // the view scaled down into a small canvas: any pixel that is not white is ink
    const probe = document.createElement('canvas');
    probe.width = 200;
    probe.height = 200;
    const ctx = probe.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, 200, 200);
    ctx.drawImage(canvas, 0, 0, 200, 200);
    const px = ctx.getImageData(0, 0, 200, 200).data;
    let ink = false;
    for (let i = 0; i < px.length && !ink; i += 4) ink = px[i] < 230 || px[i + 1] < 230 || px[i + 2] < 230;
    return { ink, width: canvas.width, height: canvas.height, page: m.state().currentPage };
  });

const cases = [
  { name: 'image-bomb.pdf', pages: 4, hostile: [2, 3] },
  { name: 'huge-page.pdf', pages: 4, hostile: [2, 3], spread: true },
];

for (const c of cases) {
  test(`${c.name}: every page shows what it can or a message, the window answers, memory stays bounded`, { timeout: 120000 }, async () => {
    await X.withApp({}, async (app) => {
      await app.exec((m, p) => m.openPath(p), fixture(c.name));
      const opened = await app.state();
      assert.ok(opened.docId?.startsWith(`${c.name}|`), `${c.name} is on screen`);
      assert.equal(opened.numPages, c.pages);
      for (const page of c.hostile) {
        await markToast(app, '');
        await app.exec((m, p) => m.showPage(p), page);
        await waitFor(() => app.exec((m) => m.idle().then(() => true)), { timeout: 60000, what: `page ${page} settled` });
        const st = await app.state();
        assert.equal(st.currentPage, page, `page ${page} is the page on screen`);
        const shown = await pageOnScreen(app);
        const message = await toast(app);
        assert.ok(shown.ink || message, `page ${page} shows what it can or a message (${JSON.stringify(shown)})`);
        // the reader's own canvas stays within what a canvas can hold
        assert.ok(shown.width * shown.height <= 64 * 1024 * 1024, `page ${page}'s canvas is ${shown.width} x ${shown.height}`);
        const peak = webProcessPeakKiB(app);
        assert.ok(peak < MAX_PEAK_KIB, `the web process's peak memory after page ${page}: ${peak} KiB`);
      }
      if (c.spread) {
        // the two huge pages side by side in spread view, then back to single pages
        await app.exec((m) => m.toggleSpread());
        await app.exec((m) => m.showPage(2));
        await waitFor(() => app.exec((m) => m.idle().then(() => true)), { timeout: 60000, what: 'the spread settled' });
        assert.ok((await app.state()).cacheKeys.includes('s2'), 'pages 2 and 3 are drawn as one spread');
        const spread = await pageOnScreen(app);
        assert.ok(spread.ink, `the spread of pages 2 and 3 is drawn (${JSON.stringify(spread)})`);
        assert.ok(spread.width * spread.height <= 64 * 1024 * 1024, `the spread's canvas is ${spread.width} x ${spread.height}`);
        assert.ok(webProcessPeakKiB(app) < MAX_PEAK_KIB, `the web process's peak memory in spread view: ${webProcessPeakKiB(app)} KiB`);
        await app.exec((m) => m.toggleSpread());
      }
      // a turn still works, to the last page
      await app.exec((m, n) => m.showPage(n - 1), c.pages);
      await app.exec((m) => m.turnPage(1));
      const last = await app.state();
      assert.equal(last.currentPage, c.pages, 'a turn reaches the last page');
      assert.equal(last.numPages, c.pages);
      assert.ok((await pageOnScreen(app)).ink, 'the last page is drawn');
      assert.ok(webProcessPeakKiB(app) < MAX_PEAK_KIB, `the web process's peak memory at the end: ${webProcessPeakKiB(app)} KiB`);
    }, 30000);
  });
}
