#!/usr/bin/env bash
# Installs what is missing, builds with the tests, and runs every test.
#   ./test.sh [ctest arguments]     e.g. ./test.sh -R Scheduler
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
# The S3 store tests run a server from npm, pinned by tests/engine/net/s3/package-lock.json.
# Debian's node and npm come in only when there is no npm: a node already installed stays.
if ! command -v npm >/dev/null; then
  "$top/tools/install-deps.sh" <(printf 'nodejs\nnpm\n')
fi
npm ci --no-audit --no-fund --prefix "$top/tests/engine/net/s3"
# The tree is formatted as .clang-format says (tools/check-format.sh --fix formats it).
"$top/tools/check-format.sh"
"$top/tools/build.sh" -DQB_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" "$@"
