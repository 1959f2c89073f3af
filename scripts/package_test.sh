#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from a release build, installed with
# apt-get, and its /usr/bin/kolvex run as a scheduled job runs it, with no display and no input.
# A package that was not installed before is removed again afterwards.
#   package_test.sh [BUILD-DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -f "$build"/kolvex_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack"; }
deb=$(realpath "$build"/kolvex_*_"$(dpkg --print-architecture)".deb)
version=$(dpkg-deb -f "$deb" Version)
echo "package: $(basename "$deb")"

had=no
dpkg-query -W -f='${Status}' kolvex 2>/dev/null | grep -q "install ok installed" && had=yes
tmp=$(mktemp -d /tmp/kolvex-package-XXXXXX)
cleanup() {
    rm -rf "$tmp"
    [ "$had" = yes ] || $sudo dpkg -r kolvex >/dev/null 2>&1 || true
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" </dev/null >/dev/null

[ "$(command -v kolvex)" = /usr/bin/kolvex ] || fail "kolvex is not /usr/bin/kolvex"
[ "$(timeout 20 kolvex --version </dev/null)" = "kolvex $version" ] || fail "kolvex --version"
for f in /usr/share/applications/kolvex.desktop /usr/share/man/man1/kolvex.1 \
         /usr/share/icons/hicolor/scalable/apps/kolvex.svg; do
    [ -s "$f" ] || fail "$f is not installed"
done

mkdir -p "$tmp/src/sub"
echo old >"$tmp/src/old.log"
echo old >"$tmp/src/sub/old.txt"
echo new >"$tmp/src/new.log"
touch -d "60 days ago" "$tmp/src/old.log" "$tmp/src/sub/old.txt"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 \
    /usr/bin/kolvex "$tmp/src" "$tmp/dst" 30 "" /auto </dev/null || status=$?
[ "$status" -eq 0 ] || fail "the unattended run ended with status $status"
after=$(cd "$tmp" && find . -type f | sort | tr '\n' ' ')
[ "$after" = "./dst/old.log ./dst/sub/old.txt ./src/new.log " ] || fail "tree after the run: $after"
echo "installed package runs unattended"
