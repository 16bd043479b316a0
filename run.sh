#!/usr/bin/env bash
# Sets up what is missing, builds, starts the demo projector on loopback and
# then the program, in the working folder demo/run/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
exec demo/run_demo.sh "${KESTREL_BUILD_DIR:-build}"
