// End-to-end harness: every test gets its own X server with a window manager, its own session bus,
// its own HOME and XDG directories, and the real program started by WebKitWebDriver.
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, chmodSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import net from 'node:net';
import { isDeepStrictEqual } from 'node:util';
import { decodePng, meanColour } from './png.mjs';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { HttpClient, Executor } from 'selenium-webdriver/http/index.js';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// LECTORN_BINARY runs another build of the program (the benchmarks compare two builds this way).
export const BINARY = process.env.LECTORN_BINARY || join(ROOT, 'build', 'lectorn');
export const FIXTURES = join(ROOT, 'tests', 'fixtures', 'out');
export const APP_ID = 'io.github.lectorn.Lectorn';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

function readLine(stream, pattern, timeout = 5000) {
  return new Promise((res, rej) => {
    let buf = '';
    const timer = setTimeout(() => rej(new Error(`no line matching ${pattern} in: ${buf}`)), timeout);
    stream.on('data', (d) => {
      buf += d.toString();
      const m = buf.match(pattern);
      if (m) {
        clearTimeout(timer);
        res(m);
      }
    });
  });
}

// The process of each X server started here, by display.
const xServers = new Map();

/** The process of the X server startDisplay started for a display, or null. */
export const xServerPid = (display) => xServers.get(display) ?? null;

/**
 * An X server with openbox, shared by the tests of one file. The server picks a free display
 * number itself (-displayfd), so test files running side by side never race for one; the display
 * is handed out once openbox has taken the screen.
 */
export async function startDisplay({ width = 1280, height = 1024 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  xvfb.stderr.on('data', (d) => (said += d.toString()));
  const [, n] = await readLine(xvfb.stdio[3], /^(\d+)\n/, 10000).catch((e) => {
    xvfb.kill('SIGKILL');
    throw new Error(`Xvfb did not start: ${e.message}; it said: ${said}`);
  });
  const display = `:${n}`;
  xServers.set(display, xvfb.pid);
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  // openbox names its check window on the root window once it manages the screen
  await waitFor(() => /window id # 0x/.test(spawnSync('xprop', ['-display', display, '-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout),
    { timeout: 10000, interval: 20, what: 'openbox' });
  return {
    display,
    async stop() {
      const gone = (p) => (p.exitCode !== null || p.signalCode !== null ? Promise.resolve() : new Promise((res) => p.once('exit', res)));
      wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await Promise.race([Promise.all([gone(wm), gone(xvfb)]), sleep(3000)]);
    },
  };
}

/**
 * A Wayland compositor for one run of the program: Weston with its X11 backend inside the test's X
 * server, `outputs` displays of width × height side by side (the first at 0, 0). `scales` gives
 * the displays' scale factors one by one (all 1 when left out). Its socket lives in the run's
 * XDG_RUNTIME_DIR, which Weston wants private (mode 0700). Answers { socket, log(), stop() }.
 */
export async function startWeston(display, dirs, { outputs = 2, width = 1280, height = 800, scales } = {}) {
  chmodSync(dirs.runtime, 0o700);
  const socket = 'lectorn-wayland-0';
  const args = ['--backend=x11-backend.so', `--output-count=${outputs}`, `--width=${width}`, `--height=${height}`,
    `--socket=${socket}`, '--idle-time=0'];
  if (scales) {
    // the X11 backend names its displays screen0, screen1, …; a scale is set per display in the config
    const config = join(dirs.home, 'weston.ini');
    writeFileSync(config, scales.map((scale, i) => `[output]\nname=screen${i}\nscale=${scale}\n`).join('\n'));
    args.push(`--config=${config}`);
  } else {
    args.push('--no-config');
  }
  const env = { PATH: process.env.PATH, DISPLAY: display, HOME: dirs.home, XDG_RUNTIME_DIR: dirs.runtime, XDG_CONFIG_HOME: dirs.config };
  const proc = spawn('weston', args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let exited = false;
  proc.stdout.on('data', (d) => (output += d.toString()));
  proc.stderr.on('data', (d) => (output += d.toString()));
  const gone = new Promise((res) => proc.on('exit', () => res((exited = true))));
  const stop = async () => {
    if (exited) return;
    proc.kill('SIGTERM');
    if (!(await Promise.race([gone, sleep(3000).then(() => false)]))) {
      proc.kill('SIGKILL');
      await gone;
    }
  };
  try {
    // Weston listens once its displays and its shell are in place
    await waitFor(() => exited || /launching '[^']*weston-desktop-shell'/.test(output), { timeout: 15000, what: 'Weston' });
    if (exited) throw new Error(`Weston ended at start:\n${output}`);
    await waitFor(() => existsSync(join(dirs.runtime, socket)), { timeout: 5000, what: 'Weston socket' });
  } catch (e) {
    await stop();
    throw e;
  }
  return { socket, log: () => output, stop };
}

/** Fresh HOME and XDG directories for one run of the program. */
export function makeHome(prefix = 'lectorn-e2e-') {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    home,
    data: join(home, '.local/share'),
    config: join(home, '.config'),
    cache: join(home, '.cache'),
    runtime: join(home, 'run'),
  };
  for (const d of [dirs.data, dirs.config, dirs.cache]) mkdirSync(d, { recursive: true });
  mkdirSync(dirs.runtime, { recursive: true, mode: 0o700 });
  dirs.dataFile = join(dirs.data, APP_ID, 'data.json');
  dirs.remove = () => {
    // a document portal started on the test's bus may still have its mount under the runtime dir
    spawnSync('fusermount3', ['-u', '-z', join(dirs.runtime, 'doc')], { stdio: 'ignore' });
    spawnSync('fusermount', ['-u', '-z', join(dirs.runtime, 'doc')], { stdio: 'ignore' });
    try {
      rmSync(home, { recursive: true, force: true });
    } catch {
      /* left for the system's temporary-file clean-up */
    }
  };
  return dirs;
}

/** A private session bus; its address goes into the program's environment. */
export async function startBus(env) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const [line] = await readLine(bus.stdout, /unix:[^\n]+/);
  return { address: line.trim(), stop: () => bus.kill('SIGTERM') };
}

