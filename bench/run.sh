#!/usr/bin/env bash
# Builds and runs the benchmarks against loopback servers (pyftpdlib and a
# vsftpd that the benchmarks start themselves) and prints every figure with
# its ratio to the tool measured in the same run (curl, lftp) and its target.
# Exits non-zero when a benchmark fails or misses a target.
#
# Usage: bench/run.sh [build-folder]
#   BENCH_MIB      size of the large file (300)
#   BENCH_RSS_MIB  size of the file copied while the resident size is watched (1024)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build}"

# What building needs, then what the benchmarks run against; quiet when all
# is there.
"$repo/scripts/setup.sh"
packages=(curl lftp vsftpd python3 python3-pyftpdlib)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    # The package starts a system-wide vsftpd on port 21 of every interface;
    # the benchmarks start their own on loopback, so a vsftpd installed here
    # is not left serving the network.
    if [[ " ${missing[*]} " == *" vsftpd "* ]] && [ -d /run/systemd/system ]; then
        $SUDO systemctl disable --now vsftpd >/dev/null 2>&1 || true
    fi
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target bench_list_bench bench_tree_bench bench_transfer_bench \
    bench_job_bench bench_gui_stall_bench bench_wait_stall_bench bench_preview_bench \
    bench_cli_bench bench_pjlink_bench bench_status_view_bench
bin="$build/bin"

# Every benchmark runs even when an earlier one failed; the exit status says
# whether all of them passed.
status=0
run() {
    local name="$1"
    shift
    echo
    echo "== $name"
    "$@" || { echo "!! $name FAILED (exit $?)"; status=1; }
}
run "listing (FTP layer)" "$bin/bench_list_bench"
run "listing (projector tree)" env QT_QPA_PLATFORM=offscreen "$bin/bench_tree_bench"
run "transfer jobs: small files against lftp, scale" "$bin/bench_job_bench"
run "large file against curl, resident size" \
    "$bin/bench_transfer_bench" "${BENCH_MIB:-300}" "${BENCH_RSS_MIB:-1024}"

# Longest gap between ticks of a 10 ms timer on the GUI thread while jobs run
# behind the progress dialog (target < 100 ms).
run "GUI responsiveness behind the progress dialog" \
    env QT_QPA_PLATFORM=offscreen "$bin/bench_gui_stall_bench" "${BENCH_MIB:-300}"

# The projector pane's waits: the GUI thread's longest stall (target < 100 ms)
# and Cancel in the busy window -> return (target < 1 s) against servers that
# never answer or drip, and a listing of 5,000 entries (ratio to curl).
run "GUI responsiveness of the projector pane's waits" \
    env QT_QPA_PLATFORM=offscreen "$bin/bench_wait_stall_bench"

# The preview while Down is held through 200 projector JPEGs of 2 MiB: the
# GUI thread's longest stall (target < 50 ms) and last press -> its preview
# shown (< 300 ms), both reported only; at most one fetch at once, resident
# growth < the cache setting + 32 MiB.
run "preview while Down is held through a projector folder" \
    env QT_QPA_PLATFORM=offscreen "$bin/bench_preview_bench"

# kestrel-cli as a process: put -r / get -r against lftp's mirror (also with
# the control connection at a 10 ms round trip, -P 4 and the default), get -r
# into a folder on a disk (/var/tmp; the default and -P 4: ours ends with its
# files on disk, lftp's are still in writeback), ls against curl, and a fleet
# of 16 and 64 throttled servers.
run "kestrel-cli against lftp and curl, fleet" "$bin/bench_cli_bench" "${BENCH_ROUNDS:-3}"

# PJLink status of 256 loopback peers answering after 3 ms, 64 at once
# (<= 2x four rounds of one alone), then with 32 of them never answering
# (<= 2x one connect timeout); resident growth < 32 MiB.
run "PJLink status of 256 projectors" "$bin/bench_pjlink_bench"

# The window's projector status view refreshing 256 loopback PJLink peers
# (16 asked at once): the GUI thread's longest stall, on a 5 ms heartbeat
# (target < 50 ms), and the time of each refresh.
run "projector status view refreshing 256 projectors" \
    env QT_QPA_PLATFORM=offscreen "$bin/bench_status_view_bench"

echo
if [ $status -eq 0 ]; then echo "all benchmarks passed"; else echo "SOME BENCHMARKS FAILED"; fi
exit $status
