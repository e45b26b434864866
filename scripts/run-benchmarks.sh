#!/usr/bin/env bash
# Runs every benchmark program of the build once.
set -euo pipefail
BUILD_DIR=${1:-build}
for b in "$BUILD_DIR"/bench/Bench*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.05
done
