#!/usr/bin/env bash
# Counts with callgrind the instructions of one call of each workload of the
# script comparison benchmark, for our interpreter and for Lua 5.1, and prints
# them with their ratio. Needs valgrind; the build folder is the argument.
set -euo pipefail
BUILD_DIR=${1:-build}
BENCH="$BUILD_DIR/bench/BenchScript"
WORKLOADS=(arith recursion array strkeys strings methods closures coroutines)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect='*MeasuredRun*' \
    "$BENCH" --once="$1" >/dev/null 2>"$out/log" || { cat "$out/log" >&2; return 1; }
  awk '/^totals:/ { print $2 }' "$out/cg"
}

printf '%-12s %14s %14s %8s\n' workload vask lua5.1 ratio
for w in "${WORKLOADS[@]}"; do
  ours=$(count "vask/$w")
  theirs=$(count "lua5.1/$w")
  awk -v w="$w" -v a="$ours" -v b="$theirs" 'BEGIN { printf "%-12s %14d %14d %8.3f\n", w, a, b, a / b }'
done
