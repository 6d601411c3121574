import { startDisplay, launch, waitReady, fixture, sleep } from '../harness.mjs';
const X = await startDisplay();
const app = await launch(X.display, {});
try {
  await waitReady(app);
  const r = await app.exec(async (m, u, n) => {
    try {
      window.__detectRenders = [];
      const bytes = new Uint8Array(await (await fetch(u)).arrayBuffer());
      const pdfjs = await import('./vendor/pdfjs/pdf.min.mjs');
      const doc = await pdfjs.getDocument({ ...m.PDF_OPTIONS, data: bytes.slice() }).promise;
      const proto = Object.getPrototypeOf(await doc.getPage(1));
      const render = proto.render;
      proto.render = function (params) {
        if (String(new Error().stack).includes('analyzePagePreSpread')) window.__detectRenders.push(1);
        return render.call(this, params);
      };
      await doc.destroy();
      const ok = await m.openData(bytes, n, bytes.length);
      return [ok, window.__detectRenders.length];
    } catch (e) { return 'ERR ' + e + ' | ' + e.message + ' | ' + e.stack; }
  }, `lectorn-file://localhost${fixture('scanned-spread.pdf')}`, 'scanned-spread.pdf');
  console.log(r);
} finally { await app.quit(); await X.stop(); }
