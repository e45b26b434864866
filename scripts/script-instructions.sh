#!/usr/bin/env bash
# Counts with callgrind the instructions of one call of each workload of the
# script comparison benchmark, for our interpreter, Lua 5.1 and Lua 5.4, and
# prints them with our ratio to each. Needs valgrind; the build folder is the
# argument, workload names may follow (all by default).
set -euo pipefail
BUILD_DIR=${1:-build}
BENCH="$BUILD_DIR/bench/BenchScript"
WORKLOADS=(arith recursion array strkeys strings methods closures coroutines)
if [ $# -gt 1 ]; then WORKLOADS=("${@:2}"); fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*MeasuredRun*' \
    "$BENCH" --once="$1" >/dev/null 2>"$out/log" || { cat "$out/log" >&2; return 1; }
  awk '/^totals:/ { print $2 }' "$out/cg"
}

printf '%-12s %14s %14s %14s %8s %8s\n' workload vask lua5.1 lua5.4 /lua5.1 /lua5.4
for w in "${WORKLOADS[@]}"; do
  ours=$(count "vask/$w")
  lua51=$(count "lua5.1/$w")
  lua54=$(count "lua5.4/$w")
  awk -v w="$w" -v a="$ours" -v b="$lua51" -v c="$lua54" \
    'BEGIN { printf "%-12s %14d %14d %14d %8.3f %8.3f\n", w, a, b, c, a / b, a / c }'
done
