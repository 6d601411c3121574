#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the host's unit tests (CTest) and the
# end-to-end suite that drives the real program under Xvfb (node's test runner).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
scripts/build.sh
python3 tests/fixtures/make_fixtures.py tests/fixtures/out

status=0
ctest --test-dir build --output-on-failure || status=1
# the reader's pure logic in Node, no browser
node --test --test-reporter=spec tests/unit/ || status=1
# a file whose program stops answering fails after 10 minutes instead of holding the whole run
node --test --test-concurrency=1 --test-timeout=600000 --test-reporter=spec tests/e2e/ || status=1
exit $status
