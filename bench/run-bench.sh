#!/usr/bin/env bash
# Whole-run benchmark: quillbay-cli backup and restore of a corpus folder, side by
# side with tar | pigz -1 -p 2, restic, borg (lz4) and 7zz (PPMd) on the same corpus.
#
#   bench/run-bench.sh CORPUS [RUNS]
#
# CORPUS: a folder (for the published figures: ../shared/bench/make-corpus.sh OUT 1 400).
# RUNS:   runs per measurement, the median is reported (default 3).
# Environment: QB_CLI   path of quillbay-cli (default: build/quillbay-cli)
#              WORK     scratch folder (default: a new folder under $TMPDIR or /tmp)
#              SCALING=0 skips the small-file scaling runs (10 000 and 100 000 files)
#              MAX=0 skips the PPM rows (quillbay max and 7zz), the slow ones
#
# Tools that are not installed are left out of the table. The corpus is read from
# the page cache by every tool alike (caches are not dropped, dirty pages are
# written back before each timed run). Peak memory is the
# largest resident set of the command and its children (GNU time %M).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 CORPUS [RUNS]" >&2
  exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=$(realpath "$1")
RUNS=${2:-3}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
[ -d "$CORPUS" ] || { echo "no folder $CORPUS" >&2; exit 2; }
if [ -n "${WORK:-}" ]; then mkdir -p "$WORK"; else WORK=$(mktemp -d "${TMPDIR:-/tmp}/qb-bench-XXXXXX"); fi
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=bench/timing.sh
. "$HERE/timing.sh"
BYTES=$(du -sb --apparent-size "$CORPUS" | cut -f1)
FILES=$(find "$CORPUS" -type f | wc -l)

declare -A WALL MEM SIZE


# measure NAME PREPARE COMMAND [OUTPUT]: RUNS times PREPARE (untimed), then COMMAND
# (timed); median wall seconds and peak memory (MB); size of OUTPUT in bytes.
measure() {
  local name=$1 prepare=$2 command=$3 output=${4:-}
  local walls=() mems=() i w m
  for ((i = 0; i < RUNS; i++)); do
    time_once "$name" "$prepare" "$command" || return 0
    w=$RUN_WALL
    m=$RUN_MEM
    walls+=("$w")
    mems+=("$m")
  done
  WALL[$name]=$(printf '%s\n' "${walls[@]}" | median)
  MEM[$name]=$(printf '%s\n' "${mems[@]}" | median | awk '{printf "%.0f", $1 / 1024}')
  if [ -n "$output" ] && [ -e "$output" ]; then SIZE[$name]=$(du -sb "$output" | cut -f1); fi
  printf '  %-28s %8.2f s  %8.1f MB/s  %6s MB peak\n' "$name" "${WALL[$name]}" \
    "$(awk -v b="$BYTES" -v t="${WALL[$name]}" 'BEGIN {print b / 1e6 / t}')" "${MEM[$name]}" >&2
}

# A data folder with one job backing up $2 into $3 at compression type $4
# (1 = fast: zlib fastest, 2 = maximum: PPM normal), media replaced by every run.
make_job() {
  job_data "$1" "$2" "$3" "CompressionType=\"$4\" MediaHandle=\"3\""
}

echo "corpus: $CORPUS ($FILES files, $BYTES bytes); $RUNS runs each, median" >&2
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo)" >&2

