// Moving the window between displays: the real monitor answers of the host under the test X
// server (one display), and two or three displays described to the reader through a stand-in for
// the host's window control inside the page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Key, By } from 'selenium-webdriver';
import { waitFor, useDesktop, toast, markToast, waitToast } from './harness.mjs';

const X = useDesktop({ width: 1280, height: 1024 });

const withApp = X.withApp;

const ctrl = (app, key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

const clearToast = (app) => markToast(app, '');

const button = (app) =>
  app.js(() => {
    const b = document.getElementById('btnMonitor');
    return { hidden: b.hidden, disabled: b.disabled, text: b.textContent, title: b.title };
  });

const invoke = (app, name, args) => app.js((n, a) => window.__LECTORN__.invoke(n, a), name, args);

/**
 * Answers the window requests of the reader from a described desktop instead of the host: every
 * request to the host passes through the bridge's message handler, which is replaced here for
 * "window.*" names. Requests are recorded in window.__shellCalls with their arguments and time.
 * set_position moves the window onto the display that holds the point, and fullscreen_on_monitor
 * makes it fullscreen there; `fail` names requests that reject; with `stay` the window stays where
 * it is whatever it is asked; `canPlace: false` describes a desktop where a window cannot place
 * itself (Wayland).
 */
function fakeShell(app, desk) {
  return app.js((d) => {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lectorn);
    const real = proto.__realPostMessage ?? proto.postMessage;
    proto.__realPostMessage = real;
    const s = { fullscreen: false, maximized: false, fail: [], stay: false, canPlace: true, ...d };
    window.__shellCalls = [];
    const holds = (m, x, y) => x >= m.position.x && y >= m.position.y && x < m.position.x + m.size.width && y < m.position.y + m.size.height;
    proto.postMessage = function (text) {
      const { name, args } = JSON.parse(text);
      if (!name.startsWith('window.')) return real.call(this, text);
      window.__shellCalls.push({ name, args, t: performance.now() });
      if (s.fail.includes(name)) return Promise.reject(`${name} refused`);
      let answer = null;
      switch (name) {
        case 'window.monitors': answer = { monitors: s.monitors, primary: s.primary, current: s.current, canPlace: s.canPlace }; break;
        case 'window.is_fullscreen': answer = s.fullscreen; break;
        case 'window.is_maximized': answer = s.maximized; break;
        case 'window.set_fullscreen': s.fullscreen = args.fullscreen; break;
        case 'window.maximize': s.maximized = true; break;
        case 'window.unmaximize': s.maximized = false; break;
        case 'window.set_position':
          if (!s.stay && s.canPlace) s.current = s.monitors.find((m) => holds(m, args.x, args.y)) ?? null;
          break;
        case 'window.fullscreen_on_monitor':
          if (!s.stay) s.current = s.monitors.find((m) => holds(m, args.x, args.y)) ?? s.current;
          s.fullscreen = true;
          break;
        default: break;
      }
      return Promise.resolve(JSON.stringify(answer));
    };
  }, desk);
}

const shellCalls = (app) => app.js(() => window.__shellCalls);
const resetCalls = (app) => app.js(() => { window.__shellCalls = []; });

const mon = (x, y, width, height, work) => ({
  name: `M${x}`,
  position: { x, y },
  size: { width, height },
  ...(work ? { workArea: { position: { x: work[0], y: work[1] }, size: { width: work[2], height: work[3] } } } : {}),
  scaleFactor: 1,
});

