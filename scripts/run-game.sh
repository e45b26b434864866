#!/usr/bin/env bash
# Starts the game from its build folder: in a window when a display exists,
# through SDL's offscreen driver otherwise.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin/KorvexAddon"
shift || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
  export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
  echo "No display: running headless."
fi
exec "$BIN" -log -windowed "$@"
