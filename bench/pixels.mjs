// The first page as the user sees it: from the moment a reader's process is started to the first
// frame of the X screen that shows its page 1, read from the screen's pixels by screen-ink.c, for
// this program and for the peer readers installed on the machine, on the same fixtures in the same
// run, from a fresh home and for a document opened before (a resumed start).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, delimiter } from 'node:path';
import { ROOT, BINARY, makeHome, programEnv, processesOf, waitFor, sleep, xServerPid } from '../tests/e2e/harness.mjs';
import { memoryOf, programProcess } from './timed-start.mjs';
import { readPpm, pageInk, samplesFile, stats, ratio, fastest } from './ink.mjs';

const OUT = join(ROOT, 'bench', 'out');

/**
 * Builds the screen watcher with the system's compiler. Answers its path, or null with the reason
 * (no compiler, or no X11 / shared-memory headers) in `why`.
 */
export function buildScreenInk() {
  const out = join(OUT, 'screen-ink');
  mkdirSync(OUT, { recursive: true });
  const cc = spawnSync('cc', ['-O2', '-o', out, join(ROOT, 'bench', 'screen-ink.c'), '-lX11', '-lXext'], { encoding: 'utf8' });
  if (cc.error || cc.status !== 0) return { path: null, why: (cc.error?.message ?? cc.stderr).trim().split('\n').slice(0, 3).join(' / ') };
  return { path: out, why: null };
}

const onPath = (cmd) => (process.env.PATH ?? '').split(delimiter).some((d) => d && existsSync(join(d, cmd)));

/**
 * The readers measured. `counts(comm)` picks a reader's processes for its memory; `gtk` marks the
 * readers built on the same toolkit as this program's window, the nearest comparison.
 */
export const READERS = [
  { name: 'Lectorn', command: [BINARY], env: { LECTORN_TRACE: '1' }, counts: programProcess, gtk: false, own: true },
  { name: 'evince', command: ['evince'], counts: (c) => c === 'evince', gtk: true },
  { name: 'zathura', command: ['zathura'], counts: (c) => c === 'zathura', gtk: true },
  { name: 'qpdfview', command: ['qpdfview'], counts: (c) => c === 'qpdfview', gtk: false },
];

/** The processor time (user + system) a process has used so far, in ms; null when it is gone. */
function cpuOf(pid) {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ');
    return ((Number(f[11]) + Number(f[12])) * 1000) / 100; // clock ticks of 10 ms
  } catch {
    return null;
  }
}

/**
 * One run of the screen watcher: `mode` and its arguments, then the reader started by it with a
 * PDF, in `dirs`' home on the session's bus. Answers a handle whose `report` holds what the
 * watcher said (t0, ink, still, timeout, cpu, best, exit) and `marks` the program's trace marks in
 * ms from t0.
 */
function watcher(grab, display, session, dirs, mode, modeArgs, command, extraEnv = {}) {
  const env = { ...programEnv(display, dirs, session.address, extraEnv) };
  const proc = spawn(grab, [mode, ...modeArgs, ...(command ? ['--', ...command] : [])], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const h = { report: {}, marks: {}, output: '', proc };
  proc.stdin.on('error', () => {}); // the watcher may have ended first
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
    let nl;
    while ((nl = out.indexOf('\n')) >= 0) {
      const [word, ...rest] = out.slice(0, nl).trim().split(' ');
      out = out.slice(nl + 1);
      const nums = rest.map(Number);
      if (word === 'spawned') Object.assign(h.report, { pid: nums[0], t0: nums[1] });
      else if (word === 'ink') h.report.ink = nums[0];
      else if (word === 'still') h.report.stills = (h.report.stills ?? 0) + 1;
      else if (word === 'timeout') h.report.timeout = true;
      else if (word === 'cpu') h.report.cpu = { ms: nums[0], wallMs: nums[1], frames: nums[2] };
      else if (word === 'best') h.report.best = nums;
      else if (word === 'exit') h.report.exit = nums[0];
      else if (word === 'error') h.report.error = rest.join(' ');
    }
  });
  proc.stderr.on('data', (d) => {
    h.output = (h.output + d).slice(-20000);
    for (const m of h.output.matchAll(/lectorn-trace (\S+) ([\d.]+)/g)) {
      if (h.report.t0) h.marks[m[1]] ??= Number(m[2]) - h.report.t0;
    }
  });
  h.ended = new Promise((r) => proc.once('exit', r));
  h.until = (what, timeout) =>
    waitFor(() => h.report.error || what.some((w) => w in h.report), { timeout, interval: 10, what: what.join(' or ') }).then(() => {
      if (h.report.error) throw new Error(`screen-ink: ${h.report.error}`);
    });
  h.stop = async () => {
    proc.stdin.end('stop\n');
    await Promise.race([h.ended, sleep(5000)]);
    proc.kill('SIGKILL');
  };
  return h;
}

