#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
#   ./run.sh [ARGS]        the desktop program
#   ./run.sh --cli ARGS    the command-line tool
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
if [[ "${1:-}" == "--cli" ]]; then
  shift
  exec "$top/build/quillbay-cli" "$@"
fi
if [[ -x "$top/build/quillbay" ]]; then
  exec "$top/build/quillbay" "$@"
fi
exec "$top/build/quillbay-cli" "$@"
