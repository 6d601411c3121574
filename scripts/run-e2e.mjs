// Runs the end-to-end test files side by side: each file has its own X server, session buses and
// homes (tests/e2e/harness.mjs), so independent files share nothing but the machine. The files
// that took longest in the last run on this machine start first, so that no long file is left to
// run alone at the end; without a record the times kept with the tests decide, then the size.
//
//   node scripts/run-e2e.mjs [FILE …]
//
// LECTORN_TEST_JOBS sets how many files run at once (by default one more than the machine's cores:
// much of an end-to-end test is waiting for the program). The output is node's own line-by-line reporter's,
// one file's tests together, the failures in full once more at the end, then the slowest files.
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { availableParallelism } from 'node:os';
import { readdirSync, readFileSync, writeFileSync, mkdirSync, statSync } from 'node:fs';
import { join, resolve, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { homedir } from 'node:os';
import fileTimes from './file-times.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const E2E = join(ROOT, 'tests', 'e2e');
const RECORD = join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'lectorn-tests', 'e2e-times.json');

const files = process.argv.length > 2
  ? process.argv.slice(2).map((f) => resolve(f))
  : readdirSync(E2E).filter((f) => f.endsWith('.test.mjs')).map((f) => join(E2E, f));

let record = {};
try {
  record = JSON.parse(readFileSync(RECORD, 'utf8'));
} catch {
  /* the first run here */
}
// On a machine without a record of its own, the seconds the files took in a run on a machine of
// this kind (tests/e2e/file-times.json, kept with the tests) give the order.
let seed = {};
try {
  seed = JSON.parse(readFileSync(join(E2E, 'file-times.json'), 'utf8'));
} catch {
  /* no order kept */
}
const key = (f) => relative(ROOT, f);
// a file in neither counts its size as its time (a large file holds more tests)
const weight = (f) => record[key(f)] ?? (seed[key(f)] !== undefined ? seed[key(f)] * 1000 : statSync(f).size / 20);
files.sort((a, b) => weight(b) - weight(a));

const jobs = Number(process.env.LECTORN_TEST_JOBS) || availableParallelism() + 1;
const took = new Map();
let failed = 0;
let passed = 0;

const stream = run({ files, concurrency: jobs, timeout: 10 * 60 * 1000 });
stream.on('test:pass', (d) => {
  if (d.nesting === 0 && d.file) took.set(d.file, (took.get(d.file) ?? 0) + (d.details?.duration_ms ?? 0));
  if (d.details?.type !== 'suite') passed += 1;
});
stream.on('test:fail', (d) => {
  if (d.nesting === 0 && d.file) took.set(d.file, (took.get(d.file) ?? 0) + (d.details?.duration_ms ?? 0));
  if (d.details?.type !== 'suite') failed += 1;
});
stream.compose(spec).pipe(process.stdout);
stream.compose(fileTimes).pipe(process.stdout);

stream.on('end', () => {
  for (const [f, ms] of took) record[key(f)] = Math.round(ms);
  try {
    mkdirSync(dirname(RECORD), { recursive: true });
    writeFileSync(RECORD, JSON.stringify(record, null, 1));
  } catch {
    /* the order is a convenience */
  }
  if (failed > 0 || passed === 0) process.exitCode = 1;
});