export function programEnv(display, dirs, busAddress, extra = {}) {
  const env = {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    LANG: 'en_US.UTF-8',
    LANGUAGE: 'en',
    NO_AT_BRIDGE: '1',
    GTK_USE_PORTAL: '0',
    // never ask an outside server for the user's country; tests that need the lookup use a loopback stub
    LECTORN_COUNTRY_LOOKUP: 'none',
    // the tests open the fixtures and files of their own as if the user had chosen them; the
    // tests of the choice itself set this empty
    LECTORN_READ_SCOPE: `${join(ROOT, 'tests', 'fixtures')}/**:${tmpdir()}/**`,
    ...extra,
  };
  if (busAddress) env.DBUS_SESSION_BUS_ADDRESS = busAddress;
  for (const [k, v] of Object.entries(env)) if (v === undefined || v === null) delete env[k];
  return env;
}

/** Processes whose environment carries this HOME: the program and its web processes. */
export function processesOf(home) {
  const out = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (env.includes(`\0HOME=${home}\0`) || env.startsWith(`HOME=${home}\0`)) {
        const comm = readFileSync(`/proc/${pid}/comm`, 'latin1').trim();
        out.push({ pid: Number(pid), comm });
      }
    } catch {
      /* gone or not ours */
    }
  }
  return out;
}

/**
 * Waits up to 5 s for the program of a run (found by its home) to end, kills what is left, stops
 * the run's session bus and Weston, and ends the services the bus started (document portal and the like).
 */
