#!/usr/bin/env bash
# The benchmark: Kolvex against find, xargs, fd, cp, rsync and rclone on the same trees, in one run.
#
#   bench/run.sh                      # the sweep's rows at 100,000 files, 100 to a folder
#   bench/run.sh --files 100000,1000000   # the whole table: both sizes (about an hour here)
#   bench/run.sh --rows delete@tmpfs,walk@slow   # rows: MODE@FS[-STATE], FS ext4, tmpfs, slow, host
#   bench/run.sh --rows classic       # every mode (delete, move, copy, xfs, walk, window, engine,
#                                     # deep) on --fs (loop ext4 by default), as before the sweep
#   bench/run.sh --rows delete,walk@ext4-cold --runs 9
#   bench/run.sh --rows delete@slow,walk@slow --threads 1,2,4,8   # /threads:N after /auto
#   bench/run.sh --peer-threads xargs=4,fd=8 --rows delete@tmpfs  # try the peers' counts
#   bench/run.sh --fs host --state cached --rows classic   # trees right in /tmp, page cache
#   bench/run.sh --strace             # system calls per file instead of times
#   bench/run.sh --engine             # the sweep engine alone (bench/engine_driver.cpp), no window
#   bench/run.sh --kolvex PATH        # a program built elsewhere, no build
#
# Installs the peers and libfuse from Debian's packages when they are missing (as root), builds
# Kolvex in build-bench/ and the waiting file system (bench/slowfs.c), mounts its own ext4 (loop
# device), tmpfs and FUSE file systems under /tmp/kolvex-bench (and unmounts them, failed or
# not), makes its trees there and in /dev/shm/kolvex-bench, and writes bench/RESULTS.md. Every
# other option goes to bench/bench.py (see --help there).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${KOLVEX_BENCH_BUILD:-$top/build-bench}
cd "$top"
orig=("$@")

engine=0 kolvex="" results="" strace=0 pass=() workdir=/tmp/kolvex-bench
while (($#)); do
    case $1 in
        --engine) engine=1 ;;
        --kolvex) kolvex=$2; shift ;;
        --kolvex=*) kolvex=${1#*=} ;;
        --results) results=$2; shift ;;
        --results=*) results=${1#*=} ;;
        --strace) strace=1; pass+=("$1") ;;
        --workdir) workdir=$2; pass+=("$1" "$2"); shift ;;
        --workdir=*) workdir=${1#*=}; pass+=("$1") ;;
        -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
                   echo; pass+=("$1") ;;
        *) pass+=("$1") ;;
    esac
    shift
done

# Peers and tools, from Debian's packages. The peers are benchmark tools only.
need=()
have() { command -v "$1" >/dev/null 2>&1; }
for t in rclone:rclone rsync:rsync find:findutils cp:coreutils xargs:findutils \
         fdfind:fd-find Xvfb:xvfb python3:python3 g++:g++ gcc:gcc cmake:cmake make:make \
         mkfs.ext4:e2fsprogs losetup:mount pkg-config:pkg-config fusermount3:fuse3; do
    have "${t%%:*}" || need+=("${t#*:}")
done
# The waiting file system is built on libfuse 3.
dpkg-query -W -f='${Status}' libfuse3-dev 2>/dev/null | grep -q "install ok installed" ||
    need+=(libfuse3-dev)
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
        cmake --build "$build" -j2 --target kolvex_cli
    else
        cmake --build "$build" -j2 --target kolvex
        kolvex=$build/kolvex
    fi
    g++ -std=c++20 -O2 -g -pthread -Ios -Iengine -Icli -o "$build/bench/engine_driver" bench/engine_driver.cpp \
        "$build/libkolvex_cli.a" "$build/libkolvex_engine.a" "$build/libkolvex_os.a"
    driver=$build/bench/engine_driver
    ((engine)) && kolvex=$driver
fi
[ -x "$kolvex" ] || { echo "no program at $kolvex" >&2; exit 1; }
g++ -O2 -Wall -Wextra -pthread -o "$build/bench/gen_tree" bench/gen_tree.cpp
g++ -O2 -o "$build/bench/measure" bench/measure.cpp
# shellcheck disable=SC2046  # pkg-config's words are flags, one each
gcc -O2 -Wall -Wextra -std=gnu11 -o "$build/bench/slowfs" bench/slowfs.c $(pkg-config --cflags --libs fuse3)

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

# bench.py unmounts what it mounted and stops the waiting file system's daemon, failed or not;
# this is for when it could not (killed outright), so that no command, daemon, mount or loop
# device is left.
stop_pid() {  # stop_pid FILE NAME: the process whose id FILE holds, if it is still NAME
    local pid
    pid=$(cat "$1" 2>/dev/null) || return 0
    if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$2"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$1"
}
cleanup() {
    local m
    stop_pid "$workdir/measure.pid" /measure
    for m in "$workdir/slow" "$workdir/tmpfs" "$workdir/fs"; do
        if grep -qs " $(realpath -m "$m") " /proc/mounts; then
            umount "$m" 2>/dev/null || umount -l "$m" || true
        fi
    done
    stop_pid "$workdir/slowfs.pid" /slowfs
    if [ -e "$workdir/fs.img" ]; then
        losetup -j "$workdir/fs.img" 2>/dev/null | cut -d: -f1 | xargs -r -n1 losetup -d || true
    fi
}
py=""
trap cleanup EXIT
# A job started with & ignores the terminal's interrupt: pass it on as a stop.
trap '[ -n "$py" ] && kill -TERM "$py" 2>/dev/null' INT TERM HUP
python3 bench/bench.py --kolvex "$kolvex" --label "$label" --gen "$build/bench/gen_tree" \
    --measure "$build/bench/measure" --slowfs "$build/bench/slowfs" \
    ${driver:+--engine-driver "$driver"} --results "$results" --command "$cmdline" \
    --revision "${revision:-unknown}" "${pass[@]}" &
py=$!
rc=0
while :; do
    wait "$py" && rc=0 || rc=$?
    kill -0 "$py" 2>/dev/null || break
done
exit "$rc"
