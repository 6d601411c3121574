// One start of the real program, timed from outside: the epoch times of its trace marks
// (LECTORN_TRACE) relative to the moment the process was started, and its peak resident memory.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { BINARY, makeHome, programEnv, startBus, processesOf, waitFor, sleep } from '../tests/e2e/harness.mjs';

/** The program (or the floor program) and its web engine's processes; not the WebDriver. */
export const programProcess = (comm) => /^(lectorn|floor|WebKit)/.test(comm) && !comm.startsWith('WebKitWebDriver');

/**
 * Memory of every process of one run, in MiB: `rss`, the resident sizes added up (a library page
 * that two processes map counts twice), `pss`, the proportional set sizes added up (each
 * shared page divided among the processes that map it), which is what the program costs the
 * machine, and `anon`, the processes' own memory (what they allocated, not the files they map:
 * what a program that keeps too much grows by). `counts(comm)` picks the processes that count, by their names.
 */
export function memoryOf(home, counts = programProcess) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  for (const p of processesOf(home)) {
    if (!counts(p.comm)) continue;
    try {
      const text = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
      rss += Number(text.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0);
      pss += Number(text.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      anon += Number(text.match(/^Anonymous:\s+(\d+)/m)?.[1] ?? 0);
    } catch {}
  }
  return { rss: rss / 1024, pss: pss / 1024, anon: anon / 1024 };
}

/**
 * A desktop session's bus, shared by the runs as a user's login session is: the services that a
 * program's first start activates on it (the desktop portal, the accessibility bus) keep running,
 * as they do on a desktop. Answers {address, stop()}.
 */
export async function startSession(display) {
  const dirs = makeHome('lectorn-session-');
  const bus = await startBus(programEnv(display, dirs, null));
  return {
    address: bus.address,
    stop() {
      bus.stop();
      for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
      dirs.remove();
    },
  };
}

/**
 * Starts the program directly (as a user does) and answers the epoch times of its trace marks.
 * session: a bus from startSession; without one the run gets a bus of its own, on which every
 * service is activated afresh (a first start after login). inspect(home), when given, runs once
 * the page is painted and settled, before the program is ended; its answer is the run's `inspected`.
 */
export async function timedStart(display, pdf, { settleMs = 0, env: extraEnv = {}, session = null, binary = BINARY, inspect = null } = {}) {
  const dirs = makeHome('lectorn-bench-');
  const env0 = programEnv(display, dirs, null, { LECTORN_TRACE: '1', LECTORN_COUNTRY_LOOKUP: 'none', ...extraEnv });
  const bus = session ? { address: session.address, stop() {} } : await startBus(env0);
  const env = { ...env0, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const marks = {};
  let peak = 0;
  let peakPss = 0;
  let inspected = null;
  const sample = () => {
    const m = memoryOf(dirs.home);
    peak = Math.max(peak, m.rss);
    peakPss = Math.max(peakPss, m.pss);
  };
  const sampler = setInterval(sample, 50);
  const t0 = Date.now();
  // on a terminal (the web process inherits it) output is line-buffered, so each mark arrives when
  // it is written; through a pipe it would only arrive when the program ends
  const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  const command = ['exec', binary, ...(pdf ? [pdf] : [])].map((w, i) => (i ? quote(w) : w)).join(' ');
  const child = spawn('script', ['-qfec', command, '/dev/null'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stderr.on('data', (d) => (out += d));
  child.stdout.on('data', (d) => {
    out += d;
    for (const m of out.matchAll(/lectorn-trace (\S+) ([\d.]+)/g)) marks[m[1]] ??= Number(m[2]) - t0;
  });
  const want = pdf ? 'first-page' : 'start-screen-interactive';
  const painted = pdf ? 'first-page-painted' : 'start-screen-painted';
  try {
    await waitFor(() => marks[want] !== undefined, { timeout: 30000, interval: 10, what: want }).catch((e) => {
      throw new Error(`${e.message}\n${out.slice(-2000)}`);
    });
    // builds that mark the frame that shows it too
    await waitFor(() => marks[painted] !== undefined, { timeout: 1000, interval: 10 }).catch(() => {});
    if (settleMs) await sleep(settleMs);
    sample();
    if (inspect) inspected = await inspect(dirs.home);
  } finally {
    clearInterval(sampler);
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    bus.stop();
    for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
    dirs.remove();
  }
  return { ms: marks[want], paintedMs: marks[painted] ?? null, peakMiB: peak, peakPssMiB: peakPss, marks, inspected };
}

