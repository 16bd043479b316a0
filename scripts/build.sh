#!/usr/bin/env bash
# Configures and builds into build/ (or $KESTREL_BUILD_DIR), quietly: a build
# with nothing to do prints one line; one with work says so when it starts
# and how much it did when it ends. The tools' own output goes to
# <build dir>/build.log; compiler warnings and a failed build show it whole.
# Arguments go to the configure step (e.g. -DKESTREL_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTREL_BUILD_DIR:-build}"
mkdir -p "$build_dir"
log="$build_dir/build.log"

# Makefiles and Ninja both say "Building ..." / "Linking ..." for every step
# that does work (compiling, linking, building a catalog).
steps() { grep -cE "Building|Linking" "$log" || true; }

# In the background, as a process group of its own, so that this script can
# report progress and a Ctrl+C or TERM here stops the whole build.
# The log exists before the first look at it (the build below opens it
# in the background, maybe after that look).
: >"$log"
set -m
{
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
        cmake --build "$build_dir" -j"$(nproc)"
} >"$log" 2>&1 &
build=$!
set +m
trap 'kill -TERM -- "-$build" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
announced=""
while kill -0 "$build" 2>/dev/null; do
    if [ -z "$announced" ] && [ "$(steps)" -gt 0 ]; then
        echo "kestrel: building in $build_dir (progress in $log) ..."
        announced=1
    fi
    sleep 0.2
done
status=0
wait "$build" || status=$?
trap - EXIT
if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "kestrel: the build in $build_dir failed (log: $log)" >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    cat "$log"
fi
n="$(steps)"
if [ "$n" -eq 0 ]; then
    echo "kestrel: $build_dir is up to date"
else
    echo "kestrel: built in $build_dir ($n steps)"
fi
