#!/usr/bin/env bash
# Incremental backups: quillbay-cli with an incremental job that appends each run's
# session to one media file, side by side with restic on the same tree.
#
#   bench/incremental-bench.sh CORPUS [RUNS]
#
# CORPUS: a folder (for the published figures: ../shared/bench/make-corpus.sh OUT 1 400).
#         It is only read: every round works on a fresh copy of it under WORK.
# RUNS:   rounds per measurement, the median is reported (default $RUNS, else 3).
# Environment: QB_CLI       path of quillbay-cli (default: build/quillbay-cli)
#              WORK         scratch folder (default: a new folder under $TMPDIR or /tmp); it
#                           needs room for a copy of CORPUS, a restore of it, media files and
#                           repositories, and the tiny-file trees
#              SCALE_FILES  file counts of the tiny-file trees (default "100000 1000000");
#                           set it empty to skip the tiny-file runs
#              SCALE_1M=0   leaves the 1 000 000-file tree out
#              SCALE_RUNS   rounds on each tiny-file tree (default RUNS)
#
# Measurements (each round starts from a new copy of CORPUS, a new media file and a new
# restic repository; quillbay and restic take turns at going first, round by round):
#   1. first (full) run: wall seconds, peak MB, media file / repository size;
#   2. second run over the unchanged tree: wall seconds, growth in bytes and as % of the
#      corpus's file bytes;
#   3. third run after changing 1% of the files (every 100th non-empty file in byte order of
#      the paths: every byte XORed with a constant, so the same size and the same
#      compressibility, or for every 4th of them up to 64 KB appended instead; each gets a new
#      modification time): wall seconds, growth against the changed files' content compressed
#      with gzip -1 one by one;
#   4. a chain of 5 quillbay runs (full + 4 incremental, 0.2% of the files changed before
#      each), the latest session restored, against a normal (full) backup of the same final
#      tree restored; both restores are checked against the tree;
#   5. trees of tiny files (1000 folders, 10..100 bytes each): first run and second run over
#      the unchanged tree, both tools: wall seconds and peak MB.
# A markdown table of the figures and of the ratios against their targets ends the output
# (on stdout; progress goes to stderr). Peak memory is the largest resident set of the
# command and its children (GNU time %M). quillbay-cli ending with 3 (some files were not
# readable) and restic ending with 3 (some files were not read) still count as timings.
# restic keeps its cache under WORK (RESTIC_CACHE_DIR), created anew with each repository.
# "In seconds" for the unchanged run over 1 000 000 tiny files is taken as under 10 s.
# On 2 cores, the 400 MB corpus with RUNS=3 takes about 40 minutes, most of it on the
# 1 000 000-file tree; SCALE_RUNS=1 or SCALE_1M=0 shorten it. For a quick check:
#   make-corpus.sh /tmp/c40 1 40 && RUNS=1 SCALE_FILES=10000 bench/incremental-bench.sh /tmp/c40
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 CORPUS [RUNS]" >&2
  exit 2
