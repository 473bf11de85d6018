#!/usr/bin/env bash
# Installs what is missing, builds with the tests, and runs every test.
#   ./test.sh [ctest arguments]     e.g. ./test.sh -R Scheduler
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
# The tree is formatted as .clang-format says (tools/check-format.sh --fix formats it).
"$top/tools/check-format.sh"
"$top/tools/build.sh" -DQB_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" "$@"
