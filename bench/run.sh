#!/bin/sh
# Runs the benchmarks against loopback servers and prints their figures and
# their ratios to the curl tool measured in the same run.
# Usage: bench/run.sh [build-folder]   (BENCH_MIB, BENCH_RSS_MIB: file sizes)
set -e
BUILD=${1:-$(dirname "$0")/../build}
cmake --build "$BUILD" --target bench_list_bench bench_transfer_bench bench_tree_bench
"$BUILD/bin/bench_list_bench"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_tree_bench"
"$BUILD/bin/bench_transfer_bench" "${BENCH_MIB:-300}" "${BENCH_RSS_MIB:-1024}"