export async function endProgram(dirs, bus, weston = null) {
  const program = () => processesOf(dirs.home).filter((p) => /^(lectorn|WebKit)/.test(p.comm));
  await waitFor(() => program().length === 0, { timeout: 5000, what: 'program exit' }).catch(() => {
    for (const p of program()) try { process.kill(p.pid, 'SIGKILL'); } catch {}
  });
  bus?.stop();
  await weston?.stop();
  for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGTERM'); } catch {}
}

/**
 * Starts the real program (or `binary`, a program that runs it) through WebKitWebDriver and
 * answers a handle:
 * { driver, dirs, env, log(), exec(fn, ...args), quit() }.
 * With `wayland` (true, or startWeston's options) the program runs on a Wayland session of its
 * own, a Weston started in the X server `display` for this run and stopped by quit(); the program
 * then has no X display at all.
 */
export async function launch(display, { args = [], env: extraEnv = {}, dirs, bus = true, query = '', cwd, wayland, binary = BINARY } = {}) {
  dirs = dirs ?? makeHome();
  const weston = wayland ? await startWeston(display, dirs, wayland === true ? {} : wayland) : null;
  if (weston) extraEnv = { DISPLAY: undefined, GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: weston.socket, ...extraEnv };
  try {
    return await launchProgram(display, { args, extraEnv, dirs, bus, query, cwd, weston, binary });
  } catch (e) {
    await weston?.stop();
    throw e;
  }
}

