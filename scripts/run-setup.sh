#!/usr/bin/env bash
# Starts the settings program from its build folder: in a window when a
# display exists, on Qt's offscreen platform otherwise (error boxes then go to
# standard error; the dialog itself waits until the program is ended).
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin/HalvaneSetup"
shift || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  export SDL_VIDEODRIVER=offscreen
  echo "No display: running headless."
fi
exec "$BIN" "$@"
