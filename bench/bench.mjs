#!/usr/bin/env node
// Lectorn benchmarks: the real program under Xvfb, timed from outside and from inside the page.
//
//   node bench/bench.mjs [--runs N] [--out FILE] [--only startup,open,turns,zoom,memory]
//
// Prints each figure as median (min–max) over N runs and writes all figures to a JSON file
// (default bench/out/results-<time>.json) so that two runs can be compared.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  ROOT, BINARY, startDisplay, launch, makeHome, programEnv, startBus, processesOf, waitFor, sleep, waitReady,
} from '../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : dflt;
};
const RUNS = Number(opt('runs', 5));
const ONLY = new Set(opt('only', 'startup,open,turns,zoom,memory').split(','));
const FIX = join(ROOT, 'bench', 'out', 'fixtures');
const OUT = opt('out', join(ROOT, 'bench', 'out', `results-${new Date().toISOString().replace(/[:.]/g, '-')}.json`));

const FIXTURES = ['text-3.pdf', 'text-500.pdf', 'big-100mb.pdf', 'big-290mb.pdf', 'scanned-spread-60.pdf'];

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const med = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: med, min: s[0], max: s[s.length - 1], runs: s.length };
}
const fmt = (st, unit) => `${st.median.toFixed(1)} ${unit} (${st.min.toFixed(1)}–${st.max.toFixed(1)}, n=${st.runs})`;

