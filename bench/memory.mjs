#!/usr/bin/env node
// Memory of each of the program's processes with a document open: the UI process, the web
// process, the network process and the sandbox's helpers, each with its resident size (RSS) and
// its proportional share (PSS: a page that n processes map counts 1/n in each), and how much of
// each is the software GL stack, the web engine's own libraries and anonymous memory.
//
// The kernel's PSS divides a library page among every process that maps it, other programs' too:
// on a machine where other copies of the program run, it drifts with them. "alone" divides each
// page among the program's own processes only (from the processes' page tables, which only root
// can read): what PSS would say with the program running alone, and what compares between builds.
//
//   node bench/memory.mjs [--runs N] [--settle MS] [--vs PATH] [--env NAME=VALUE]...
//                         [--vs-env NAME=VALUE]... [file.pdf ...]
//
// Each start is a fresh home on a shared session bus, timed until the first page is painted; the
// processes are read `--settle` ms later (3000 by default) once their memory holds still (2 s
// within 2 MiB), as the least of three readings half a second apart (the web engine frees garbage
// when it gets to it). Figures are medians over the runs, in MiB. Without files it opens
// text-500.pdf and big-100mb.pdf of the bench fixtures.
//
// LECTORN_BINARY=PATH measures another build, as in every bench. `--vs PATH` measures a second
// build in the same run, and `--vs-env NAME=VALUE` the same build with that environment added;
// their starts alternate with the first build's, so that the columns compare.
import { readFileSync, existsSync, openSync, readSync, closeSync } from 'node:fs';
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
  else if (a === '--env') {
    const [k, v] = pair(args[++i]);
    env[k] = v;
  }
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
  // a build under another name, or a script that runs one
  if (comm === 'lectorn' || comm === basename(binary).slice(0, 15)) return 'UI';
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  if (comm === 'bwrap') return 'bwrap';
  if (comm === 'xdg-dbus-proxy') return 'proxy';
  return null;
};

/**
 * The mappings of one process with their Rss and Pss (KiB) and the physical pages behind them
 * (from pagemap; only root sees the page numbers, else `pages` stays null), and its totals.
 */
function readProcess(pid) {
  const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
  const out = { rss: Number(roll.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0), pss: Number(roll.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0), maps: [] };
  let cur = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'latin1').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      const name = head[3] || '[anon]';
      // the sandbox shows /usr/lib as /lib: one library, one name
      const short = name.startsWith('/') ? basename(name.replace(/ \(deleted\)$/, '')) : name.replace(/^\[anon:.*/, '[anon]');
      cur = { start: parseInt(head[1], 16), end: parseInt(head[2], 16), cat: category(name), short, rss: 0, pss: 0, pages: null };
      out.maps.push(cur);
      continue;
    }
    const m = line.match(/^(Rss|Pss):\s+(\d+)/);
    if (m) cur[m[1].toLowerCase()] = Number(m[2]);
  }
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  const buf = Buffer.alloc(1 << 20);
  try {
    for (const m of out.maps) {
      if (!m.rss) continue;
      m.pages = [];
      // a mapping can reserve gigabytes of which a few pages are resident: stop at the last one
      for (let a = m.start; a < m.end && m.pages.length < m.rss / 4; a += (buf.length / 8) * 4096) {
        const got = readSync(fd, buf, 0, Math.min(buf.length, ((m.end - a) / 4096) * 8), (a / 4096) * 8);
        for (let i = 0; i < got; i += 8) {
          const hi = buf.readUInt32LE(i + 4);
          if (hi & 0x80000000) m.pages.push((hi & 0x7fffff) * 2 ** 32 + buf.readUInt32LE(i)); // present: its frame number
        }
      }
      if (m.pages.some((f) => f === 0)) m.pages = null; // frame numbers hidden (not root)
    }
  } finally {
    closeSync(fd);
  }
  return out;
}

/**
 * One reading of every process of the run: a flat record of KiB figures. `own` is a page's share
 * among the program's processes alone: what the kernel's PSS would say if no other program
 * mapped the same library pages (other copies of the program on a shared machine do).
 */
