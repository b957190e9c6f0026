#!/usr/bin/env bash
# Builds tavren and runs every test. With --sanitize, the same in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. TAVREN_JOBS (or
# CTEST_PARALLEL_LEVEL) sets how many jobs build and test at once.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

build=build
flags=(-DTAVREN_WERROR=ON -DTAVREN_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build="build-asan"
  flags+=(-DTAVREN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=${TAVREN_JOBS:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
