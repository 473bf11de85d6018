#!/usr/bin/env bash
# Compares the block codec with the gzip and bzip2 programs on the same bytes.
#
#   bench/codec/compare.sh [FILE]
#
# Without FILE the fixed mixed benchmark input is used (INPUT_MB megabytes,
# default 24). Builds the
# codec_driver helper in BENCH_BUILD_DIR (default build-bench beside this
# folder, Release). Every figure is the best of three runs; MB = 10^6 bytes,
# speeds count uncompressed bytes. The codec compresses block by block at the
# level's block size; the programs see the whole file as one stream.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
jobs=${BENCH_JOBS:-2}

generator=()
command -v ninja >/dev/null && [[ ! -f "$build/CMakeCache.txt" ]] && generator=(-G Ninja)
cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target codec_driver >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $# -ge 1 ]]; then
  input=$1
else
  input=$work/input.bin
  "$build/codec_driver" input "$input" "${INPUT_MB:-24}"
fi
size=$(stat -c %s "$input")

now() { date +%s%N; }

# best_of3 CMD...: prints the shortest wall time of three runs, in seconds.
best_of3() {
  local best=
  for _ in 1 2 3; do
    local t0 t1
    t0=$(now)
    "$@"
    t1=$(now)
    local d=$((t1 - t0))
    if [[ -z $best || $d -lt $best ]]; then best=$d; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

row() {  # name, compressed bytes, compress s, decompress s
  echo "$(awk -v n="$1" -v c="$2" -v tc="$3" -v td="$4" -v s="$size" \
    'BEGIN { printf "%-22s %12d %8.2f %12.1f %14.1f", n, c, 100 * c / s, s / tc / 1e6, s / td / 1e6 }')"
}

program() {  # label, tool, level
  local label=$1 tool=$2 level=$3
  local packed=$work/packed
  local tc td
  tc=$(best_of3 sh -c "$tool -$level -c '$input' > '$packed'")
  td=$(best_of3 sh -c "$tool -d -c '$packed' > '$work/unpacked'")
  cmp -s "$input" "$work/unpacked" || { echo "compare.sh: $label did not round-trip" >&2; exit 1; }
  row "$label" "$(stat -c %s "$packed")" "$tc" "$td"
}

printf 'input: %s (%d bytes)\n' "${1:-fixed mixed input}" "$size"
printf '%-22s %12s %8s %12s %14s\n' method "bytes" "ratio%" "comp MB/s" "decomp MB/s"
while IFS=$'\t' read -r name bytes tc td; do
  row "codec $name" "$bytes" "$tc" "$td"
done < <("$build/codec_driver" measure "$input")
program "gzip -1" gzip 1
program "gzip -5" gzip 5
program "gzip -9" gzip 9
program "bzip2 -2" bzip2 2
program "bzip2 -6" bzip2 6
program "bzip2 -9" bzip2 9
