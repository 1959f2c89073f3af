#!/usr/bin/env bash
# kolvex.exe's window under Wine on an X server of its own (Xvfb), driven with X key and mouse
# events as a person drives it: the caption, the client size and each control's place, the
# title the taskbar shows, typing into the fields, clicking the button where it is, Tab, the
# accelerator, resizing by the frame, the boxes read back and answered (Esc and Alt+F4 leave the
# question open), an unattended run that shows its window, runs and ends, and one started
# minimised that waits for its first activation. The helper reads the windows as Windows knows
# them; screenshots are kept as artifacts.
#   window_test.sh WINE-RUN KOLVEX.exe WINTREE.exe ARTIFACT-DIR
set -euo pipefail
wine_run=$1 kolvex=$2 wintree=$3 artifacts=$4
if [ "${5:-}" != "--inside" ]; then
    mkdir -p "$artifacts"
    # xvfb-run picks a free display number before it starts the server; another X server
    # starting at the same moment can take it. Such a start is tried again; a session that
    # began and failed is not.
    started="$artifacts/.session-started"
    for attempt in 1 2 3; do
        rm -f "$started"
        status=0
        timeout 200 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" "$@" --inside || status=$?
        [ "$status" -eq 0 ] || [ -e "$started" ] || { echo "the X server did not start (attempt $attempt)" >&2; sleep 1; continue; }
        exit "$status"
    done
    exit 1
fi
touch "$artifacts/.session-started"
start_time=$SECONDS

# Wine's programs draw through the display of their desktop, which the prefix's first program
# to need one made: this test runs alone, and starts and ends the prefix's server, so that the
# desktop is made on this X server and gone with it.
"$wine_run" --stop
tmp=$(mktemp -d /tmp/kolvex-winwin-XXXXXX)
pid=""
dpi() {
    if [ "$1" = 96 ]; then
        "$wine_run" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f
    else
        "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f
    fi >/dev/null 2>&1 || true
    "$wine_run" --stop
}
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    dpi 96
    rm -rf "$tmp"
}
trap cleanup EXIT
export KOLVEX_WINE_DISPLAY=$DISPLAY

form="Copy/Delete/Move Old Files"
wt() { "$wine_run" "$wintree" "$@"; }
# The server and the desktop start here, away from this test's output: what outlives the test
# must not hold the pipe its runner reads.
wt wait "no such window" gone </dev/null >/dev/null 2>&1

step() { echo "--- $* ($((SECONDS - start_time)) s)"; }
fail() {
    echo "FAIL: $*" >&2
    wt shot "$(win "$artifacts/win_failure.png")" "$form" 2>/dev/null || true
    exit 1
}

# win PATH: the Unix path as the Windows program names it.
win() { printf 'Z:%s' "${1//\//\\}"; }
# esc TEXT: the text as the helper writes it.
esc() { printf '%s' "${1//\\/\\\\}"; }

# tree NAME: old files in NAME/ and NAME/sub/, one new file.
tree() {
    mkdir -p "$tmp/$1/sub"
    echo old >"$tmp/$1/old.log"
    echo old >"$tmp/$1/sub/old.log"
    echo new >"$tmp/$1/new.log"
    touch -d "60 days ago" "$tmp/$1/old.log" "$tmp/$1/sub/old.log"
}

. "$(dirname "$0")/../fixture/until_true.sh"

