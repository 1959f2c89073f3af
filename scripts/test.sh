#!/usr/bin/env bash
# The whole test suite: set-up, a release build with its tests, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Cutoffs are local midnights: the engine and the window's rules once more under zones far
# apart on either side of UTC, so that a test that only passes at some hours fails here first.
for zone in Etc/GMT+11 Etc/GMT-13; do
    echo "Engine and rules tests with TZ=$zone"
    TZ=$zone build/tests/engine_tests --gtest_brief=1
    TZ=$zone build/tests/window_rules_tests --gtest_brief=1
done

# The Debian package, installed and run as a scheduled job would run it.
bash scripts/package_test.sh build

cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKOLVEX_SANITIZE=ON
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"

# Bad input never crashes: a bounded fuzzing round over the kept corpus.
bash scripts/fuzz.sh
