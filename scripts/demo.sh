#!/usr/bin/env bash
# The main job on a demo tree: installs what is missing, builds Kolvex, makes a small tree of
# old and new files, moves the files older than 30 days with an unattended run, and shows the
# tree before and after. It needs only a compiler and CMake: the program is built alone, as a
# server builds it, without the window (Qt) or the tests (scripts/test.sh brings in the rest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --program
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKOLVEX_WINDOW=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

demo=$(mktemp -d /tmp/kolvex-demo-XXXXXX)
mkdir -p "$demo/logs/app/2026" "$demo/logs/web"
for f in app/2026/old-1.log app/old-2.txt web/old-3.log; do
    echo "old data" >"$demo/logs/$f"
    touch -d "60 days ago" "$demo/logs/$f"
done
for f in app/2026/new-1.log web/new-2.log; do
    echo "new data" >"$demo/logs/$f"
done

show() { (cd "$demo" && find . -type f -printf '%TY-%Tm-%Td  %p\n' | sort -k2); }
echo "Before:"; show
echo
echo "\$ kolvex $demo/logs $demo/archive 30 \"\" /auto"
status=0
build-demo/kolvex "$demo/logs" "$demo/archive" 30 "" /auto || status=$?
echo "exit status $status"
echo
echo "After:"; show
echo
echo "The demo tree stays in $demo"
exit "$status"
