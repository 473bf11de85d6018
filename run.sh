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
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set): the desktop program needs one; use the command-line tool instead: ./run.sh --cli --help" >&2
    exit 1
  fi
  exec "$top/build/quillbay" "$@"
fi
exec "$top/build/quillbay-cli" "$@"
