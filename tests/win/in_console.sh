#!/usr/bin/env bash
# Runs a program in a console of its own: script(1) gives Wine's console a terminal. What the
# program writes goes to a file, shown afterwards, since the console would scramble it.
#   in_console.sh LOG PROGRAM [ARG]...
set -euo pipefail
log=$1
shift
printf -v line '%q ' "$@"
status=0
script -qec "$line >$(printf '%q' "$log") 2>&1" /dev/null </dev/null >/dev/null || status=$?
cat "$log"
exit "$status"
