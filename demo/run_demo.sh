#!/usr/bin/env bash
# Starts the demo projector and the program. (Filled in by the demo work.)
set -euo pipefail
build_dir="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrel: no display found (DISPLAY is not set); run it from a desktop session." >&2
    exit 1
fi
exec "$build_dir/bin/kestrel"
