import { startDisplay, launch, waitReady, fixture, sleep } from '../harness.mjs';
import { writeFileSync } from 'node:fs';
const X = await startDisplay();
const app = await launch(X.display, {});
try {
  await waitReady(app);
  await app.exec(async (m, u) => { const b = new Uint8Array(await (await fetch(u)).arrayBuffer()); return m.openData(b, 'text-10.pdf', b.length); }, `lectorn-file://localhost${fixture('text-10.pdf')}`);
  await app.exec((m) => m.togglePartZoom('middle'));
  await sleep(300);
  writeFileSync('/tmp/sz/zone.png', await app.driver.takeScreenshot(), 'base64');
} finally { await app.quit(); await X.stop(); }
