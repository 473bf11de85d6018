#!/usr/bin/env bash
# Takes the README's screenshots at 100% and 150% scaling into docs/screenshots/:
# the main window and the progress window of a real backup with the real program
# on a virtual X display, then every page and the main dialogs as the GUI test
# ui_screen_fit_test sets them up (on a 1280 x 800 screen). Not part of ./test.sh.
#   tools/screenshots.sh [BUILD_DIR]      default: build/ (as ./test.sh builds it)
# Needs Xvfb and ImageMagick's import (installed here from tools/screenshot-packages.txt).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out="$top/docs/screenshots"
"$top/tools/install-deps.sh" "$top/tools/screenshot-packages.txt"
for tool in Xvfb import xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing; run tools/install-deps.sh tools/screenshot-packages.txt" >&2; exit 1; }
done
for program in quillbay quillbay-cli ui_screen_fit_test; do
  [[ -x "$build/$program" ]] || { echo "screenshots: $build/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own; the program and its settings never touch the user's.
Xvfb -displayfd 3 -screen 0 1600x1100x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Something to back up: a few folders of small files.
sample="$work/home/Documents"
for dir in Letters Photos Projects/quillbay; do
  mkdir -p "$sample/$dir"
  for i in $(seq 40); do head -c $((RANDOM * 8)) /dev/urandom >"$sample/$dir/file-$i.dat"; done
done

# Waits for a top-level window named $1 and prints its id.
window_id() {
  local id=""
  for _ in $(seq 150); do
    # The program's own windows carry a class ("quillbay" ...); helper windows do not.
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$1\": (\"quillbay\"" | awk '{print $1; exit}')
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots: no window \"$1\" appeared" >&2
  return 1
}

shoot() {  # shoot SCALE SUFFIX
  local scale=$1 suffix=$2 data="$work/data$2"
  mkdir -p "$data"
  export QT_SCALE_FACTOR=$scale

  # The main window on its Quick Start page, with one job defined.
  "$build/quillbay-cli" --data-dir "$data" job add "My Documents" \
    --media "$work/home/Backups/documents$suffix.qvd" --folder "$sample" >/dev/null
  mkdir -p "$work/home/Backups"
  "$build/quillbay" --data-dir "$data" &
  local main=$!
  pids+=($main)
  local id
  id=$(window_id "Quillbay")
  sleep 1.5
  import -window "$id" "$out/main-window$suffix.png"
  kill "$main"; wait "$main" 2>/dev/null || true

  # The progress window of that job's backup, started as at log-on.
  local job
  job=$(grep -o 'ID="{[0-9A-F-]*}"' "$data/config.dat" | head -1 | cut -d'"' -f2)
  sed -i -e 's/DoBackupWhenWindowsStarts="False"/DoBackupWhenWindowsStarts="True"/' \
         -e "s/JobStartID=\"[^\"]*\"/JobStartID=\"$job\"/" "$data/config.dat"
  "$build/quillbay" --data-dir "$data" /startup &
  local hidden=$!
  pids+=($hidden)
  id=$(window_id "Backup Files ...")
  sleep 3  # the run ends; the window shows its totals and the Report button
  import -window "$id" "$out/progress-window$suffix.png"
  kill "$hidden"; wait "$hidden" 2>/dev/null || true
}

mkdir -p "$out"
shoot 1 ""
shoot 1.5 "-150"

# The pages and dialogs, drawn by the test's own windows off screen.
for scale in 1 1.5; do
  QB_SCREENSHOT_DIR="$out" QT_SCALE_FACTOR=$scale \
    QT_QPA_PLATFORM="offscreen:configfile=$top/tests/ui/screen-1280x800.json" \
    "$build/ui_screen_fit_test" >/dev/null
done
echo "screenshots: written to $out" >&2
ls -1 "$out" >&2
