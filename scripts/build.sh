#!/usr/bin/env bash
# Configures and builds build/lectorn (and the host's unit tests); with target names, only those. With ccache on the machine the
# compiler's work is kept in the user's cache, so a fresh checkout elsewhere on the same machine
# builds in seconds; paths inside the checkout are hashed relative to it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Ninja compiles a target's sources while the libraries it links are still being built (make waits
# for each library first), which keeps every core busy; a folder configured for make earlier is configured anew.
generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
  if [[ -f build/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/CMakeCache.txt; then rm -rf build/CMakeCache.txt build/CMakeFiles; fi
fi
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${launcher[@]}" >/dev/null
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake --build build -j"$(nproc)" "${targets[@]}"
