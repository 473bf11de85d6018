#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz/ in a separate clang build folder
# (AddressSanitizer and UBSan on) and runs each one for a bounded time.
#
#   tools/fuzz.sh [SECONDS_PER_TARGET [NAME_FILTER]]     default 60 seconds, all targets
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz beside this folder),
# FUZZ_JOBS (compile jobs, default 2). Each target keeps its corpus in
# FUZZ_BUILD_DIR/corpus/NAME (it grows from run to run) and writes the inputs of
# any crash to FUZZ_BUILD_DIR/artifacts/NAME/, and reads the seeds kept in
# tests/fuzz/*/seeds/NAME. Exits 1 when a target failed. The test suite replays the
# same targets for a few seconds each without libFuzzer (tests/fuzz/FuzzReplay.cpp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
filter=${2:-}
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=${FUZZ_JOBS:-2}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ not found (Debian package clang)" >&2
  exit 2
fi

# Targets are declared as qb_add_fuzzer(NAME ...) in tests/fuzz/*/CMakeLists.txt.
mapfile -t targets < <(grep -hoP 'qb_add_fuzzer\(\s*\K[A-Za-z0-9_]+' \
  "$top"/tests/fuzz/*/CMakeLists.txt 2>/dev/null | sort -u | grep -e "$filter" || true)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz target found${filter:+ matching '$filter'}" >&2
  exit 2
fi

generator=()
command -v ninja >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]] && generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQB_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  echo "== $t: ${seconds}s"
  # New inputs go to the first folder; the seeds kept with the target are read too.
  seeds=("$top"/tests/fuzz/*/seeds/"$t")
  if ! "$build/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "${seeds[@]}"; then
    failed+=("$t")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failures in: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} target(s) ran ${seconds}s each without a failure"