function reading(home, binary) {
  const procs = [];
  for (const p of processesOf(home)) {
    const role = roleOf(p.comm, binary);
    if (!role) continue;
    try {
      procs.push({ role, ...readProcess(p.pid) });
    } catch {
      /* gone */
    }
  }
  const users = new Map();
  for (const p of procs) for (const m of p.maps) for (const f of m.pages ?? []) users.set(f, (users.get(f) ?? 0) + 1);
  const r = {};
  const add = (k, v) => (r[k] = (r[k] ?? 0) + v);
  for (const p of procs) {
    add(`${p.role}|count`, 1);
    for (const who of [p.role, 'total']) {
      add(`${who}|rss`, p.rss);
      add(`${who}|pss`, p.pss);
    }
    for (const m of p.maps) {
      if (!m.rss) continue;
      const own = m.pages ? m.pages.reduce((s, f) => s + 4 / users.get(f), 0) : NaN;
      for (const who of [p.role, 'total']) {
        add(`${who}|own`, own);
        for (const [k, v] of [['rss', m.rss], ['pss', m.pss], ['own', own]]) {
          add(`${who}|${m.cat}.${k}`, v);
          add(`${who}|map|${m.cat}:${m.short}|${k}`, v);
        }
      }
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

const mib = (kib) => (Number.isNaN(kib) ? '?' : (kib / 1024).toFixed(1));
const pct = (part, whole) => `${((100 * part) / whole).toFixed(0)} %`;

function printTable(title, m) {
  console.log(`\n${title}`);
  const widths = [24, 3, 7, 7, 7, 12, 12, 12, 12, 12];
  const row = (cells) => console.log(cells.map((c, i) => (i ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join(' '));
  row(['process', 'n', 'RSS', 'PSS', 'alone', 'GL stack', 'engine libs', 'anonymous', 'shared mem', 'other']);
  row(['', '', '', '', '', 'RSS/alone', 'RSS/alone', 'RSS/alone', 'RSS/alone', 'RSS/alone']);
  const cell = (who, what) => `${mib(m[`${who}|${what}.rss`] ?? 0)}/${mib(m[`${who}|${what}.own`] ?? 0)}`;
  for (const [who, label] of [...ROLES, ['total', 'all of them']]) {
    if (who !== 'total' && !m[`${who}|count`]) continue;
    row([label, who === 'total' ? '' : m[`${who}|count`], mib(m[`${who}|rss`]), mib(m[`${who}|pss`]), mib(m[`${who}|own`]),
      cell(who, 'gl'), cell(who, 'engine'), cell(who, 'anon'), cell(who, 'shm'), cell(who, 'other')]);
  }
  const gl = (k) => m[`total|gl.${k}`] ?? 0;
  console.log(`software GL stack: RSS ${mib(gl('rss'))} of ${mib(m['total|rss'])} MiB (${pct(gl('rss'), m['total|rss'])}), ` +
    `PSS ${mib(gl('pss'))} of ${mib(m['total|pss'])} MiB (${pct(gl('pss'), m['total|pss'])}), ` +
    `alone ${mib(gl('own'))} of ${mib(m['total|own'])} MiB (${pct(gl('own'), m['total|own'])})`);
  const maps = (who, cat = '') => Object.keys(m)
    .filter((k) => k.startsWith(`${who}|map|${cat}`) && k.endsWith('|rss'))
    .map((k) => [k.split('|')[2].replace(/^[a-z]+:/, ''), m[k], m[k.replace(/\|rss$/, '|pss')], m[k.replace(/\|rss$/, '|own')]])
    .filter(([, rss]) => rss > 0)
    .sort((x, y) => y[1] - x[1]);
  const list = (xs) => xs.map(([n, rss, pss, own]) => `${n} ${mib(rss)}/${mib(pss)}/${mib(own)}`).join(', ');
  console.log(`  counted as GL stack (RSS/PSS/alone, all processes): ${list(maps('total', 'gl:')) || 'nothing mapped'}`);
  for (const [who, label] of ROLES.slice(0, 3)) {
    if (m[`${who}|count`]) console.log(`  biggest in ${label} (RSS/PSS/alone): ${list(maps(who).slice(0, 8))}`);
  }
}

function printComparison(file, byVariant) {
  console.log(`\n${basename(file)}: RSS / PSS / alone in MiB, each build against the first`);
  const [a] = byVariant;
  for (const [who, label] of [...ROLES.slice(0, 3), ['total', 'all processes'], ['gl', 'of which GL stack']]) {
    const get = (m, k) => (who === 'gl' ? m[`total|gl.${k}`] : m[`${who}|${k}`]) ?? 0;
    const diff = (m, k) => `${get(m, k) - get(a, k) >= 0 ? '+' : ''}${mib(get(m, k) - get(a, k))}`;
    const parts = byVariant.map((m, i) =>
      `${variants[i].label}: ${mib(get(m, 'rss'))} / ${mib(get(m, 'pss'))} / ${mib(get(m, 'own'))}` +
      (i ? ` (${diff(m, 'rss')} / ${diff(m, 'pss')} / ${diff(m, 'own')})` : ''));
    console.log(`  ${label.padEnd(22)} ${parts.join('   ')}`);
  }
  console.log(`  ${'first page painted'.padEnd(22)} ${byVariant.map((m, i) => `${variants[i].label}: ${m.firstPage.toFixed(0)} ms`).join('   ')}`);
}

/** The program's resident total (KiB), from the cheap rollups. */
function residentTotal(home, binary) {
  let kib = 0;
  for (const p of processesOf(home)) {
    if (!roleOf(p.comm, binary)) continue;
    try {
      kib += Number(readFileSync(`/proc/${p.pid}/smaps_rollup`, 'latin1').match(/^Rss:\s+(\d+)/m)?.[1] ?? 0);
    } catch {}
  }
  return kib;
}

/**
 * Waits until the program's memory holds still (a large file goes on being read in the background
 * after its first page: its level is the one reached once that ends), at most 20 s; then answers,
 * of three readings half a second apart, the one with the least memory of the program's own.
 */
async function settledReading(home, binary) {
  const levels = [];
  for (const end = Date.now() + 20000; Date.now() < end; await sleep(500)) {
    levels.push(residentTotal(home, binary));
    const last = levels.slice(-5);
    if (last.length === 5 && Math.max(...last) - Math.min(...last) < 2048) break;
  }
  let least = null;
  for (let i = 0; i < 3; i++) {
    if (i) await sleep(500);
    const r = reading(home, binary);
    if (!least || (r['total|own'] || r['total|rss']) < (least['total|own'] || least['total|rss'])) least = r;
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
    // A warm-up start of each build: the file cache, the session's services, and GTK's question to
    // the X server for its GL visuals, which the first GTK program on a display asks with GL loaded
    // (on a desktop, the first one after login) and leaves on the root window for the later ones.
    for (const v of variants) await timedStart(X.display, file, { session, binary: v.binary, env: { ...env, ...v.env } });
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
      printTable(`${basename(file)}, build ${variants[n].label}: median of ${runs} runs, with the first page painted and the memory settled (MiB)`, m);
    }
    if (variants.length > 1) printComparison(file, byVariant);
  }
} finally {
  session.stop();
  await X.stop();
}
