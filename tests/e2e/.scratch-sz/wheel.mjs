import { startDisplay, launch, waitReady, fixture, sleep } from '../harness.mjs';
import { Key } from 'selenium-webdriver';
const X = await startDisplay();
const app = await launch(X.display, {});
try {
  await waitReady(app);
  const p = fixture('text-10.pdf');
  await app.exec(async (m, u) => { const b = new Uint8Array(await (await fetch(u)).arrayBuffer()); return m.openData(b, 'text-10.pdf', b.length); }, `lectorn-file://localhost${p}`);
  await app.js(() => { window.__w = []; window.addEventListener('wheel', (e) => window.__w.push([e.deltaY, e.ctrlKey, e.isTrusted]), true); });
  const stage = await app.driver.findElement({ id: 'stage' });
  try { await app.driver.actions().scroll(10, 10, 0, -100, stage).perform(); } catch (e) { console.log('scroll err', e.message); }
  try { await app.driver.actions().keyDown(Key.CONTROL).scroll(10, 10, 0, -100, stage).keyUp(Key.CONTROL).perform(); } catch (e) { console.log('scroll2 err', e.message); }
  try { await app.driver.actions().move({origin: stage}).keyDown(Key.CONTROL).scroll(0, 0, 0, -100).keyUp(Key.CONTROL).perform(); } catch (e) { console.log('scroll3 err', e.message); }
  await sleep(300);
  console.log(await app.js(() => window.__w), await app.js(() => document.getElementById('btnZoomReset').textContent));
} finally { await app.quit(); await X.stop(); }