describe('display switching on the test desktop', () => {
  for (const scale of [1, 2]) {
    // The X screen is 1280 x 1024 physical pixels; under GDK_SCALE=2 the toolkit counts 640 x 512.
    test(`the host answers in physical pixels (GDK_SCALE=${scale}); one display: no button, Ctrl+2 refused, Ctrl+1 maximises`, async () => {
      await withApp({ env: { GDK_SCALE: String(scale) } }, async (app) => {
        const answer = await invoke(app, 'window.monitors');
        assert.equal(answer.monitors.length, 1);
        const [m] = answer.monitors;
        assert.deepEqual([m.position, m.size], [{ x: 0, y: 0 }, { width: 1280, height: 1024 }]);
        assert.equal(await invoke(app, 'window.scale_factor'), scale);
        assert.deepEqual(answer.primary?.size ?? answer.current?.size, m.size);
        assert.equal(m.scaleFactor, scale);
        assert.equal(answer.canPlace, true, 'an X11 window places itself');

        assert.deepEqual(await button(app), { ...(await button(app)), hidden: true });
        await ctrl(app, '2');
        await waitToast(app, 'No secondary display detected', { what: 'secondary missing' });
        assert.equal(await invoke(app, 'window.is_maximized'), false);

        await ctrl(app, '1');
        await waitToast(app, 'Moved to primary display', { what: 'moved to primary' });
        await waitFor(() => invoke(app, 'window.is_maximized'), { what: 'window maximised' });
        const size = await invoke(app, 'window.outer_size');
        assert.ok(size.width > 1280 * 0.9 && size.width <= 1280, JSON.stringify(size));
        assert.equal((await button(app)).hidden, true);
      });
    });
  }
});