/** The window manager's close, as a user does it: Alt+F4 to the focused window. */
function closeLikeAUser(display) {
  spawnSync('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { env: { ...process.env, DISPLAY: display } });
}

/** Ends what is left of a run in `dirs` (web processes and the like), keeping the home. */
async function clearRun(dirs) {
  const left = () => processesOf(dirs.home);
  await waitFor(() => left().length === 0, { timeout: 3000, interval: 50 }).catch(() => {
    for (const p of left()) try { process.kill(p.pid, 'SIGKILL'); } catch {}
  });
  await sleep(100);
}

/**
 * Closes the reader like a user and waits for its end. Answers true when it ended by itself
 * within 10 s.
 */
async function closeReader(h, display, dirs) {
  closeLikeAUser(display);
  const ended = await Promise.race([h.ended.then(() => true), sleep(10000).then(() => false)]);
  if (!ended) await h.stop();
  await clearRun(dirs);
  return ended;
}

/**
 * Measures the readers on the fixtures. Answers
 * { readers: { name: { fixture: { fresh, resumed, rss, pss, trace } } }, checks, notes } with every
 * figure as stats(); `log` prints a line.
 */
export async function benchPixels({ display, session, runs, fixtures, fixDir, log, everyMs = 5 }) {
  const notes = [];
  const built = buildScreenInk();
  if (!built.path) {
    const why = `pixel figures skipped: the screen watcher cannot be built (${built.why}); it needs a C compiler and the X11 and XShm headers (libx11-dev, libxext-dev)`;
    log(why);
    return { skipped: why };
  }
  const grab = built.path;
  const refDir = join(OUT, 'pixels');
  mkdirSync(refDir, { recursive: true });
  const readers = READERS.filter((r) => {
    if (r.own || onPath(r.command[0])) return true;
    notes.push(`${r.name} is not installed: skipped`);
    return false;
  });
  const raw = {};
  const put = (reader, fixture, key, value) => {
    const f = ((raw[reader] ??= {})[fixture] ??= {});
    (f[key] ??= []).push(value);
  };
  const cpuShares = [];
  const checks = {};

  /** A still frame of a fresh start and of the resumed start after it; answers their samples files. */
  const references = async (reader, fixture) => {
    const pdf = join(fixDir, fixture);
    const dirs = makeHome('lectorn-pixels-');
    const files = {};
    try {
      for (const kind of ['fresh', 'resumed']) {
        const ppm = join(refDir, `${reader.name}-${fixture}-${kind}.ppm`);
        const h = watcher(grab, display, session, dirs, 'still', [ppm, '1500', '30000'], [...reader.command, pdf], reader.env);
        // a loaded machine can hold a start still for 1.5 s before its page: such a frame shows
        // no page ink, and the next still frame is taken
        let sel = null;
        for (let seen = 0; ;) {
          await waitFor(() => h.report.error || (h.report.stills ?? 0) > seen || 'cpu' in h.report, { timeout: 40000, interval: 20, what: 'a still screen' });
          if (h.report.error) throw new Error(`screen-ink: ${h.report.error}`);
          const ended = 'cpu' in h.report && (h.report.stills ?? 0) === seen;
          seen = h.report.stills ?? 0;
          sel = pageInk(readPpm(ppm));
          if ((sel && sel.ink.length >= 100) || ended) break;
        }
        if (h.report.timeout) notes.push(`${reader.name} ${fixture} ${kind}: the screen never stayed still for 1.5 s; its last frame is the reference`);
        if (kind === 'fresh') {
          if (!(await closeReader(h, display, dirs))) notes.push(`${reader.name} did not end on the window manager's close`);
        } else {
          await h.stop();
          await clearRun(dirs);
        }
        if (!sel || sel.ink.length < 100) {
          notes.push(`${reader.name} ${fixture} ${kind}: no page found on the still screen (${ppm})`);
          continue;
        }
        files[kind] = join(refDir, `${reader.name}-${fixture}-${kind}.samples`);
        writeFileSync(files[kind], samplesFile(sel));
        put(reader.name, fixture, `box-${kind}`, sel.box);
      }
    } finally {
      dirs.remove();
    }
    return files;
  };

  /**
   * One timed start, watched against `samples`; records its figures and answers the watcher's
   * handle, the reader still running (its report has no `ink` when the page never showed).
   */
  const timed = async (reader, fixture, dirs, samples, kind) => {
    const h = watcher(grab, display, session, dirs, 'watch', [samples, String(everyMs), '20000'], [...reader.command, join(fixDir, fixture)], reader.env);
    await h.until(['ink', 'timeout'], 30000);
    await h.until(['cpu'], 2000);
    const result = { ms: h.report.ink ? h.report.ink - h.report.t0 : null, marks: h.marks };
    if (h.report.cpu) cpuShares.push(h.report.cpu.ms / h.report.cpu.wallMs);
    if (result.ms === null) notes.push(`${reader.name} ${fixture} ${kind}: the page never matched its still frame (best shares ${h.report.best?.join(', ')})`);
    else {
      put(reader.name, fixture, kind, result.ms);
      await sleep(1500);
      const m = memoryOf(dirs.home, reader.counts);
      put(reader.name, fixture, `rss-${kind}`, m.rss);
      put(reader.name, fixture, `pss-${kind}`, m.pss);
      for (const name of ['first-page', 'first-page-painted']) if (h.marks[name] !== undefined) put(reader.name, fixture, `${name}-${kind}`, h.marks[name]);
      if (h.marks['first-page-painted'] !== undefined) put(reader.name, fixture, `ink-after-painted-${kind}`, result.ms - h.marks['first-page-painted']);
    }
    return h;
  };

  /** A fresh start of the program that nobody watches: its own marks, against the watched ones. */
  const unwatched = async (reader, fixture) => {
    const dirs = makeHome('lectorn-pixels-');
    try {
      const h = watcher(grab, display, session, dirs, 'run', [], [...reader.command, join(fixDir, fixture)], reader.env);
      await waitFor(() => h.marks['first-page-painted'] !== undefined || 'exit' in h.report, { timeout: 30000, interval: 10, what: 'first-page-painted' })
        .catch(() => {});
      if (h.marks['first-page-painted'] !== undefined) put(reader.name, fixture, 'first-page-painted-unwatched', h.marks['first-page-painted']);
      await h.stop();
      await clearRun(dirs);
    } finally {
      dirs.remove();
    }
  };

  // "First key honoured": → pressed the moment page 1 is on the X screen (the watcher's report,
  // then one xdotool key through the X server, as a user's key comes), timed from the process
  // start to the first frame that shows page 2.
  const pressRight = () => spawnSync('xdotool', ['key', 'Right'], { env: { ...process.env, DISPLAY: display } });

  /** A still frame of page 2, reached with → from page 1: its samples file, or null. */
  const pageTwoReference = async (reader, fixture) => {
    const dirs = makeHome('lectorn-pixels-');
    const ppm = join(refDir, `${reader.name}-${fixture}-page2.ppm`);
    try {
      const h = watcher(grab, display, session, dirs, 'still', [ppm, '1500', '40000'], [...reader.command, join(fixDir, fixture)], reader.env);
      let first = null;
      let firstFrame = null;
      await waitFor(() => {
        if (h.report.error) throw new Error(`screen-ink: ${h.report.error}`);
        if (!h.report.stills) return false;
        firstFrame = readPpm(ppm);
        first = pageInk(firstFrame);
        return first && first.ink.length >= 100;
      }, { timeout: 40000, interval: 50, what: 'page 1 still' }).catch(() => {});
      // a still frame that is not page 1's; only a still page 1 (the key lost) is pressed for again
      const pageOne = first ? samplesFile(first) : '';
      let sel = null;
      let presses = 0;
      let seen = h.report.stills ?? 0;
      pressRight();
      presses += 1;
      await waitFor(() => {
        if ((h.report.stills ?? 0) <= seen) return false;
        seen = h.report.stills;
        // page 2 of the test documents has a faint blue paper
        const still = pageInk(readPpm(ppm), { bluish: true });
        if (!still || still.ink.length < 100) return false;
        if (samplesFile(still) !== pageOne) return (sel = still);
        if (presses < 3) {
          pressRight();
          presses += 1;
        }
        return false;
      }, { timeout: 30000, interval: 50, what: 'page 2 still' }).catch(() => {});
      await h.stop();
      await clearRun(dirs);
      if (!sel) {
        notes.push(`${reader.name} ${fixture}: no still frame of page 2 after →`);
        return null;
      }
      // Pages 1 and 2 share most of their ink (the same heading, lines in the same places): page 2
      // is told by its ink where page 1 has paper, and its paper where page 1 has ink.
      const { width: W, data } = firstFrame;
      const lumaAt = ([x, y]) => {
        const i = (y * W + x) * 3;
        return 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
      };
      const own = { ...sel, ink: sel.ink.filter((p) => lumaAt(p) >= 200), paper: sel.paper.filter((p) => lumaAt(p) < 110) };
      if (own.ink.length < 50) {
        notes.push(`${reader.name} ${fixture}: page 2 has too little ink of its own (${own.ink.length} samples)`);
        return null;
      }
      const file = join(refDir, `${reader.name}-${fixture}-page2.samples`);
      writeFileSync(file, samplesFile(own));
      return file;
    } finally {
      dirs.remove();
    }
  };

  /** One timed start in `dirs` with → at first sight; answers the watcher's handle, the reader running. */
  const timedKey = async (reader, fixture, dirs, pageOne, pageTwo, kind) => {
    const h = watcher(grab, display, session, dirs, 'watch', [pageOne, String(everyMs), '20000'], [...reader.command, join(fixDir, fixture)], reader.env);
    await h.until(['ink', 'timeout'], 30000);
    if (!h.report.ink) {
      notes.push(`${reader.name} ${fixture} first key, ${kind}: page 1 never showed`);
      return h;
    }
    pressRight();
    const two = watcher(grab, display, session, dirs, 'watch', [pageTwo, String(everyMs), '20000'], null);
    try {
      await two.until(['ink', 'timeout', 'error'], 30000).catch(() => {});
      // page 2 came before its watcher's first look: honoured by then
      if (String(two.report.error ?? '').includes('before the program starts')) put(reader.name, fixture, `key-${kind}`, Date.now() - h.report.t0);
      else if (two.report.ink) put(reader.name, fixture, `key-${kind}`, two.report.ink - h.report.t0);
      else notes.push(`${reader.name} ${fixture} first key, ${kind}: page 2 never showed (the key was lost)`);
    } finally {
      await two.stop();
    }
    return h;
  };

  /** Fresh home and reopened book (its page 1 left the picture), both with → at first sight. */
  const firstKeyRuns = async (reader, fixture, s, pageTwo) => {
    const fresh = makeHome('lectorn-pixels-');
    try {
      const h = await timedKey(reader, fixture, fresh, s.fresh, pageTwo, 'fresh');
      await h.stop();
      await clearRun(fresh);
    } catch (e) {
      notes.push(`${reader.name} ${fixture} first key, fresh: ${e.message.split('\n')[0]}`);
      for (const p of processesOf(fresh.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
      await clearRun(fresh);
    } finally {
      fresh.remove();
    }
    // the reopened book has a home of its own: the fresh start above may have kept page 2
    const dirs = makeHome('lectorn-pixels-');
    try {
      // a first reading on page 1, closed like a user: the picture the reopened start shows
      const plain = await timed(reader, fixture, dirs, s.fresh, 'untimed');
      await sleep(500);
      await closeReader(plain, display, dirs);
      const h2 = await timedKey(reader, fixture, dirs, s.resumed, pageTwo, 'resumed');
      await h2.stop();
      await clearRun(dirs);
    } catch (e) {
      notes.push(`${reader.name} ${fixture} first key: ${e.message.split('\n')[0]}`);
      for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
      await clearRun(dirs);
    } finally {
      dirs.remove();
    }
  };

  for (const fixture of fixtures) {
    const samples = {};
    for (const reader of readers) {
      log(`pixels: still frames of ${reader.name} with ${fixture}`);
      samples[reader.name] = await references(reader, fixture);
    }
    if (fixture === fixtures[0]) Object.assign(checks, await validate(grab, display, session, samples.Lectorn?.fresh, fixDir, fixture));
    for (let i = 0; i < runs; i++) {
      for (const reader of readers) {
        const s = samples[reader.name];
        if (!s.fresh) continue;
        const dirs = makeHome('lectorn-pixels-');
        try {
          const h = await timed(reader, fixture, dirs, s.fresh, 'fresh');
          if (!('ink' in h.report) || !s.resumed) {
            await h.stop();
            await clearRun(dirs);
            continue;
          }
          await sleep(500); // the page 2 s on screen before the close
          if (!(await closeReader(h, display, dirs))) notes.push(`${reader.name} did not end on the window manager's close`);
          const h2 = await timed(reader, fixture, dirs, s.resumed, 'resumed');
          await h2.stop();
          await clearRun(dirs);
        } catch (e) {
          // one failed start (the watcher refused, the reader hung) leaves a note, not a lost run
          notes.push(`${reader.name} ${fixture} run ${i + 1}: ${e.message.split('\n')[0]}`);
          for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
          await clearRun(dirs);
        } finally {
          dirs.remove();
        }
      }
      if (fixture === fixtures[0] && readers[0].own) await unwatched(readers[0], fixture);
    }
    const own = readers.find((r) => r.own);
    if (fixture === fixtures[0] && own && samples[own.name]?.fresh && samples[own.name]?.resumed) {
      log(`pixels: → at first sight, ${own.name} with ${fixture}`);
      const pageTwo = await pageTwoReference(own, fixture);
      if (pageTwo) for (let i = 0; i < runs; i++) await firstKeyRuns(own, fixture, samples[own.name], pageTwo);
    }
  }

  // the figures: stats over the runs, and the ratios to the peers
  const result = { readers: {}, ratios: {}, checks, notes, everyMs, runs: raw };
  for (const [reader, byFixture] of Object.entries(raw)) {
    for (const [fixture, f] of Object.entries(byFixture)) {
      const r = (result.readers[reader] ??= {})[fixture] = {};
      for (const [key, xs] of Object.entries(f)) r[key] = key.startsWith('box') ? xs[0] : stats(xs);
    }
  }
  for (const [reader, byFixture] of Object.entries(result.readers)) {
    for (const [fixture, r] of Object.entries(byFixture)) {
      const [a, b] = [r['box-fresh'], r['box-resumed']];
      if (a && b && ['x0', 'y0', 'x1', 'y1'].some((k) => Math.abs(a[k] - b[k]) > 4)) {
        notes.push(`${reader} ${fixture}: the resumed start shows the page elsewhere than a fresh start (it remembered its view)`);
      }
    }
  }
  const gtkPeers = readers.filter((r) => r.gtk).map((r) => r.name);
  for (const fixture of fixtures) {
    for (const kind of ['fresh', 'resumed']) {
      const own = result.readers.Lectorn?.[fixture]?.[kind];
      const byName = Object.fromEntries(readers.map((r) => [r.name, result.readers[r.name]?.[fixture]?.fresh]));
      const row = {};
      for (const r of readers) if (!r.own) row[r.name] = ratio(own, byName[r.name]);
      const best = fastest(byName, gtkPeers);
      row.fastestGtk = best ? { peer: best, ratio: ratio(own, byName[best]) } : null;
      (result.ratios[fixture] ??= {})[kind] = row;
    }
  }
  result.watcherCpu = stats(cpuShares);
  // the pixels can only follow the program's own mark of the frame that shows the page
  const after = Object.values(raw.Lectorn ?? {}).flatMap((f) => [...(f['ink-after-painted-fresh'] ?? []), ...(f['ink-after-painted-resumed'] ?? [])]);
  if (after.length) result.checks['page on screen after the program marks it painted'] = { starts: after.length, before: after.filter((d) => d < 0).length, ms: stats(after) };
  const own = result.readers.Lectorn?.[fixtures[0]];
  if (own?.['first-page-painted-unwatched']) {
    result.checks[`the program's first-page-painted mark, ${fixtures[0]}, fresh home`] = {
      watched: own['first-page-painted-fresh'],
      unwatched: own['first-page-painted-unwatched'],
    };
  }
  Object.assign(result.checks, await pollingCost(grab, display, session, samples0(refDir, fixtures[0]), everyMs));
  return result;
}

const peersOf = (names) => names.filter((n) => n !== 'Lectorn');

const samples0 = (refDir, fixture) => join(refDir, `Lectorn-${fixture}-fresh.samples`);

/**
 * Shows that the watcher tells the page and nothing else: with the program's page samples, it must
 * not fire on the program's start screen (no document), on a white screen (paper without ink), nor
 * on a black one (ink without paper).
 */
async function validate(grab, display, session, samples, fixDir, fixture) {
  if (!samples) return {};
  const out = {};
  const cases = [
    ['start screen', [BINARY], 5000],
    ['white screen', [grab, 'window', 'white'], 1500],
    ['black screen', [grab, 'window', 'black'], 1500],
  ];
  for (const [name, command, timeout] of cases) {
    const dirs = makeHome('lectorn-pixels-');
    try {
      const h = watcher(grab, display, session, dirs, 'watch', [samples, '5', String(timeout)], command);
      await h.until(['ink', 'timeout'], timeout + 10000);
      out[`does not fire on the ${name} (${fixture} samples)`] = {
        fired: 'ink' in h.report,
        bestInkShare: h.report.best?.[0] ?? null,
        bestPaperShare: h.report.best?.[1] ?? null,
      };
      await h.stop();
      await clearRun(dirs);
    } finally {
      dirs.remove();
    }
  }
  return out;
}

/** What watching costs on a still screen: the watcher's and the X server's processor time. */
async function pollingCost(grab, display, session, samples, everyMs) {
  if (!existsSync(samples)) return {};
  const xs = xServerPid(display);
  const dirs = makeHome('lectorn-pixels-');
  try {
    const x0 = xs && cpuOf(xs);
    const h = watcher(grab, display, session, dirs, 'watch', [samples, String(everyMs), '3000'], null);
    await h.until(['cpu'], 10000);
    const x1 = xs && cpuOf(xs);
    await h.stop();
    const wall = h.report.cpu.wallMs;
    return {
      'cost of watching a still screen': {
        everyMs,
        frames: h.report.cpu.frames,
        watcherCpuShare: h.report.cpu.ms / wall,
        xServerCpuShare: xs ? (x1 - x0) / wall : null,
      },
    };
  } finally {
    dirs.remove();
  }
}

const ms = (st) => (st ? `${Math.round(st.median)} (${Math.round(st.min)}–${Math.round(st.max)})` : '—');
const mib = (st) => (st ? `${Math.round(st.median)}` : '—');
const x = (r) => (r ? `${r.toFixed(2)}×` : '—');

/** Prints the pixel figures as tables, one column a fixture. */
export function printPixels(result, fixtures, log) {
  if (result.skipped) return;
  const col = 24;
  const head = (title) => log(`${title.padEnd(30)}${fixtures.map((f) => f.padEnd(col)).join('')}`);
  const row = (label, cell) => log(`${label.padEnd(30)}${fixtures.map((f) => String(cell(f)).padEnd(col)).join('')}`);
  const names = Object.keys(result.readers);
  log('');
  head('page 1 on the X screen, ms');
  for (const n of names) {
    row(`${n}, fresh home`, (f) => ms(result.readers[n][f]?.fresh));
    row(`${n}, resumed document`, (f) => ms(result.readers[n][f]?.resumed));
  }
  log('');
  head('memory, page open, MiB');
  for (const n of names) {
    row(`${n} RSS / PSS`, (f) => `${mib(result.readers[n][f]?.['rss-fresh'])} / ${mib(result.readers[n][f]?.['pss-fresh'])}`);
  }
  log('');
  head('page 1 box on screen, px');
  for (const n of names) {
    row(n, (f) => {
      const b = result.readers[n][f]?.['box-fresh'];
      return b ? `${b.x1 - b.x0 + 1}×${b.y1 - b.y0 + 1} at ${b.x0},${b.y0}` : '—';
    });
  }
  if (result.readers.Lectorn) {
    log('');
    head('Lectorn / peer (peer fresh)');
    const peers = names.filter((n) => n !== 'Lectorn');
    for (const kind of ['fresh', 'resumed']) {
      for (const p of peers) row(`${kind} / ${p}`, (f) => x(result.ratios[f]?.[kind]?.[p]));
      row(`${kind} / fastest GTK peer`, (f) => {
        const b = result.ratios[f]?.[kind]?.fastestGtk;
        return b ? `${x(b.ratio)} (${b.peer})` : '—';
      });
    }
    log('');
    head('first key honoured: start to page 2 on the X screen, → pressed when page 1 shows, ms');
    for (const kind of ['fresh', 'resumed']) row(`Lectorn, ${kind === 'fresh' ? 'fresh home' : 'reopened book'}`, (f) => ms(result.readers.Lectorn[f]?.[`key-${kind}`]));
    for (const n of peersOf(names)) row(`${n} page 1, fresh home`, (f) => ms(result.readers[n][f]?.fresh));
    log('');
    head("Lectorn's own marks, ms");
    for (const kind of ['fresh', 'resumed']) {
      row(`first-page, ${kind}`, (f) => ms(result.readers.Lectorn[f]?.[`first-page-${kind}`]));
      row(`first-page-painted, ${kind}`, (f) => ms(result.readers.Lectorn[f]?.[`first-page-painted-${kind}`]));
      row(`pixels − painted, ${kind}`, (f) => ms(result.readers.Lectorn[f]?.[`ink-after-painted-${kind}`]));
    }
  }
  log('');
  const share = (v) => (v === null || v === undefined ? '—' : `${(v * 100).toFixed(1)} %`);
  if (result.watcherCpu) log(`screen watcher, reading every ${result.everyMs} ms: ${share(result.watcherCpu.median)} of one core during the timed starts (${share(result.watcherCpu.min)}–${share(result.watcherCpu.max)})`);
  for (const [name, c] of Object.entries(result.checks)) {
    if ('unwatched' in c) log(`check: ${name}: ${ms(c.watched)} ms while the screen was read, ${ms(c.unwatched)} ms in starts between them that nobody watched`);
    else if ('before' in c) log(`check: ${name}: ${c.before ? `NOT in ${c.before} of ${c.starts} starts` : `in all ${c.starts} starts`}, by ${ms(c.ms)} ms`);
    else if ('fired' in c) log(`check: ${name}: ${c.fired ? 'FIRED' : 'ok'} (ink at most ${share(c.bestInkShare)} while the paper was there, paper at most ${share(c.bestPaperShare)} while the ink was there)`);
    else log(`check: ${name}: watcher ${share(c.watcherCpuShare)} of one core, X server ${share(c.xServerCpuShare)} (${c.frames} frames)`);
  }
  for (const n of result.notes) log(`note: ${n}`);
}
