#!/bin/sh
# Runs the benchmarks of the FTP layer against loopback servers and prints
# their figures and ratios. Usage: bench/run.sh [build-folder]
set -e
BUILD=${1:-$(dirname "$0")/../build}
cmake --build "$BUILD" --target bench_list_bench bench_transfer_bench
"$BUILD/bin/bench_list_bench"
"$BUILD/bin/bench_transfer_bench" "${BENCH_MIB:-300}" "${BENCH_RSS_MIB:-1024}"
