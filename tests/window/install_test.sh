#!/usr/bin/env bash
# The install tree: "cmake --install" into a scratch prefix puts every file where a Linux system
# looks for it, the program finds its window module there and nowhere else, the desktop entry is
# valid, and the manual page renders without a warning and covers what "kolvex --help" lists.
#   install_test.sh BUILD-DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kolvex-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kolvex lib/kolvex/kolvex-window.so share/applications/kolvex.desktop \
         share/icons/hicolor/scalable/apps/kolvex.svg share/icons/hicolor/64x64/apps/kolvex.png \
         share/man/man1/kolvex.1.gz share/bash-completion/completions/kolvex \
         share/doc/kolvex/copyright share/doc/kolvex-gui/copyright; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/kolvex" ] || fail "bin/kolvex cannot be run"

# The units start the program this install put in place, on the jobs' folder it made, whatever
# the prefix given when installing: /usr as the package has them, another one below itself, the
# system's /etc left alone (/opt/NAME has /etc/opt/NAME, as GNUInstallDirs gives it).
units() {  # units PREFIX ROOT PROGRAM JOBS: the units under ROOT, an install into PREFIX
    local service=$2$1/lib/systemd/system/kolvex@.service timer=$2$1/lib/systemd/system/kolvex@.timer
    [ -s "$service" ] && [ -s "$timer" ] || fail "no units in $1/lib/systemd/system"
    [ "$(sed -n 's/^ExecStart=//p' "$service")" = "$3 /job:$4/%i.job /auto" ] ||
        fail "installed into $1, the unit starts: $(grep ExecStart= "$service")"
    grep -q "^Description=Kolvex job %i ($4/%i.job)\$" "$service" || fail "the unit's description: $(grep Description= "$service")"
    grep -q "^# Runs the Kolvex job $4/NAME.job " "$timer" || fail "the timer names another folder than $4"
    [ -d "$2$4" ] || fail "installed into $1, no jobs' folder $4"
}
units "$prefix" "" "$prefix/bin/kolvex" "$prefix/etc/kolvex"
while IFS= read -r installed; do
    [[ $installed == "$prefix"/* ]] || fail "installed outside $prefix: $installed"
done <"$build/install_manifest.txt"
for into in /usr /usr/local /opt/kolvex /; do
    staged=$(mktemp -d /tmp/kolvex-staged-XXXXXX)
    DESTDIR=$staged cmake --install "$build" --prefix "$into" >/dev/null
    below=${into%/}
    case $into in
        /usr | /) jobs=/etc/kolvex ;;
        /opt/*) jobs=/etc$into/kolvex ;;
        *) jobs=$into/etc/kolvex ;;
    esac
    units "$below" "$staged" "$below/bin/kolvex" "$jobs"
    [ "$into" = /usr ] || [ "$into" = / ] || [[ $jobs == /etc/opt/* ]] || [ ! -e "$staged/etc" ] ||
        fail "installed into $into, something was made in /etc"
    rm -rf "$staged"
done

# The window module, in a tree unpacked where the build never put it. With Qt's offscreen
# platform the window's own rules answer that no one can see it: that is the module talking.
mkdir -p "$prefix/src"
touch -d "60 days ago" "$prefix/src/old.log"
run() {  # run DISPLAY-VARIABLES... -- PARAMETERS...: sets $status and $said
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    status=0
    said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${vars[@]}" timeout 20 \
        "$prefix/bin/kolvex" "$@" 2>&1 </dev/null) || status=$?
}
run QT_QPA_PLATFORM=offscreen -- "$prefix/src" /d 30 ""
[ "$status" -eq 2 ] && grep -q "no display to show the window on" <<<"$said" ||
    fail "the installed window module was not used: status $status, $said"
mv "$prefix/lib/kolvex" "$prefix/elsewhere"
for vars in "DISPLAY=:99" "DISPLAY=:99 LD_LIBRARY_PATH=$prefix/elsewhere"; do
    # shellcheck disable=SC2086
    run $vars -- "$prefix/src" /d 30 ""
    [ "$status" -eq 2 ] && grep -q "the window needs the kolvex-gui package" <<<"$said" ||
        fail "without its module ($vars): status $status, $said"
done
mkdir "$prefix/lib/kolvex"
echo "not a module" >"$prefix/lib/kolvex/kolvex-window.so"
run DISPLAY=:99 -- "$prefix/src" /d 30 ""
[ "$status" -eq 2 ] && grep -q "the window needs the kolvex-gui package" <<<"$said" ||
    fail "with a broken module: status $status, $said"
[ -e "$prefix/src/old.log" ] || fail "a window run without a window deleted files"
run DISPLAY=:99 -- "$prefix/src" /d 30 "" /auto
[ "$status" -eq 0 ] && [ ! -e "$prefix/src/old.log" ] || fail "/auto without a module: status $status, $said"

# Completion is tested on its source (completion_test.sh); here, that it is what is installed.
cmp "$prefix/share/bash-completion/completions/kolvex" "$(dirname "$0")/../../res/kolvex.bash-completion" ||
    fail "the installed completion is not res/kolvex.bash-completion"

desktop="$prefix/share/applications/kolvex.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx "Exec=kolvex" "$desktop" || fail "the desktop entry does not start kolvex"
grep -qx "Icon=kolvex" "$desktop" || fail "the desktop entry does not name the installed icon"

man="$prefix/kolvex.1"
zcat "$prefix/share/man/man1/kolvex.1.gz" >"$man"
warnings=$(groff -ww -man -Tutf8 -z "$man" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
glued=$(awk '
# An alternating-font macro (.BR, .IR, ...) glues its arguments together: two bare words in a
# row among them were meant as a phrase, and render as one ("daysthatarenotanumber").
/^\.(BR|RB|IR|RI|BI|IB)[ \t]/ {
    line = substr($0, 4); n = 0; arg = ""; quoted = 0; some = 0
    for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == "\"") { quoted = !quoted; some = 1; continue }
        if (!quoted && (c == " " || c == "\t")) {
            if (some) { args[++n] = arg; arg = ""; some = 0 }
            continue
        }
        arg = arg c; some = 1
    }
    if (some) args[++n] = arg
    for (i = 2; i <= n; i++)
        if (args[i - 1] ~ /^[A-Za-z]+$/ && args[i] ~ /^[A-Za-z]+$/) { print FNR ": " $0; break }
}
' "$man")
[ -z "$glued" ] || fail "the manual page glues words together (quote the phrase): $glued"
# Plain text, one blank between words, so phrases can be looked up across line breaks.
page=$(groff -man -Tutf8 -P-cbou "$man" 2>/dev/null | tr -s ' \n' '  ')
has() { grep -qF -- "$1" <<<"$page" || fail "the manual page lacks: $1"; }

help=$(timeout 20 "$prefix/bin/kolvex" --help)
version=$(timeout 20 "$prefix/bin/kolvex" --version)
has "$version"
for option in --help -h "/?" --version $(grep -oE '^  /[a-z]+' <<<"$help"); do
    has "$option"
done
statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$(groff -man -Tutf8 -P-cbou "$man" 2>/dev/null)")
for status in $(sed -n '/^Exit status/,/^Examples/p' <<<"$help" | grep -oE '^  [0-9]  '); do
    grep -qE "^ +$status +[A-Z]" <<<"$statuses" || fail "the manual page lacks exit status $status"
done
# The examples' commands, without the explanation beside them.
while IFS= read -r example; do
    has "$example"
done < <(sed -n '/^Examples:/,$p' <<<"$help" | grep -E '^  kolvex ' | sed -E 's/^  //; s/  +.*//')
echo "install tree complete"
