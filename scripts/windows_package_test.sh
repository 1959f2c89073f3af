#!/usr/bin/env bash
# The Windows downloads as a user gets them: "cpack" in both Windows builds, the zips' contents,
# the installer built without a single makensis warning, then installed silently under Wine,
# the installed program run on a small tree, and uninstalled again.
#   windows_package_test.sh WIN64-BUILD WIN32-BUILD
# The 64-bit build must have its tests built (the launcher gives the uninstaller its exact
# command line). Wine's prefix is the one scripts/wine-run keeps.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
fail() { echo "FAIL: $*" >&2; exit 1; }
win64=$(realpath "$1") win32=$(realpath "$2")
wine_run=$PWD/scripts/wine-run
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win64/CMakeCache.txt")
tmp=$(mktemp -d /tmp/kolvex-winpackage-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

for build in "$win64" "$win32"; do
    rm -f "$build"/kolvex-*.zip "$build"/kolvex-*-setup.exe
    (cd "$build" && cpack >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack in $build"; }
    ! grep -i warning "$build/cpack.log" || fail "cpack in $build warned"
done

# Each zip: one folder with the program of its architecture, the README and the licence.
for arch in win64:x86-64 win32:i386; do
    name=kolvex-$version-${arch%%:*}
    zip=$([ "${arch%%:*}" = win64 ] && echo "$win64" || echo "$win32")/$name.zip
    [ -f "$zip" ] || fail "no $zip"
    expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/kolvex.exe")
    contents=$(unzip -Z1 "$zip" | sort)
    [ "$contents" = "$expected" ] || fail "$zip holds:"$'\n'"$contents"
    unzip -q "$zip" -d "$tmp"
    cmp -s README.md "$tmp/$name/README.txt" || fail "$zip: README.txt is not the README"
    cmp -s LICENSE "$tmp/$name/LICENSE.txt" || fail "$zip: LICENSE.txt is not the licence"
    # The very program the build made, whose resources its tests read.
    cmp -s "$(dirname "$zip")/kolvex.exe" "$tmp/$name/kolvex.exe" || fail "$zip: kolvex.exe is not the build's"
    bash scripts/pe_check.sh "$tmp/$name/kolvex.exe" "${arch#*:}" >/dev/null
    echo "$(basename "$zip"): $(paste -sd ' ' <<<"$contents")"
done

# The installer: a 64-bit program, from a script that makensis has nothing to say about.
installer=$win64/kolvex-$version-win64-setup.exe
[ -f "$installer" ] || fail "no $installer"
x86_64-w64-mingw32-objdump -f "$installer" | grep -q 'file format pei-x86-64' || fail "$installer is no 64-bit program"
script=$win64/_CPack_Packages/win64/NSIS/project.nsi
said=$(makensis -V2 "$script" 2>&1) || fail "makensis: $said"
! grep -Ei '^(warning [0-9]+:|[0-9]+ warnings?:)' <<<"$said" || fail "makensis warned"

# Installed silently into a prefix without an earlier copy.
export WINEDEBUG=-all
prefix=${KOLVEX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kolvex-wine}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kolvex'
folder="$prefix/drive_c/Program Files/Kolvex"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kolvex.lnk"
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$folder" "$shortcut"
"$wine_run" "$installer" /S >"$tmp/install.log" 2>&1 || fail "the silent install ended with $?: $(cat "$tmp/install.log")"
installed=$(ls "$folder" 2>/dev/null | paste -sd ' ')
[ "$installed" = "LICENSE.txt README.txt Uninstall.exe kolvex.exe" ] || fail "Program Files\\Kolvex holds: $installed"
cmp -s "$folder/kolvex.exe" "$win64/kolvex.exe" || fail "the installed program is not the build's"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
grep -aq 'Kolvex\\kolvex.exe' "$shortcut" || fail "the shortcut does not name Kolvex\\kolvex.exe"
"$wine_run" reg query "$key" >"$tmp/key" 2>&1 || fail "the installer listed no uninstaller: $(cat "$tmp/key")"
for value in "DisplayName    REG_SZ    Kolvex" "DisplayVersion    REG_SZ    $version" \
             "UninstallString    REG_SZ    \"C:\\Program Files\\Kolvex\\Uninstall.exe\"" \
             "InstallLocation    REG_SZ    C:\\Program Files\\Kolvex"; do
    grep -qF "$value" "$tmp/key" || fail "the programs' list lacks $value: $(cat "$tmp/key")"
done
echo "installed: $installed, the shortcut and the programs' entry"

# The installed program previews a delete of the one old .log file, and changes nothing.
mkdir -p "$tmp/src/sub"
touch -d '40 days ago' "$tmp/src/old.log" "$tmp/src/sub/old.txt"
touch "$tmp/src/new.log"
source="Z:${tmp//\//\\}\\src"
status=0
"$wine_run" 'C:\Program Files\Kolvex\kolvex.exe' "$source" /d 30 '*.log' /auto /list \
    >"$tmp/list" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || fail "the installed program's preview ended with $status: $(cat "$tmp/err")"
grep -q "^delete	.*old\.log\$" "$tmp/list" && [ "$(wc -l <"$tmp/list")" -eq 1 ] ||
    fail "the installed program's preview: $(cat "$tmp/list" "$tmp/err")"
[ -e "$tmp/src/old.log" ] || fail "the preview deleted the file"
echo "the installed program's preview: $(cat "$tmp/list")"

# Uninstalled silently. "_?=" keeps the uninstaller in place and the call synchronous; it must
# stand unquoted at the end of the command line, which only the launcher can give it.
printf '%s' '"C:\Program Files\Kolvex\Uninstall.exe" /S _?=C:\Program Files\Kolvex' >"$tmp/line"
"$wine_run" "$win64/tests/launch.exe" 'C:\Program Files\Kolvex\Uninstall.exe' <"$tmp/line" \
    >"$tmp/uninstall.log" 2>&1 || fail "the silent uninstall ended with $?: $(cat "$tmp/uninstall.log")"
for file in kolvex.exe README.txt LICENSE.txt; do
    [ ! -e "$folder/$file" ] || fail "the uninstaller left $file"
done
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
! "$wine_run" reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left its entry in the programs' list"
rm -rf "$folder"
echo "uninstalled: the files, the shortcut and the entry are gone"
