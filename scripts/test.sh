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

# The Debian package, installed and run as a scheduled job would run it.
bash scripts/package_test.sh build

cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKOLVEX_SANITIZE=ON
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"

# Bad input never crashes: a bounded fuzzing round over the kept corpus.
bash scripts/fuzz.sh
