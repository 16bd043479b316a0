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
set -euo pipefail
build_dir="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrel: no display found (DISPLAY is not set); run it from a desktop session." >&2
    exit 1
fi
build_dir="$(cd "$build_dir" && pwd)"
demo_dir="$(cd "$(dirname "$0")" && pwd)"
run_dir="${KESTREL_DEMO_RUN_DIR:-$demo_dir/run}"
mkdir -p "$run_dir"
run_dir="$(cd "$run_dir" && pwd)"

ready="$run_dir/.projector-ports"
rm -f "$ready"
/usr/bin/python3 "$demo_dir/demo_projector.py" --workdir "$run_dir" --bin-dir "$build_dir/bin" \
    --ftp-port "${KESTREL_DEMO_FTP_PORT:-2121}" --cmd-port "${KESTREL_DEMO_CMD_PORT:-9715}" \
    --extra-cmd-port "${KESTREL_DEMO_EXTRA_CMD_PORT:-23}" \
    --pjlink-port "${KESTREL_DEMO_PJLINK_PORT:-4352}" --ready-file "$ready" \
    2>>"$run_dir/projector.log" &
projector=$!
stop_projector() {
    kill "$projector" 2>/dev/null || true
    wait "$projector" 2>/dev/null || true
}
trap stop_projector EXIT
trap 'exit 130' INT TERM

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
/usr/bin/python3 "$demo_dir/demo_settings.py" "$run_dir" "$XDG_CONFIG_HOME" "$ftp_port" "$cmd_port"

cd "$run_dir"
# Not exec: the trap above must stop the demo projector when the program ends.
status=0
"$build_dir/bin/kestrel" || status=$?
exit "$status"
