import { startDisplay, launch, waitReady, fixture, sleep, writeDataFile, makeHome, waitFor } from '/work/main/tests/e2e/harness.mjs';
import { writeFileSync } from 'node:fs';
import { Origin, Key } from 'selenium-webdriver';
const X = await startDisplay();
const dirs = makeHome();
writeDataFile(dirs, { progress: {}, recents: [], settings: { spread: true, locale: 'en' }, migrated: true });
const app = await launch(X.display, { dirs });
try {
  await waitReady(app);
  const p = fixture('text-10.pdf');
  const ok = await app.exec(async (m, u) => { const b = new Uint8Array(await (await fetch(u)).arrayBuffer()); return m.openData(b, 'text-10.pdf', b.length); }, `lectorn-file://localhost${p}`);
  console.log('open', ok);
  await app.exec((m) => m.showPage(4));
  await sleep(300);
  console.log(await app.js(() => document.getElementById('pageIndicator').textContent));
  writeFileSync('/tmp/sz/spread.png', await app.driver.takeScreenshot(), 'base64');
  const st0 = await app.state(); console.log('seq', st0.renderSeq);
  const stage = await app.driver.findElement({ id: 'stage' });
  let a = app.driver.actions().keyDown(Key.CONTROL);
  for (let i = 0; i < 3; i++) a = a.scroll(0, 0, 0, -100, stage);
  await a.keyUp(Key.CONTROL).perform();
  console.log(await app.js(() => document.getElementById('btnZoomReset').textContent));
  await sleep(500);
  console.log('seq', (await app.state()).renderSeq, (await app.state()).userZoom);
  console.log(await app.exec(async (m) => { return [await m.detectPreSpread((await import('./app.js')).state && null) ].length }).catch(e=>e.message.slice(0,200)));
} finally { await app.quit(); await X.stop(); }
