#!/usr/bin/env bash
# cpack -G DEB builds one package holding the installed layout under /usr,
# whose dependencies name the libraries the programs link (Qt 6, libcurl,
# libsodium) and the Qt platform plugins they load at run time.
#
#   package_test.sh <build dir>
set -uo pipefail
build_dir="$(cd "$1" && pwd)"
# shellcheck source=tests/install/common.sh
. "$(dirname "$0")/common.sh"

(cd "$tmp" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$tmp/out") \
    >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$tmp"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb="${debs[0]}"

[ "$(dpkg-deb -f "$deb" Package)" = kestrel ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends="$(dpkg-deb -f "$deb" Depends)"
# The package names alone, one a line, versions dropped.
names="$(sed 's/[,|]/\n/g' <<<"$depends" | awk 'NF {print $1}')"
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libcurl4 libsodium23 libc6 \
    libstdc++6 qt6-qpa-plugins; do
    grep -qxF -- "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done

files="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/kestrel ./usr/bin/AcctEdit ./usr/bin/kestrel-cli \
    ./usr/share/man/man1/kestrel-cli.1 ./usr/share/kestrel/msgcat.cat \
    ./usr/share/kestrel/msgcat_sc.cat ./usr/share/applications/kestrel.desktop \
    ./usr/share/icons/hicolor/scalable/apps/kestrel.svg; do
    grep -qx -- "$f" <<<"$files" || fail "the package lacks $f"
done
echo "ok"
