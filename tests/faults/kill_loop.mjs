#!/usr/bin/env node
// Kills the program with SIGKILL at random moments while it writes its data file, ROUNDS times,
// and checks after every kill that the data file is whole: absent, or valid JSON holding a state
// the program really had. Usage: node tests/faults/kill_loop.mjs [ROUNDS] (default 200).
//
// Every round starts the real program directly (no WebDriver) on a private X server and session
// bus with one of three PDFs on its command line; the reader then writes the recent entry at once
// and the reading position 400 ms later. Kills fall at random within 1500 ms from shortly before
// the first write (the start-up time is measured once, first). The data file is seeded with a few thousand entries so
// that each write takes long enough to be caught halfway.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  BINARY, startDisplay, makeHome, programEnv, startBus, processesOf, fixture, writeDataFile, waitFor, sleep,
} from '../e2e/harness.mjs';

const SEEDED = 4000;

function seed() {
  const progress = {};
  for (let i = 0; i < SEEDED; i++) progress[`seeded-${i}.pdf|${1000 + i}`] = { page: 1 + (i % 50), zoom: 1, ts: i, bookmarks: [1, 2, 3] };
  return { progress, recents: [], settings: { turnStyle: 'curl' }, migrated: true, keepMe: { note: 'unknown data survives' } };
}

/** Answers null when the data directory holds a sound state, else what is wrong. */
export function checkData(dirs, pdfs) {
  const dir = dirname(dirs.dataFile);
  const aside = existsSync(dir) ? readdirSync(dir).filter((f) => f.startsWith('data.json.broken-')) : [];
  if (aside.length) return `the program found an unreadable data file: ${aside.join(', ')}`;
  if (!existsSync(dirs.dataFile)) return 'the seeded data file is gone';
  let data;
  try {
    data = JSON.parse(readFileSync(dirs.dataFile, 'utf8'));
  } catch (e) {
    return `data file is not JSON: ${e.message}`;
  }
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  if (!isObj(data) || !isObj(data.progress) || !Array.isArray(data.recents) || !isObj(data.settings)) return 'data file lacks its three fields';
  if (Object.keys(data.progress).filter((k) => k.startsWith('seeded-')).length !== SEEDED) return 'seeded progress entries were lost';
  if (data.settings.turnStyle !== 'curl' || data.keepMe?.note !== 'unknown data survives') return 'settings or unknown data were lost';
  for (const r of data.recents) if (!pdfs.includes(r?.path)) return `recent entry the program never made: ${JSON.stringify(r).slice(0, 200)}`;
  return null;
}

export const temporaries = (dirs) => {
  const dir = dirname(dirs.dataFile);
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.includes('data.json') && f !== 'data.json' && !f.startsWith('data.json.broken-')) : [];
};

async function stopAll(dirs, child) {
  try { child.kill('SIGKILL'); } catch {}
  const ours = () => processesOf(dirs.home).filter((p) => /^(lectorn|WebKit)/.test(p.comm));
  for (const p of ours()) try { process.kill(p.pid, 'SIGKILL'); } catch {}
  await waitFor(() => ours().length === 0, { timeout: 5000, what: 'killed program gone' });
}

/** Runs the loop; answers {rounds, written, failures: [...]} and calls log(line) as it goes. */
export async function killLoop(rounds, { log = () => {}, display: givenDisplay } = {}) {
  const X = givenDisplay ? null : await startDisplay();
  const display = givenDisplay ?? X.display;
  const dirs = makeHome('lectorn-kill-');
  const pdfs = ['one.pdf', 'two.pdf', 'three.pdf'].map((n, i) => {
    const p = join(dirs.home, n);
    copyFileSync(fixture(['text-3.pdf', 'text-10.pdf', 'outline.pdf'][i]), p);
    return p;
  });
  writeDataFile(dirs, seed());
  const env0 = programEnv(display, dirs, null);
  const bus = await startBus(env0);
  const env = { ...env0, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const failures = [];
  let changed = 0;
  let last = readFileSync(dirs.dataFile, 'utf8');
  try {
    // The program needs a while to start before it writes at all; the kills are spread over the
    // 1500 ms from shortly before its first write, measured once here.
    const started = Date.now();
    const probe = spawn(BINARY, [pdfs[0]], { env, cwd: dirs.home, stdio: 'ignore' });
    await waitFor(() => readFileSync(dirs.dataFile, 'utf8') !== last, { timeout: 30000, interval: 10, what: 'the first write' });
    const from = Math.max(0, Date.now() - started - 500);
    await sleep(1000);
    await stopAll(dirs, probe);
    last = readFileSync(dirs.dataFile, 'utf8');
    log(`first write ${from + 500} ms after start; kills from ${from} ms to ${from + 1500} ms`);
    for (let round = 1; round <= rounds; round++) {
      const child = spawn(BINARY, [pdfs[round % pdfs.length]], { env, cwd: dirs.home, stdio: 'ignore' });
      const at = from + Math.floor(Math.random() * 1500);
      await sleep(at);
      await stopAll(dirs, child);
      const problem = checkData(dirs, pdfs);
      const now = existsSync(dirs.dataFile) ? readFileSync(dirs.dataFile, 'utf8') : '';
      if (now !== last) changed++;
      last = now;
      if (problem) failures.push(`round ${round} (killed after ${at} ms): ${problem}`);
      log(`round ${round}/${rounds}: killed after ${at} ms, ${problem ?? 'data file sound'}, temporaries ${temporaries(dirs).length}`);
      if (problem) writeDataFile(dirs, seed());
    }
    // One undisturbed start clears what killed writes left behind and writes a sound file.
    const child = spawn(BINARY, [pdfs[0]], { env, cwd: dirs.home, stdio: 'ignore' });
    await waitFor(() => readFileSync(dirs.dataFile, 'utf8').includes(JSON.stringify(pdfs[0])) && temporaries(dirs).length === 0, {
      timeout: 15000, what: 'a clean start to tidy up',
    }).catch((e) => failures.push(`after the loop: ${e.message}; left: ${temporaries(dirs).join(', ')}`));
    await stopAll(dirs, child);
    const problem = checkData(dirs, pdfs);
    if (problem) failures.push(`after the loop: ${problem}`);
  } finally {
    bus.stop();
    for (const p of processesOf(dirs.home)) try { process.kill(p.pid, 'SIGKILL'); } catch {}
    await X?.stop();
    dirs.remove();
  }
  return { rounds, changed, failures };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const rounds = Number(process.argv[2] ?? 200);
  const result = await killLoop(rounds, { log: (l) => console.log(l) });
  console.log(`${result.rounds} kills, the data file changed in ${result.changed} of them, ${result.failures.length} failures`);
  for (const f of result.failures) console.log(`FAIL ${f}`);
  process.exit(result.failures.length ? 1 : 0);
}
