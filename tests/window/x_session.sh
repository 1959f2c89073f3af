#!/usr/bin/env bash
# The program on a real X server (Xvfb): fields typed into and the button clicked with X key
# and mouse events, the boxes read back and answered, the file system checked, and screenshots
# kept as artifacts.
#   x_session.sh KOLVEX HELPER ARTIFACT-DIR
set -euo pipefail
kolvex=$1 helper=$2 artifacts=$3
if [ "${4:-}" != "--inside" ]; then
    mkdir -p "$artifacts"
    # -noreset: by default the server starts over each time its last client leaves (every
    # xdotool call, every program that ends), and a program connecting meanwhile is refused.
    # xvfb-run picks a free display number before it starts the server; another X server
    # starting at the same moment can take it. Such a start is tried again; a session that
    # began and failed is not.
    started="$artifacts/.session-started"
    for attempt in 1 2 3; do
        rm -f "$started"
        status=0
        timeout 150 xvfb-run -a -s "-screen 0 640x480x24 -noreset" bash "$0" "$kolvex" "$helper" "$artifacts" --inside || status=$?
        [ "$status" -eq 0 ] || [ -e "$started" ] || { echo "the X server did not start (attempt $attempt)" >&2; sleep 1; continue; }
        exit "$status"
    done
    exit 1
fi
touch "$artifacts/.session-started"

# In sanitizer builds: the libraries below Qt on X11 keep some memory to the end.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

tmp=$(mktemp -d /tmp/kolvex-x-XXXXXX)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    "$helper" shot "$artifacts/x_failure.png" || true
    exit 1
}

# tree NAME: old files in NAME/ and NAME/sub/, one new file.
tree() {
    mkdir -p "$tmp/$1/sub"
    echo old >"$tmp/$1/old.log"
    echo old >"$tmp/$1/sub/old.txt"
    echo new >"$tmp/$1/new.log"
    touch -d "60 days ago" "$tmp/$1/old.log" "$tmp/$1/sub/old.txt"
}

. "$(dirname "$0")/../fixture/until_true.sh"

# shown TITLE: the id of the visible window with exactly this title, if there is one.
shown() {
    local pattern
    pattern="^$(printf '%s' "$1" | sed 's/[].[?*+^$()|\\]/\\&/g')\$"
    xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true
}

is_shown() { [ -n "$(shown "$1")" ]; }
# window TITLE: the same, waiting for it to appear.
window() { until_true 10 is_shown "$1" && shown "$1"; }

# gone ID: waits until the window is no longer shown.
hidden() { [[ $(xwininfo -id "$1" 2>/dev/null) != *IsViewable* ]]; }
gone() { until_true 10 hidden "$1"; }

# has_prop ID PROPERTY TEXT: whether the window's property, as xprop shows it, contains TEXT.
# Not through "| grep -q": grep leaves at the first match, and xprop, still writing the icon's
# picture, dies of SIGPIPE, which pipefail makes a failure.
has_prop() { [[ $(xprop -id "$1" "$2" 2>/dev/null) == *"$3"* ]]; }

