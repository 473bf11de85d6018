#!/usr/bin/env bash
# Configures and builds into build/. Usage: tools/build.sh [extra cmake -D options]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [[ -f "$top/build/CMakeCache.txt" ]]; then generator=(); fi
cmake -S "$top" -B "$top/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$top/build" -j "$(nproc)"
