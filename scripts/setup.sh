#!/usr/bin/env bash
# Installs what building and testing Kolvex needs, from Debian's packages, when it is missing.
#   setup.sh [--program]
set -euo pipefail
packages=(cmake g++ make libgtest-dev bash-completion qt6-base-dev libx11-dev xvfb xauth xdotool x11-utils
          dpkg-dev file desktop-file-utils groff-base tzdata acl attr lintian systemd
          # What a run puts in the trash, listed and restored by the freedesktop.org Trash's
          # own tools in the undo tests.
          trash-cli
          # The Windows program, cross-built and run under Wine; GoogleTest's sources come with
          # libgtest-dev.
          mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine64
          # Its icon drawn from the artwork and packed, its installer, its MSI (wixl, with
          # msitools' msibuild to add to it, msiinfo and msiextract to read it back), and the
          # zips read back.
          librsvg2-bin icoutils nsis wixl msitools unzip

          # Wine's own fonts: without them the window's caption buttons (Marlett) are drawn as
          # letters and the dialog faces fall back to whatever the system has.
          fonts-wine)
# --program: only what building the program alone needs (-DKOLVEX_WINDOW=OFF
# -DBUILD_TESTING=OFF), as the demo does.
[ "${1:-}" = --program ] && packages=(cmake g++ make)
missing=()
for p in "${packages[@]}" ${KOLVEX_EXTRA_PACKAGES:-}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
