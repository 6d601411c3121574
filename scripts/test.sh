#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the host's unit tests (CTest), the
# reader's pure logic (node, no browser), a short fuzzing run, and the end-to-end suite that drives
# the real program under Xvfb. The end-to-end files start as soon as the program is built and run
# side by side themselves (scripts/run-e2e.mjs); the host's unit tests and the fuzzing run (one
# core for about a minute) build and run beside them at low priority; their reports follow the
# end-to-end one.
set -euo pipefail
cd "$(dirname "$0")/.."

t0=$SECONDS
step() { printf '== %s (%ds since the start)\n' "$1" $((SECONDS - t0)); }

step "packages"
scripts/deps.sh --test
# the fixtures are made while the program builds (one core of python beside the compiler)
fixtures_log=$(mktemp)
(
  # the two 300 MiB files are sparse and quick to make; made here so that no two test files make
  # them at the same time
  python3 tests/fixtures/make_fixtures.py tests/fixtures/out &&
    python3 tests/fixtures/make_fixtures.py tests/fixtures/out --large --only exact-300mib.pdf,over-300mib.pdf
) >"$fixtures_log" 2>&1 &
fixtures_pid=$!
step "build"
# what the end-to-end tests run first; the host's unit tests build beside them
scripts/build.sh lectorn lectorn-preview lectorn-drag-source lectorn-settings-portal
step "fixtures"
wait "$fixtures_pid" || { cat "$fixtures_log"; exit 1; }
rm -f "$fixtures_log"

status=0
step "reader unit tests"
node --test --test-reporter=spec tests/unit/ || status=1

# at a low priority, ahead of the fuzzing: the rest of the build and then the host's unit tests
# take the cores' idle moments in the end-to-end run
host_log=$(mktemp)
(
  nice -n 10 cmake --build build -j"$(nproc)" || { echo "== the host's unit tests did not build"; exit 1; }
  nice -n 10 ctest --test-dir build --output-on-failure -E '^fuzz_short$'
) >"$host_log" 2>&1 &
host_pid=$!

fuzz_log=$(mktemp)
fuzz_pid=""
# (read whole first: grep -q would end the pipe early, and pipefail would count that as no match)
fuzz_listed=$(ctest --test-dir build -N -R '^fuzz_short$' || true)
if grep -q 'fuzz_short' <<<"$fuzz_listed"; then
  # at the lowest priority: it takes the cores' idle moments and leaves the end-to-end tests' timing alone
  nice -n 19 ctest --test-dir build --output-on-failure -R '^fuzz_short$' >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi

step "end-to-end tests"
node scripts/run-e2e.mjs || status=1

step "host unit tests"
wait "$host_pid" || status=1
cat "$host_log"
rm -f "$host_log"

if [[ -n "$fuzz_pid" ]]; then
  step "fuzzing"
  wait "$fuzz_pid" || status=1
  cat "$fuzz_log"
fi
rm -f "$fuzz_log"
step "done"
exit $status
