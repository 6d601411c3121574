import { startDisplay, launch, waitReady, fixture, sleep } from '../harness.mjs';
const X = await startDisplay();
const app = await launch(X.display, {});
const open = (name) => app.exec(async (m, u, n) => { const b = new Uint8Array(await (await fetch(u)).arrayBuffer()); return m.openData(b, n, b.length); }, `lectorn-file://localhost${fixture(name)}`, name);
try {
  await waitReady(app);
  await open('text-10.pdf');
  await sleep(300);
  const dims = () => app.js(() => { const s = document.getElementById('stage'); return { cw: s.clientWidth, ch: s.clientHeight, sw: s.scrollWidth, sh: s.scrollHeight, ow: s.offsetWidth, oh: s.offsetHeight, iw: innerWidth, ih: innerHeight }; });
  console.log('whole', await dims());
  await app.exec((m) => m.togglePartZoom('top'));
  console.log('zone', await dims(), await app.js(() => { const c = document.querySelector('#pageHost .page-layer.base'); return [c.style.width, c.style.height, document.getElementById('pageHost').style.width]; }));
  const r = await app.exec(async (m, u) => {
    try {
      const bytes = new Uint8Array(await (await fetch(u)).arrayBuffer());
      const pdfjs = await import('./vendor/pdfjs/pdf.min.mjs');
      const doc = await pdfjs.getDocument({ ...m.PDF_OPTIONS, data: bytes.slice() }).promise;
      const page = await doc.getPage(1);
      const proto = Object.getPrototypeOf(page);
      return [typeof proto.render, Object.getOwnPropertyNames(proto).join(',')];
    } catch (e) { return 'ERR ' + e + ' ' + e.stack; }
  }, `lectorn-file://localhost${fixture('text-3.pdf')}`);
  console.log(r);
} finally { await app.quit(); await X.stop(); }
