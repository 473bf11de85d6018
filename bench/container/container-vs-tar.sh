#!/usr/bin/env bash
# Wall time, size and peak memory of `quillbay-cli container add` and `extract`
# at five levels, side by side with tar and the usual compressors on the same
# folder. Each figure is the median of RUNS runs (default 3) with a warm page
# cache; memory is the largest peak resident size of any process of a run.
#
#   bench/container/container-vs-tar.sh CORPUS_DIR [WORK_DIR]
#
# Environment: QB_CLI (default: quillbay-cli in build/ or build-*/), RUNS,
# QB_PASSWORD (container password, default the media password; every level then
# writes enciphered pages). WORK_DIR (default a temporary folder) receives the
# archives and extractions and is removed at the end unless KEEP=1.
# The corpus used for the published figures: ../shared/bench/make-corpus.sh OUT 1 400.
set -euo pipefail
corpus=${1:?usage: $0 CORPUS_DIR [WORK_DIR]}
corpus=$(cd "$corpus" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
runs=${RUNS:-3}
password=${QB_PASSWORD:-5E1F7A2C9D04B3E8F6A1C7D2E9B05A4F}
cli=${QB_CLI:-}
if [[ -z $cli ]]; then
  for c in "$top"/build/quillbay-cli "$top"/build-*/quillbay-cli; do
    [[ -x $c ]] && cli=$c && break
  done
fi
[[ -x $cli ]] || { echo "quillbay-cli not found (set QB_CLI)" >&2; exit 2; }
parent=$(dirname "$corpus")
name=$(basename "$corpus")
bytes=$(du -sb "$corpus" | cut -f1)

# measure LABEL COMMAND: median wall seconds and max peak RSS (KiB) over the runs.
declare -A wall mem cpu
measure() {
  local label=$1 cmd=$2 times=() cpus=() peak=0
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/x" && mkdir -p "$work/x"
    sync  # no run pays for the write-back of an earlier one
    /usr/bin/time -o "$work/time" -f '%e %M %U %S' bash -c "$cmd" >/dev/null 2>"$work/stderr" ||
      { echo "failed: $cmd" >&2; cat "$work/stderr" >&2; exit 1; }
    local e m u s
    read -r e m u s < <(tail -1 "$work/time")
    times+=("$e")
    cpus+=("$(awk "BEGIN { print $u + $s }")")
    ((m > peak)) && peak=$m
  done
  wall[$label]=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  cpu[$label]=$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  mem[$label]=$peak
}

tar -cf /dev/null -C "$parent" "$name"  # warm the cache

declare -A size
run_pair() {  # LABEL ARCHIVE PACK UNPACK
  local label=$1 archive=$2
  measure "$label" "rm -f $archive*; $3"
  size[$label]=$(du -cb "$archive"* | tail -1 | cut -f1)
  measure "$label x" "$4"
}

T="$work/t"
run_pair "tar -cf" "$T.tar" "tar -cf $T.tar -C $parent $name" "tar -xf $T.tar -C $work/x"
run_pair "tar | gzip -1" "$T.g1" "tar -cf - -C $parent $name | gzip -1 > $T.g1" "gzip -dc $T.g1 | tar -x -C $work/x"
run_pair "tar | pigz -1 -p 2" "$T.p1" "tar -cf - -C $parent $name | pigz -1 -p 2 > $T.p1" \
  "pigz -dc -p 2 $T.p1 | tar -x -C $work/x"
run_pair "tar | gzip -5" "$T.g5" "tar -cf - -C $parent $name | gzip -5 > $T.g5" "gzip -dc $T.g5 | tar -x -C $work/x"
run_pair "tar | bzip2 -6" "$T.b6" "tar -cf - -C $parent $name | bzip2 -6 > $T.b6" "bzip2 -dc $T.b6 | tar -x -C $work/x"
run_pair "7zz PPMd -mx=5" "$T.7z" "7zz a -bd -m0=PPMd -mx=5 $T.7z $corpus" "7zz x -bd -y $T.7z -o$work/x"
for level in sfsNone zlibFastest zlibNormal bzipNormal ppmNormal; do
  q="$work/q-$level.qvd"
  run_pair "$level" "$q" "$cli container add $q $corpus --level $level --password $password" \
    "$cli container extract $q $work/x --password $password"
done

mb=$(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }")
echo
echo "Corpus: $corpus ($mb MB, $(find "$corpus" -type f | wc -l) files); median of $runs runs; $(nproc) cores;" \
  "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '| %-20s | %9s | %8s | %8s | %9s | %9s | %8s | %8s | %9s |\n' method "pack s" "cpu s" "MB/s" "size MB" "peak MiB" \
  "unpack s" "cpu s" "peak MiB"
printf '|%s|\n' "----------------------|-----------|----------|----------|-----------|-----------|----------|----------|-----------"
for label in "tar -cf" "tar | gzip -1" "tar | pigz -1 -p 2" "tar | gzip -5" "tar | bzip2 -6" "7zz PPMd -mx=5" \
  sfsNone zlibFastest zlibNormal bzipNormal ppmNormal; do
  awk -v l="$label" -v t="${wall[$label]}" -v c="${cpu[$label]}" -v s="${size[$label]}" -v m="${mem[$label]}" \
    -v xt="${wall[$label x]}" -v xc="${cpu[$label x]}" -v xm="${mem[$label x]}" -v b="$bytes" 'BEGIN {
      printf "| %-20s | %9.2f | %8.2f | %8.1f | %9.1f | %9.1f | %8.2f | %8.2f | %9.1f |\n", l, t, c, b / 1e6 / t, s / 1e6, m / 1024, xt, xc, xm / 1024 }'
done
echo
ratio() {  # OURS THEIRS TARGET
  awk -v a="${wall[$1]}" -v b="${wall[$2]}" -v t="$3" -v l="$1 / $2" \
    'BEGIN { r = a / b; printf "| %-42s | %6.2f | <= %4.2f | %s |\n", l, r, t, (r <= t ? "met" : "MISSED") }'
}
printf '| %-42s | %6s | %7s | %s |\n' "wall-time ratio" ratio target result
printf '|%s|\n' "--------------------------------------------|--------|---------|-------"
ratio zlibFastest "tar | gzip -1" 0.5
ratio zlibFastest "tar | pigz -1 -p 2" 0.75
ratio zlibNormal "tar | gzip -5" 0.55
ratio bzipNormal "tar | bzip2 -6" 0.6
ratio ppmNormal "7zz PPMd -mx=5" 0.6
ratio sfsNone "tar -cf" 2.0
ratio "zlibFastest x" "tar | gzip -1 x" 0.6
[[ ${KEEP:-0} == 1 ]] || rm -rf "$work"
