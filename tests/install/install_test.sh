#!/usr/bin/env bash
# Installs the build into a staging prefix and runs the installed program
# there: files in their places, --help and --version without a display, and
# a start-up (offscreen) that finds the catalogs and the account editor of
# its own prefix, also after the prefix was moved.
#
#   install_test.sh <build dir> <version>
set -uo pipefail
build_dir="$(cd "$1" && pwd)"
version="$2"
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
