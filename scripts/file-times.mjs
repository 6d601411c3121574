// A reporter for node's test runner that prints, once the run is over, how long each test file's
// tests took (the file's top-level tests added up), slowest first. Used beside node's own line-by-line reporter:
//   node --test --test-reporter=spec --test-reporter-destination=stdout \
//        --test-reporter=./scripts/file-times.mjs --test-reporter-destination=stdout …
// LECTORN_SLOWEST sets how many files are listed (10 by default, 0 for none).
import { relative } from 'node:path';

export default async function* fileTimes(source) {
  const files = new Map();
  const started = Date.now();
  for await (const event of source) {
    if ((event.type === 'test:pass' || event.type === 'test:fail') && event.data.nesting === 0 && event.data.file) {
      const f = files.get(event.data.file) ?? { ms: 0, tests: 0 };
      f.ms += event.data.details?.duration_ms ?? 0;
      f.tests += 1;
      files.set(event.data.file, f);
    }
  }
  const limit = Number(process.env.LECTORN_SLOWEST ?? 10);
  if (!limit || files.size === 0) return;
  const rows = [...files].sort((a, b) => b[1].ms - a[1].ms).slice(0, limit);
  yield `\nslowest test files (wall ${((Date.now() - started) / 1000).toFixed(1)} s for the whole run):\n`;
  for (const [file, { ms }] of rows) yield `  ${(ms / 1000).toFixed(1).padStart(7)} s  ${relative(process.cwd(), file)}\n`;
}
