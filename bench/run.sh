#!/usr/bin/env bash
# The benchmark: Kolvex against find, cp, rsync and rclone on the same trees, in one run.
#
#   bench/run.sh                      # 100,000 files in 1,000 folders, 5 runs per command
#   bench/run.sh --files 1000000      # a million files (10,000 folders)
#   bench/run.sh --files 100000,1000000 --rows delete,walk   # time per file and RSS, both sizes
#   bench/run.sh --runs 9 --rows delete,move
#   bench/run.sh --fs host --state cached   # trees right in /tmp, left in the page cache
#   bench/run.sh --strace             # system calls per file instead of times
#   bench/run.sh --engine             # the sweep engine alone (bench/engine_driver.cpp), no window
#   bench/run.sh --kolvex PATH        # a program built elsewhere, no build
#
# Installs the peers from Debian's packages when they are missing (as root), builds Kolvex in
# build-bench/, makes its trees itself under /tmp/kolvex-bench and /dev/shm/kolvex-bench, and
# writes bench/RESULTS.md. Every other option goes to bench/bench.py (see --help there).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${KOLVEX_BENCH_BUILD:-$top/build-bench}
cd "$top"
orig=("$@")

engine=0 kolvex="" results="" strace=0 pass=()
while (($#)); do
    case $1 in
        --engine) engine=1 ;;
        --kolvex) kolvex=$2; shift ;;
        --kolvex=*) kolvex=${1#*=} ;;
        --results) results=$2; shift ;;
        --results=*) results=${1#*=} ;;
        --strace) strace=1; pass+=("$1") ;;
        -h|--help) sed -n '2,17p' "$0"; echo; pass+=("$1") ;;
        *) pass+=("$1") ;;
    esac
    shift
done

# Peers and tools, from Debian's packages. The peers are benchmark tools only.
need=()
have() { command -v "$1" >/dev/null 2>&1; }
for t in rclone:rclone rsync:rsync find:findutils cp:coreutils xargs:findutils \
         Xvfb:xvfb python3:python3 g++:g++ cmake:cmake make:make mkfs.ext4:e2fsprogs \
         losetup:mount; do
    have "${t%%:*}" || need+=("${t#*:}")
done
((strace)) && { have strace || need+=(strace); }
if ((${#need[@]})); then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${need[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${need[@]}" </dev/null
    else
        echo "Missing (install them, or run as root): ${need[*]}" >&2
        exit 1
    fi
fi

# The programs: Kolvex (or the engine alone) and the tree generator.
mkdir -p "$build/bench"
driver=""
if [ -z "$kolvex" ]; then
    bash scripts/setup.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    if ((engine)); then
        cmake --build "$build" -j2 --target kolvex_engine
    else
        cmake --build "$build" -j2 --target kolvex
        kolvex=$build/kolvex
    fi
    g++ -std=c++20 -O2 -g -Ilib -Iapp -o "$build/bench/engine_driver" bench/engine_driver.cpp \
        "$build/libkolvex_engine.a"
    driver=$build/bench/engine_driver
    ((engine)) && kolvex=$driver
fi
[ -x "$kolvex" ] || { echo "no program at $kolvex" >&2; exit 1; }
g++ -O2 -o "$build/bench/gen_tree" bench/gen_tree.cpp
g++ -O2 -o "$build/bench/measure" bench/measure.cpp

label=kolvex
((engine)) && label=engine
if [ -z "$results" ]; then
    if ((strace)); then results=$build/bench/strace.md
    elif ((engine)); then results=$build/bench/engine.md
    else results=$here/RESULTS.md
    fi
fi
# Which source was measured: the commit, and whether the work tree differed from it.
revision=${KOLVEX_BENCH_REVISION:-}
if [ -z "$revision" ] && git -C "$top" rev-parse --short HEAD >/dev/null 2>&1; then
    revision=$(git -C "$top" rev-parse --short HEAD)
    git -C "$top" diff --quiet HEAD -- lib app kolvex.cpp CMakeLists.txt 2>/dev/null ||
        revision="$revision with uncommitted changes"
fi
cmdline="bench/run.sh${orig[*]:+ ${orig[*]}}"
exec python3 bench/bench.py --kolvex "$kolvex" --label "$label" --gen "$build/bench/gen_tree" \
    --measure "$build/bench/measure" ${driver:+--engine-driver "$driver"} \
    --results "$results" --command "$cmdline" --revision "${revision:-unknown}" "${pass[@]}"
