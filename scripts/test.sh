#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the host's unit tests (CTest), the
# reader's pure logic (node, no browser), a short fuzzing run, and the end-to-end suite that drives
# the real program under Xvfb. The fuzzing run (one core for about a minute) goes on beside the
# end-to-end files, which run side by side themselves (scripts/run-e2e.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."

t0=$SECONDS
step() { printf '== %s (%ds since the start)\n' "$1" $((SECONDS - t0)); }

step "packages"
scripts/deps.sh --test
step "build"
scripts/build.sh
step "fixtures"
# the two 300 MiB files are sparse and quick to make; made here so that no two test files make
# them at the same time
python3 tests/fixtures/make_fixtures.py tests/fixtures/out
python3 tests/fixtures/make_fixtures.py tests/fixtures/out --large --only exact-300mib.pdf,over-300mib.pdf

status=0
step "host unit tests"
ctest --test-dir build --output-on-failure -E '^fuzz_short$' || status=1
step "reader unit tests"
node --test --test-reporter=spec tests/unit/ || status=1

fuzz_log=$(mktemp)
fuzz_pid=""
if ctest --test-dir build -N -R '^fuzz_short$' | grep -q 'fuzz_short'; then
  # at the lowest priority: it takes the cores' idle moments and leaves the end-to-end tests' timing alone
  nice -n 19 ctest --test-dir build --output-on-failure -R '^fuzz_short$' >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi

step "end-to-end tests"
node scripts/run-e2e.mjs || status=1

if [[ -n "$fuzz_pid" ]]; then
  step "fuzzing"
  wait "$fuzz_pid" || status=1
  cat "$fuzz_log"
fi
rm -f "$fuzz_log"
step "done"
exit $status