fi
HERE=$(cd "$(dirname "$0")" && pwd)
CORPUS=$(realpath "$1")
RUNS=${2:-${RUNS:-3}}
SCALE_RUNS=${SCALE_RUNS:-$RUNS}
CLI=$(realpath "${QB_CLI:-$HERE/../build/quillbay-cli}")
[ -x "$CLI" ] || { echo "no quillbay-cli at $CLI (set QB_CLI)" >&2; exit 2; }
[ -d "$CORPUS" ] || { echo "no folder $CORPUS" >&2; exit 2; }
# shellcheck source=bench/timing.sh
. "$HERE/timing.sh"
[ -x "$TIME" ] || { echo "GNU time is needed at $TIME" >&2; exit 2; }
[[ "$RUNS" =~ ^[1-9][0-9]*$ && "$SCALE_RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }

SCALE_LIST=()
for count in ${SCALE_FILES-100000 1000000}; do
  [[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "SCALE_FILES: not a file count: $count" >&2; exit 2; }
  [ "${SCALE_1M:-1}" = 0 ] && [ "$count" = 1000000 ] && continue
  SCALE_LIST+=("$count")
done

if [ -n "${WORK:-}" ]; then mkdir -p "$WORK"; WORK=$(realpath "$WORK"); else WORK=$(mktemp -d "${TMPDIR:-/tmp}/qb-incr-XXXXXX"); fi
trap 'rm -rf "$WORK"' EXIT
case "$WORK/" in "$CORPUS"/*) echo "WORK must not be inside CORPUS" >&2; exit 2 ;; esac

HAVE_RESTIC=0
command -v restic >/dev/null && HAVE_RESTIC=1
export RESTIC_PASSWORD=bench RESTIC_CACHE_DIR="$WORK/restic-cache"

FILES=$(find "$CORPUS" -type f | wc -l)
BYTES=$(find "$CORPUS" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s}')
[ "$BYTES" -gt 0 ] || { echo "$CORPUS holds no file bytes" >&2; exit 2; }

declare -A WALL MEM WALLS MEMS SIZE SIZES FAILED
LAST_OK=0


# size_of PATH: bytes of a file or of everything below a folder, 0 when missing
size_of() { if [ -e "$1" ]; then du -sb "$1" | cut -f1; else echo 0; fi; }

# measure NAME PREPARE COMMAND: RUNS times PREPARE (untimed), then COMMAND (timed). Every
# sample is kept under NAME, so that RUNS=1 calls made round by round add up to one median;
# WALL and MEM hold the median wall seconds and peak memory (MB) of all samples so far.
# LAST_OK says whether the last run went through.
measure() {
  local name=$1 prepare=$2 command=$3
  local i w m
  for ((i = 0; i < RUNS; i++)); do
    LAST_OK=0
    if ! time_once "$name" "$prepare" "$command"; then
      FAILED[$name]=1
      return 0
    fi
    w=$RUN_WALL
    m=$RUN_MEM
    WALLS[$name]+="$w "
    MEMS[$name]+="$m "
    LAST_OK=1
  done
  # shellcheck disable=SC2086
  WALL[$name]=$(printf '%s\n' ${WALLS[$name]} | median)
  # shellcheck disable=SC2086
  MEM[$name]=$(printf '%s\n' ${MEMS[$name]} | median | awk '{printf "%.0f", $1 / 1024}')
  printf '  %-44s %8.2f s  %6.0f MB peak   (median %.2f s, %s MB)\n' "$name" "$w" \
    "$(awk -v m="$m" 'BEGIN {print m / 1024}')" "${WALL[$name]}" "${MEM[$name]}" >&2
}

# note_size NAME BYTES: one more size sample of NAME; SIZE holds their median
note_size() {
  SIZES[$1]+="$2 "
  # shellcheck disable=SC2086
  SIZE[$1]=$(printf '%s\n' ${SIZES[$1]} | median)
}

# A data folder with one job backing up $2 into $3 at compression type 1 (fast), media
# handling $4 (2 = append a session to the media file, 3 = replace it) and backup type $5
# (0 = normal, 1 = incremental, 2 = differential).
make_job() {
  job_data "$1" "$2" "$3" "CompressionType=\"1\" MediaHandle=\"$4\" BackupType=\"$5\""
}

# change_tree TREE EVERY OFFSET XOR LIST: changes every EVERY-th non-empty file of TREE
# (from index OFFSET, paths sorted bytewise): every byte XORed with XOR in place, or for
# every 4th changed file the first 64 KB XORed appended; each gets the current time as its
# modification time. The changed paths (relative to TREE) go to LIST.
change_tree() {
  python3 - "$@" <<'PY'
import os, sys
tree, every, offset, xor, listing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
files = []
for root, dirs, names in os.walk(tree):
    for n in names:
        p = os.path.join(root, n)
        if not os.path.islink(p) and os.path.isfile(p) and os.path.getsize(p) > 0:
            files.append(os.path.relpath(p, tree))
files.sort(key=os.fsencode)
table = bytes(b ^ xor for b in range(256))
changed = []
for k, rel in enumerate(files[offset::every]):
    p = os.path.join(tree, rel)
    with open(p, "rb") as f:
        data = f.read()
    if k % 4 == 3:
        with open(p, "ab") as f:
            f.write(data[:65536].translate(table))
    else:
        with open(p, "r+b") as f:
            f.write(data.translate(table))
    os.utime(p)
    changed.append(rel)
with open(listing, "w") as f:
    f.write("".join(r + "\n" for r in changed))
PY
}

# same_files A B: whether the regular files below A and B have the same paths and contents
same_files() {
  [ -d "$1" ] && [ -d "$2" ] || return 1
  diff -q <(cd "$1" && find . -type f -exec md5sum {} + | sort) \
    <(cd "$2" && find . -type f -exec md5sum {} + | sort) >/dev/null
}

# qb_run NAME DATA MEDIA / restic_run NAME REPO TREE: one backup, the growth of the media
# file or repository noted under NAME
qb_run() {
  local name=$1 data=$2 media=$3 before
  before=$(size_of "$media")
  RUNS=1 measure "$name" : "'$CLI' --data-dir '$data' backup bench --quiet"
  if [ "$LAST_OK" = 1 ]; then note_size "$name" $(($(size_of "$media") - before)); fi
}
restic_run() {
  local name=$1 repo=$2 tree=$3 before
  before=$(size_of "$repo")
  RUNS=1 measure "$name" : "restic -q --repo '$repo' backup '$tree'"
  if [ "$LAST_OK" = 1 ]; then note_size "$name" $(($(size_of "$repo") - before)); fi
}

echo "corpus: $CORPUS ($FILES files, $BYTES file bytes); $RUNS rounds, median" >&2
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo)" >&2
echo "quillbay-cli: $CLI ($("$CLI" --version 2>/dev/null | head -1))" >&2
if [ "$HAVE_RESTIC" = 1 ]; then echo "restic: $(restic version)" >&2; else echo "restic: not installed" >&2; fi

TREE="$WORK/tree"
Q="$WORK/qb"
R="$WORK/restic"
mkdir -p "$Q"
CHANGED_FILES=0 CHANGED_RAW=0 CHANGED_GZ=0

# 1-3: full run, unchanged run, run after 1% changed
for ((round = 0; round < RUNS; round++)); do
  echo "round $((round + 1)) of $RUNS: full, unchanged, 1% changed" >&2
  rm -rf "$TREE" "$R" "$RESTIC_CACHE_DIR"
  cp -a "$CORPUS" "$TREE"
  make_job "$Q/data" "$TREE" "$Q/m.qvd" 2 1
  if [ "$HAVE_RESTIC" = 1 ]; then restic init -q --repo "$R" >/dev/null; fi
  tools=(qb restic)
  ((round % 2)) && tools=(restic qb)
  for run in 1 2 3; do
    if [ "$run" = 3 ]; then
      change_tree "$TREE" 100 99 90 "$WORK/changed.txt"
      if [ "$round" = 0 ]; then
        while IFS= read -r rel; do
          CHANGED_FILES=$((CHANGED_FILES + 1))
          CHANGED_RAW=$((CHANGED_RAW + $(stat -c %s -- "$TREE/$rel")))
          CHANGED_GZ=$((CHANGED_GZ + $(gzip -1 -c -- "$TREE/$rel" | wc -c)))
        done <"$WORK/changed.txt"
        echo "  changed: $CHANGED_FILES files, $CHANGED_RAW bytes, $CHANGED_GZ bytes after gzip -1" >&2
      fi
    fi
    for tool in "${tools[@]}"; do
      case $tool in
        qb) qb_run "quillbay run $run" "$Q/data" "$Q/m.qvd" ;;
        restic) if [ "$HAVE_RESTIC" = 1 ]; then restic_run "restic run $run" "$R" "$TREE"; fi ;;
      esac
    done
  done
done
"$CLI" media sessions "$Q/m.qvd" | sort -k2,3 | sed 's/^/  session /' >&2 || true
rm -rf "$R" "$RESTIC_CACHE_DIR" "$Q"

# 4: a chain of 5 runs, the latest session restored against a full session of the same tree
echo "chain of 5 runs, restores" >&2
rm -rf "$TREE"
cp -a "$CORPUS" "$TREE"
C="$WORK/chain"
mkdir -p "$C"
make_job "$C/data" "$TREE" "$C/chain.qvd" 2 1
for link in 1 2 3 4 5; do
  if [ "$link" -gt 1 ]; then
    change_tree "$TREE" 500 $((link * 101 % 500)) $((link * 37)) "$WORK/changed.txt"
    echo "  changed $(wc -l <"$WORK/changed.txt") files" >&2
  fi
  qb_run "chain run $link" "$C/data" "$C/chain.qvd"
done
"$CLI" media sessions "$C/chain.qvd" | sort -k2,3 | sed 's/^/  session /' >&2 || true
measure "restore latest of the chain" "rm -rf '$C/out'" \
  "'$CLI' --data-dir '$C/data' restore bench --to '$C/out' >/dev/null"
CHAIN_SAME=no
same_files "$TREE" "$C/out$TREE" && CHAIN_SAME=yes
echo "  restored files identical to the tree: $CHAIN_SAME" >&2
rm -rf "$C/out" "$C/chain.qvd"
make_job "$C/full" "$TREE" "$C/full.qvd" 3 0
qb_run "full run of the final tree" "$C/full" "$C/full.qvd"
measure "restore of the full session" "rm -rf '$C/out'" \
  "'$CLI' --data-dir '$C/full' restore bench --to '$C/out' >/dev/null"
FULL_SAME=no
same_files "$TREE" "$C/out$TREE" && FULL_SAME=yes
echo "  restored files identical to the tree: $FULL_SAME" >&2
rm -rf "$C" "$TREE"

# 5: tiny files, first run and unchanged second run
for count in "${SCALE_LIST[@]}"; do
  echo "tiny files: $count" >&2
  tiny="$WORK/tiny$count"
  python3 - "$tiny" "$count" <<'PY'
import os, sys
tree, count = sys.argv[1], int(sys.argv[2])
per = -(-count // 1000)  # 1000 folders
for i in range(count):
    d = os.path.join(tree, "d%03d" % (i // per))
    if i % per == 0:
        os.makedirs(d, exist_ok=True)
    size = 10 + (i * 7919) % 91  # 10..100 bytes
    line = b"%d:%d;" % (i, i * 2654435761 % 1000003)
    fd = os.open(os.path.join(d, "f%07d.txt" % i), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, (line * (size // len(line) + 1))[:size])
    os.close(fd)
PY
  for ((round = 0; round < SCALE_RUNS; round++)); do
    rm -rf "$R" "$RESTIC_CACHE_DIR"
    make_job "$WORK/tiny-data" "$tiny" "$WORK/tiny.qvd" 2 1
    if [ "$HAVE_RESTIC" = 1 ]; then restic init -q --repo "$R" >/dev/null; fi
    tools=(qb restic)
    ((round % 2)) && tools=(restic qb)
    for run in 1 2; do
      for tool in "${tools[@]}"; do
        case $tool in
          qb) qb_run "quillbay tiny $count run $run" "$WORK/tiny-data" "$WORK/tiny.qvd" ;;
          restic) if [ "$HAVE_RESTIC" = 1 ]; then restic_run "restic tiny $count run $run" "$R" "$tiny"; fi ;;
        esac
      done
    done
  done
  rm -rf "$tiny" "$R" "$RESTIC_CACHE_DIR" "$WORK/tiny-data" "$WORK/tiny.qvd"
done

# Table helpers: "-" for whatever was not measured.
secs() { if [ -n "${WALL[$1]:-}" ]; then printf '%.2f' "${WALL[$1]}"; else echo -; fi; }
peak() { echo "${MEM[$1]:--}"; }
mb() { if [ -n "${SIZE[$1]:-}" ]; then awk -v s="${SIZE[$1]}" 'BEGIN {printf "%.1f MB", s / 1e6}'; else echo -; fi; }
growth() {
  if [ -n "${SIZE[$1]:-}" ]; then
    awk -v s="${SIZE[$1]}" -v b="$BYTES" 'BEGIN {printf "+%.0f B (%.3f%%)", s, s * 100 / b}'
  else
    echo -
  fi
}
div() {  # div A B: A / B, or "-" when either is missing or B is 0
  if [ -n "$1" ] && [ -n "$2" ] && [ "$1" != - ] && [ "$2" != - ]; then
    awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "-"; else printf "%.2f", a / b}'
  else
    echo -
  fi
}
met() {  # met VALUE OP LIMIT: yes, no or - (not measured)
  if [ "$1" = - ]; then echo -; else awk -v v="$1" -v l="$3" -v op="$2" \
    'BEGIN {ok = (op == "<=") ? v <= l : v < l; print ok ? "yes" : "no"}'; fi
}
target() {  # target LABEL VALUE OP LIMIT [SHOWN]
  printf '| %s | %s | %s %s | %s |\n' "$1" "${5:-$2}" "$3" "$4" "$(met "$2" "$3" "$4")"
}

echo
echo "Corpus: $FILES files, $BYTES file bytes. Changed for run 3: $CHANGED_FILES files," \
  "$CHANGED_RAW bytes, $CHANGED_GZ bytes after gzip -1. Median of $RUNS rounds."
echo
echo "| run | quillbay s | quillbay peak MB | quillbay media | restic s | restic peak MB | restic repository |"
echo "|---|---:|---:|---:|---:|---:|---:|"
printf '| 1 full | %s | %s | %s | %s | %s | %s |\n' \
  "$(secs "quillbay run 1")" "$(peak "quillbay run 1")" "$(mb "quillbay run 1")" \
  "$(secs "restic run 1")" "$(peak "restic run 1")" "$(mb "restic run 1")"
printf '| 2 unchanged | %s | %s | %s | %s | %s | %s |\n' \
  "$(secs "quillbay run 2")" "$(peak "quillbay run 2")" "$(growth "quillbay run 2")" \
  "$(secs "restic run 2")" "$(peak "restic run 2")" "$(growth "restic run 2")"
printf '| 3 after 1%% changed | %s | %s | %s | %s | %s | %s |\n' \
  "$(secs "quillbay run 3")" "$(peak "quillbay run 3")" "$(growth "quillbay run 3")" \
  "$(secs "restic run 3")" "$(peak "restic run 3")" "$(growth "restic run 3")"

echo
echo "| chain of 5 runs | wall s | peak MB | media growth | restored files identical |"
echo "|---|---:|---:|---:|---|"
for link in 1 2 3 4 5; do
  printf '| run %s | %s | %s | %s | |\n' "$link" "$(secs "chain run $link")" "$(peak "chain run $link")" \
    "$(mb "chain run $link")"
done
printf '| restore latest of the chain | %s | %s | | %s |\n' "$(secs "restore latest of the chain")" \
  "$(peak "restore latest of the chain")" "$CHAIN_SAME"
printf '| normal backup of the final tree | %s | %s | %s | |\n' "$(secs "full run of the final tree")" \
  "$(peak "full run of the final tree")" "$(mb "full run of the final tree")"
printf '| restore of the full session | %s | %s | | %s |\n' "$(secs "restore of the full session")" \
  "$(peak "restore of the full session")" "$FULL_SAME"

if [ "${#SCALE_LIST[@]}" -gt 0 ]; then
  echo
  echo "| tiny files | quillbay 1st s | peak MB | quillbay 2nd s | peak MB | restic 1st s | peak MB | restic 2nd s | peak MB |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for count in "${SCALE_LIST[@]}"; do
    row="| $count"
    for name in "quillbay tiny $count run 1" "quillbay tiny $count run 2" "restic tiny $count run 1" "restic tiny $count run 2"; do
      row+=" | $(secs "$name") | $(peak "$name")"
    done
    echo "$row |"
  done
fi

q3_over_gz=-
[ -n "${SIZE[quillbay run 3]:-}" ] && [ "$CHANGED_GZ" -gt 0 ] && q3_over_gz=$(div "${SIZE[quillbay run 3]}" "$CHANGED_GZ")
q2_pct=-
[ -n "${SIZE[quillbay run 2]:-}" ] && q2_pct=$(awk -v s="${SIZE[quillbay run 2]}" -v b="$BYTES" 'BEGIN {printf "%.3f", s * 100 / b}')
echo
echo "| ratio | value | target | met |"
echo "|---|---:|---|---|"
target "run 2 unchanged: quillbay s / restic s" "$(div "$(secs "quillbay run 2")" "$(secs "restic run 2")")" "<=" 1.00
target "run 2 unchanged: quillbay growth, % of corpus" "$q2_pct" "<" 1
target "run 3 after 1% changed: quillbay s / restic s" "$(div "$(secs "quillbay run 3")" "$(secs "restic run 3")")" "<=" 1.20
target "run 3 after 1% changed: quillbay growth / changed bytes after gzip -1" "$q3_over_gz" "<=" 1.50
target "restore latest of a 5-run chain / restore of a full session" \
  "$(div "$(secs "restore latest of the chain")" "$(secs "restore of the full session")")" "<=" 1.20
for count in "${SCALE_LIST[@]}"; do
  [ "$count" = 1000000 ] || continue
  target "1 000 000 tiny files, unchanged 2nd run: quillbay wall s" "$(secs "quillbay tiny $count run 2")" "<" 10
  target "1 000 000 tiny files, unchanged 2nd run: quillbay peak MB" "$(peak "quillbay tiny $count run 2")" "<" 400
done
for name in "${!FAILED[@]}"; do echo "FAILED: $name" >&2; done
