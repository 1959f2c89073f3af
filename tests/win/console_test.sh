#!/usr/bin/env bash
# kolvex.exe started from a console with no standard handles of its own, as a command prompt
# starts it, and kolvex.com, a console program, started there with the console's own handles,
# which it leaves kolvex.exe to find: the text must reach that console as UTF-16, so names show
# right whatever the console's code page. `script` gives Wine's console a terminal to draw on.
#   console_test.sh WINE-RUN LAUNCH.exe KOLVEX.exe KOLVEX.com
set -euo pipefail
wine_run=$1 launch=$2 kolvex=$3 com=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "console_test: $*" >&2; exit 1; }

mkdir "$tmp/src"
# Within the Basic Multilingual Plane: Wine 8's console draws a character beyond it (a pair of
# surrogates) as two U+FFFD, whatever the program wrote.
name="été 日本 Ωμέγα.log"
touch -d '40 days ago' "$tmp/src/$name"
source="Z:${tmp//\//\\}\\src"
# Runs kolvex.exe or kolvex.com with the given parameters in a console.
console() {
    local program=$1
    shift
    if [ "$program" = kolvex.exe ]; then
        printf 'kolvex.exe %s' "$*" >"$tmp/line"
        script -qec "$wine_run $launch --no-handles $kolvex <$tmp/line" /dev/null
    else
        local line
        printf -v line '%q ' "$wine_run" "$com" "$@"
        script -qec "$line" /dev/null
    fi
}

for program in kolvex.exe kolvex.com; do
    out=$(console $program "$source" /d 30 '*.*' /auto /list) || fail "$program: the preview ended with status $?: $out"
    grep -qF "$name" <<<"$out" || fail "$program: the console did not show the name $name: $out"
    [ -e "$tmp/src/$name" ] || fail "$program: the preview deleted the file"

    status=0
    out=$(console $program "$source" /d 30 '*.*') || status=$?
    [ "$status" -eq 2 ] || fail "$program: a run that would wait for a person ended with $status: $out"
    grep -qF 'nothing was done' <<<"$out" || fail "$program: standard error did not reach the console: $out"
done
echo "console_test: both streams of kolvex.exe and kolvex.com reach the console they were started from"
