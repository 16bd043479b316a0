#!/usr/bin/env bash
# Sets up what is missing, builds, starts the demo projector on loopback and
# then the program, in the working folder demo/run/.
set -euo pipefail
cd "$(dirname "$0")"
# Before anything is installed or built: without a display all of that would
# only end in a program that cannot open its window.
# shellcheck source=demo/display.sh
. demo/display.sh
if ! kestrel_has_display; then
    kestrel_no_display_message
    exit 1
fi
scripts/setup.sh
scripts/build.sh
exec demo/run_demo.sh "${KESTREL_BUILD_DIR:-build}"
