#!/usr/bin/env bash
# Encrypted media files: a backup of a job whose media file is encrypted with its
# password, side by side with the same job writing a plain media file, and the cost
# of opening an encrypted media file (one key derivation).
#
#   bench/encryption-bench.sh CORPUS [RUNS]
#
# CORPUS: a folder (for the published figures: ../shared/bench/make-corpus.sh OUT 1 400); it
#         is only read.
# RUNS:   rounds, the median is reported (default $RUNS, else 3).
# Environment: QB_CLI  path of quillbay-cli (default: build/quillbay-cli)
#              WORK    scratch folder (default: a new folder under $TMPDIR or /tmp); it needs
#                      room for two media files of CORPUS
#
# Each round: a full (normal) backup, zlib with the "fast" compression, of CORPUS by each
# job, appended to its media file (a job's usual run), taking turns at going first; then
# `media sessions` of each media file (the encrypted one given the job's password: it
# derives the key once). Both jobs have a password, so both runs check it at the start (the
# encrypted job against its Argon2id verifier, the plain one against its MD5 text); the
# encrypted run derives the media file's key while it scans. The first round makes the
# media files and is not counted.
# Target: the encrypted backup takes at most 5% longer than the plain one.
# A markdown table ends the output (on stdout; progress goes to stderr).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 CORPUS [RUNS]" >&2
  exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=$(realpath "$1")
RUNS=${2:-${RUNS:-3}}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
[ -d "$CORPUS" ] || { echo "no folder $CORPUS" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$HERE/timing.sh"
[ -x "$TIME" ] || { echo "GNU time is needed at $TIME" >&2; exit 2; }
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }

WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/qb-enc-bench.XXXXXX")}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
trap 'rm -rf "$WORK/data" "$WORK"/*.qvd*' EXIT
PASSWORD="bench password 42"
printf '%s\n' "$PASSWORD" >"$WORK/pw.txt"

cli() { "$CLI" --data-dir "$WORK/data" "$@"; }
rm -rf "$WORK/data"
cli job add Plain --media "$WORK/plain.qvd" --folder "$CORPUS" --compression fast --password-stdin <"$WORK/pw.txt" >/dev/null
cli job add Sealed --media "$WORK/sealed.qvd" --folder "$CORPUS" --compression fast --encrypt-media \
  --password-stdin <"$WORK/pw.txt" >/dev/null

cli backup Plain --password-stdin <"$WORK/pw.txt" >/dev/null
cli backup Sealed --password-stdin <"$WORK/pw.txt" >/dev/null
plain_times=() sealed_times=() plain_open=() sealed_open=()
for round in $(seq 1 "$RUNS"); do
  order=(Plain Sealed)
  if [ $((round % 2)) -eq 0 ]; then order=(Sealed Plain); fi
  for job in "${order[@]}"; do
    time_once "$job" "" "'$CLI' --data-dir '$WORK/data' backup $job --password-stdin <'$WORK/pw.txt'"
    if [ "$job" = Plain ]; then plain_times+=("$RUN_WALL"); else sealed_times+=("$RUN_WALL"); fi
    echo "  round $round: backup $job $RUN_WALL s" >&2
  done
  time_once open-plain "" "'$CLI' --data-dir '$WORK/data' media sessions '$WORK/plain.qvd'"
  plain_open+=("$RUN_WALL")
  time_once open-sealed "" "'$CLI' --data-dir '$WORK/data' media sessions '$WORK/sealed.qvd' --password-stdin <'$WORK/pw.txt'"
  sealed_open+=("$RUN_WALL")
  echo "  round $round: media sessions plain ${plain_open[-1]} s, encrypted ${sealed_open[-1]} s" >&2
done
cli container check "$WORK/plain.qvd" >/dev/null
KEY=$(cli media key "$WORK/sealed.qvd" --password-stdin <"$WORK/pw.txt")
printf '%s\n' "$KEY" | cli container check "$WORK/sealed.qvd" --password-stdin >/dev/null

PLAIN=$(printf '%s\n' "${plain_times[@]}" | median)
SEALED=$(printf '%s\n' "${sealed_times[@]}" | median)
POPEN=$(printf '%s\n' "${plain_open[@]}" | median)
SOPEN=$(printf '%s\n' "${sealed_open[@]}" | median)
RATIO=$(awk -v a="$SEALED" -v b="$PLAIN" 'BEGIN { printf "%.3f", a / b }')
MET=$(awk -v r="$RATIO" 'BEGIN { print (r <= 1.05 ? "yes" : "NO") }')
DERIVE=$(awk -v a="$SOPEN" -v b="$POPEN" 'BEGIN { printf "%.2f", a - b }')
MB=$(du -sm "$CORPUS" | cut -f1)

cat <<EOF
| Measurement | encrypted | plain | ratio | target | met |
|---|---|---|---|---|---|
| full backup of $MB MB, median of $RUNS (s) | $SEALED | $PLAIN | $RATIO | <= 1.05 | $MET |
| media sessions (opening the media file) (s) | $SOPEN | $POPEN | +$DERIVE s (the key derivation) | | |
EOF
