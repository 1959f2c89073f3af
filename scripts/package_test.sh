#!/usr/bin/env bash
# The Debian packages as a user gets them: made by one cpack run from a release build, checked
# with lintian, installed with apt-get, and run as a scheduled job runs the program, with no
# display and no input. kolvex must name nothing of a window toolkit: Qt is installed on a
# build machine anyway, so only its Depends field and its program's NEEDED entries can show
# that. Then kolvex-gui is added and its window opened on Xvfb, and both are installed over the
# single package that releases up to 1.2.0.2 made. Packages that were not installed before are
# removed again afterwards.
#   package_test.sh [BUILD-DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }

# The window on Xvfb: it appears, then the program is ended.
if [ "${1:-}" = --window ]; then
    title="Copy/Delete/Move Old Files"
    /usr/bin/kolvex </dev/null &
    pid=$!
    id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1) || true
    kill -0 "$pid" 2>/dev/null || fail "kolvex ended instead of opening its window"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    [ -n "$id" ] || fail "no window \"$title\" appeared"
    exit 0
fi

build=${1:-build}
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
arch=$(dpkg --print-architecture)
toolkit='qt|libx11|libxcb|x11|libgl|libegl|opengl|wayland|xkb|fontconfig|freetype'
# Another dpkg run (a second checkout's tests) is waited for rather than failed on.
apt() {
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 -y -qq \
        --no-install-recommends "$@" </dev/null >/dev/null 2> >(grep -v '^debconf: delaying' >&2)
}
purge() { apt purge kolvex-gui kolvex 2>/dev/null || true; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
owner() { dpkg-query -S "$1" 2>/dev/null | cut -d: -f1; }

rm -f "$build"/kolvex*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack"; }
base=$(realpath "$build"/kolvex_*_"$arch".deb)
gui=$(realpath "$build"/kolvex-gui_*_"$arch".deb)
version=$(dpkg-deb -f "$base" Version)
echo "packages: $(basename "$base") $(basename "$gui")"
[ "$version" = "$(dpkg-deb -f "$gui" Version)" ] || fail "the two packages' versions differ"

tmp=$(mktemp -d /tmp/kolvex-package-XXXXXX)
had=()
for p in kolvex-gui kolvex; do installed "$p" && had+=("$p"); done
cleanup() {
    rm -rf "$tmp"
    for p in kolvex-gui kolvex; do
        [[ " ${had[*]} " == *" $p "* ]] || apt purge "$p" 2>/dev/null || true
    done
}
trap cleanup EXIT

# What the packages say and hold.
depends=$(dpkg-deb -f "$base" Depends)
! grep -Eiq "$toolkit" <<<"$depends" || fail "kolvex depends on a window toolkit: $depends"
dpkg-deb -x "$base" "$tmp/base"
needed=$(readelf -d "$tmp/base/usr/bin/kolvex" | grep NEEDED || true)
[ -n "$needed" ] || fail "no NEEDED entries read from kolvex's program"
! grep -Eiq "$toolkit" <<<"$needed" || fail "kolvex's program links a window toolkit: $needed"
[ -z "$(find "$tmp/base" -name '*.so*')" ] || fail "kolvex holds the window module"
gui_depends=$(dpkg-deb -f "$gui" Depends)
grep -Fq "kolvex (= $version)" <<<"$gui_depends" || fail "kolvex-gui does not depend on kolvex $version"
grep -Eq 'libqt6widgets' <<<"$gui_depends" || fail "kolvex-gui does not depend on Qt: $gui_depends"
for field in Replaces Breaks; do
    [ "$(dpkg-deb -f "$gui" "$field")" = "kolvex (<< $version)" ] ||
        fail "kolvex-gui lacks $field on the single package"
done
if command -v lintian >/dev/null; then
    said=$(lintian -I --fail-on error,warning "$base" "$gui" 2> >(grep -v 'root privileges' >&2)) ||
        fail "lintian: $said"
    # The hardening tags are only information to lintian; a release build must have none.
    ! grep ' hardening-' <<<"$said" || fail "lintian finds the programs not hardened"
    echo "lintian: clean"
fi

# kolvex alone, on a server.
purge
apt install "$base"
[ "$(command -v kolvex)" = /usr/bin/kolvex ] || fail "kolvex is not /usr/bin/kolvex"
[ "$(timeout 20 kolvex --version </dev/null)" = "kolvex ${version%-*}" ] || fail "kolvex --version"
units=(/usr/lib/systemd/system/kolvex@.service /usr/lib/systemd/system/kolvex@.timer)
for f in /usr/share/man/man1/kolvex.1.gz /usr/share/bash-completion/completions/kolvex \
         /usr/share/doc/kolvex/copyright /usr/share/doc/kolvex/changelog.Debian.gz \
         /usr/share/doc/kolvex/examples/weblogs.job "${units[@]}"; do
    [ -s "$f" ] || fail "$f is not installed"
done
[ -d /etc/kolvex ] && [ "$(owner /etc/kolvex)" = kolvex ] || fail "/etc/kolvex is not the package's folder"
# The units as systemd reads them, with the program they start installed (the manual page is
# checked above, whether or not man is there to show it).
verify=$(systemd-analyze verify --man=no "${units[@]}" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify has something to say: $verify"
echo "the service and the timer verify"

mkdir -p "$tmp/src/sub"
echo old >"$tmp/src/old.log"
echo old >"$tmp/src/sub/old.txt"
echo new >"$tmp/src/new.log"
touch -d "60 days ago" "$tmp/src/old.log" "$tmp/src/sub/old.txt"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 \
    /usr/bin/kolvex "$tmp/src" "$tmp/dst" 30 "" /auto </dev/null || status=$?
[ "$status" -eq 0 ] || fail "the unattended run ended with status $status"
after=$(cd "$tmp" && find src dst -type f | sort | tr '\n' ' ')
[ "$after" = "dst/old.log dst/sub/old.txt src/new.log " ] || fail "tree after the run: $after"
echo "kolvex alone runs unattended"

# A job file in the package's folder, run by the service's own command line.
if [ "$(id -u)" -eq 0 ]; then
    job=/etc/kolvex/kolvex-package-test.job
    trap 'rm -f "$job"; cleanup' EXIT
    exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/kolvex@.service)
    mkdir "$tmp/job"
    echo old >"$tmp/job/old.log"
    echo new >"$tmp/job/new.log"
    touch -d "60 days ago" "$tmp/job/old.log"
    printf '%s\n' "# deletes the old .log files" "$tmp/job" /d 30 '*.log' >"$job"
    chmod 644 "$job"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 \
        ${exec_start//%i/kolvex-package-test} </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "the service's command line ended with status $status"
    [ "$(ls "$tmp/job")" = new.log ] || fail "the job left: $(ls "$tmp/job")"
    rm -f "$job"
    echo "a job file in /etc/kolvex runs as the service runs it"
fi

# A display, but no window to show on it: said, and nothing done.
status=0
message=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:99 timeout 20 \
    /usr/bin/kolvex "$tmp/dst" "$tmp/src" 30 "" 2>&1 </dev/null) || status=$?
[ "$status" -eq 2 ] || fail "a window run without kolvex-gui ended with status $status"
grep -q "kolvex-gui" <<<"$message" || fail "a window run without kolvex-gui said: $message"
[ -e "$tmp/dst/old.log" ] || fail "a window run without kolvex-gui moved files"

# The window.
apt install "$gui"
[ "$(owner /usr/share/applications/kolvex.desktop)" = kolvex-gui ] || fail "the desktop entry is not kolvex-gui's"
timeout 90 xvfb-run -a -s "-screen 0 640x480x24" bash "$0" --window || fail "the window on Xvfb"
echo "kolvex-gui opens the window"

# Over the single package: its file list as cpack made it, with a stand-in program.
old="$tmp/old"
mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/applications" "$old/usr/share/man/man1" \
         "$old/usr/share/icons/hicolor/scalable/apps" "$old/usr/share/icons/hicolor/64x64/apps"
printf '#!/bin/sh\necho kolvex 1.2.0.2\n' >"$old/usr/bin/kolvex"
chmod 755 "$old/usr/bin/kolvex"
cp res/kolvex.desktop "$old/usr/share/applications/"
cp res/kolvex.svg "$old/usr/share/icons/hicolor/scalable/apps/"
cp res/kolvex.png "$old/usr/share/icons/hicolor/64x64/apps/"
zcat "$tmp/base/usr/share/man/man1/kolvex.1.gz" >"$old/usr/share/man/man1/kolvex.1"
cat >"$old/DEBIAN/control" <<CONTROL
Package: kolvex
Version: 1.2.0.2
Architecture: $arch
Maintainer: Kolvex developers <kolvex@example.org>
Section: utils
Priority: optional
Description: move, copy or delete the files of a folder tree by age
CONTROL
dpkg-deb --root-owner-group -b "$old" "$tmp/kolvex_1.2.0.2_$arch.deb" >/dev/null
purge
apt install "$tmp/kolvex_1.2.0.2_$arch.deb"
[ "$(dpkg-query -W -f='${Version}' kolvex)" = 1.2.0.2 ] || fail "the single package did not install"
apt install "$base" "$gui"
for p in kolvex kolvex-gui; do
    [ "$(dpkg-query -W -f='${Version}' "$p")" = "$version" ] || fail "$p $version is not installed"
done
[ -z "$($sudo dpkg --audit)" ] || fail "dpkg --audit: $($sudo dpkg --audit)"
for f in /usr/bin/kolvex /usr/share/man/man1/kolvex.1.gz; do
    [ "$(owner "$f")" = kolvex ] || fail "$f is not kolvex's"
done
for f in /usr/share/applications/kolvex.desktop /usr/share/icons/hicolor/scalable/apps/kolvex.svg \
         /usr/share/icons/hicolor/64x64/apps/kolvex.png /usr/lib/kolvex/kolvex-window.so; do
    [ "$(owner "$f")" = kolvex-gui ] || fail "$f is not kolvex-gui's"
done
[ ! -e /usr/share/man/man1/kolvex.1 ] || fail "the single package's manual page was left behind"
[ "$(timeout 20 kolvex --version </dev/null)" = "kolvex ${version%-*}" ] || fail "kolvex --version after the upgrade"
echo "both packages install over the single package"
