#!/usr/bin/env bash
# The Windows downloads as a user gets them: "cpack" in both Windows builds and the MSI target in
# the 64-bit one, the zips' contents, the installer built without a single makensis warning,
# then installed silently under Wine, its PATH entry used, the installed programs run on a small
# tree, and uninstalled again; the same for the MSI, which is also replaced by a newer one.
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
    rm -f "$build"/kolvex-*.zip "$build"/kolvex-*-setup.exe "$build"/kolvex-*.msi
    (cd "$build" && cpack >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack in $build"; }
    ! grep -i warning "$build/cpack.log" || fail "cpack in $build warned"
done
cmake --build "$win64" --target msi >"$win64/msi.log" 2>&1 || { cat "$win64/msi.log"; fail "the MSI target"; }

# The Windows readme: Windows' line ends throughout, and not the Linux README.
readme=$win64/generated/README.txt
! grep -qv $'\r$' "$readme" || fail "README.txt has a line without CRLF: $(grep -nv $'\r$' "$readme" | head -1)"
head -1 "$readme" | grep -q "^Kolvex $version for Windows" || fail "README.txt begins: $(head -1 "$readme")"
! grep -qE 'bash scripts/|apt-get|cmake ' "$readme" || fail "README.txt tells how to build on Linux"

# Each zip: one folder with both programs of its architecture, the readme and the licence.
for arch in win64:x86-64 win32:i386; do
    name=kolvex-$version-${arch%%:*}
    build=$([ "${arch%%:*}" = win64 ] && echo "$win64" || echo "$win32")
    zip=$build/$name.zip
    [ -f "$zip" ] || fail "no $zip"
    expected=$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/kolvex.com" "$name/kolvex.exe")
    contents=$(unzip -Z1 "$zip" | sort)
    [ "$contents" = "$expected" ] || fail "$zip holds:"$'\n'"$contents"
    unzip -q "$zip" -d "$tmp"
    cmp -s "$readme" "$tmp/$name/README.txt" || fail "$zip: README.txt is not the Windows readme"
    cmp -s LICENSE "$tmp/$name/LICENSE.txt" || fail "$zip: LICENSE.txt is not the licence"
    # The very programs the build made, whose resources its tests read.
    for program in kolvex.exe kolvex.com; do
        cmp -s "$build/$program" "$tmp/$name/$program" || fail "$zip: $program is not the build's"
        bash scripts/pe_check.sh "$tmp/$name/$program" "${arch#*:}" >/dev/null
    done
    echo "$(basename "$zip"): $(paste -sd ' ' <<<"$contents")"
done

# The installer: a 64-bit program, from a script that makensis has nothing to say about.
installer=$win64/kolvex-$version-win64-setup.exe
[ -f "$installer" ] || fail "no $installer"
x86_64-w64-mingw32-objdump -f "$installer" | grep -q 'file format pei-x86-64' || fail "$installer is no 64-bit program"
script=$win64/_CPack_Packages/win64/NSIS/project.nsi
said=$(makensis -V2 "$script" 2>&1) || fail "makensis: $said"
! grep -Ei '^(warning [0-9]+:|[0-9]+ warnings?:)' <<<"$said" || fail "makensis warned"

export WINEDEBUG=-all
prefix=${KOLVEX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/kolvex-wine}
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
key="$uninstall\\Kolvex"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
folder="$prefix/drive_c/Program Files/Kolvex"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kolvex.lnk"
installed_files="LICENSE.txt README.txt kolvex.com kolvex.exe"

# The system PATH as the registry holds it.
system_path() { "$wine_run" reg query "$environment" /v Path | sed -n 's/^ *Path *REG_[A-Z_]* *//p' | tr -d '\r'; }
set_system_path() { "$wine_run" reg add "$environment" /v Path /t REG_EXPAND_SZ /d "$1" /f >/dev/null; }
# Whether the PATH holds the installation's folder, with or without a closing backslash.
on_path() { tr ';' '\n' <<<"$1" | grep -qixF -e 'C:\Program Files\Kolvex' -e 'C:\Program Files\Kolvex\'; }
# Both installed programs, as a scheduled task runs kolvex.exe and a prompt kolvex.com, preview a
# delete of the one old .log file of a small tree, and change nothing.
mkdir -p "$tmp/src/sub"
touch -d '40 days ago' "$tmp/src/old.log" "$tmp/src/sub/old.txt"
touch "$tmp/src/new.log"
source="Z:${tmp//\//\\}\\src"
run_installed() {
    local program status
    for program in kolvex.exe kolvex.com; do
        status=0
        "$wine_run" "C:\\Program Files\\Kolvex\\$program" "$source" /d 30 '*.log' /auto /list \
            >"$tmp/list" 2>"$tmp/err" || status=$?
        [ "$status" -eq 0 ] || fail "$1: the installed $program's preview ended with $status: $(cat "$tmp/err")"
        grep -q "^delete	.*old\.log\$" "$tmp/list" && [ "$(wc -l <"$tmp/list")" -eq 1 ] ||
            fail "$1: the installed $program's preview: $(cat "$tmp/list" "$tmp/err")"
    done
    [ -e "$tmp/src/old.log" ] || fail "$1: the preview deleted the file"
    # Found on the PATH from any folder.
    said=$(cd "$tmp" && "$wine_run" cmd /c kolvex --version 2>&1 | tr -d '\r') || true
    [ "$said" = "kolvex $version" ] || fail "$1: \"kolvex --version\" in a folder of its own said: $said"
    echo "$1: the installed programs' preview: $(cat "$tmp/list"); kolvex found on the PATH"
}

# The installer, silently, into a prefix without an earlier copy, three times: with /NOPATH;
# where the system PATH is longer than an NSIS string holds, which must then stay exactly as it
# was; and where it is short enough to take the folder, and lose it again at the uninstall.
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$folder" "$shortcut"
path=$(system_path)
long="$path"
while ((${#long} < 1100)); do long+=';C:\Some Vendor\Some Tool\bin'; done
nsis_uninstall() {
    # "_?=" keeps the uninstaller in place and the call synchronous; it must stand unquoted at
    # the end of the command line, which only the launcher can give it.
    printf '%s' '"C:\Program Files\Kolvex\Uninstall.exe" /S _?=C:\Program Files\Kolvex' >"$tmp/line"
    "$wine_run" "$win64/tests/launch.exe" 'C:\Program Files\Kolvex\Uninstall.exe' <"$tmp/line" \
        >"$tmp/uninstall.log" 2>&1 || fail "the silent uninstall ended with $?: $(cat "$tmp/uninstall.log")"
    for file in $installed_files; do
        [ ! -e "$folder/$file" ] || fail "the uninstaller left $file"
    done
    [ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut"
    ! "$wine_run" reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left its entry in the programs' list"
    rm -rf "$folder"
}
"$wine_run" "$installer" /S /NOPATH >"$tmp/install.log" 2>&1 || fail "the install with /NOPATH ended with $?: $(cat "$tmp/install.log")"
[ -f "$folder/kolvex.com" ] || fail "the install with /NOPATH installed nothing"
[ "$(system_path)" = "$path" ] || fail "/NOPATH, but the installer changed the PATH to: $(system_path)"
nsis_uninstall
[ "$(system_path)" = "$path" ] || fail "the uninstaller changed a PATH it had not added to: $(system_path)"
echo "/NOPATH: the PATH stayed as it was through the installer and its uninstaller"

set_system_path "$long"
"$wine_run" "$installer" /S >"$tmp/install.log" 2>&1 || fail "the silent install ended with $?: $(cat "$tmp/install.log")"
[ "$(system_path)" = "$long" ] || fail "the installer changed a PATH of ${#long} characters: $(system_path)"
nsis_uninstall
[ "$(system_path)" = "$long" ] || fail "the uninstaller changed a PATH of ${#long} characters: $(system_path)"
echo "a PATH of ${#long} characters stayed as it was through the installer and its uninstaller"

set_system_path "$path"
"$wine_run" "$installer" /S >"$tmp/install.log" 2>&1 || fail "the silent install ended with $?: $(cat "$tmp/install.log")"
installed=$(ls "$folder" 2>/dev/null | paste -sd ' ')
[ "$installed" = "LICENSE.txt README.txt Uninstall.exe kolvex.com kolvex.exe" ] || fail "Program Files\\Kolvex holds: $installed"
for program in kolvex.exe kolvex.com; do
    cmp -s "$folder/$program" "$win64/$program" || fail "the installed $program is not the build's"
done
cmp -s "$folder/README.txt" "$readme" || fail "the installed README.txt is not the Windows readme"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
grep -aq 'Kolvex\\kolvex.exe' "$shortcut" || fail "the shortcut does not name Kolvex\\kolvex.exe"
"$wine_run" reg query "$key" >"$tmp/key" 2>&1 || fail "the installer listed no uninstaller: $(cat "$tmp/key")"
for value in "DisplayName    REG_SZ    Kolvex" "DisplayVersion    REG_SZ    $version" \
             "UninstallString    REG_SZ    \"C:\\Program Files\\Kolvex\\Uninstall.exe\"" \
             "InstallLocation    REG_SZ    C:\\Program Files\\Kolvex"; do
    grep -qF "$value" "$tmp/key" || fail "the programs' list lacks $value: $(cat "$tmp/key")"
done
[ "$(system_path)" = "$path;C:\\Program Files\\Kolvex" ] || fail "the installer's PATH: $(system_path)"
echo "installed: $installed, the shortcut, the programs' entry and the PATH entry"
run_installed "the installer"
nsis_uninstall
[ "$(system_path)" = "$path" ] || fail "the uninstaller left the PATH as: $(system_path)"
echo "uninstalled: the files, the shortcut, the entry and the PATH entry are gone"

# The MSI, read back with msitools: what a deployment tool reads of it, and its files.
msi=$win64/kolvex-$version-win64.msi
[ -f "$msi" ] || fail "no $msi"
table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }
property() { table Property | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
[ "$(property ProductVersion)" = "$version" ] || fail "the MSI's version: $(property ProductVersion)"
[ "$(property ALLUSERS)" = 1 ] || fail "the MSI does not install for all users"
[ "$(property ADDTOPATH)" = 1 ] || fail "the MSI's ADDTOPATH: $(property ADDTOPATH)"
upgrade_code=$(property UpgradeCode) product=$(property ProductCode)
msiinfo suminfo "$msi" | grep -q '^Template: x64;' || fail "the MSI is not for x64: $(msiinfo suminfo "$msi" | grep Template)"
grep -qxF "$upgrade_code		$version		513		WIX_UPGRADE_DETECTED" <(table Upgrade) ||
    fail "the MSI does not replace every earlier version: $(table Upgrade)"
grep -qxF "PathEntry	=-*PATH	[~];[INSTALLDIR]	PathEntry" <(table Environment) || fail "the MSI's PATH entry: $(table Environment)"
grep -q '^PathEntry	.*	ADDTOPATH = "1"	' <(table Component) || fail "the MSI's PATH entry is not conditional: $(table Component)"
for action in WriteEnvironmentStrings RemoveEnvironmentStrings; do
    grep -q "^$action	" <(table InstallExecuteSequence) || fail "the MSI does not run $action"
done
grep -q '^StartMenu	ProgramMenuFolder	Kolvex	Window	\[INSTALLDIR\]kolvex.exe	' <(table Shortcut) ||
    fail "the MSI's shortcut: $(table Shortcut)"
listed=$(msiextract -l "$msi" | sort | paste -sd ' ')
[ "$listed" = "Kolvex/LICENSE.txt Kolvex/README.txt Kolvex/kolvex.com Kolvex/kolvex.exe" ] || fail "the MSI holds: $listed"
msiextract -C "$tmp/msi" "$msi" >/dev/null
for file in kolvex.exe kolvex.com generated/README.txt; do
    cmp -s "$win64/$file" "$tmp/msi/Kolvex/${file#generated/}" || fail "the MSI's ${file#generated/} is not the build's"
done
cmp -s LICENSE "$tmp/msi/Kolvex/LICENSE.txt" || fail "the MSI's LICENSE.txt is not the licence"
echo "$(basename "$msi"): $listed, for all users, PATH entry unless ADDTOPATH=0, replaces earlier versions"

# Installed silently, without the PATH entry; then replaced by a newer version's MSI, which puts
# the folder on the PATH; run; and uninstalled. Wine 8 puts the shortcut into the user's Start
# menu whatever ALLUSERS says, where Windows puts it into everyone's.
msi_shortcut() { find "$prefix/drive_c/users" "$prefix/drive_c/ProgramData" -path '*/Start Menu/Programs/Kolvex.lnk' 2>/dev/null; }
newer_version=${version%.*}.$((${version##*.} + 1))
newer=$tmp/kolvex-$newer_version-win64.msi
(cd "$win64" && cmake -D WIXL=wixl -D MSIBUILD=msibuild -D WXS="$OLDPWD/res/msi/kolvex.wxs" -D MSI="$newer" \
    -D VERSION="$newer_version" -D "VENDOR=Kolvex developers" -D "DESCRIPTION=newer" \
    -D "UPGRADE_CODE=${upgrade_code//[\{\}]/}" -P "$OLDPWD/res/msi/make_msi.cmake" >"$tmp/newer.log" 2>&1) ||
    fail "the newer MSI: $(cat "$tmp/newer.log")"
"$wine_run" msiexec /i "Z:${msi//\//\\}" /qn ADDTOPATH=0 >"$tmp/msi.log" 2>&1 || fail "msiexec /i ended with $?: $(cat "$tmp/msi.log")"
installed=$(ls "$folder" 2>/dev/null | paste -sd ' ')
[ "$installed" = "$installed_files" ] || fail "the MSI installed in Program Files\\Kolvex: $installed"
"$wine_run" reg query "$uninstall\\$product" >"$tmp/key" 2>&1 || fail "the MSI is not in the programs' list"
grep -qF "DisplayVersion    REG_SZ    $version" "$tmp/key" || fail "the MSI's entry in the programs' list: $(cat "$tmp/key")"
[ -n "$(msi_shortcut)" ] || fail "the MSI made no Start-menu shortcut"
[ "$(system_path)" = "$path" ] || fail "ADDTOPATH=0, but the MSI changed the PATH to: $(system_path)"
echo "the MSI with ADDTOPATH=0: $installed, its entry in the programs' list and a shortcut; PATH as it was"

"$wine_run" msiexec /i "Z:${newer//\//\\}" /qn >"$tmp/msi.log" 2>&1 || fail "the newer MSI ended with $?: $(cat "$tmp/msi.log")"
! "$wine_run" reg query "$uninstall\\$product" >/dev/null 2>&1 || fail "the newer MSI left the older one installed"
newer_product=$(msiinfo export "$newer" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r')
"$wine_run" reg query "$uninstall\\$newer_product" 2>&1 | grep -qF "DisplayVersion    REG_SZ    $newer_version" ||
    fail "the newer MSI is not in the programs' list"
on_path "$(system_path)" || fail "the newer MSI did not put the folder on the PATH: $(system_path)"
echo "the MSI of $newer_version replaced that of $version and put the folder on the PATH"
run_installed "the MSI"

"$wine_run" msiexec /x "Z:${newer//\//\\}" /qn >"$tmp/msi.log" 2>&1 || fail "msiexec /x ended with $?: $(cat "$tmp/msi.log")"
[ ! -e "$folder" ] || fail "the MSI's uninstall left: $(ls "$folder")"
[ -z "$(msi_shortcut)" ] || fail "the MSI's uninstall left the shortcut"
! "$wine_run" reg query "$uninstall\\$newer_product" >/dev/null 2>&1 || fail "the MSI's uninstall left its entry"
! on_path "$(system_path)" || fail "the MSI's uninstall left the folder on the PATH: $(system_path)"
set_system_path "$path"
echo "the MSI uninstalled: the files, the folder, the shortcut, the entry and the PATH entry are gone"
