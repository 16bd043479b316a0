#!/usr/bin/env bash
# Installs the build into a staging prefix and runs the installed program
# there: files in their places, --help and --version without a display, and
# a start-up (offscreen) that finds the catalogs and the account editor of
# its own prefix, also after the prefix was moved; the installed kestrel-cli
# reads and switches the demo projector over PJLink (loopback only).
#
#   install_test.sh <build dir> <version> <source dir>
set -uo pipefail
build_dir="$(cd "$1" && pwd)"
version="$2"
src_dir="$(cd "$3" && pwd)"
# shellcheck source=tests/install/common.sh
. "$(dirname "$0")/common.sh"

stage="$tmp/stage"
cmake --install "$build_dir" --prefix "$stage" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

for f in bin/kestrel bin/AcctEdit bin/kestrel-cli; do
    [ -x "$stage/$f" ] || fail "$f is not installed as a program"
done
for f in share/kestrel/msgcat.cat share/kestrel/msgcat_sc.cat share/man/man1/kestrel-cli.1 \
    share/applications/kestrel.desktop share/icons/hicolor/scalable/apps/kestrel.svg; do
    [ -s "$stage/$f" ] || fail "$f is not installed"
done
# Test and build helpers stay out of the installed program.
for f in kestrel_cmdpeer kestrel_pjlink_responder kestrel_msgcatc; do
    [ ! -e "$stage/bin/$f" ] || fail "bin/$f is installed"
done
desktop="$stage/share/applications/kestrel.desktop"
for line in "Type=Application" "Exec=kestrel" "Icon=kestrel" "Terminal=false"; do
    grep -qx "$line" "$desktop" || fail "kestrel.desktop lacks $line"
done
desktop-file-validate "$desktop" || fail "kestrel.desktop does not validate"
grep -q "<svg" "$stage/share/icons/hicolor/scalable/apps/kestrel.svg" || fail "the icon is no SVG"

# No display at all: --version and --help still answer.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
out="$("${nodisplay[@]}" timeout 30 "$stage/bin/kestrel" --version 2>&1)" ||
    fail "kestrel --version failed: $out"
[ "$out" = "kestrel $version" ] || fail "kestrel --version printed '$out'"
out="$("${nodisplay[@]}" timeout 30 "$stage/bin/kestrel" --help 2>&1)" ||
    fail "kestrel --help failed: $out"
for word in "Usage:" "--version" "--startup-check"; do
    grep -q -e "$word" <<<"$out" || fail "kestrel --help does not mention $word: $out"
done
# ... and without --help the program says it needs one, and fails.
if out="$("${nodisplay[@]}" timeout 30 "$stage/bin/kestrel" 2>&1)"; then
    fail "kestrel without a display succeeded"
fi
grep -q "no display" <<<"$out" || fail "kestrel without a display printed '$out'"
# The command-line program needs no display, and its manual page reads.
out="$("${nodisplay[@]}" timeout 30 "$stage/bin/kestrel-cli" --help 2>&1)" ||
    fail "kestrel-cli --help failed: $out"
for word in "Usage:" "Exit status" "--account"; do
    grep -q -e "$word" <<<"$out" || fail "kestrel-cli --help does not mention $word: $out"
done
grep -q "^\.SH EXIT STATUS" "$stage/share/man/man1/kestrel-cli.1" ||
    fail "the manual page of kestrel-cli has no exit status"

