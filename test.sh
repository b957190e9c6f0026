#!/usr/bin/env bash
# Builds tavren and runs every test. With --sanitize, the same in a build
# with AddressSanitizer and UndefinedBehaviorSanitizer. TAVREN_JOBS (or
# CTEST_PARALLEL_LEVEL) sets how many jobs build and test at once.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

# The builds are the presets' (CMakePresets.json): ci in ./build, warnings
# as errors and every test required, and sanitize in ./build-asan.
preset=ci
if [ "${1:-}" = "--sanitize" ]; then
  preset=sanitize
fi
jobs=${TAVREN_JOBS:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"

cmake --workflow --preset "$preset"
