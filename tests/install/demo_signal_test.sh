#!/usr/bin/env bash
# demo/run_demo.sh, started offscreen, ends the program and the demo projector
# with all its servers when the script gets TERM, INT or HUP, and when Ctrl+C
# hits its process group. Loopback only: the demo projector binds 127.0.0.1.
#
#   demo_signal_test.sh <source dir> <build dir>
set -uo pipefail
src_dir="$(cd "$1" && pwd)"
build_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
script_pid=""
procs=""
# A failed case leaves no processes behind either.
cleanup() {
    [ -z "$script_pid" ] || kill -KILL -- "-$script_pid" 2>/dev/null
    while read -r pid _; do
        [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
    done <<<"$procs"
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$run_dir/projector.log" ] && sed 's/^/  projector.log: /' "$run_dir/projector.log" >&2
    exit 1
}

# Free loopback ports for the servers (TCP; the PJLink one also UDP).
read -r ftp_port cmd_port extra_port pjlink_port < <(/usr/bin/python3 - <<'PY'
import socket
held, ports = [], []
while len(ports) < 4:
    t = socket.socket(); t.bind(("127.0.0.1", 0)); held.append(t)
    port = t.getsockname()[1]
    if len(ports) == 3:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind(("127.0.0.1", port))
        except OSError:
            continue
        held.append(u)
    ports.append(port)
print(*ports)
PY
)

# pid and name of every process below $1 (not $1 itself).
descendants() {
    ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
        { parent[$1] = $2; name[$1] = $3 }
        END {
            for (p in parent) {
                q = parent[p]
                while (q != "" && q != root && q > 1) q = parent[q]
                if (q == root) print p, name[p]
            }
        }'
}
alive() {
    local state
    state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# case: signal, whom it goes to (script: the script alone; group: its whole
# process group, as a terminal's Ctrl+C), the exit status expected.
cases=(
    "TERM script 143"
    "INT script 130"
    "HUP script 129"
    "INT group 130"
)
for c in "${cases[@]}"; do
    read -r sig target expect_status <<<"$c"
    run_dir="$tmp/run-$sig-$target"
    mkdir -p "$tmp/home"
    # Job control: a process group of its own and SIGINT not ignored, as an
    # interactive shell starts a command (a background job of a script would
    # ignore SIGINT, and bash cannot trap a signal ignored at its start).
    set -m
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HOME="$tmp/home" \
        KESTREL_DEMO_RUN_DIR="$run_dir" KESTREL_DEMO_FTP_PORT="$ftp_port" \
        KESTREL_DEMO_CMD_PORT="$cmd_port" KESTREL_DEMO_EXTRA_CMD_PORT="$extra_port" \
        KESTREL_DEMO_PJLINK_PORT="$pjlink_port" \
        "$src_dir/demo/run_demo.sh" "$build_dir" </dev/null >"$tmp/out" 2>&1 &
    script_pid=$!
    set +m

    # Up means: the program runs (waiting in its login dialog) and so do the
    # projector and its four servers (FTP in the projector itself, two
    # command-channel peers, the PJLink responder).
    up=""
    for _ in $(seq 300); do
        procs="$(descendants "$script_pid")"
        if grep -qw kestrel <<<"$procs" && [ "$(grep -c kestrel_cmdpeer <<<"$procs")" -eq 2 ] &&
            grep -q kestrel_pjlink <<<"$procs" && grep -q python3 <<<"$procs"; then
            up=1
            break
        fi
        kill -0 "$script_pid" 2>/dev/null || { cat "$tmp/out" >&2; fail "$c: the demo ended by itself"; }
        sleep 0.1
    done
    [ -n "$up" ] || { cat "$tmp/out" >&2; fail "$c: the demo did not come up in 30 s"; }

    if [ "$target" = group ]; then
        kill "-$sig" -- "-$script_pid"
    else
        kill "-$sig" "$script_pid"
    fi
    status=""
    for _ in $(seq 200); do
        if ! kill -0 "$script_pid" 2>/dev/null; then
            wait "$script_pid"
            status=$?
            break
        fi
        sleep 0.1
    done
    [ -n "$status" ] || fail "$c: the script still runs 20 s after the signal"
    script_pid=""
    [ "$status" -eq "$expect_status" ] || fail "$c: exit status $status, expected $expect_status"

    # Everything it had started is gone at once: the script waited for them.
    left=""
    while read -r pid name; do
        alive "$pid" && left+=" $name($pid)"
    done <<<"$procs"
    [ -z "$left" ] || fail "$c: still running:$left"
    procs=""
    echo "ok: $c"
done
