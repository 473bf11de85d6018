#!/usr/bin/env bash
# Compares the PPM block codec with 7-Zip's PPMd (variant H) on the same input:
# compressed size and single-threaded compress/decompress time per level.
#
#   compare.sh [BUILD_DIR [INPUT_FILE]]
#
# BUILD_DIR holds ppmd_driver (default: build). Without INPUT_FILE a fixed
# 24 MB mixed text/binary input is generated. Our codec works block by block
# (the level's block size, a fresh model per block, as the container does);
# 7-Zip codes the whole file as one stream, which favours its ratio. Times
# are CPU seconds (user + system), best of 3 runs, so that other work on a
# shared machine does not count; 7-Zip's include its process start and
# archive handling, which is small against a 24 MB input.
set -euo pipefail

build=${1:-build}
driver="$build/ppmd_driver"
if [ ! -x "$driver" ]; then
    echo "no $driver; build it with: cmake --build $build --target ppmd_driver" >&2
    exit 2
fi
sevenzip=$(command -v 7zz || command -v 7z || true)
if [ -z "$sevenzip" ]; then
    echo "7-Zip not found (Debian package 7zip: 7zz or 7z)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input=${2:-}
if [ -z "$input" ]; then
    input="$work/input.bin"
    "$driver" input "$input" 24
fi
size=$(stat -c %s "$input")

# CPU seconds (user + system) of one command, its output discarded.
cpu_seconds() {
    local TIMEFORMAT='%3U %3S' times
    times=$( { time "$@" > /dev/null; } 2>&1 )
    awk -v t="$times" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
minimum() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

printf 'input: %s (%d bytes)\n\n' "$input" "$size"
printf '%-11s | %8s %9s %9s | %8s %9s %9s | %s\n' level "ratio" "comp MB/s" "dec MB/s" \
    "7z ratio" "comp MB/s" "dec MB/s" "time vs 7z (comp / dec)"

for level in "ppmFastest 3 10 524288" "ppmNormal 5 25 1048576" "ppmMax 13 50 1572864"; do
    set -- $level
    name=$1 order=$2 memory=$3 block=$4

    read -r ours_size ours_comp ours_dec < <("$driver" measure "$input" "$order" "$memory" "$block")

    best_comp=1e30 best_dec=1e30
    for run in 1 2 3; do
        rm -f "$work/a.7z"
        comp=$(cpu_seconds "$sevenzip" a -t7z "-m0=PPMd:o=$order:mem=${memory}m" -mmt=1 -bd -bsp0 \
            "$work/a.7z" "$input")
        dec=$(cpu_seconds "$sevenzip" e -so "$work/a.7z")
        best_comp=$(minimum "$best_comp" "$comp")
        best_dec=$(minimum "$best_dec" "$dec")
    done
    sz_size=$(stat -c %s "$work/a.7z")

    awk -v n="$name" -v s="$size" -v os="$ours_size" -v oc="$ours_comp" -v od="$ours_dec" \
        -v zs="$sz_size" -v zc="$best_comp" -v zd="$best_dec" 'BEGIN {
        mb = s / 1e6
        printf "%-11s | %8.4f %9.2f %9.2f | %8.4f %9.2f %9.2f | %.2fx / %.2fx\n",
            n, os / s, mb / oc, mb / od, zs / s, mb / zc, mb / zd, oc / zc, od / zd
    }'
done
