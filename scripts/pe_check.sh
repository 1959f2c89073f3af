#!/usr/bin/env bash
# Checks what a Windows program needs from the machine it runs on: the PE header of its
# architecture, the GUI subsystem, and imports from the system's own DLLs only, so that the one
# file runs without any DLL beside it (no libstdc++, libgcc or libwinpthread).
#   scripts/pe_check.sh PROGRAM.exe x86-64|i386 ...
set -euo pipefail
fail() { echo "pe_check: $*" >&2; exit 1; }
# The DLLs every Windows since 7 has, that the program may use.
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|version|msvcrt|ucrtbase|ntdll|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'

while (($#)); do
    exe=$1 arch=$2
    shift 2
    [ -f "$exe" ] || fail "$exe: no such file"
    case $arch in
        x86-64) format=pei-x86-64 magic="020b	(PE32+)" ;;
        i386) format=pei-i386 magic="010b	(PE32)" ;;
        *) fail "unknown architecture $arch" ;;
    esac
    # The 64-bit objdump reads both formats, so a program of the wrong one is named as such.
    headers=$(x86_64-w64-mingw32-objdump -p "$exe") || fail "$exe is no PE file"
    grep -q "file format $format\$" <<<"$headers" || fail "$exe is not $format: $(grep -m1 'file format' <<<"$headers")"
    grep -qF "Magic			$magic" <<<"$headers" || fail "$exe: $(grep -m1 Magic <<<"$headers")"
    grep -q "^Subsystem		00000002	(Windows GUI)" <<<"$headers" ||
        fail "$exe is no GUI program: $(grep -m1 '^Subsystem' <<<"$headers")"
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    [ -n "$dlls" ] || fail "$exe imports nothing, which no Windows program does"
    while read -r dll; do
        grep -Eiq "$system_dll" <<<"$dll" || fail "$exe needs $dll, which Windows does not have"
    done <<<"$dlls"
    echo "$exe: $format ${magic#*	}, GUI, imports" $dlls
done
