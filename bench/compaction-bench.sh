#!/usr/bin/env bash
# Compaction: how small a media file gets after half its sessions are forgotten,
# and how fast a media file is written anew, side by side with cp.
#
#   bench/compaction-bench.sh [RUNS]
#
# RUNS: rounds of the speed measurement, the median is reported (default $RUNS, else 3).
# Environment: QB_CLI   path of quillbay-cli (default: build/quillbay-cli)
#              WORK     scratch folder (default: a new folder under $TMPDIR or /tmp); it
#                       needs about 3.5 GB
#              SIZE_MB  size of the media file of the speed measurement (default 1024)
#
# Measurements:
#   1. size: a job backs up a 24 MB tree (text and random files, a fifth of it changed
#      before each run) in 10 normal sessions; `forget --keep-last 5` forgets the older half
#      and compacts the media file by itself. Against it, a media file written by a second
#      job with only those 5 sessions (the same 5 trees, in order). Target: at most 5% larger.
#   2. speed: a media file of SIZE_MB MB (10 random files added at level sfsNone, so the
#      stored pages are the file's bulk) is compacted by `quillbay-cli compact` (each round
#      on a fresh copy), copied by `cp` to a new file, and copied by `cp` followed by `sync`
#      of the copy; all are timed, taking turns at going first. The media file is in the
#      page cache for all; dirty pages are written back before each clock starts. compact's
#      time includes making its changes durable and cutting the file; plain cp leaves its
#      copy in the page cache. Measured twice: after 1 of the 10 files (the fifth) was
#      deleted, and after 3 of the 10 were (past the quarter at which forget compacts by
#      itself). compact moves the pages after the cut into the holes and cuts the file.
#      Target: compact takes at most twice cp's time.
# A markdown table of the figures and the ratios against their targets ends the output
# (on stdout; progress goes to stderr).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
RUNS=${1:-${RUNS:-3}}
SIZE_MB=${SIZE_MB:-1024}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$HERE/timing.sh"
[ -x "$TIME" ] || { echo "GNU time is needed at $TIME" >&2; exit 2; }
[[ "$RUNS" =~ ^[1-9][0-9]*$ && "$SIZE_MB" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS and SIZE_MB must be positive numbers" >&2; exit 2; }

WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/qb-compact-bench.XXXXXX")}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
trap 'rm -rf "$WORK/src" "$WORK/big" "$WORK"/*.qvd* "$WORK/data"*' EXIT

# tree_state N: the tree of run N under $WORK/src. Of its 20 files, a fifth changes
# from one run to the next; half the files are text, half random bytes.
tree_state() {
  python3 - "$WORK/src" "$1" <<'EOF'
import os, random, sys
root, run = sys.argv[1], int(sys.argv[2])
os.makedirs(root, exist_ok=True)
words = [b"backup ", b"media ", b"session ", b"restore ", b"folder\n", b"page ", b"2026 ", b"quill "]
for i in range(20):
    # File i last changed in the latest run r <= run with r % 5 == i % 5.
    born = max(r for r in range(0, run + 1) if r % 5 == i % 5 or r == 0)
    rng = random.Random(i * 1000 + born)
    if i % 2:
        data = rng.randbytes(1200 * 1024)
    else:
        data = b"".join(rng.choice(words) for _ in range(1200 * 1024 // 6))[:1200 * 1024]
    path = os.path.join(root, "f%02d.bin" % i)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                continue
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)
EOF
}

cli() { "$CLI" --data-dir "$WORK/data" "$@"; }

echo "1. size after forgetting half of 10 sessions" >&2
rm -rf "$WORK/src" "$WORK/data" "$WORK"/*.qvd*
cli job add Ten --media "$WORK/ten.qvd" --folder "$WORK/src" --compression fast >/dev/null
cli job add Five --media "$WORK/five.qvd" --folder "$WORK/src" --compression fast >/dev/null
for run in $(seq 1 10); do
  tree_state "$run"
  cli backup Ten >/dev/null
  if [ "$run" -gt 5 ]; then cli backup Five >/dev/null; fi
done
TEN_BEFORE=$(stat -c %s "$WORK/ten.qvd")
cli forget Ten --keep-last 5 >"$WORK/forget.txt"
grep -q "Compacted the media file" "$WORK/forget.txt" || { echo "forget did not compact:" >&2; cat "$WORK/forget.txt" >&2; exit 1; }
TEN_AFTER=$(stat -c %s "$WORK/ten.qvd")
FIVE=$(stat -c %s "$WORK/five.qvd")
cli container check "$WORK/ten.qvd" >/dev/null || { echo "the compacted media file fails the check" >&2; exit 1; }
echo "  10 sessions: $TEN_BEFORE bytes; 5 forgotten and compacted: $TEN_AFTER; 5 written alone: $FIVE" >&2

# speed_rounds LABEL: times compact of $WORK/big.qvd against cp, and cp followed by
# sync of the copy, RUNS rounds taking turns at going first; sets COMPACT, CP and
# CPSYNC (medians).
speed_rounds() {
  local label=$1 compact_times=() cp_times=() cpsync_times=() order
  cat "$WORK/big.qvd" >/dev/null  # in the page cache for every tool
  for round in $(seq 1 "$RUNS"); do
    order=(compact cp cpsync)
    if [ $((round % 2)) -eq 0 ]; then order=(cpsync cp compact); fi
    for tool in "${order[@]}"; do
      case $tool in
        compact)
          # The first rewrite would leave nothing free: each round works on a copy.
          time_once compact "cp '$WORK/big.qvd' '$WORK/round.qvd'" \
            "'$CLI' --data-dir '$WORK/data' compact '$WORK/round.qvd' --password ''"
          compact_times+=("$RUN_WALL") ;;
        cp)
          time_once cp "rm -f '$WORK/copy.qvd'" "cp '$WORK/big.qvd' '$WORK/copy.qvd'"
          cp_times+=("$RUN_WALL") ;;
        cpsync)
          time_once cpsync "rm -f '$WORK/copy.qvd'" "cp '$WORK/big.qvd' '$WORK/copy.qvd' && sync '$WORK/copy.qvd'"
          cpsync_times+=("$RUN_WALL") ;;
      esac
      echo "  $label, round $round: $tool $RUN_WALL s" >&2
    done
  done
  "$CLI" --data-dir "$WORK/data" container check "$WORK/round.qvd" --password "" >/dev/null ||
    { echo "the rewritten media file fails the check" >&2; exit 1; }
  COMPACT=$(printf '%s\n' "${compact_times[@]}" | median)
  CP=$(printf '%s\n' "${cp_times[@]}" | median)
  CPSYNC=$(printf '%s\n' "${cpsync_times[@]}" | median)
  rm -f "$WORK/round.qvd"* "$WORK/copy.qvd"
}

echo "2. speed on a $SIZE_MB MB media file" >&2
mkdir -p "$WORK/big"
PIECE=$((SIZE_MB / 10))
for i in $(seq 1 10); do head -c "$((PIECE * 1024 * 1024))" /dev/urandom >"$WORK/big/p$i.bin"; done
cli container add "$WORK/big.qvd" "$WORK/big" --level sfsNone --password "" >/dev/null
rm -rf "$WORK/big"
MEDIA_BYTES=$(stat -c %s "$WORK/big.qvd")
# A tenth deleted, then three tenths (past the quarter at which forget compacts by itself).
cli container rm "$WORK/big.qvd" '\big\p5.bin' --password "" >/dev/null
speed_rounds "10% free"
TENTH_COMPACT=$COMPACT TENTH_CP=$CP TENTH_CPSYNC=$CPSYNC
for i in 2 8; do cli container rm "$WORK/big.qvd" "\\big\\p$i.bin" --password "" >/dev/null; done
speed_rounds "30% free"
FREE_COMPACT=$COMPACT FREE_CP=$CP FREE_CPSYNC=$CPSYNC

SIZE_RATIO=$(awk -v a="$TEN_AFTER" -v b="$FIVE" 'BEGIN { printf "%.3f", a / b }')
SIZE_OK=$(awk -v r="$SIZE_RATIO" 'BEGIN { print (r <= 1.05 ? "yes" : "NO") }')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
met() { awk -v r="$1" 'BEGIN { print (r <= 2.0 ? "yes" : "NO") }'; }
MB=$(awk -v b="$MEDIA_BYTES" 'BEGIN { printf "%.0f", b / 1048576 }')
R1=$(ratio "$TENTH_COMPACT" "$TENTH_CP")
R2=$(ratio "$TENTH_COMPACT" "$TENTH_CPSYNC")
R3=$(ratio "$FREE_COMPACT" "$FREE_CP")
R4=$(ratio "$FREE_COMPACT" "$FREE_CPSYNC")

cat <<EOF
| Measurement | quillbay | against | ratio | target | met |
|---|---|---|---|---|---|
| media after forgetting 5 of 10 sessions and compacting (bytes) | $TEN_AFTER (from $TEN_BEFORE) | $FIVE (the 5 sessions written alone) | $SIZE_RATIO | <= 1.05 | $SIZE_OK |
| compact of a $MB MB media file with 10% free, median of $RUNS (s) | $TENTH_COMPACT | $TENTH_CP (cp) | $R1 | <= 2.00 | $(met "$R1") |
| the same | $TENTH_COMPACT | $TENTH_CPSYNC (cp, then sync of the copy) | $R2 | <= 2.00 | $(met "$R2") |
| compact of the same media file with 30% free (s) | $FREE_COMPACT | $FREE_CP (cp) | $R3 | <= 2.00 | $(met "$R3") |
| the same | $FREE_COMPACT | $FREE_CPSYNC (cp, then sync of the copy) | $R4 | <= 2.00 | $(met "$R4") |
EOF
