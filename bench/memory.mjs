#!/usr/bin/env node
// Memory of each of the program's processes with a document open: the UI process, the web
// process, the network process and the sandbox's helpers, each with its resident size (RSS) and
// its proportional share (PSS: a page that n processes map counts 1/n in each), and how much of
// each is the software GL stack, the web engine's own libraries and anonymous memory.
//
//   node bench/memory.mjs [--runs N] [--settle MS] [--vs PATH] [--env NAME=VALUE]...
//                         [--vs-env NAME=VALUE]... [file.pdf ...]
//
// Each start is a fresh home on a shared session bus, timed until the first page is painted; the
// processes are read after `--settle` ms more (3000 by default), as the least of three readings
// half a second apart (the web engine frees garbage when it gets to it). Figures are medians over
// the runs, in MiB. Without files it opens text-500.pdf and big-100mb.pdf of the bench fixtures.
//
// LECTORN_BINARY=PATH measures another build, as in every bench. `--vs PATH` measures a second
// build in the same run, and `--vs-env NAME=VALUE` the same build with that environment added;
// their starts alternate with the first build's, so that the columns compare.
import { readFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { basename, join, resolve } from 'node:path';
import { ROOT, BINARY, startDisplay, processesOf, sleep } from '../tests/e2e/harness.mjs';
import { timedStart, startSession } from './timed-start.mjs';

const args = process.argv.slice(2);
let runs = 3;
let settleMs = 3000;
const env = {};
const files = [];
const variants = [{ label: 'A', binary: BINARY, env: {} }];
const pair = (s) => {
  const [k, ...v] = s.split('=');
  return [k, v.join('=')];
};
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--runs') runs = Number(args[++i]);
  else if (a === '--settle') settleMs = Number(args[++i]);
  else if (a === '--env') Object.assign(env, Object.fromEntries([pair(args[++i])]));
  else if (a === '--vs') variants.push({ label: String.fromCharCode(65 + variants.length), binary: resolve(args[++i]), env: {} });
  else if (a === '--vs-env') {
    const [k, v] = pair(args[++i]);
    variants.push({ label: String.fromCharCode(65 + variants.length), binary: BINARY, env: { [k]: v } });
  } else files.push(resolve(a));
}
const FIX = join(ROOT, 'bench', 'out', 'fixtures');
if (!files.length) {
  if (!existsSync(join(FIX, 'big-100mb.pdf'))) {
    spawnSync('python3', [join(ROOT, 'tests/fixtures/make_fixtures.py'), FIX, '--large'], { stdio: 'inherit' });
  }
  files.push(join(FIX, 'text-500.pdf'), join(FIX, 'big-100mb.pdf'));
}

// The software GL stack: Mesa's driver (one library under several names, or libgallium in newer
// Mesa), the LLVM it compiles shaders with, and the libraries only they bring in.
const GL = /\/dri\/[^/]+_dri\.so$|\/libgallium[^/]*\.so|\/libLLVM[^/]*\.so|\/lib(z3|sensors|elf|edit|pciaccess|glapi|gbm|EGL_mesa|GLX_mesa|drm_(radeon|amdgpu|nouveau|intel))\.so/;
const ENGINE = /\/lib(webkit2gtk|javascriptcoregtk)-[^/]*\.so/;
const ANON = /^\[(anon|heap|stack)|^\[anon:/;
const SHARED = /^\/(SYSV|memfd:|dev\/shm\/)/;
const category = (name) =>
  GL.test(name) ? 'gl' : ENGINE.test(name) ? 'engine' : ANON.test(name) ? 'anon' : SHARED.test(name) ? 'shm' : 'other';

const ROLES = [
  ['UI', 'the program (UI)'],
  ['web', 'WebKitWebProcess'],
  ['network', 'WebKitNetworkProcess'],
  ['bwrap', 'bwrap (sandbox)'],
  ['proxy', 'xdg-dbus-proxy'],
];
const roleOf = (comm, binary) => {
  if (comm === basename(binary).slice(0, 15)) return 'UI';
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  if (comm === 'bwrap') return 'bwrap';
  if (comm === 'xdg-dbus-proxy') return 'proxy';
  return null;
};

/** Rss and Pss (KiB) of one process: its totals, by category and by mapping name (library basename). */
function readProcess(pid) {
  const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
  const out = { rss: Number(roll.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0), pss: Number(roll.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0), cat: {}, maps: {} };
  let name = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'latin1').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      name = head[1] || '[anon]';
      continue;
    }
    const m = line.match(/^(Rss|Pss):\s+(\d+)/);
    if (!m) continue;
    const key = m[1].toLowerCase();
    const c = (out.cat[category(name)] ??= { rss: 0, pss: 0 });
    c[key] += Number(m[2]);
    // the sandbox shows /usr/lib as /lib: one library, one name
    const short = name.startsWith('/') ? basename(name.replace(/ \(deleted\)$/, '')) : name.replace(/^\[anon:.*/, '[anon]');
    const e = (out.maps[`${category(name)}:${short}`] ??= { rss: 0, pss: 0 });
    e[key] += Number(m[2]);
  }
  return out;
}

