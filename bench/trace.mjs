#!/usr/bin/env node
// Prints every timing mark of the program's start, in milliseconds from process start, as the
// median over several starts:
//
//   node bench/trace.mjs [--runs N] [--env NAME=VALUE]... [file.pdf]
//
// The host's marks are named host-…, the reader's marks by their own names. The starts share one
// session bus, as the programs of a desktop session do.
import { startDisplay } from '../tests/e2e/harness.mjs';
import { timedStart, startSession } from './timed-start.mjs';

const args = process.argv.slice(2);
const env = {};
let pdf = null;
let runs = 5;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--env') {
    const [k, ...v] = args[++i].split('=');
    env[k] = v.join('=');
  } else if (args[i] === '--runs') {
    runs = Number(args[++i]);
  } else {
    pdf = args[i];
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const X = await startDisplay({ width: 1280, height: 1024 });
const session = await startSession(X.display);
try {
  await timedStart(X.display, pdf, { env, session }); // warm the file cache and the session
  const seen = {};
  for (let i = 0; i < runs; i++) {
    const { marks } = await timedStart(X.display, pdf, { env, session });
    for (const [name, ms] of Object.entries(marks)) (seen[name] ??= []).push(ms);
  }
  const rows = Object.entries(seen).map(([name, xs]) => [name, median(xs), Math.min(...xs), Math.max(...xs)]);
  for (const [name, med, min, max] of rows.sort((a, b) => a[1] - b[1])) {
    console.log(`${med.toFixed(0).padStart(6)} ms  (${min.toFixed(0)}–${max.toFixed(0)})  ${name}`);
  }
} finally {
  session.stop();
  await X.stop();
}
