// The desktop's dark style: the interface follows the settings portal's colour scheme (a stand-in
// portal on the test's own session bus), from the first frame and live; without a portal, GTK's
// own preference. The paper and the page tone stay the page tone's.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, waitFor, useDesktop, makeHome, programEnv, startBus, launch, waitReady } from './harness.mjs';

const X = useDesktop();

const look = (app) =>
  app.js(() => {
    const bar = getComputedStyle(document.getElementById('topbar'));
    const start = getComputedStyle(document.getElementById('startScreen'));
    return { scheme: document.documentElement.dataset.scheme ?? 'light', bar: bar.backgroundColor, ink: getComputedStyle(document.body).color, startBg: start.backgroundImage };
  });

// the lightness of a css rgb()/rgba() colour, 0-255
const lightness = (css) => {
  const [r, g, b] = css.match(/[\d.]+/g).map(Number);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

/** A session bus with the stand-in portal on it, stating `scheme` (0 none, 1 dark, 2 light). */
async function portalBus(dirs, scheme) {
  const bus = await startBus(programEnv(X.display, dirs, null));
  const portal = spawn(join(ROOT, 'build', 'lectorn-settings-portal'), [String(scheme)], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  portal.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready'), { what: 'the stand-in portal on the bus' });
  return {
    bus,
    set: async (value) => {
      const before = out.length;
      portal.stdin.write(`${value}\n`);
      await waitFor(() => out.slice(before).includes(`set ${value}`), { what: `the portal set to ${value}` });
    },
    stop: () => {
      portal.kill();
      bus.stop();
    },
  };
}

describe("the desktop's dark style", () => {
  test('the portal decides from the first frame and every change shows at once; the paper stays the paper', async () => {
    const dirs = makeHome();
    const portal = await portalBus(dirs, 1);
    const app = await launch(X.display, { dirs, bus: false, env: { DBUS_SESSION_BUS_ADDRESS: portal.bus.address } });
    try {
      await waitReady(app);
      const dark = await look(app);
      assert.equal(dark.scheme, 'dark');
      assert.ok(lightness(dark.bar) < 80 && lightness(dark.ink) > 180, JSON.stringify(dark));
      assert.match(dark.startBg, /rgb\(47, 43, 37\)/);
      await portal.set(2);
      await waitFor(async () => (await look(app)).scheme === 'light', { what: 'the light interface' });
      const light = await look(app);
      assert.ok(lightness(light.bar) > 200 && lightness(light.ink) < 90, JSON.stringify(light));
      await portal.set(1);
      await waitFor(async () => (await look(app)).scheme === 'dark', { what: 'dark again' });
      // the body's paper is the page tone's, not the desktop's
      const paper = await app.js(() => getComputedStyle(document.body).backgroundImage);
      assert.match(paper, /rgb\(244, 236, 216\)/);
    } finally {
      await app.quit();
      portal.stop();
    }
  });

  test("a portal without a preference leaves it to GTK's setting, and so does no portal at all", async () => {
    for (const withPortal of [true, false]) {
      const dirs = makeHome();
      // the user's GTK settings ask for the dark variant
      mkdirSync(join(dirs.config, 'gtk-3.0'), { recursive: true });
      writeFileSync(join(dirs.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
      const portal = withPortal ? await portalBus(dirs, 0) : null;
      const app = await launch(X.display, { dirs, bus: !portal, env: portal ? { DBUS_SESSION_BUS_ADDRESS: portal.bus.address } : {} });
      try {
        await waitReady(app);
        assert.equal((await look(app)).scheme, 'dark', withPortal ? 'a portal without a preference' : 'no portal');
      } finally {
        await app.quit();
        portal?.stop();
      }
    }
  });
});
