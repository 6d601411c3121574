import { startDisplay, launch, waitReady, fixture, sleep } from '../harness.mjs';
const X = await startDisplay();
const app = await launch(X.display, {});
const open = (name) => app.exec(async (m, u, n) => { const b = new Uint8Array(await (await fetch(u)).arrayBuffer()); return m.openData(b, n, b.length); }, `lectorn-file://localhost${fixture(name)}`, name);
try {
  await waitReady(app);
  await open('text-10.pdf');
  await sleep(300);
  console.log(await app.exec(async (m) => {
    const out = [m.partStageSize()];
    const s = document.getElementById('stage');
    const ro = [];
    const host = document.getElementById('pageHost');
    const p = m.togglePartZoom('top');
    out.push(m.partStageSize(), s.clientWidth, host.style.width, host.className);
    await p;
    out.push(m.partStageSize(), host.style.width);
    return out;
  }));
} finally { await app.quit(); await X.stop(); }