start() { "$wine_run" "$kolvex" "$@" & pid=$!; }
ended() { ! kill -0 "$pid" 2>/dev/null; }
# finish STATUS: the program must end by itself, with this status.
finish() {
    local status=0
    until_true 15 ended || fail "the program did not end"
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

# shown TITLE: waits for the window; then `seen` holds what the helper lists of it.
seen=""
shown() { wt wait "$1" >/dev/null && seen=$(wt tree "$1"); }
# has TITLE TEXT: whether the listing of the window holds this text (waiting for it a while).
has_now() { seen=$(wt tree "$1") && grep -qF -- "$2" <<<"$seen"; }
has() { until_true 10 has_now "$1" "$2"; }
line() { grep -m1 "^$1"$'\t' <<<"$seen" || true; }
# The texts of a box's statics, each with its flags, sorted.
statics() { grep $'^child\t0\tStatic\t' <<<"$seen" | cut -f4,9 | LC_ALL=C sort; }
field() { cut -f"$2" <<<"$(line "$1")"; }

# The client area's origin on the screen, from the last listing.
origin() { ox=$(field window 4) oy=$(field window 5); }
# click X Y: a click at this point of the form's client area.
click() { xdotool mousemove $((ox + $1)) $((oy + $2)) click 1; }
type_into() { click "$1" "$2"; xdotool type --delay 10 "$3"; }
focus_is() { has "$form" "$(printf 'focus\t%s\t%s' "$1" "$2")" || fail "focus: $(line focus), expected $1 $2"; }

# check_controls: the form's controls, in tab order, against the layout at 96 dots per inch:
# depth (0 on the form, 1 in the panel), class, text, left, top, width (at least, with +: a
# text gets the width its font needs) and height, relative to the parent's client area.
check_controls() {
    local expected actual i want got wantw gotw
    mapfile -t expected
    mapfile -t actual < <(grep '^child' <<<"$seen" | cut -f2-8 | tr '\t' '|')
    [ "${#actual[@]}" -eq "${#expected[@]}" ] || fail "$(printf 'controls:\n%s' "$(grep '^child' <<<"$seen")")"
    for i in "${!expected[@]}"; do
        IFS='|' read -r -a want <<<"${expected[$i]}"
        IFS='|' read -r -a got <<<"${actual[$i]}"
        wantw=${want[5]%+} gotw=${got[5]}
        if [ "${got[*]:0:5}" != "${want[*]:0:5}" ] || [ "${got[6]}" != "${want[6]}" ] ||
            { [ "$wantw" = "${want[5]}" ] && [ "$gotw" != "$wantw" ]; } || [ "$gotw" -lt "$wantw" ]; then
            fail "control $i: ${actual[$i]}; expected ${expected[$i]}"
        fi
    done
}

step "the window as it opens"
# 1. The window as it opens without parameters.
tree src
start
shown "$form" || fail "the window did not appear"
line window | grep -q $'\tvisible,caption,sysmenu,sizeable,minimizebox,maximizebox,owned$' ||
    fail "window: $(line window)"
[ "$(field window 6) x $(field window 7)" = "261 x 160" ] || fail "client size: $(line window)"
[ "$(field owner 3)" = "Kolvex Tool" ] || fail "the form's owner: $(line owner)"
# The form is owned, so its own caption gets no taskbar button; its owner's title does.
[ "$(grep '^taskbar' <<<"$seen")" = $'taskbar\tKolvex Tool' ] || fail "taskbar: $(grep '^taskbar' <<<"$seen")"
check_controls <<'EOF'
0|Button|&Delete|178|128|75|25
0|Edit||109|8|139|21
0|Edit||109|32|139|21
0|Button|Busy|8|125|54+|32
0|Edit||109|56|139|21
0|TPanel||103|80|150|33
1|Edit||101|3|41|21
1|Button|Older than|8|0|73+|17
1|Button|Newer than|8|16|73+|17
0|Button|COPY only|6|102|81+|17
0|Static|Source |8|11|37+|13
0|Static|Destination |8|35|56+|13
0|Static|File Extns|8|59|45+|13
0|Static|File Age (days)|8|83|69+|13
EOF
grep -qx $'child\t1\tButton\tOlder than\t.*checked' <<<"$seen" || fail "Older than is not checked"
focus_is Button "&Delete"
wt shot "$(win "$artifacts/win_empty.png")" "$form"

step "typing into the fields"
# Typed into, each field where the layout puts it; the caption follows the destination.
origin
type_into 178 18 "$(win "$tmp/src")"
type_into 178 42 "$(win "$tmp/dst")"
type_into 178 66 "*.log"
type_into 225 93 "30"
src=$(esc "$(win "$tmp/src")") dst=$(esc "$(win "$tmp/dst")")
for want in $'Edit\t'"$src" $'Edit\t'"$dst" $'Edit\t*.log' $'Edit\t30' $'Button\t&Move'; do
    has "$form" "$want" || fail "no ${want//$'\t'/ } in $seen"
done

step "Tab order"
# Tab visits the controls in their order; Busy, a radio button that is not checked, is no tab
# stop, and the direction pair is entered at its checked button.
for want in $'Button\tOlder than' $'Button\tCOPY only' $'Button\t&Move' $'Edit\t'"$src" $'Edit\t'"$dst" \
    $'Edit\t*.log' $'Edit\t30'; do
    xdotool key Tab
    focus_is "${want%%$'\t'*}" "${want#*$'\t'}"
done

step "the button and the result box"
# The button, clicked where it is, runs the job; the result box says OK and Enter closes it.
click 215 140
shown "Move Results" || fail "no result box"
wt shot "$(win "$artifacts/win_result_box.png")" "Move Results"
[ "$(statics)" = $'\tvisible\nOK\tvisible' ] || fail "result box (a text OK, no icon): $seen"
grep -qx $'child\t0\tButton\tOK\t.*' <<<"$seen" || fail "result box's button: $seen"
xdotool key Return
wt wait "Move Results" gone || fail "Enter did not close the result box"
[ -f "$tmp/dst/old.log" ] && [ -f "$tmp/dst/sub/old.log" ] && [ ! -e "$tmp/src/old.log" ] &&
    [ -f "$tmp/src/new.log" ] || fail "files: $(cd "$tmp" && find . | sort)"

step "resizing"
# Dragged by its right frame the window grows; the right-anchored controls follow the edge.
# The size limits hold from this first resize on: the height at least 198, and no narrower than
# 270 or higher than 250 whatever the drag.
shown "$form"
right=$((ox + $(field window 6) + 2)) bottom=$((oy + $(field window 7) + 2))
xdotool mousemove "$right" 100 mousedown 1 mousemove $((right + 20)) 100 mousemove $((right + 50)) 100 mouseup 1
has "$form" $'child\t0\tButton\t&Move\t228\t128\t75\t25\t' || fail "Button1 after growing 50: $seen"
grep -qx $'child\t0\tEdit\t.*\t109\t8\t189\t21\t.*' <<<"$seen" || fail "SourceEdit after growing 50: $seen"
grep -qx $'child\t0\tTPanel\t\t103\t80\t200\t33\t.*' <<<"$seen" || fail "Panel1 after growing 50: $seen"
grep -qx $'child\t1\tEdit\t30\t151\t3\t41\t21\t.*' <<<"$seen" || fail "DaysEdit after growing 50: $seen"
[ "$(field window 9)" -ge 198 ] || fail "outer height below 198: $(line window)"
right=$((right + 50)) bottom=$((oy + $(field window 7) + 2))
xdotool mousemove "$right" 100 mousedown 1 mousemove $((right - 100)) 100 mousemove 10 100 mouseup 1
xdotool mousemove 100 "$bottom" mousedown 1 mousemove 100 $((bottom + 100)) mousemove 100 700 mouseup 1
limited() { seen=$(wt tree "$form") && [ "$(field window 8)" -eq 270 ] && [ "$(field window 9)" -gt 240 ]; }
until_true 10 limited && [ "$(field window 9)" -le 250 ] || fail "outer size after the drags: $(line window)"

step "Alt+F4"
# Alt+F4 closes the window; the program ends with status 0.
xdotool key alt+F4
finish 0

step "the question"
# 2. Deleting newer files asks first. The question has Yes as the default and no icon; Esc and
#    Alt+F4 leave it open; No keeps the files; the bare letter and Alt with it press the button.
tree newer
start "$(win "$tmp/newer")" /d -5
shown "$form" || fail "the window did not appear"
focus_is Button "&Delete"
xdotool key d
shown "Delete NEWER files?.." || fail "the letter d did not press the button"
[ "$(statics)" = $'\tvisible\nAre you sure you want to DELETE the\\r files NEWER than 5 days?\tvisible' ] ||
    fail "question (its text, no icon): $seen"
grep -qx $'child\t0\tButton\t&Yes\t.*default' <<<"$seen" && [ "$(line focus)" = $'focus\tButton\t&Yes' ] ||
    fail "Yes is not the default: $seen"
box=$(wt wait "Delete NEWER files?..")
wt shot "$(win "$artifacts/win_question.png")" "Delete NEWER files?.."
xdotool key Escape
xdotool key alt+F4
# Nothing can be seen to happen, so the next key is sent only once the two have been taken.
sleep 1
[ "$(wt wait "Delete NEWER files?..")" = "$box" ] || fail "Esc or Alt+F4 dismissed the question"
xdotool key n
wt wait "Delete NEWER files?.." gone || fail "No did not answer the question"
[ -f "$tmp/newer/new.log" ] || fail "No deleted files"
focus_is Button "&Delete"
xdotool key alt+d
wt wait "Delete NEWER files?.." >/dev/null || fail "Alt+D did not press the button"
xdotool key Return
shown "Delete Results" || fail "no result box after Yes"
[ "$(statics)" = $'\tvisible\nOK\tvisible' ] || fail "result box: $seen"
xdotool key Return
wt wait "Delete Results" gone || fail "Enter did not close the result box"
[ ! -e "$tmp/newer/new.log" ] && [ -f "$tmp/newer/old.log" ] || fail "Yes did not delete the newer file"
xdotool key alt+F4
finish 0

step "the parameter error"
step "closing during a run"
# Closing during a run does not stop it: its result box still comes, and then the program ends.
mkdir -p "$tmp/many/sub"
(cd "$tmp/many/sub" && seq 1 500 | sed 's/$/.log/' | xargs touch -d "60 days ago")
start "$(win "$tmp/many")" "$(win "$tmp/many-out")" 30 "*.log"
shown "$form" || fail "the window did not appear"
origin
click 215 140
xdotool key alt+F4
shown "Move Results" || fail "no result box after closing during the run"
[ "$(find "$tmp/many-out" -type f | wc -l)" -eq 500 ] || fail "the run closed during was cut short"
xdotool key Return
finish 0

# 3. "/copy" without a destination: the parameter error box comes, with its icon, before the
#    window opens; the window then opens and waits.
start "$(win "$tmp/newer")" /d 30 "*.*" /copy /auto
shown "Kolvex - Error" || fail "no parameter error box"
[ "$(statics)" = $'\tvisible,icon\nParameter Error!\\r\\n\\r\\n"/d" switch can\'t be used with "/copy" switch\tvisible' ] ||
    fail "parameter error box (its text and the error icon): $seen"
! wt tree "$form" >/dev/null 2>&1 || fail "the window opened before the parameter error box was answered"
xdotool key Return
shown "$form" || fail "the window did not open after the parameter error"
xdotool key alt+F4
# A job that asked for an unattended run and got none does not end as one that worked.
finish 2

step "an unattended run"
# 4. Unattended: the window shows, the job runs, the program ends by itself with no box.
tree auto
wt wait "$form" announced >"$tmp/watch" &
watcher=$!
until_true 10 grep -q looking "$tmp/watch" || fail "the helper did not start watching"
start "$(win "$tmp/auto")" "$(win "$tmp/auto-out")" 30 "*.log" /auto
finish 0
wait "$watcher" || fail "the unattended run's window was never shown"
[ -f "$tmp/auto-out/old.log" ] && [ -f "$tmp/auto/new.log" ] && [ ! -e "$tmp/auto/old.log" ] ||
    fail "the unattended run did not move: $(cd "$tmp" && find auto auto-out | sort)"

step "a minimised start"
# 5. Started minimised, an unattended run waits for its first activation: only the taskbar's
#    window is there, minimised. A double click on it, as Wine draws it without a taskbar,
#    restores the program, and the job runs.
tree minimised
"$wine_run" start /wait /min /unix "$kolvex" "$(win "$tmp/minimised")" /d 30 "*.log" /auto & pid=$!
shown "Kolvex Tool" || fail "no application window"
line window | grep -q ',minimized$' || fail "the application window is not minimised: $(line window)"
! wt tree "$form" >/dev/null 2>&1 || fail "a minimised start showed the form"
[ -f "$tmp/minimised/old.log" ] || fail "the job ran before the program was first activated"
origin
xdotool mousemove $((ox + 40)) $((oy + 10)) click --repeat 2 --delay 80 1
finish 0
[ ! -e "$tmp/minimised/old.log" ] && [ -f "$tmp/minimised/new.log" ] || fail "the restored program did not run its job"

# 6. On a screen of 144 dots per inch every pixel of the layout is one and a half, the font too.
step "144 dots per inch"
dpi 144
start
shown "$form" || fail "the window did not appear at 144 dots per inch"
[ "$(field window 6) x $(field window 7)" = "392 x 240" ] || fail "client size at 144 dots per inch: $(line window)"
grep -q $'^child\t0\tButton\t&Delete\t267\t192\t113\t38\t' <<<"$seen" &&
    grep -q $'^child\t1\tEdit\t\t152\t5\t62\t32\t' <<<"$seen" || fail "controls at 144 dots per inch: $seen"
wt shot "$(win "$artifacts/win_144dpi.png")" "$form"
xdotool key alt+F4
finish 0
dpi 96

step "the picture"
# The picture for the README: the window with its fields filled from the command line.
start 'C:\Logs' 'D:\Archive' 30 '*.log;*.txt'
shown "$form" || fail "the window did not appear"
has "$form" $'focus\tButton\t&Move' || fail "not ready for its picture: $seen"
wt shot "$(win "$artifacts/win_window.png")" "$form"
xdotool key alt+F4
finish 0
echo "window test passed in $((SECONDS - start_time)) s; screenshots in $artifacts"
