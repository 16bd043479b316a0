#!/usr/bin/env bash
# Without a display ./run.sh and demo/run_demo.sh say so in one line and stop
# with a failure, before anything is installed, built or started.
#
#   run_nodisplay_test.sh <source dir>
set -uo pipefail
src_dir="$(cd "$1" && pwd)"
# shellcheck source=tests/install/common.sh
. "$(dirname "$0")/common.sh"
# QT_QPA_PLATFORM values that still need a display server.
for platform in "" xcb wayland; do
    for script in run.sh demo/run_demo.sh; do
        cmd=("./$script")
        [ "$script" = run.sh ] || cmd+=("$tmp/no-build")
        # A build folder that the script must not create, a demo folder it
        # must not fill.
        out="$(cd "$src_dir" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM="$platform" \
            KESTREL_BUILD_DIR="$tmp/build" KESTREL_DEMO_RUN_DIR="$tmp/run" \
            timeout 60 "${cmd[@]}" 2>&1 </dev/null)"
        status=$?
        what="'${cmd[*]}' with QT_QPA_PLATFORM='$platform'"
        [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "$what: exit status $status"
        [ "$(wc -l <<<"$out")" -eq 1 ] || fail "$what printed more than one line: $out"
        grep -q "no display" <<<"$out" || fail "$what printed: $out"
        [ ! -e "$tmp/build" ] && [ ! -e "$tmp/run" ] || fail "$what went on after the check"
    done
done
echo "ok"
