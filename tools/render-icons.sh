#!/usr/bin/env bash
# Renders the application icon src/ui/resources/quillbay.svg into the PNG sizes of
# the hicolor icon theme, packaging/icons/<N>x<N>/quillbay.png. The PNGs are kept
# in the repository, so the build needs no SVG renderer; run this after changing
# the SVG and commit the result. Not part of ./test.sh.
# Needs rsvg-convert (installed here from tools/icon-packages.txt).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" "$top/tools/icon-packages.txt"
command -v rsvg-convert >/dev/null || { echo "render-icons: rsvg-convert is missing (Debian package librsvg2-bin)" >&2; exit 1; }
svg="$top/src/ui/resources/quillbay.svg"
# The sizes packaging/CMakeLists.txt installs.
for size in 16 22 24 32 48 64 128 256; do
  out="$top/packaging/icons/${size}x${size}/quillbay.png"
  mkdir -p "$(dirname "$out")"
  rsvg-convert --width "$size" --height "$size" --format png --output "$out" "$svg"
done
echo "render-icons: wrote packaging/icons/*/quillbay.png"