/** Resident memory of every process of one run, in MiB. */
function residentMiB(home) {
  let kb = 0;
  for (const p of processesOf(home)) {
    if (!/^(lectorn|WebKit)/.test(p.comm)) continue;
    try {
      const m = readFileSync(`/proc/${p.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) kb += Number(m[1]);
    } catch {}
  }
  return kb / 1024;
}

/** Starts the program directly (as a user does) and answers the epoch times of its trace marks. */
async function timedStart(display, pdf, { settleMs = 0 } = {}) {
  const dirs = makeHome('lectorn-bench-');
  const env0 = programEnv(display, dirs, null, { LECTORN_TRACE: '1', LECTORN_COUNTRY_LOOKUP: 'none' });
  const bus = await startBus(env0);
  const env = { ...env0, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const marks = {};
  let peak = 0;
  const sampler = setInterval(() => (peak = Math.max(peak, residentMiB(dirs.home))), 50);
  const t0 = Date.now();
  // on a terminal (the web process inherits it) output is line-buffered, so each mark arrives when
  // it is written; through a pipe it would only arrive when the program ends
  const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  const command = ['exec', BINARY, ...(pdf ? [pdf] : [])].map((w, i) => (i ? quote(w) : w)).join(' ');
  const child = spawn('script', ['-qfec', command, '/dev/null'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stderr.on('data', (d) => (out += d));
  child.stdout.on('data', (d) => {
    out += d;
    for (const m of out.matchAll(/lectorn-trace (\S+) ([\d.]+)/g)) marks[m[1]] ??= Number(m[2]) - t0;
  });
  const want = pdf ? 'first-page' : 'start-screen-interactive';
  try {
    await waitFor(() => marks[want] !== undefined, { timeout: 30000, interval: 10, what: want }).catch((e) => {
      throw new Error(`${e.message}\n${out.slice(-2000)}`);
    });
    if (settleMs) await sleep(settleMs);
    peak = Math.max(peak, residentMiB(dirs.home));
  } finally {
    clearInterval(sampler);
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
    bus.stop();
    for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
    dirs.remove();
  }
  return { ms: marks[want], peakMiB: peak };
}

/** In-page measurement of one key press to the first animation frame that shows the turn. */
const measureTurnInPage = async (m, key) => {
  const host = document.getElementById('pageHost');
  const t0 = performance.now();
  const frame = new Promise((resolve) => {
    const obs = new MutationObserver(() => {
      obs.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    obs.observe(host, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  window.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }));
  const ms = await frame;
  while (m.state().animating) await new Promise((r) => setTimeout(r, 10));
  return ms;
};

async function main() {
  spawnSync('python3', [join(ROOT, 'tests/fixtures/make_fixtures.py'), FIX, '--large'], { stdio: 'inherit' });
  const X = await startDisplay({ width: 1280, height: 1024 });
  const results = { machine: { cpus: spawnSync('nproc').stdout.toString().trim() }, date: new Date().toISOString(), figures: {} };
  const put = (name, unit, xs) => {
    const st = stats(xs);
    results.figures[name] = { unit, ...st };
    console.log(`${name.padEnd(48)} ${fmt(st, unit)}`);
  };
  try {
    if (ONLY.has('startup')) {
      const xs = [];
      await timedStart(X.display, null); // warm-up
      for (let i = 0; i < RUNS; i++) xs.push((await timedStart(X.display, null)).ms);
      put('start screen interactive', 'ms', xs);
    }
    if (ONLY.has('open') || ONLY.has('memory')) {
      for (const f of FIXTURES) {
        const runs = [];
        await timedStart(X.display, join(FIX, f));
        for (let i = 0; i < RUNS; i++) runs.push(await timedStart(X.display, join(FIX, f), { settleMs: ONLY.has('memory') ? 1500 : 0 }));
        if (ONLY.has('open')) put(`first page drawn: ${f}`, 'ms', runs.map((r) => r.ms));
        if (ONLY.has('memory')) put(`peak resident, all processes: ${f}`, 'MiB', runs.map((r) => r.peakMiB));
      }
    }
    if (ONLY.has('turns') || ONLY.has('zoom') || ONLY.has('memory')) {
      const app = await launch(X.display, { args: [join(FIX, 'text-500.pdf')] });
      try {
        await waitReady(app);
        await waitFor(async () => (await app.state()).numPages === 500, { what: 'book open' });
        if (ONLY.has('turns')) {
          for (const style of ['slide', 'curl']) {
            await app.exec((m, s) => {
              if (m.turnStyle() !== s) m.toggleTurnStyle();
            }, style);
            const cached = [];
            const uncached = [];
            for (let i = 0; i < RUNS + 1; i++) {
              await sleep(700); // pre-rendering has drawn the neighbours
              cached.push(await app.exec(measureTurnInPage, 'ArrowRight'));
              await app.exec((m) => m.showPage(m.state().currentPage + 7)); // neighbours not drawn yet
              uncached.push(await app.exec(measureTurnInPage, 'ArrowRight'));
            }
            put(`key to first turn frame, ${style}, cached`, 'ms', cached.slice(1));
            put(`key to first turn frame, ${style}, uncached`, 'ms', uncached.slice(1));
          }
          const fps = [];
          for (let i = 0; i < RUNS; i++) {
            fps.push(await app.exec(async (m) => {
              document.documentElement.style.setProperty('--turn-ms', '1000ms');
              await new Promise((r) => setTimeout(r, 700));
              let frames = 0;
              let first = 0;
              let last = 0;
              const host = document.getElementById('pageHost');
              const tick = (ts) => {
                if (host.querySelector('.curl-layer')) {
                  frames++;
                  first ||= ts;
                  last = ts;
                }
                if (m.state().animating || !first) requestAnimationFrame(tick);
              };
              requestAnimationFrame(tick);
              window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
              while (!first || m.state().animating) await new Promise((r) => setTimeout(r, 20));
              document.documentElement.style.removeProperty('--turn-ms');
              return (frames - 1) / ((last - first) / 1000);
            }));
          }
          put('curl frames per second', 'fps', fps);
        }
        if (ONLY.has('zoom')) {
          const wheel = [];
          const zone = [];
          for (let i = 0; i < RUNS; i++) {
            await sleep(400);
            wheel.push(await app.exec(async (m) => {
              const host = document.getElementById('pageHost');
              const before = host.querySelector('.page-layer.base');
              for (let k = 0; k < 4; k++) {
                window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true }));
                await new Promise((r) => setTimeout(r, 30));
              }
              const t0 = performance.now();
              while (host.querySelector('.page-layer.base') === before) await new Promise((r) => requestAnimationFrame(r));
              const ms = performance.now() - t0;
              await m.setZoom(1);
              return ms;
            }));
            await sleep(400);
            zone.push(await app.exec(async (m) => {
              const host = document.getElementById('pageHost');
              const t0 = performance.now();
              document.dispatchEvent(new KeyboardEvent('keydown', { key: 'u', code: 'KeyU', bubbles: true }));
              while (m.state().partZoom !== 'top' || !host.querySelector('canvas:not(.base)')) await new Promise((r) => requestAnimationFrame(r));
              const ms = performance.now() - t0;
              document.dispatchEvent(new KeyboardEvent('keydown', { key: 'u', code: 'KeyU', bubbles: true }));
              return ms;
            }));
          }
          put('Ctrl+wheel burst end to re-rendered page (incl. 160 ms quiet time)', 'ms', wheel);
          put('zone zoom key to section on screen', 'ms', zone);
        }
        if (ONLY.has('memory')) {
          await app.exec((m) => m.showPage(1));
          await sleep(1000);
          const before = residentMiB(app.dirs.home);
          await app.exec(async (m) => {
            for (let i = 0; i < 300; i++) {
              window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
              await new Promise((r) => setTimeout(r, 5));
              while (m.state().animating) await new Promise((r) => setTimeout(r, 5));
            }
          });
          await sleep(1500);
          put('resident before 300 turns (500-page book)', 'MiB', [before]);
          put('resident after 300 turns (500-page book)', 'MiB', [residentMiB(app.dirs.home)]);
        }
      } finally {
        await app.quit();
      }
    }
  } finally {
    await X.stop();
  }
  mkdirSync(join(ROOT, 'bench', 'out'), { recursive: true });
  writeFileSync(OUT, JSON.stringify(results, null, 2));
  console.log(`\nfigures written to ${OUT}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
