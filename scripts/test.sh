#!/usr/bin/env bash
# The whole test suite: set-up, a release build with its tests, the Windows program built for
# both architectures and its tests run under Wine, then the Linux tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each stage says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage() {
    local name=$1 start=$SECONDS
    shift
    echo "=== $name"
    "$@"
    echo "=== $name: $((SECONDS - start)) s"
}

build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

# Cutoffs are local midnights: the engine and the window's rules once more under zones far
# apart on either side of UTC, so that a test that only passes at some hours fails here first.
zones() {
    for zone in Etc/GMT+11 Etc/GMT-13; do
        echo "Engine and rules tests with TZ=$zone"
        TZ=$zone build/tests/engine_tests --gtest_brief=1
        TZ=$zone build/tests/window_rules_tests --gtest_brief=1
    done
}

# The program alone, as a server builds it (-DKOLVEX_WINDOW=OFF -DBUILD_TESTING=OFF): nothing of
# Qt or GoogleTest may even be looked for.
server() {
    build build-server -DCMAKE_BUILD_TYPE=Release -DKOLVEX_WINDOW=OFF -DBUILD_TESTING=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    if readelf -d build-server/kolvex | grep -i 'NEEDED.*qt'; then
        echo "the server build links Qt"
        return 1
    fi
    [ "$(build-server/kolvex --version)" = "$(build/kolvex --version)" ]
}

sanitized() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-san --output-on-failure -j "$jobs"
}

start=$SECONDS
stage "set-up" bash scripts/setup.sh

stage "Linux build" build build -DCMAKE_BUILD_TYPE=Release
stage "Linux tests" ctest --test-dir build --output-on-failure -j "$jobs"
stage "Linux tests in other time zones" zones
stage "server build, without Qt and tests" server

# The Debian package, installed and run as a scheduled job would run it.
stage "Debian package" bash scripts/package_test.sh build

# Windows: the 64-bit program and its tests, run under Wine with one prefix and one wineserver
# for the whole run; the 32-bit program is built and inspected, since this kernel cannot run it.
trap 'scripts/wine-run --stop' EXIT
# The 64-bit build's tests read the resources of both programs.
stage "Windows x86-64 build" build build-win64 --toolchain cmake/mingw-w64-x86_64.cmake \
    -DKOLVEX_I686_PROGRAM="$PWD/build-win32/kolvex.exe"
stage "Windows i686 build" build build-win32 --toolchain cmake/mingw-w64-i686.cmake -DBUILD_TESTING=OFF
stage "Windows programs' headers and imports" \
    bash scripts/pe_check.sh build-win64/kolvex.exe x86-64 build-win64/kolvex.com x86-64 \
                             build-win32/kolvex.exe i386 build-win32/kolvex.com i386
# The prefix first, on its own: made inside a test's discovery it would count against that.
stage "Wine prefix" scripts/wine-run --start
stage "Windows tests under Wine" ctest --test-dir build-win64 --output-on-failure -j "$jobs" -E '^windows_window$'
# The window on an X server of its own, driven by key and mouse events; screenshots in
# build-win64/tests/artifacts.
stage "Windows window under Wine" ctest --test-dir build-win64 --output-on-failure -R '^windows_window$'
# The two zips, the installer and the MSI, each installer installed silently, run and
# uninstalled under Wine.
stage "Windows packages" bash scripts/windows_package_test.sh build-win64 build-win32
scripts/wine-run --stop

stage "sanitizer build" build build-san -DCMAKE_BUILD_TYPE=Debug -DKOLVEX_SANITIZE=ON
stage "sanitizer tests" sanitized

# The sweep's walks at work at once, under ThreadSanitizer: the engine's tests, and the real
# program (several threads by default) attacked and killed. Without the window, which is not
# the walks' business (the one test of its start-up messages is left out).
stage "thread sanitizer build" build build-tsan -DCMAKE_BUILD_TYPE=Debug -DKOLVEX_TSAN=ON -DKOLVEX_WINDOW=OFF
stage "thread sanitizer tests" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -E '^Program\.NeverWaitsWithoutADisplay$'

# Bad input never crashes: a bounded fuzzing round over the kept corpus.
stage "fuzzing" bash scripts/fuzz.sh
echo "=== all stages: $((SECONDS - start)) s"