describe('display switching with several displays', () => {
  const P = mon(0, 0, 1920, 1080, [0, 0, 1920, 1040]);
  const SMALL = mon(1920, 0, 1280, 1024, [1920, 0, 1280, 984]);
  const BIG = mon(3200, 0, 2560, 1440, [3200, 40, 2560, 1400]);

  test('two displays: the button goes over and back, leaving fullscreen and the maximised state in order', async () => {
    await X.withShared(async (app) => {
      await fakeShell(app, { monitors: [P, SMALL], primary: P, current: P, fullscreen: true, maximized: true });
      await app.exec((m) => m.refreshMonitorButton());
      assert.deepEqual(await button(app), { hidden: false, disabled: false, text: '→ Secondary', title: 'Switch primary / secondary display (Ctrl+1 · Ctrl+2)' });

      await resetCalls(app);
      await app.driver.findElement(By.id('btnMonitor')).click();
      await waitFor(async () => (await button(app)).text === '→ Primary', { what: 'button relabelled' });
      assert.equal(await toast(app), 'Moved to secondary display (maximized)');
      const calls = await shellCalls(app);
      assert.deepEqual(calls.map((c) => c.name), [
        'window.monitors', 'window.is_fullscreen', 'window.set_fullscreen', 'window.is_maximized', 'window.unmaximize',
        'window.set_position', 'window.maximize', 'window.show', 'window.set_focus', 'window.monitors', 'window.monitors',
      ]);
      assert.deepEqual(calls[2].args, { fullscreen: false });
      assert.deepEqual({ x: calls[5].args.x, y: calls[5].args.y }, { x: 1940, y: 20 }, 'anchored 20 px inside the work area');
      assert.ok(calls[5].t - calls[4].t >= 79, `pause after unmaximising: ${calls[5].t - calls[4].t} ms`);

      // back: a window that is neither fullscreen nor maximised is only moved and maximised
      await app.js(() => window.__shellCalls.length);
      await fakeShell(app, { monitors: [P, SMALL], primary: P, current: SMALL, fullscreen: false, maximized: false });
      await clearToast(app);
      await app.driver.findElement(By.id('btnMonitor')).click();
      await waitFor(async () => (await button(app)).text === '→ Secondary', { what: 'button relabelled' });
      assert.equal(await toast(app), 'Moved to primary display');
      const back = await shellCalls(app);
      assert.deepEqual(back.map((c) => c.name), [
        'window.monitors', 'window.is_fullscreen', 'window.is_maximized',
        'window.set_position', 'window.maximize', 'window.show', 'window.set_focus', 'window.monitors', 'window.monitors',
      ]);
      assert.deepEqual({ x: back[3].args.x, y: back[3].args.y }, { x: 20, y: 20 });
    });
  });

  // [what, desktop, request, placement asked for ("request x,y", or none), toast, button text afterwards (null: hidden)]
  const CASES = [
    ['three displays: Ctrl+2 takes the larger work area', { monitors: [P, SMALL, BIG], primary: P, current: P }, 'ctrl2', 'set_position 3220,60', 'Moved to secondary display (maximized)', '→ Primary'],
    ['three displays: from the third display the button goes to the primary', { monitors: [P, SMALL, BIG], primary: P, current: SMALL }, 'button', 'set_position 20,20', 'Moved to primary display', '→ Secondary'],
    ['equal work areas: the first listed wins, anchored by its own corner without a work area', { monitors: [P, mon(1920, 0, 1600, 900), mon(-1600, 0, 1600, 900)], primary: P, current: P }, 'ctrl2', 'set_position 1940,20', 'Moved to secondary display (maximized)', '→ Primary'],
    ['Ctrl+1 on the primary display still moves and maximises', { monitors: [P, SMALL], primary: P, current: P }, 'ctrl1', 'set_position 20,20', 'Moved to primary display', '→ Secondary'],
    ['no primary display reported: Ctrl+1 refuses', { monitors: [P, SMALL], primary: null, current: P }, 'ctrl1', null, 'Primary display not found', '→ Primary'],
    ['no primary display reported: the button refuses', { monitors: [P, SMALL], primary: null, current: P }, 'button', null, 'Primary display not found', '→ Primary'],
    ['a display reported twice counts once', { monitors: [P, mon(0, 0, 1920, 1080, [0, 30, 1920, 1050])], primary: P, current: P }, 'ctrl2', null, 'No secondary display detected', null],
    ['a refused request reports the failure', { monitors: [P, SMALL], primary: P, current: P, fail: ['window.set_position'] }, 'ctrl2', 'set_position 1940,20', 'Could not move window to that display', '→ Secondary'],
    ['a move the window manager ignores is reported as failed', { monitors: [P, SMALL], primary: P, current: P, stay: true }, 'ctrl2', 'set_position 1940,20', 'Could not move window to that display', '→ Secondary'],
    ['a window that cannot place itself goes fullscreen on the secondary display', { monitors: [P, SMALL], primary: P, current: P, canPlace: false }, 'ctrl2', 'fullscreen_on_monitor 1940,20', 'Moved to secondary display (fullscreen)', '→ Primary'],
    ['a window that cannot place itself: the button goes back fullscreen on the primary', { monitors: [P, SMALL], primary: P, current: SMALL, canPlace: false }, 'button', 'fullscreen_on_monitor 20,20', 'Moved to primary display (fullscreen)', '→ Secondary'],
    ['a fullscreen the compositor keeps on the old display is reported as failed', { monitors: [P, SMALL], primary: P, current: P, canPlace: false, stay: true }, 'ctrl2', 'fullscreen_on_monitor 1940,20', 'Could not move window to that display', '→ Secondary'],
  ];

  test('which display the keys and the button choose, and what they report', async () => {
    await X.withShared(async (app) => {
      for (const [what, desk, request, placement, message, label] of CASES) {
        await fakeShell(app, desk);
        await app.exec((m) => m.refreshMonitorButton());
        await clearToast(app);
        await resetCalls(app);
        if (request === 'button') await app.driver.findElement(By.id('btnMonitor')).click();
        else await ctrl(app, request === 'ctrl1' ? '1' : '2');
        await waitToast(app, (text) => text !== '', { what });
        assert.equal(await toast(app), message, what);
        const placements = (await shellCalls(app))
          .filter((c) => c.name === 'window.set_position' || c.name === 'window.fullscreen_on_monitor')
          .map((c) => `${c.name.slice('window.'.length)} ${c.args.x},${c.args.y}`);
        assert.deepEqual(placements, placement ? [placement] : [], what);
        const b = await button(app);
        assert.equal(b.hidden ? null : b.text, label, what);
      }
      assert.match(app.log(), /moveToSecondaryMonitor[^\n]*set_position refused/);
      assert.match(app.log(), /moveWindowToMonitor: the window did not reach 1920,0,1280,1024/);
    });
  });

  test('a failing monitor request hides the button with a console warning and no message', async () => {
    await X.withShared(async (app) => {
      await fakeShell(app, { monitors: [P, SMALL], primary: P, current: P });
      await app.exec((m) => m.refreshMonitorButton());
      assert.equal((await button(app)).hidden, false);
      await fakeShell(app, { monitors: [P, SMALL], primary: P, current: P, fail: ['window.monitors'] });
      await clearToast(app);
      await app.exec((m) => m.refreshMonitorButton());
      assert.equal((await button(app)).hidden, true);
      assert.equal(await toast(app), '');
      assert.match(app.log(), /refreshMonitorButton[^\n]*window\.monitors refused/);
    });
  });
});
