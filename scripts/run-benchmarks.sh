#!/usr/bin/env bash
# Runs every benchmark program of the build once. A program that fails does
# not stop the run: the failures are listed at the end, and the script then
# exits with 1.
set -uo pipefail
BUILD_DIR=${1:-build}
failed=()
for b in "$BUILD_DIR"/bench/Bench*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.05
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $(basename "$b") failed with exit code $status"
    failed+=("$(basename "$b") (exit code $status)")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo
  echo "${#failed[@]} benchmark program(s) failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