# The installed tree works wherever it is: move it, and take away the
# catalogs beside the program if the build put any there, so that only the
# data folder of the prefix can serve them.
moved="$tmp/moved/prefix"
mkdir -p "$tmp/moved"
mv "$stage" "$moved"
rm -f "$moved"/bin/*.cat
mkdir -p "$tmp/home" "$tmp/work"
start() {
    (cd "$tmp/work" && env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES \
        QT_QPA_PLATFORM=offscreen HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
        LANG="$1" timeout 60 "$moved/bin/kestrel" --startup-check 2>"$tmp/stderr")
}
# language: LANG, the catalog it loads
for c in "C msgcat.cat" "zh_CN.UTF-8 msgcat_sc.cat"; do
    read -r lang catalog <<<"$c"
    out="$(start "$lang")" || { cat "$tmp/stderr" >&2; fail "LANG=$lang: start-up check failed: $out"; }
    grep -qx "catalog: $moved/share/kestrel/$catalog" <<<"$out" ||
        fail "LANG=$lang: wrong catalog: $out"
    grep -qx "name: Kestrel" <<<"$out" || fail "LANG=$lang: the name is not the catalog's: $out"
    grep -qx "account editor: $moved/bin/AcctEdit" <<<"$out" ||
        fail "LANG=$lang: account editor not found: $out"
done

# kestrel-cli finds the catalogs of its own (moved) prefix too: a usage
# error is told in the locale's language.
for c in "C Unknown command frob." "zh_CN.UTF-8 未知命令 frob。"; do
    read -r lang expected <<<"$c"
    out="$(cd "$tmp/work" && env -u LC_ALL -u LC_MESSAGES LANG="$lang" HOME="$tmp/home" \
        XDG_CONFIG_HOME="$tmp/home/.config" timeout 30 "$moved/bin/kestrel-cli" frob 2>&1)"
    [ $? -eq 2 ] || fail "LANG=$lang: kestrel-cli frob did not end with status 2: $out"
    grep -qF -- "$expected" <<<"$out" || fail "LANG=$lang: kestrel-cli printed '$out'"
done

# The installed kestrel-cli asks the demo projector over PJLink at the
# address and with the password of its record in QORINUSRINF.pjlink. The demo
# says its ports in its first line; its warm-up and cool-down last longer
# than the test, so what a command did is still what the next status sees.
demo="$tmp/demo"
mkdir -p "$demo/work"
mkfifo "$demo/out"
/usr/bin/python3 "$src_dir/demo/demo_projector.py" --workdir "$demo" --bin-dir "$build_dir/bin" \
    --ftp-port 0 --cmd-port 0 --pjlink-port 0 --pjlink-status-port 0 \
    --warmup-seconds 600 --cooldown-seconds 600 <"/dev/null" >"$demo/out" 2>"$demo/log" &
demo_pid=$!
trap 'kill -TERM "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
exec 3<"$demo/out"
read -r -t 60 line <&3 || { cat "$demo/log" >&2; fail "the demo projector did not start"; }
ftp_port="$(sed -n 's/.*FTP 127\.0\.0\.1:\([0-9]*\) .*/\1/p' <<<"$line")"
cmd_port="$(sed -n 's/.*command channel 127\.0\.0\.1:\([0-9]*\),.*/\1/p' <<<"$line")"
pjlink_port="$(sed -n 's/.*PJLink Class 1 127\.0\.0\.1:\([0-9]*\) .*/\1/p' <<<"$line")"
[ -n "$ftp_port" ] && [ -n "$cmd_port" ] && [ -n "$pjlink_port" ] || fail "demo said: $line"
(
    umask 077
    printf '%s\n' Demo "127.0.0.1:$ftp_port" lumenbase lumenbase "$cmd_port" 0 "" \
        >"$demo/work/QORINUSRINF"
    printf '%s\n' Demo "127.0.0.1:$pjlink_port" lumenbase >"$demo/work/QORINUSRINF.pjlink"
)
cli() {
    (cd "$demo/work" && printf 'pw\n' | env -u DISPLAY -u WAYLAND_DISPLAY LANG=C \
        HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_STATE_HOME="$demo/${state:-state}" \
        timeout 60 "$moved/bin/kestrel-cli" --account ops "$@")
}
printf 'pw\n' | env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen HOME="$tmp/home" \
    XDG_CONFIG_HOME="$tmp/home/.config" timeout 60 "$moved/bin/AcctEdit" --add ops \
    --password-stdin >"$tmp/acctedit.log" 2>&1 || { cat "$tmp/acctedit.log" >&2; fail "AcctEdit --add"; }
out="$(cli status Demo 2>&1)" || fail "kestrel-cli status of the demo failed: $out"
grep -Eq '^Demo +on +31 +off +[0-9]+ +none +1 ' <<<"$out" || fail "kestrel-cli status printed: $out"
out="$(cli power off Demo 2>&1)" || fail "kestrel-cli power off failed: $out"
out="$(cli -q status --prometheus "$demo/kestrel.prom" Demo 2>&1)" ||
    fail "kestrel-cli status --prometheus failed: $out"
[ -z "$out" ] || fail "kestrel-cli -q status printed: $out"
for want in 'kestrel_projector_up{projector="Demo"} 1' \
    'kestrel_projector_power_state{projector="Demo"} 2' \
    'kestrel_projector_error{projector="Demo",component="temperature"} 0'; do
    grep -qxF "$want" "$demo/kestrel.prom" || fail "no '$want' in: $(cat "$demo/kestrel.prom")"
done
# A wrong password is said as such.
printf '%s\n' Demo "127.0.0.1:$pjlink_port" wrong >"$demo/work/QORINUSRINF.pjlink"
# (A state folder of its own: within 5 s the last round would be the answer.)
out="$(state=state2 cli status Demo 2>&1)"
[ $? -eq 3 ] || fail "status with a wrong password did not end with 3: $out"
grep -q "PJLink authentication failed" <<<"$out" || fail "wrong password: $out"

# Without its catalogs the check reports it and fails (unless the build's own
# data folder holds some, which the program rightly takes).
rm -f "$moved"/share/kestrel/*.cat
if ! ls "$(cmake -L -N "$build_dir" 2>/dev/null | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')"/share/kestrel/*.cat \
    >/dev/null 2>&1; then
    if out="$(start C)"; then
        fail "start-up check passed without catalogs: $out"
    fi
    grep -qx "catalog: (none found)" <<<"$out" || fail "without catalogs it printed: $out"
fi
echo "ok"
