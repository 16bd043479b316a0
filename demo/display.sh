# shellcheck shell=bash
# Sourced by run.sh and demo/run_demo.sh: whether the program can open a
# window here. Qt's offscreen and minimal platforms need no display server
# (the tests run that way); every other platform here is X11 or Wayland.
kestrel_has_display() {
    case "${QT_QPA_PLATFORM:-}" in
        offscreen | offscreen:* | minimal | minimal:*) return 0 ;;
    esac
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

kestrel_no_display_message() {
    echo "kestrel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); run it from a desktop session." >&2
}
