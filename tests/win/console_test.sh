#!/usr/bin/env bash
# kolvex.exe started from a console with no standard handles of its own, as a command prompt
# starts it: its text must reach that console as UTF-16, so names show right whatever the
# console's code page. `script` gives Wine's console a terminal to draw on.
#   console_test.sh WINE-RUN LAUNCH.exe KOLVEX.exe
set -euo pipefail
wine_run=$1 launch=$2 kolvex=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "console_test: $*" >&2; exit 1; }

mkdir "$tmp/src"
# Within the Basic Multilingual Plane: Wine 8's console draws a character beyond it (a pair of
# surrogates) as two U+FFFD, whatever the program wrote.
name="été 日本 Ωμέγα.log"
touch -d '40 days ago' "$tmp/src/$name"
source="Z:${tmp//\//\\}\\src"
console() {
    printf '%s' "$1" >"$tmp/line"
    script -qec "$wine_run $launch --no-handles $kolvex <$tmp/line" /dev/null
}

out=$(console "kolvex.exe \"$source\" /d 30 *.* /auto /list") || fail "the preview ended with status $?: $out"
grep -qF "$name" <<<"$out" || fail "the console did not show the name $name: $out"
[ -e "$tmp/src/$name" ] || fail "the preview deleted the file"

status=0
out=$(console "kolvex.exe \"$source\" /d 30 *.*") || status=$?
[ "$status" -eq 2 ] || fail "a run that would wait for a person ended with $status: $out"
grep -qF 'nothing was done' <<<"$out" || fail "standard error did not reach the console: $out"
echo "console_test: both streams reach the console the program was started from"