async function launchProgram(display, { args, extraEnv, dirs, bus, query, cwd, weston, binary }) {
  const baseEnv = programEnv(display, dirs, null, extraEnv);
  const busHandle = bus ? await startBus(baseEnv) : null;
  const env = busHandle ? { ...baseEnv, DBUS_SESSION_BUS_ADDRESS: busHandle.address } : baseEnv;
  const port = await freePort();
  // the program inherits the driver's working directory (`cwd`, the test runner's by default)
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  driverProc.stdout.on('data', (d) => (output += d.toString()));
  driverProc.stderr.on('data', (d) => (output += d.toString()));
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    const r = await fetch(`${url}/status`).catch(() => null);
    return r && r.ok;
  }, { timeout: 10000, what: 'WebKitWebDriver' });
  const caps = new Capabilities({
    'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
  await driver.manage().setTimeouts({ script: 30000 });
  // drivers started by reattach(), attached to the running program
  const attached = [];
  const handle = {
    driver,
    dirs,
    env,
    display,
    log: () => output,
    westonLog: () => weston?.log() ?? '',
    /** Runs fn(app, ...args) inside the page, where app is the reader's main module. */
    async exec(fn, ...fnArgs) {
      const src = `const done = arguments[arguments.length - 1];
        import('./app.js').then(async (app) => (${fn.toString()})(app, ...arguments[0]))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.stack || e) }));`;
      const r = await handle.driver.executeAsyncScript(src, fnArgs);
      if (r && 'err' in r) throw new Error(r.err);
      return r?.ok;
    },
    /** Evaluates an expression-returning function in the page without importing the reader. */
    async js(fn, ...fnArgs) {
      const src = `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn.toString()})(...arguments[0]))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.message || e) }));`;
      const r = await handle.driver.executeAsyncScript(src, fnArgs);
      if (r && 'err' in r) throw new Error(r.err);
      return r?.ok;
    },
    /** The process id of the program (the driver's child). */
    programPid() {
      const child = processesOf(dirs.home).find((p) => {
        try {
          return Number(readFileSync(`/proc/${p.pid}/status`, 'latin1').match(/PPid:\s+(\d+)/)[1]) === driverProc.pid;
        } catch {
          return false;
        }
      });
      return child?.pid ?? null;
    },
    /**
     * WebDriver ends its session when the web process ends. This starts a new driver attached to
     * the running program (through the inspector address the first driver gave it) and a session
     * there; exec() and js() use it from then on.
     */
    async reattach() {
      const pid = handle.programPid();
      if (!pid) throw new Error('the program does not run');
      const target = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0')
        .find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
      if (!target) throw new Error('the program has no inspector address');
      const port2 = await freePort();
      const proc = spawn('WebKitWebDriver', [`--port=${port2}`, '--host=127.0.0.1', `--target=${target}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      attached.push(proc);
      proc.stdout.on('data', (d) => (output += d.toString()));
      proc.stderr.on('data', (d) => (output += d.toString()));
      const url2 = `http://127.0.0.1:${port2}`;
      await waitFor(async () => (await fetch(`${url2}/status`).catch(() => null))?.ok, { timeout: 10000, what: 'WebKitWebDriver attached' });
      handle.driver = await WebDriver.createSession(new Executor(new HttpClient(url2)), caps);
      await handle.driver.manage().setTimeouts({ script: 30000 });
    },
    async state() {
      return handle.exec((app) => app.state());
    },
    async quit() {
      try {
        await handle.driver.quit();
      } catch {
        /* already gone */
      }
      driverProc.kill('SIGTERM');
      for (const proc of attached) proc.kill('SIGTERM');
      await endProgram(dirs, busHandle, weston);
    },
  };
  if (query) await driver.get(`lectorn://app/index.html?${query}`);
  return handle;
}

/** Waits until the reader has finished start-up (the start() sequence reached its end). */
export async function waitReady(app, timeout = 15000) {
  await waitFor(() => app.exec((m) => m.state().started), { timeout, what: 'reader start-up' });
}

export function readDataFile(dirs) {
  return JSON.parse(readFileSync(dirs.dataFile, 'utf8'));
}

export function writeDataFile(dirs, content) {
  mkdirSync(dirname(dirs.dataFile), { recursive: true });
  writeFileSync(dirs.dataFile, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
}

export function fixture(name) {
  const p = join(FIXTURES, name);
  if (!existsSync(p)) spawnSync('python3', [join(ROOT, 'tests/fixtures/make_fixtures.py'), FIXTURES, '--only', name], { stdio: 'inherit' });
  return p;
}

/**
 * Starts the program on `display` with launch's options, waits for the reader's start-up, runs
 * fn(app) and always quits the program. Answers what fn answers.
 */
export async function withApp(display, appOpts, fn, timeout) {
  const t0 = Date.now();
  const app = await launch(display, appOpts);
  let t1 = t0;
  let t2 = t0;
  try {
    await waitReady(app, timeout);
    t1 = Date.now();
    return await fn(app);
  } finally {
    t2 = Date.now();
    await app.quit();
    profile({ start: t1 - t0, test: t2 - t1, quit: Date.now() - t2 });
  }
}

/**
 * With LECTORN_E2E_PROFILE set to a file, each program run adds a line there: the test file, and the
 * milliseconds spent starting the program, in the test, and quitting it.
 */
function profile(times) {
  const file = process.env.LECTORN_E2E_PROFILE;
  if (!file) return;
  const name = (process.argv[1] ?? '').split('/').pop();
  try {
    appendFileSync(file, JSON.stringify({ file: name, ...times }) + '\n');
  } catch {
    /* a measure, never a failure */
  }
}

/** Opens a file by its bytes, as the file input and the debug load do. Answers openData's answer. */
export function openBytes(app, path, name = path.split('/').pop()) {
  return app.exec(async (m, u, n) => {
    const bytes = new Uint8Array(await (await fetch(u)).arrayBuffer());
    return m.openData(bytes, n, bytes.length);
  }, `lectorn-file://localhost${encodeURI(path)}`, name);
}

/** The text of the toast. */
export const toast = (app) => app.js(() => document.getElementById('toast').textContent);

/** The text of the toast and whether it is shown (not fading out). */
export const toastShown = (app) =>
  app.js(() => ({ text: document.getElementById('toast').textContent, shown: !document.getElementById('toast').classList.contains('fade-out') }));

/**
 * Puts `text` into the toast so that a later check can tell whether a new toast came; with hide,
 * also marks it as fading out.
 */
export const markToast = (app, text = '-', { hide = false } = {}) =>
  app.js((t, h) => {
    const el = document.getElementById('toast');
    el.textContent = t;
    if (h) el.classList.add('fade-out');
  }, text, hide);

/** Waits until the toast says `expected` (a string, or a predicate on the text); answers the text. */
export async function waitToast(app, expected, { timeout = 10000, what } = {}) {
  const ok = typeof expected === 'function' ? expected : (t) => t === expected;
  let seen;
  await waitFor(async () => ok((seen = await toast(app))), { timeout, what: what ?? `toast ${JSON.stringify(expected)}` })
    .catch((e) => { throw new Error(`${e.message}; the toast says ${JSON.stringify(seen)}`); });
  return seen;
}

/**
 * One X server with its window manager for the tests of one file, started before them and stopped
 * after them. Answers { display, withApp(opts, fn, timeout), withShared(fn, opts) }: withApp starts the
 * program, waits for the reader's start-up, runs fn(app) and always quits the program; withShared
 * runs fn(app) on the file's shared program (see sharedProgram).
 */
export function useDesktop(opts) {
  let X = null;
  let shared = null;
  before(async () => {
    X = await startDisplay(opts);
  });
  after(async () => {
    await shared?.stop();
    await X?.stop();
  });
  return {
    get display() {
      return X.display;
    },
    stop: () => X?.stop(),
    withApp: (appOpts, fn, timeout) => withApp(X.display, appOpts, fn, timeout),
    withShared: (fn, opts) => (shared ??= sharedProgram(X.display)).run(fn, opts),
  };
}

/**
 * One program for the tests of a file that need no fresh start (a first start, a crash, the
 * program's own end or its arguments each take a program of their own). Before each test the
 * program is brought back to what a first start shows: the data file and the kept pictures are
 * removed, keys and buttons held by WebDriver are let go, and the reader is loaded anew from its
 * first address; a program that then differs from its first start in any way the reader or its
 * window shows (or that ended, or whose last test failed) is replaced by a fresh one, so no test
 * inherits what an earlier one left. A test sees the program's output from its own start only.
 * With `data`, the reader is loaded with that data file instead of none (what the reader reads from
 * it: settings and progress; recent files and the page tone are also read by the host at its start,
 * and a test of those takes a program of its own).
 */
export function sharedProgram(display) {
  let app = null;
  let first = null;
  let url = '';
  let dirty = false;
  // what the reader and its window show, to tell a reset that brought the program back from one that did not
  const look = async (a) => {
    const seen = await a.exec((m) => {
      const s = m.state();
      const keep = ['pdfDocLoaded', 'docShown', 'numPages', 'docId', 'currentPage', 'userZoom', 'animating', 'pendingTurn', 'busy', 'rotation', 'partZoom'];
      return {
        state: Object.fromEntries(keep.map((k) => [k, s[k]])),
        width: window.innerWidth,
        height: window.innerHeight,
        root: [...document.documentElement.attributes].map((at) => `${at.name}=${at.value}`).sort().join(' '),
        focus: document.activeElement?.id ?? null,
        held: JSON.stringify(m.store.data),
      };
    }).catch(() => null);
    return seen && { ...seen, rect: await a.driver.manage().window().getRect().catch(() => null) };
  };
  const fresh = async () => {
    await stop();
    const t0 = Date.now();
    app = await launch(display, {});
    await waitReady(app);
    url = await app.driver.getCurrentUrl();
    first = await look(app);
    profile({ start: Date.now() - t0, test: 0, quit: 0 });
  };
  const stop = async () => {
    const gone = app;
    app = null;
    if (!gone) return;
    await gone.quit();
    gone.dirs.remove();
  };
  /** Brings the program back to its first start; answers whether it came back. */
  const reset = async (data) => {
    if (!app) return false;
    if (dirty || app.programPid() === null) {
      profile({ reset: dirty ? 'the last test failed' : 'the program ended' });
      return false;
    }
    try {
      await app.driver.actions().clear();
      // a window a test resized or moved goes back where it was
      const rect = await app.driver.manage().window().getRect();
      if (!isDeepStrictEqual(rect, first.rect)) await app.driver.manage().window().setRect(first.rect);
      // the reader writes what it holds now and nothing after, so the removal below stands
      await app.exec(async (m) => {
        await m.store.flush();
        m.store.unreadable = true;
        localStorage.clear();
      });
      rmSync(app.dirs.dataFile, { force: true });
      rmSync(join(app.dirs.cache, APP_ID, 'resume'), { recursive: true, force: true });
      if (data) writeDataFile(app.dirs, data);
      await app.driver.get(url);
      await waitReady(app);
      const now = await look(app);
      // with a data file, the reader holds what it says instead of a first start's defaults
      if (data) {
        const held = JSON.parse(now?.held ?? '{}');
        now.held = first.held;
        if (!isDeepStrictEqual({ ...held.settings, ...data.settings }, held.settings)
          || !Object.keys(data.progress ?? {}).every((k) => isDeepStrictEqual(held.progress?.[k], data.progress[k]))) now.held = 'not the given data';
      }
      const off = Object.keys(first).filter((k) => !isDeepStrictEqual(now?.[k], first[k]));
      if (off.length) profile({ reset: 'differs', off: Object.fromEntries(off.map((k) => [k, [first[k], now?.[k]]])) });
      return off.length === 0;
    } catch (e) {
      profile({ reset: 'failed', error: String(e?.message ?? e) });
      return false;
    }
  };
  return {
    async run(fn, { data } = {}) {
      const t0 = Date.now();
      if (!(await reset(data))) {
        await fresh();
        if (data && !(await reset(data))) throw new Error('the shared program does not take the given data file');
      }
      const t1 = Date.now();
      const from = app.log().length;
      const handle = Object.create(app);
      handle.log = () => app.log().slice(from);
      dirty = true;
      try {
        const answer = await fn(handle);
        dirty = false;
        return answer;
      } finally {
        profile({ start: t1 - t0, test: Date.now() - t1, quit: 0, shared: true });
      }
    },
    stop,
  };
}

/**
 * Saves a screenshot of the web view in `file`. The web view answers a screenshot with its next
 * painted frame, and a still page paints none: a change of opacity too small to see makes one.
 */
export async function screenshot(app, file) {
  writeFileSync(file, await screenshotPng(app));
}

/** The web view's next painted frame as PNG bytes (see screenshot). */
export async function screenshotPng(app) {
  const taken = app.driver.takeScreenshot();
  await sleep(200);
  await app.js(() => {
    const style = document.documentElement.style;
    style.opacity = '0.999';
    requestAnimationFrame(() => requestAnimationFrame(() => (style.opacity = '')));
  });
  return Buffer.from(await taken, 'base64');
}

/**
 * The colours on screen at places of the drawn page, given as shares of its box: { name: [fx0, fy0,
 * fx1, fy1] } (from the top left). Answers { name: [r, g, b] }, each the mean over its place.
 */
export async function pageColours(app, places) {
  const box = await app.js(() => {
    const r = document.querySelector('#pageHost .page-layer').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, dpr: devicePixelRatio };
  });
  const png = decodePng(await screenshotPng(app));
  const out = {};
  for (const [name, [fx0, fy0, fx1, fy1]] of Object.entries(places)) {
    const at = (fx, fy) => [(box.x + fx * box.w) * box.dpr, (box.y + fy * box.h) * box.dpr];
    out[name] = meanColour(png, ...at(fx0, fy0), ...at(fx1, fy1));
  }
  return out;
}

