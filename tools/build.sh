#!/usr/bin/env bash
# Configures and builds into build/. Usage: tools/build.sh [extra cmake -D options]
# The prefix is /usr, so that tools/make-deb.sh packs this same tree (the programs
# run from build/ as they are; only `cmake --install` and the package use it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ -f "$top/build/CMakeCache.txt" ]]; then generator=(); fi
cmake -S "$top" -B "$top/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$top/build" -j "$(nproc)"
