#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz with clang and runs each for SECONDS (default 60), starting
# from the seed corpus in tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/<target>/;
# a crashing input is kept as build-fuzz/crash-<target>-* and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH="${1:-60}"
CXX="${CXX:-$(command -v clang++ || command -v clang++-14 || true)}"
if [[ -z "$CXX" ]]; then echo "clang++ is needed for fuzzing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; fi

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
  if [[ -f build-fuzz/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build-fuzz/CMakeCache.txt; then rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles; fi
fi
cmake -S . -B build-fuzz "${generator[@]}" -DLECTORN_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER="$CXX" "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_path_from_open_arg fuzz_is_pdf_file fuzz_bridge_message \
  fuzz_resume_meta fuzz_data_text

# Each target runs on a core of its own for its SECONDS, as many at once as there are cores; their
# reports follow in a fixed order.
run_one() {
  local target=$1 work="build-fuzz/corpus/$1"
  mkdir -p "$work"
  # Leak checks are off: GLib keeps some allocations for the life of the process on purpose.
  ASAN_OPTIONS=detect_leaks=0 build-fuzz/fuzz_$target "$work" "tests/fuzz/corpus/$target" \
    -max_total_time="$SECONDS_EACH" -max_len=512 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crash-$target-" 2>"build-fuzz/$target.log"
}
targets=(path_from_open_arg is_pdf_file bridge_message resume_meta data_text)
cores=$(nproc)
declare -A pid_of
status=0
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= cores )); do wait -n || true; done
  run_one "$target" &
  pid_of[$target]=$!
done
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${SECONDS_EACH}s"
  if ! wait "${pid_of[$target]}"; then
    status=1
    tail -n 40 "build-fuzz/$target.log" >&2
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "build-fuzz/$target.log" || true
done
exit $status
