#!/usr/bin/env bash
# Small-file benchmark: 50 000 text files of 100-3000 bytes, backed up and restored
# by quillbay-cli at the fast level with each file in a container file of its own
# and with small files packed, side by side with restic; media size against the
# output of tar | gzip -1 of the same tree.
#
#   bench/small-files-bench.sh [RUNS]
#
# RUNS: runs per measurement, the median is reported (default 3).
# Environment: QB_CLI   path of quillbay-cli (default: build/quillbay-cli)
#              WORK     scratch folder (default: a new folder under $TMPDIR or /tmp)
#              FILES    number of files (default 50000)
#              PACK     the job's pack size in bytes (default 65536)
#
# Every tool reads the tree from the page cache alike (dirty pages are written
# back before each timed run).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${1:-3}
FILES=${FILES:-50000}
PACK=${PACK:-65536}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
if [ -n "${WORK:-}" ]; then mkdir -p "$WORK"; else WORK=$(mktemp -d "${TMPDIR:-/tmp}/qb-small-XXXXXX"); fi
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=bench/timing.sh
. "$HERE/timing.sh"

TREE="$WORK/tree"
# Words drawn with a fixed seed: text that packs about as well as source code or
# mail does, the same tree on every machine.
python3 - "$TREE" "$FILES" <<'PY'
import os, random, sys
tree, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261214)
letters = "etaoinshrdlcumwfgypbvkjxqz"
words = ["".join(rng.choice(letters[: rng.randint(8, 26)]) for _ in range(rng.randint(2, 9))) for _ in range(4000)]
for i in range(count):
    folder = os.path.join(tree, "d%03d" % (i // 500))
    if i % 500 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rng.randint(100, 3000)
    out, length = [], 0
    while length < size:
        w = rng.choice(words) + rng.choice("  \n")
        out.append(w)
        length += len(w)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("".join(out)[:size])
PY
BYTES=$(du -sb --apparent-size "$TREE" | cut -f1)
echo "tree: $FILES files, $BYTES bytes; $RUNS runs each, median" >&2
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo)" >&2

declare -A WALL SIZE
measure() {  # measure NAME PREPARE COMMAND [OUTPUT]
  local name=$1 prepare=$2 command=$3 output=${4:-} walls=() i
  for ((i = 0; i < RUNS; i++)); do
    time_once "$name" "$prepare" "$command" || return 0
    walls+=("$RUN_WALL")
  done
  WALL[$name]=$(printf '%s\n' "${walls[@]}" | median)
  if [ -n "$output" ] && [ -e "$output" ]; then SIZE[$name]=$(du -sb "$output" | cut -f1); fi
  printf '  %-30s %8.2f s\n' "$name" "${WALL[$name]}" >&2
}

# A data folder with one fast-level job backing up $2 into $3, packing below $4
# bytes (0: off), the media file replaced by every run.
make_job() {
  local attributes="CompressionType=\"1\" MediaHandle=\"3\""
  [ "$4" -gt 0 ] && attributes+=" PackSmallFiles=\"$4\""
  job_data "$1" "$2" "$3" "$attributes"
}

same_tree() {  # same_tree RESTORED: every file of the tree, byte for byte
  diff <(cd "$TREE" && find . -type f -exec md5sum {} + | sort) \
    <(cd "$1$TREE" && find . -type f -exec md5sum {} + | sort) >/dev/null
}

Q="$WORK/qb"
mkdir -p "$Q"
for mode in "own files:0" "packed:$PACK"; do
  name=${mode%%:*}
  pack=${mode##*:}
  measure "quillbay backup $name" "$(declare -f make_job job_data); make_job '$Q/data' '$TREE' '$Q/m.qvd' $pack" \
    "'$CLI' --data-dir '$Q/data' backup bench --quiet" "$Q/m.qvd"
  measure "quillbay restore $name" "rm -rf '$Q/out'" \
    "'$CLI' --data-dir '$Q/data' restore bench --to '$Q/out' >/dev/null"
  if same_tree "$Q/out"; then echo "  (every restored file is identical)" >&2; else echo "  RESTORED FILES DIFFER" >&2; fi
  rm -rf "$Q/out"
done

T="$WORK/tar"
mkdir -p "$T"
measure "tar | gzip -1" "rm -f '$T/t.tgz'" "tar -C '$TREE' -cf - . | gzip -1 > '$T/t.tgz'" "$T/t.tgz"

if command -v restic >/dev/null; then
  R="$WORK/restic"
  export RESTIC_PASSWORD=bench
  measure "restic backup" "rm -rf '$R'; restic init -q --repo '$R'" "restic -q --repo '$R' backup '$TREE'" "$R"
  measure "restic restore" "rm -rf '$WORK/rout'" "restic -q --repo '$R' restore latest --target '$WORK/rout'"
  rm -rf "$R" "$WORK/rout"
fi


echo
echo "| run | wall s (median) | output MB |"
echo "|---|---:|---:|"
for name in "quillbay backup own files" "quillbay restore own files" "quillbay backup packed" \
  "quillbay restore packed" "tar | gzip -1" "restic backup" "restic restore"; do
  [ -n "${WALL[$name]:-}" ] || continue
  out="-"
  [ -n "${SIZE[$name]:-}" ] && out=$(awk -v s="${SIZE[$name]}" 'BEGIN {printf "%.1f", s / 1e6}')
  printf '| %s | %.2f | %s |\n' "$name" "${WALL[$name]}" "$out"
done
echo
echo "| ratio | value | target |"
echo "|---|---:|---|"
echo "| backup own files / restic backup | $(ratio WALL "quillbay backup own files" "restic backup") | <= 1.00 |"
echo "| backup packed / restic backup | $(ratio WALL "quillbay backup packed" "restic backup") | <= 1.00 |"
echo "| restore own files / restic restore | $(ratio WALL "quillbay restore own files" "restic restore") | <= 1.00 |"
echo "| restore packed / restic restore | $(ratio WALL "quillbay restore packed" "restic restore") | <= 1.00 |"
echo "| media packed / tar gzip -1 | $(ratio SIZE "quillbay backup packed" "tar | gzip -1") | <= 1.50 |"
echo "| media own files / tar gzip -1 | $(ratio SIZE "quillbay backup own files" "tar | gzip -1") | - |"
