#!/usr/bin/env bash
# Bash completion, driven as bash drives it: bash-completion loaded, then ours, the words of a
# command line split as bash splits them (at blanks, and where COMP_WORDBREAKS breaks them, so
# "/job:FILE" comes as three words and ">>" as one), and _kolvex called on the last one.
# compopt is stood in for, so what the function asks of the shell shows too: filename mode
# would show "/d" cut to "d".
#   completion_test.sh COMPLETION-FILE KOLVEX-PROGRAM
set -euo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
loader=/usr/share/bash-completion/bash_completion
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -r "$loader" ] || fail "bash-completion is not installed ($loader)"
work=$(mktemp -d /tmp/kolvex-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "two words" dest jobs
touch jobs/web.job log.txt

# What a Tab at the end of LINE offers, sorted, one a line; then what it asked of compopt.
offered() {
    bash --norc --noprofile ${KOLVEX_TRACE:+-x} -c '
        source "$1"
        source "$2"
        asked=()
        compopt() { local IFS=" "; asked+=("$*"); }
        line=$3 words=() word="" kind="" quote="" apostrophe=$(printf "\x27")
        for ((i = 0; i < ${#line}; i++)); do
            c=${line:i:1}
            if [[ -n $quote ]]; then
                word+=$c
                [[ $c == "$quote" ]] && quote=""
                continue
            fi
            case $c in
                [[:blank:]])
                    [[ -n $word ]] && words+=("$word")
                    word="" kind="" ;;
                [\>\<=\;\|\&\(:])
                    [[ $kind == w ]] && { words+=("$word"); word=""; }
                    word+=$c kind=b ;;
                *)
                    [[ $kind == b ]] && { words+=("$word"); word=""; }
                    [[ $c == \" || $c == "$apostrophe" ]] && quote=$c
                    [[ $c == \\ ]] && { word+=$c; ((i++)); c=${line:i:1}; }
                    word+=$c kind=w ;;
            esac
        done
        words+=("$word")
        COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
        COMP_TYPE=9 COMP_KEY=9
        _kolvex kolvex "${words[-1]}" "${words[-2]}"
        ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
        ((${#asked[@]} == 0)) || printf "(%s)\n" "${asked[@]}" | LC_ALL=C sort -u
    ' _ "$loader" "$completion" "$1"
}

expect() {  # expect LINE OFFERED...: exactly these lines
    local line=$1 want got
    shift
    want=$(printf '%s\n' "$@")
    got=$(offered "$line")
    [ "$got" = "$want" ] || fail "after '$line' offered
$got
and not
$want"
}
has() {  # has LINE OFFERED...: among the lines
    local line=$1 got
    shift
    got=$(offered "$line")
    for w in "$@"; do
        grep -qxF -- "$w" <<<"$got" || fail "after '$line' '$w' is not among
$got"
    done
}

# Filename mode is asked for case by case, never for every reply.
registered=$(bash --norc --noprofile -c 'source "$1"; source "$2"; complete -p kolvex' _ "$loader" "$completion")
[ "$registered" = "complete -F _kolvex kolvex" ] || fail "registered as: $registered"

# Place 1: folders, or a job file after "/job:", or the two options.
expect 'kolvex tw' 'two words' '(-o filenames)'
expect 'kolvex ' '/job:' '/undo:' 'dest/' 'jobs/' 'two\ words/' '(-o nospace)'
expect 'kolvex /J' '/job:' '(-o nospace)'
expect 'kolvex /job:jo' 'jobs' '(-o filenames)'
expect 'kolvex /JOB:jobs/w' 'jobs/web.job' '(-o filenames)'
expect 'kolvex --v' '--version'
# Place 2: "/d" among the folders, shown whole.
expect 'kolvex src ' '/d' 'dest/' 'jobs/' 'two\ words/' '(-o nospace)'
has 'kolvex src /d' '/d' '/dev/'
has 'kolvex src /' '/d' '/tmp/'
[[ $(offered 'kolvex src /') != *filenames* ]] || fail "'/d' offered in filename mode"
expect 'kolvex src de' 'dest' '(-o filenames)'
expect 'kolvex "two words" t' 'two words' '(-o filenames)'
# Place 5 and on: the switches not yet given, in whatever case they were.
switches=$("$program" --help | grep -oE '^  /[a-z-]+' | sed 's/^  //' | LC_ALL=C sort)
[ -n "$switches" ] || fail "no switches in kolvex --help"
# A switch with a value is offered with its colon, to go on typing the value.
[ "$(offered 'kolvex a b 3 "" ' | grep -v '^(' | sed 's/:$//' | LC_ALL=C sort)" = "$switches" ] || fail "the switches offered are not those of kolvex --help"
expect 'kolvex a b 3 "" /AUTO /l' '/list' '/log'
expect 'kolvex a b 3 "" /auto /copy /List /log /xdev /rmdirs "" /' '/depth:' '/exclude:' '/free:' '/include:' '/keep-daily:' \
    '/keep-monthly:' '/keep-weekly:' '/keep-yearly:' '/keep:' '/max:' '/maxsize:' '/minsize:' '/quota:' '/run:' '/threads:' '/time:' \
    '/trash' '(-o nospace)'
expect 'kolvex a b 3 "" /auto /keep' '/keep-daily:' '/keep-monthly:' '/keep-weekly:' '/keep-yearly:' '/keep:' '(-o nospace)'
expect 'kolvex a b 3 "" "" "" "" /auto /c' '/copy'
expect 'kolvex /job:jobs/web.job /a' '/auto'
# After /undo:RECORD only what goes with an undo.
expect 'kolvex /undo:log.txt /' '/list' '/log' '/run:' '/threads:' '/trash' '(-o nospace)'
expect 'kolvex /U' '/undo:' '(-o nospace)'
# A value: one of its set, in the case the switch was typed in; otherwise a hint, with an empty
# offer beside it so the shell types neither.
expect 'kolvex a b 3 "" /time:' 'a' 'accessed' 'b' 'c' 'changed' 'created' 'm' 'modified'
expect 'kolvex a b 3 "" /TIME:mo' 'modified'
expect 'kolvex a b 3 "" /auto /time:cr' 'created'
expect 'kolvex a b 3 "" /time:x'
expect 'kolvex /job:jobs/web.job /time:a' 'a' 'accessed'
expect 'kolvex a b 3 "" /keep:' '' 'N: a number of files, at least 1'
expect 'kolvex a b 3 "" /Threads:9' '' 'N: a number from 1 to 64'
expect 'kolvex a b 3 "" /exclude:logs/' '' 'PATTERN: a pattern such as *.keep, logs/old or cache/'
# A flag or an unknown switch has no value to offer.
expect 'kolvex a b 3 "" /auto:'
expect 'kolvex a b 3 "" /nothing:'
expect 'kolvex /job:jobs/web.job /auto /l' '/list' '/log'
# After a redirection, its file; and neither counts as a parameter.
expect 'kolvex a b 3 "" /auto >> lo' 'log.txt' '(-o filenames)'
expect 'kolvex a b 3 "" /auto >lo' 'log.txt' '(-o filenames)'
expect 'kolvex a b 3 "" /auto 2>> lo' 'log.txt' '(-o filenames)'
expect 'kolvex a b 3 "" /auto >> log.txt /l' '/list' '/log'
expect 'kolvex a b 2>&1 3 "" /a' '/auto'
echo "completion: all offered as expected"
