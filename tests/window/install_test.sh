#!/usr/bin/env bash
# The install tree: "cmake --install" into a scratch prefix puts every file where a Linux system
# looks for it, the desktop entry is valid, and the manual page renders without a warning and
# covers what "kolvex --help" lists.
#   install_test.sh BUILD-DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kolvex-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kolvex share/applications/kolvex.desktop share/icons/hicolor/scalable/apps/kolvex.svg \
         share/icons/hicolor/64x64/apps/kolvex.png share/man/man1/kolvex.1; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/kolvex" ] || fail "bin/kolvex cannot be run"

desktop="$prefix/share/applications/kolvex.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx "Exec=kolvex" "$desktop" || fail "the desktop entry does not start kolvex"
grep -qx "Icon=kolvex" "$desktop" || fail "the desktop entry does not name the installed icon"

man="$prefix/share/man/man1/kolvex.1"
warnings=$(groff -ww -man -Tutf8 -z "$man" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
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