/** One reading of every process of the run: a flat record of KiB figures. */
function reading(home, binary) {
  const r = {};
  const add = (k, v) => (r[k] = (r[k] ?? 0) + v);
  for (const p of processesOf(home)) {
    const role = roleOf(p.comm, binary);
    if (!role) continue;
    let m;
    try {
      m = readProcess(p.pid);
    } catch {
      continue; // gone
    }
    add(`${role}|count`, 1);
    for (const who of [role, 'total']) {
      add(`${who}|rss`, m.rss);
      add(`${who}|pss`, m.pss);
      for (const [c, v] of Object.entries(m.cat)) {
        add(`${who}|${c}.rss`, v.rss);
        add(`${who}|${c}.pss`, v.pss);
      }
    }
    for (const [n, v] of Object.entries(m.maps)) {
      add(`${role}|map|${n}|rss`, v.rss);
      add(`${role}|map|${n}|pss`, v.pss);
      add(`total|map|${n}|rss`, v.rss);
      add(`total|map|${n}|pss`, v.pss);
    }
  }
  return r;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
/** The median of every figure over the runs (a figure a run lacks counts 0 there). */
function medians(records) {
  const keys = new Set(records.flatMap((r) => Object.keys(r)));
  return Object.fromEntries([...keys].map((k) => [k, median(records.map((r) => r[k] ?? 0))]));
}

const mib = (kib) => (kib / 1024).toFixed(1);
const cell = (m, who, what) => `${mib(m[`${who}|${what}.rss`] ?? 0)}/${mib(m[`${who}|${what}.pss`] ?? 0)}`;

function printTable(title, m) {
  console.log(`\n${title}`);
  const cols = ['process', 'n', 'RSS', 'PSS', 'GL stack', 'engine libs', 'anonymous', 'shared mem', 'other'];
  const widths = [24, 3, 7, 7, 13, 13, 13, 11, 13];
  const row = (cells) => console.log(cells.map((c, i) => (i ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join(' '));
  row(cols);
  row(['', '', 'MiB', 'MiB', 'RSS/PSS', 'RSS/PSS', 'RSS/PSS', 'RSS/PSS', 'RSS/PSS']);
  for (const [who, label] of [...ROLES, ['total', 'all of them']]) {
    if (who !== 'total' && !m[`${who}|count`]) continue;
    row([label, who === 'total' ? '' : m[`${who}|count`], mib(m[`${who}|rss`]), mib(m[`${who}|pss`]),
      cell(m, who, 'gl'), cell(m, who, 'engine'), cell(m, who, 'anon'), cell(m, who, 'shm'), cell(m, who, 'other')]);
  }
  const glPss = m['total|gl.pss'] ?? 0;
  console.log(`software GL stack: ${mib(m['total|gl.rss'] ?? 0)} MiB of ${mib(m['total|rss'])} MiB RSS, ` +
    `${mib(glPss)} MiB of ${mib(m['total|pss'])} MiB PSS (${((100 * glPss) / m['total|pss']).toFixed(0)} %)`);
  const maps = (who, cat) => Object.keys(m)
    .filter((k) => k.startsWith(`${who}|map|${cat ?? ''}`) && k.endsWith('|pss'))
    .map((k) => [k.split('|')[2], m[k.replace(/\|pss$/, '|rss')], m[k]])
    .sort((a, b) => b[2] - a[2]);
  const list = (xs) => xs.map(([n, r, p]) => `${n.replace(/^[a-z]+:/, '')} ${mib(r)}/${mib(p)}`).join(', ');
  const gl = maps('total', 'gl:').filter(([, r]) => r > 0);
  console.log(`  counted as GL (RSS/PSS, all processes): ${gl.length ? list(gl) : 'none mapped'}`);
  for (const [who, label] of ROLES.slice(0, 3)) {
    if (m[`${who}|count`]) console.log(`  biggest in ${label} (RSS/PSS): ${list(maps(who).slice(0, 8))}`);
  }
}

function printComparison(file, byVariant) {
  console.log(`\n${basename(file)}: PSS (RSS) in MiB, each build against the first`);
  const [a] = byVariant;
  for (const [who, label] of [...ROLES.slice(0, 3), ['total', 'all processes'], ['gl', 'of which GL stack']]) {
    const get = (m, k) => (who === 'gl' ? m[`total|gl.${k}`] : m[`${who}|${k}`]) ?? 0;
    const parts = byVariant.map((m, i) => {
      const d = i ? ` (${get(m, 'pss') - get(a, 'pss') >= 0 ? '+' : ''}${mib(get(m, 'pss') - get(a, 'pss'))})` : '';
      return `${variants[i].label}: ${mib(get(m, 'pss'))} (${mib(get(m, 'rss'))})${d}`;
    });
    console.log(`  ${label.padEnd(22)} ${parts.join('   ')}`);
  }
  const first = byVariant.map((m) => m.firstPage);
  console.log(`  ${'first page painted'.padEnd(22)} ${first.map((ms, i) => `${variants[i].label}: ${ms.toFixed(0)} ms`).join('   ')}`);
}

/** The least-PSS reading of three, half a second apart. */
async function settledReading(home, binary) {
  let least = null;
  for (let i = 0; i < 3; i++) {
    if (i) await sleep(500);
    const r = reading(home, binary);
    if (!least || (r['total|pss'] ?? 0) < (least['total|pss'] ?? 0)) least = r;
  }
  return least;
}

const X = await startDisplay({ width: 1280, height: 1024 });
const session = await startSession(X.display);
try {
  for (const v of variants) {
    console.log(`${v.label}: ${v.binary}${Object.keys(v.env).length ? ` with ${Object.entries(v.env).map(([k, x]) => `${k}=${x}`).join(' ')}` : ''}`);
  }
  for (const file of files) {
    const records = variants.map(() => []);
    const firstPage = variants.map(() => []);
    for (const v of variants) await timedStart(X.display, file, { session, binary: v.binary, env: { ...env, ...v.env } }); // warm-up
    for (let i = 0; i < runs; i++) {
      for (const [n, v] of variants.entries()) {
        const r = await timedStart(X.display, file, {
          session, binary: v.binary, env: { ...env, ...v.env }, settleMs, inspect: (home) => settledReading(home, v.binary),
        });
        records[n].push(r.inspected);
        firstPage[n].push(r.paintedMs ?? r.ms);
      }
    }
    const byVariant = records.map((rs, n) => ({ ...medians(rs), firstPage: median(firstPage[n]) }));
    for (const [n, m] of byVariant.entries()) {
      printTable(`${basename(file)}, build ${variants[n].label}: median of ${runs} runs, ${settleMs} ms after the first page was painted (MiB)`, m);
    }
    if (variants.length > 1) printComparison(file, byVariant);
  }
} finally {
  session.stop();
  await X.stop();
}
