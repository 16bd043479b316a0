#!/usr/bin/env bash
# Starts the demo projector on loopback, registers it, and runs the program
# in the working folder demo/run/ (where its settings file QORINUSRINF lives).
# The demo keeps its own program settings and accounts in demo/run/config,
# apart from the user's own. The demo projector stops when the program ends.
#
#   demo/run_demo.sh <build dir>
#
# KESTREL_DEMO_RUN_DIR, KESTREL_DEMO_FTP_PORT (2121), KESTREL_DEMO_CMD_PORT
# (9715) and KESTREL_DEMO_PJLINK_PORT (4352; 0 = no discovery answers)
# change the defaults; a port of 0 or a taken port means any free one. The
# command channel also answers on port 23 (KESTREL_DEMO_EXTRA_CMD_PORT) where
# it can be bound, the port the add dialog gives a new projector.
#
# A TERM, INT or HUP to this script ends the program and the demo projector
# (with every server it started) as Ctrl+C does. QT_QPA_PLATFORM=offscreen
# runs it all without a display.
set -euo pipefail
build_dir="$1"
# shellcheck source=demo/display.sh
. "$(dirname "$0")/display.sh"
if ! kestrel_has_display; then
    kestrel_no_display_message
    exit 1
fi
build_dir="$(cd "$build_dir" && pwd)"
demo_dir="$(cd "$(dirname "$0")" && pwd)"
run_dir="${KESTREL_DEMO_RUN_DIR:-$demo_dir/run}"
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd)"

ready="$run_dir/.projector-ports"
rm -f "$ready"
projector=""
program=""
# Each of the two runs as a process group of its own (job control on while
# starting it), so that stopping it also reaches what it started: the
# projector's servers, an account editor the program opened. A Ctrl+C in the
# terminal reaches this script, whose trap below stops both.
# shellcheck disable=SC2317  # called from the EXIT trap
stop_group() {
    kill -TERM -- "-$1" 2>/dev/null || return 0
    wait "$1" 2>/dev/null || true
    # The leader is gone; whatever of its group outlived it goes now.
    kill -KILL -- "-$1" 2>/dev/null || true
}
# shellcheck disable=SC2317  # called from the EXIT trap
stop_all() {
    [ -z "$program" ] || stop_group "$program"
    [ -z "$projector" ] || stop_group "$projector"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

set -m
/usr/bin/python3 "$demo_dir/demo_projector.py" --workdir "$run_dir" --bin-dir "$build_dir/bin" \
    --ftp-port "${KESTREL_DEMO_FTP_PORT:-2121}" --cmd-port "${KESTREL_DEMO_CMD_PORT:-9715}" \
    --extra-cmd-port "${KESTREL_DEMO_EXTRA_CMD_PORT:-23}" \
    --pjlink-port "${KESTREL_DEMO_PJLINK_PORT:-4352}" --ready-file "$ready" \
    </dev/null 2>>"$run_dir/projector.log" &
projector=$!
set +m

# The demo projector writes its ports once everything listens.
for _ in $(seq 100); do
    [ -f "$ready" ] && break
    if ! kill -0 "$projector" 2>/dev/null; then
        echo "kestrel demo: the demo projector did not start; see $run_dir/projector.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -f "$ready" ]; then
    echo "kestrel demo: the demo projector did not get ready; see $run_dir/projector.log" >&2
    exit 1
fi
# shellcheck disable=SC1090
. "$ready"

export XDG_CONFIG_HOME="$run_dir/config"
# The projector's PJLink status port and password go beside its registration,
# for View > Projector status.
/usr/bin/python3 "$demo_dir/demo_settings.py" "$run_dir" "$XDG_CONFIG_HOME" "$ftp_port" "$cmd_port" \
    "${pjlink_status_port:-0}"

cd "$run_dir"
# In the background and waited for: a trapped signal interrupts `wait` at
# once, where a program in the foreground would hold the trap back until it
# ended by itself.
set -m
"$build_dir/bin/kestrel" <&0 &
program=$!
set +m
status=0
wait "$program" || status=$?
program=""
exit "$status"
