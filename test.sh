#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test.
#
#   ./test.sh             the normal build (build/, or $KESTREL_BUILD_DIR)
#   ./test.sh --sanitize  the whole suite once more, built with AddressSanitizer
#                         and UndefinedBehaviorSanitizer in build-asan/, then
#                         every fuzz target for $KESTREL_FUZZ_SECONDS (30) from
#                         its seed corpus, built with clang in build-fuzz/.
#
# In the sanitizer run any report fails the run, also one from a helper
# program a test starts and whose exit status the test does not look at:
# ASan, LSan (and clang's UBSan) write every report to a file, and the run
# fails if there is one. GCC's UBSan, linked together with ASan, ignores
# log_path and prints to stderr, so the tests' whole output is searched too.
set -euo pipefail
cd "$(dirname "$0")"

mode=normal
case "${1:-}" in
    "") ;;
    --sanitize) mode=sanitize ;;
    *)
        echo "usage: $0 [--sanitize]" >&2
        exit 2
        ;;
esac

scripts/setup.sh

if [ "$mode" = normal ]; then
    scripts/build.sh
    build_dir="${KESTREL_BUILD_DIR:-build}"
    cd "$build_dir"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
    exit 0
fi

root="$(pwd)"
supp="$root/cmake/sanitizers"
asan_dir="$root/build-asan"
fuzz_dir="$root/build-fuzz"
fuzz_seconds="${KESTREL_FUZZ_SECONDS:-30}"

# Reports go to files under $1 and end the process at once.
sanitizer_env() {
    local reports="$1"
    rm -rf "$reports"
    mkdir -p "$reports"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:\
check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan:\
suppressions=$supp/ubsan.supp"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
}

# Fails when any report file was written, and shows them.
check_reports() {
    local reports="$1" what="$2"
    if [ -n "$(ls -A "$reports")" ]; then
        echo "== $what: sanitizer reports =="
        for f in "$reports"/*; do
            echo "-- $f"
            cat "$f"
        done
        return 1
    fi
}

status=0

# 1. The whole suite with ASan and UBSan (the compiler of the normal build).
cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=ON >/dev/null
cmake --build "$asan_dir" -j"$(nproc)"
sanitizer_env "$asan_dir/reports"
(cd "$asan_dir" &&
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=1
check_reports "$asan_dir/reports" "test suite" || status=1
if grep -nE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer' \
    "$asan_dir/Testing/Temporary/LastTest.log"; then
    echo "== test suite: sanitizer reports in the tests' output (above)"
    status=1
fi

# 2. The fuzz targets (libFuzzer needs clang). New inputs go to a corpus in
# the build folder; the seeds in fuzz/corpus/ stay as they are. A crash,
# timeout or leak leaves its input in build-fuzz/artifacts/.
cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTREL_FUZZ=ON >/dev/null
cmake --build "$fuzz_dir" -j"$(nproc)" --target kestrel_fuzz
mkdir -p "$fuzz_dir/artifacts"
for seeds in fuzz/corpus/*/; do
    target="$(basename "$seeds")"
    work="$fuzz_dir/corpus/$target"
    mkdir -p "$work"
    sanitizer_env "$fuzz_dir/reports/$target"
    echo "== fuzzing $target for ${fuzz_seconds} s"
    if ! "$fuzz_dir/bin/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$fuzz_dir/artifacts/$target-" \
        "$work" "$seeds" >"$fuzz_dir/$target.log" 2>&1; then
        echo "== $target failed:"
        tail -n 60 "$fuzz_dir/$target.log"
        status=1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' \
        "$fuzz_dir/$target.log" || true
    check_reports "$fuzz_dir/reports/$target" "$target" || status=1
done

if [ "$status" -ne 0 ]; then
    echo "Sanitizer run FAILED"
fi
exit "$status"