Q="$WORK/qb"
mkdir -p "$Q"
LEVELS="fast:1 max:2"
[ "${MAX:-1}" = 0 ] && LEVELS="fast:1"
for level in $LEVELS; do
  name=${level%%:*}
  type=${level##*:}
  measure "quillbay backup $name" "$(declare -f make_job job_data); make_job '$Q/data-$name' '$CORPUS' '$Q/$name.qvd' $type" \
    "'$CLI' --data-dir '$Q/data-$name' backup bench --quiet" "$Q/$name.qvd"
  # The last backup's session is restored.
  measure "quillbay restore $name" "rm -rf '$Q/out'" \
    "'$CLI' --data-dir '$Q/data-$name' restore bench --to '$Q/out' >/dev/null"
  if [ "$name" = fast ]; then
    # Files only: empty folders leave no trace in a media file.
    if diff <(cd "$CORPUS" && find . -type f -exec md5sum {} + | sort) \
        <(cd "$Q/out$CORPUS" && find . -type f -exec md5sum {} + | sort) >/dev/null; then
      echo "  (every restored file is identical to the corpus)" >&2
    else
      echo "  RESTORED FILES DIFFER FROM THE CORPUS" >&2
    fi
  fi
done
rm -rf "$Q/out"

# Progress display on against off: the same fast backup with stderr on a terminal
# (a pseudo-terminal from script), drawing its progress line or not (--quiet).
# The two alternate run by run (at least 9 pairs, which of the two goes first
# switching from pair to pair), so that a machine getting faster or slower during
# the runs weighs on both alike; the ratio is the median of the pairs' ratios.
PROGRESS_RATIO=-
if command -v script >/dev/null; then
  declare -A PAIR_WALLS
  pair_ratios=()
  for ((pair = 0; pair < (RUNS < 9 ? 9 : RUNS); pair++)); do
    modes=("+prog:" "quiet:--quiet")
    ((pair % 2)) && modes=("quiet:--quiet" "+prog:")
    for mode in "${modes[@]}"; do
      name="quillbay backup fast pty ${mode%%:*}"
      RUNS=1 measure "$name" \
        "$(declare -f make_job job_data); make_job '$Q/data-p' '$CORPUS' '$Q/p.qvd' 1" \
        "script -qec \"'$CLI' --data-dir '$Q/data-p' backup bench ${mode#*:}\" /dev/null"
      PAIR_WALLS[$name]+="${WALL[$name]} "
    done
    pair_ratios+=("$(awk -v a="${WALL[quillbay backup fast pty +prog]}" -v b="${WALL[quillbay backup fast pty quiet]}" \
      'BEGIN {print a / b}')")
  done
  PROGRESS_RATIO=$(printf '%s\n' "${pair_ratios[@]}" | median | awk '{printf "%.2f", $1}')
  echo "  progress on / off, pair by pair: ${pair_ratios[*]}" >&2
  for name in "${!PAIR_WALLS[@]}"; do
    WALL[$name]=$(printf '%s\n' ${PAIR_WALLS[$name]} | median)
    echo "  $name: median of ${PAIR_WALLS[$name]}-> ${WALL[$name]} s" >&2
  done
  rm -f "$Q/p.qvd"
fi

T="$WORK/tar"
mkdir -p "$T"
measure "tar | pigz -1 -p 2" "rm -f '$T/c.tgz'" \
  "tar -C '$CORPUS' -cf - . | pigz -1 -p 2 > '$T/c.tgz'" "$T/c.tgz"
measure "pigz -d | tar x" "rm -rf '$T/out'; mkdir -p '$T/out'" \
  "pigz -dc '$T/c.tgz' | tar -C '$T/out' -xf -"
rm -rf "$T"

if [ "${MAX:-1}" != 0 ] && command -v 7zz >/dev/null; then
  S="$WORK/7z"
  mkdir -p "$S"
  measure "7zz a -m0=PPMd -mx=5" "rm -f '$S/c.7z'" "7zz a -bd -m0=PPMd -mx=5 '$S/c.7z' '$CORPUS' >/dev/null" "$S/c.7z"
  rm -rf "$S"
fi

if command -v restic >/dev/null; then
  R="$WORK/restic"
  export RESTIC_PASSWORD=bench
  measure "restic backup" "rm -rf '$R'; restic init -q --repo '$R'" \
    "restic -q --repo '$R' backup '$CORPUS'" "$R"
  measure "restic restore" "rm -rf '$WORK/rout'" \
    "restic -q --repo '$R' restore latest --target '$WORK/rout'"
  rm -rf "$R" "$WORK/rout"
fi

if command -v borg >/dev/null; then
  B="$WORK/borg"
  export BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes BORG_RELOCATED_REPO_ACCESS_IS_OK=yes
  measure "borg create lz4" "rm -rf '$B'; borg init -e none '$B'" \
    "borg create --compression lz4 '$B::a' '$CORPUS'" "$B"
  measure "borg extract" "rm -rf '$WORK/bout'; mkdir -p '$WORK/bout'" \
    "cd '$WORK/bout' && borg extract '$B::a'"
  rm -rf "$B" "$WORK/bout"
fi

echo
echo "| run | wall s (median) | MB/s | output MB | peak MB |"
echo "|---|---:|---:|---:|---:|"
for name in "quillbay backup fast" "quillbay restore fast" "quillbay backup max" "quillbay restore max" \
  "quillbay backup fast pty +prog" "quillbay backup fast pty quiet" "tar | pigz -1 -p 2" "pigz -d | tar x" "7zz a -m0=PPMd -mx=5" \
  "restic backup" "restic restore" "borg create lz4" "borg extract"; do
  [ -n "${WALL[$name]:-}" ] || continue
  out="-"
  [ -n "${SIZE[$name]:-}" ] && out=$(awk -v s="${SIZE[$name]}" 'BEGIN {printf "%.1f", s / 1e6}')
  printf '| %s | %.2f | %.1f | %s | %s |\n' "$name" "${WALL[$name]}" \
    "$(awk -v b="$BYTES" -v t="${WALL[$name]}" 'BEGIN {print b / 1e6 / t}')" "$out" "${MEM[$name]}"
done
echo
echo "| ratio | value | target |"
echo "|---|---:|---|"
echo "| backup fast / borg create lz4 | $(ratio WALL "quillbay backup fast" "borg create lz4") | <= 1.00 |"
echo "| backup fast / restic backup | $(ratio WALL "quillbay backup fast" "restic backup") | <= 0.80 |"
echo "| restore fast / restic restore | $(ratio WALL "quillbay restore fast" "restic restore") | <= 0.80 |"
echo "| backup max / 7zz PPMd mx5 | $(ratio WALL "quillbay backup max" "7zz a -m0=PPMd -mx=5") | <= 0.60 |"
echo "| backup fast, progress on / off (median of the pairs) | $PROGRESS_RATIO | <= 1.03 |"

# Small files: the time per file must not grow with the number of files.
if [ "${SCALING:-1}" != 0 ]; then
  SMALL="$WORK/small"
  mkdir -p "$SMALL/pool"
  # The corpus's own small files (up to 48 KB) are the mix, copied round robin.
  mapfile -t pool < <(find "$CORPUS" -type f -size -49k | sort | head -2000)
  if [ "${#pool[@]}" -gt 0 ]; then
    echo
    echo "| small files | wall s (median) | ms per file |"
    echo "|---:|---:|---:|"
    for count in 10000 100000; do
      tree="$SMALL/t$count"
      python3 - "$tree" "$count" "${pool[@]}" <<'PY'
import os, shutil, sys
tree, count, pool = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
for i in range(count):
    d = os.path.join(tree, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    shutil.copyfile(pool[i % len(pool)], os.path.join(d, "f%05d" % i))
PY
      measure "small $count" "$(declare -f make_job job_data); make_job '$SMALL/data' '$tree' '$SMALL/s.qvd' 1" \
        "'$CLI' --data-dir '$SMALL/data' backup bench --quiet"
      printf '| %d | %.2f | %.4f |\n' "$count" "${WALL[small $count]}" \
        "$(awk -v t="${WALL[small $count]}" -v n="$count" 'BEGIN {print t * 1000 / n}')"
      rm -rf "$tree" "$SMALL/s.qvd"
    done
    echo "| per-file time 100 000 / 10 000 | $(ratio WALL "small 100000" "small 10000" | awk '{printf "%.2f", $1 / 10}') | <= 1.30 |"
  fi
fi
