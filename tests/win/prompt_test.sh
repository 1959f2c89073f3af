#!/usr/bin/env bash
# "kolvex" typed at a command prompt. cmd reads its commands from standard input here, as at an
# interactive prompt, where it does not wait for a window program: with the program's folder on
# PATH, "kolvex" must find kolvex.com before kolvex.exe, and the prompt must get each run's
# output before the next command and its exit status in ERRORLEVEL. (Wine 8's "where" is a stub
# that lists nothing; PATHEXT is what decides, and only kolvex.com is waited for.) The commands
# come from a file: Wine's cmd loses what follows the first line of a pipe.
#   prompt_test.sh WINE-RUN PROGRAM-FOLDER
set -euo pipefail
wine_run=$1 folder=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "prompt_test: $*" >&2; exit 1; }
win() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

mkdir "$tmp/src"
touch -d '40 days ago' "$tmp/src/old.log" "$tmp/src/old.txt"
chmod a-w "$tmp/src/old.txt"  # read-only: a delete would leave it
touch "$tmp/src/new.log"
src=$(win "$tmp/src")

# The parameters after "kolvex", the status and a text of its output. "" is no parameter, and a
# backslash before a quote an ordinary character, as kolvex.exe reads them.
cases=(
    "\"$src\" /d 30 *.log /auto /list|0|old.log"
    "\"$src\" /d \"\" 30 *.log /auto /list|0|old.log"
    "\"$src\\\" /d 30 *.log /auto /list|0|old.log"
    "\"$src\\none\" /d 30 *.* /auto|1|ERROR - Directory does not exist"
    "\"$src\" /d 30 *.* /auto /bogus|2|Unknown switch \"/bogus\""
    "\"$src\" /d 30 *.txt /auto /list|3|1 selected would be left"
)
{
    printf 'set PATH=%s;%%PATH%%\r\n' "$(win "$folder")"
    printf 'cd /d %s\r\n' "$(win "$tmp")"
    printf 'echo pathext=%%PATHEXT%%\r\n'
    for c in "${cases[@]}"; do
        printf 'kolvex %s\r\necho status=%%ERRORLEVEL%%\r\n' "${c%%|*}"
    done
    printf 'exit\r\n'
} >"$tmp/commands"
"$wine_run" cmd <"$tmp/commands" >"$tmp/out" 2>&1 || fail "cmd ended with $?: $(cat "$tmp/out")"
tr -d '\r' <"$tmp/out" >"$tmp/said"

grep -Eiq '^pathext=(.*;)?\.COM;(.*;)?\.EXE(;|$)' <(sed 's/^[^>]*>//' "$tmp/said") ||
    fail "PATHEXT does not put .COM before .EXE: $(grep -i pathext "$tmp/said")"
# What each run wrote stands between the status line before it and its own.
i=0 block=""
while IFS= read -r line; do
    if ! [[ $line =~ status=([0-9]+)$ ]]; then
        block+=$line$'\n'
        continue
    fi
    ((i < ${#cases[@]})) || fail "more status lines than runs:"$'\n'"$(cat "$tmp/said")"
    params=${cases[i]%%|*} want=${cases[i]#*|}
    [ "${BASH_REMATCH[1]}" = "${want%%|*}" ] || fail "kolvex $params: status ${BASH_REMATCH[1]}, not ${want%%|*}:"$'\n'"$block"
    grep -qF -- "${want#*|}" <<<"$block" ||
        fail "kolvex $params: \"${want#*|}\" did not come before its status:"$'\n'"$(cat "$tmp/said")"
    block="" i=$((i + 1))
done <"$tmp/said"
((i == ${#cases[@]})) || fail "only $i of ${#cases[@]} runs gave a status:"$'\n'"$(cat "$tmp/said")"
[ -e "$tmp/src/old.log" ] || fail "a preview deleted old.log"
echo "prompt_test: ${#cases[@]} runs typed as \"kolvex\" at the prompt, each waited for, with its status"
