#!/usr/bin/env bash
# Fuzzes the parameter reading, the days conversion, the text routines and the extension test
# with libFuzzer for a bounded time each (FUZZ_SECONDS, default 20). New inputs go to a scratch
# folder; the corpus kept in tests/fuzz/corpus is only read. A crash leaves its input in
# build-fuzz/ and fails the run: turn it into a test before fixing it.
set -euo pipefail
cd "$(dirname "$0")/.."
KOLVEX_EXTRA_PACKAGES="clang libclang-rt-14-dev" bash scripts/setup.sh
seconds=${FUZZ_SECONDS:-20}
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKOLVEX_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
    name=$(basename "$fuzzer" | sed 's/^fuzz_//')
    scratch=$(mktemp -d)
    echo "fuzzing $name for ${seconds}s"
    status=0
    "$fuzzer" -max_total_time="$seconds" -timeout=5 -artifact_prefix=build-fuzz/ -close_fd_mask=3 \
        "$scratch" "tests/fuzz/corpus/$name" >build-fuzz/$name.log 2>&1 || status=$?
    grep -E "^Done [0-9]+ runs|ERROR|SUMMARY|Test unit written" build-fuzz/$name.log || true
    rm -rf "$scratch"
    [ "$status" -eq 0 ] || { echo "fuzzer $name failed"; exit 1; }
done
