#!/usr/bin/env bash
# scripts/build.sh, driven on a small project of its own: a build with work
# says that it builds and what it did; a build with nothing to do prints one
# line; a failed build shows the compiler's message and fails. With Unix
# Makefiles and with Ninja where it is installed.
#
#   build_quiet_test.sh <source dir>
set -uo pipefail
src_dir="$(cd "$1" && pwd)"
# shellcheck source=tests/install/common.sh
. "$(dirname "$0")/common.sh"

generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=("Ninja")
for gen in "${generators[@]}"; do
    proj="$tmp/${gen// /-}"
    mkdir -p "$proj/scripts"
    cp "$src_dir/scripts/build.sh" "$proj/scripts/"
    cat >"$proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(quiet LANGUAGES CXX)
add_executable(one one.cpp)
add_executable(two two.cpp)
CMAKE
    echo 'int main() { return 0; }' >"$proj/one.cpp"
    echo 'int main() { return 0; }' >"$proj/two.cpp"
    run() { (cd "$proj" && CMAKE_GENERATOR="$gen" KESTREL_BUILD_DIR=out timeout 300 scripts/build.sh 2>&1); }

    out="$(run)" || fail "$gen: first build failed: $out"
    # "building in" shows once a step has been seen while the build runs; a
    # build this small may end first, so only the summary is sure to come.
    grep -q "^kestrel: built in out" <<<"$out" || fail "$gen: first build had no summary: $out"
    [ "$(grep -vc '^kestrel: ' <<<"$out")" -eq 0 ] || fail "$gen: first build printed more: $out"

    for round in 1 2; do
        out="$(run)" || fail "$gen: build with nothing to do failed: $out"
        [ "$out" = "kestrel: out is up to date" ] || fail "$gen: nothing to do, round $round, printed: $out"
    done

    echo 'int main() { return missing_name; }' >"$proj/two.cpp"
    if out="$(run)"; then fail "$gen: a broken build succeeded: $out"; fi
    grep -q "missing_name" <<<"$out" || fail "$gen: the compiler's message is not shown: $out"
    grep -q "^kestrel: the build in out failed" <<<"$out" || fail "$gen: no failure line: $out"
done
echo "ok"
