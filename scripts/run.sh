#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lectorn, passing an optional PDF path through.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec build/lectorn "$@"