# finish: the program must end by itself, with status $1.
ended() { ! kill -0 "$pid" 2>/dev/null; }
finish() {
    local status=0
    until_true 10 ended || fail "the program did not end"
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# box_text: what Ctrl+C copies from the focused box.
box_text() {
    xdotool key ctrl+c
    "$helper" clip
}
# A box can be shown before it has the focus, and then Ctrl+C copies nothing yet.
box_is() { [ "$(box_text)" = "$1" ]; }
box_has() { grep -qF "$1" <<<"$(box_text)"; }
rule=---------------------------

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
type_into() { click "$1" "$2" "$3"; xdotool type --delay 10 "$4"; }

# Under load the server may take a moment before it takes connections; a program started
# before that would fall back to no display at all.
answers() { xdpyinfo >/dev/null 2>&1; }
until_true 10 answers || fail "the X server does not answer"

# 1. A person fills the fields and presses the button; the result box says OK.
tree src
"$kolvex" & pid=$!
win=$(window "Copy/Delete/Move Old Files") || fail "the window did not appear"
# The window can be mapped before its caption, class and icon are all set.
until_true 10 has_prop "$win" _NET_WM_NAME '_NET_WM_NAME(UTF8_STRING) = "Copy/Delete/Move Old Files"' ||
    fail "caption: $(xprop -id "$win" _NET_WM_NAME)"
until_true 10 has_prop "$win" WM_CLASS '"Kolvex Tool"' || fail "application title: $(xprop -id "$win" WM_CLASS)"
until_true 10 has_prop "$win" _NET_WM_ICON "Icon (64 x 64)" || fail "no window icon"
type_into "$win" 150 18 "$tmp/src"   # SourceEdit
type_into "$win" 150 42 "$tmp/dst"   # DestEdit
type_into "$win" 225 93 "30"         # DaysEdit
"$helper" shot "$artifacts/x_filled.png" 0 0 261 160
click "$win" 215 140                 # Button1
box=$(window "Move Results") || fail "no result box"
"$helper" shot "$artifacts/x_result_box.png"
until_true 10 box_is "$(printf '%s\n' $rule "Move Results" $rule OK $rule OK $rule)" ||
    fail "result box: $(box_text)"
xdotool key Return
gone "$box" || fail "Enter did not close the result box"
[ -f "$tmp/dst/old.log" ] && [ -f "$tmp/dst/sub/old.txt" ] && [ ! -e "$tmp/src/old.log" ] &&
    [ ! -e "$tmp/src/sub/old.txt" ] && [ -f "$tmp/src/new.log" ] || fail "files: $(cd "$tmp" && find . | sort)"

# The close box ends the program with status 0.
"$helper" close "$win"
finish 0

# 2. Deleting newer files asks first; Esc and the close box leave the question open, No keeps
#    the files, Yes deletes them.
tree newer
"$kolvex" "$tmp/newer" "" "-5" & pid=$!
win=$(window "Copy/Delete/Move Old Files") || fail "the window did not appear"
click "$win" 215 140
box=$(window "Delete NEWER files?..") || fail "no question before deleting newer files"
xdotool key Escape
sleep 0.5
"$helper" close "$box"
sleep 0.5
[ "$(shown "Delete NEWER files?..")" = "$box" ] || fail "Esc or the close box dismissed the question"
"$helper" shot "$artifacts/x_question.png"
until_true 10 box_has "Are you sure you want to DELETE the"$'\r'" files NEWER than 5 days?" ||
    fail "question: $(box_text)"
xdotool key n
gone "$box" || fail "No did not answer the question"
sleep 0.5
[ -z "$(shown "Delete Results")" ] || fail "a run after No"
[ -f "$tmp/newer/new.log" ] || fail "No deleted files"
click "$win" 120 140   # no control here: it only brings the focus back to the window
xdotool key alt+d
box=$(window "Delete NEWER files?..") || fail "Alt+D did not press the button"
xdotool key Return
box=$(window "Delete Results") || fail "no result box after Yes"
xdotool key Return
gone "$box" || fail "Enter did not close the result box"
[ ! -e "$tmp/newer/new.log" ] && [ -f "$tmp/newer/old.log" ] || fail "Yes did not delete the newer file"
"$helper" close "$win"
finish 0

# 3. Unattended runs with a display show no box and end by themselves.
tree auto
"$kolvex" "$tmp/auto" "$tmp/auto-out" 30 "" /auto & pid=$!
finish 0
[ -f "$tmp/auto-out/old.log" ] && [ -f "$tmp/auto/new.log" ] || fail "the unattended run did not move"
"$kolvex" "$tmp/missing" "$tmp/auto-out" 30 "" /auto 2>"$tmp/err" & pid=$!
finish 1
grep -qx "kolvex: ERROR - Directory does not exist: $tmp/missing/ (No such file or directory)" "$tmp/err" ||
    fail "stderr: $(cat "$tmp/err")"
echo "x session passed; screenshots in $artifacts"
