#!/usr/bin/env bash
# Checks what a Windows program needs from the machine it runs on: the PE header of its
# architecture, its subsystem (GUI for kolvex.exe, console for kolvex.com), imports from the
# system's own DLLs only, so that the one file runs without any DLL beside it (no libstdc++,
# libgcc, libwinpthread or libssp), and the hardening Windows applies only to a program that
# asks for it: loaded at a random address (ASLR, which needs the relocations to move it), a
# 64-bit one anywhere in its address space, and no data run as code (DEP).
#   scripts/pe_check.sh PROGRAM.exe|PROGRAM.com x86-64|i386 ...
set -euo pipefail
fail() { echo "pe_check: $*" >&2; exit 1; }
# The DLLs every Windows since 7 has, that the program may use.
system_dll='^(kernel32|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|version|msvcrt|ucrtbase|ntdll|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'

while (($#)); do
    exe=$1 arch=$2
    shift 2
    [ -f "$exe" ] || fail "$exe: no such file"
    # A 32-bit program has no high-entropy flag: its address space is too small for it.
    case $arch in
        x86-64) format=pei-x86-64 magic="020b	(PE32+)" hardening="HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT" ;;
        i386) format=pei-i386 magic="010b	(PE32)" hardening="DYNAMIC_BASE NX_COMPAT" ;;
        *) fail "unknown architecture $arch" ;;
    esac
    case $exe in
        *.com) subsystem="00000003	(Windows CUI)" kind=console ;;
        *) subsystem="00000002	(Windows GUI)" kind=GUI ;;
    esac
    # The 64-bit objdump reads both formats, so a program of the wrong one is named as such.
    headers=$(x86_64-w64-mingw32-objdump -p "$exe") || fail "$exe is no PE file"
    grep -q "file format $format\$" <<<"$headers" || fail "$exe is not $format: $(grep -m1 'file format' <<<"$headers")"
    grep -qF "Magic			$magic" <<<"$headers" || fail "$exe: $(grep -m1 Magic <<<"$headers")"
    grep -qF "Subsystem		$subsystem" <<<"$headers" ||
        fail "$exe is no $kind program: $(grep -m1 '^Subsystem' <<<"$headers")"
    # The flags, each on a line of its own below DllCharacteristics.
    flags=$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/{/^[[:space:]]/p}' <<<"$headers" | paste -sd ' ' | tr -s '\t ' ' ')
    for flag in $hardening; do
        grep -qw "$flag" <<<"$flags" || fail "$exe lacks $flag: its DllCharacteristics are${flags:- none}"
    done
    # ASLR moves only a program that keeps its relocations.
    ! grep -q '^[[:space:]]*relocations stripped' <<<"$headers" || fail "$exe has its relocations stripped, so ASLR cannot move it"
    relocations=$(awk '$1 == "Entry" && $2 == 5 { print $4 }' <<<"$headers")
    [[ ${relocations:-0} =~ [1-9a-f] ]] || fail "$exe has no relocations, so ASLR cannot move it"
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    [ -n "$dlls" ] || fail "$exe imports nothing, which no Windows program does"
    while read -r dll; do
        grep -Eiq "$system_dll" <<<"$dll" || fail "$exe needs $dll, which Windows does not have"
    done <<<"$dlls"
    echo "$exe: $format ${magic#*	}, $kind, $hardening, imports" $dlls
done
