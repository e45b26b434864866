#!/usr/bin/env bash
# The frame rate a player sees on the demo level's opening view (the agent
# in the yard after the opening shot) in a real 1280 x 720 window, without
# antialiasing and with four samples: BenchGame's BM_ScreenFrames drawing
# into a window of an X server of its own (Xvfb), the level measured for
# SECONDS of the wall clock. A line for each sample count gives the frame
# rate, the worst frame and the frames over 50 ms (the table after it:
# level_fps, level_worst_ms, level_over_50ms). Run it on an idle machine;
# `make bench` builds the program.
#   scripts/window-frame-rate.sh [build folder] [seconds] [samples: 0 or 4, else both]
set -euo pipefail
BUILD_DIR=${1:-build}
SECONDS_MEASURED=${2:-60}
FILTER=BM_ScreenFrames${3:+/samples:$3/}
BENCH="$BUILD_DIR/bench/BenchGame"
[ -x "$BENCH" ] || { echo "no $BENCH: make bench builds it" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (bash scripts/install-deps.sh)" >&2; exit 1; }

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$displayfile"' EXIT
for _ in $(seq 50); do
  [ -s "$displayfile" ] && break
  sleep 0.1
done
[ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$displayfile")"

echo "load: $(uptime)"
DISPLAY=$DISPLAY VASK_PLAYED_WINDOW=1 VASK_BENCH_LEVEL_SECONDS=$SECONDS_MEASURED \
  "$BENCH" --benchmark_filter="$FILTER" --benchmark_counters_tabular=true
echo "load: $(uptime)"
