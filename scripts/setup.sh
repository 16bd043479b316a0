#!/usr/bin/env bash
# Installs what building, running and testing Kestrel needs on Debian 12.
# Quiet when everything is there already.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    libcurl4-openssl-dev libsodium-dev
    libgtest-dev libgmock-dev googletest
    python3 python3-pyftpdlib
    curl lftp
    xvfb xauth fonts-noto-cjk
    # the .deb test: cpack's dependency scan runs dpkg-shlibdeps and file
    dpkg-dev file
    # the install test validates the desktop entry
    desktop-file-utils
    # ./test.sh --sanitize: clang's runtimes (libFuzzer, ASan, UBSan) are in
    # libclang-rt-14-dev, which clang does not pull in; llvm-symbolizer in llvm
    clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
