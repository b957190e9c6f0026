#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and
# runs each for a bounded time. Fails on any crash, failed check, leak, hang
# (an input running past -timeout) or memory above 96 MiB.
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_TARGETS  targets to run (default every fuzz/*_fuzzer.cc)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
# The targets work in a directory of their own; every path they get is
# absolute.
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ -z "${FUZZ_TARGETS:-}" ]; then
  FUZZ_TARGETS=$(cd fuzz && for f in *_fuzzer.cc; do printf '%s ' "${f%.cc}"; done)
fi
targets=${FUZZ_TARGETS% }
if [ -n "${TAVREN_JOBS:-}" ]; then export CMAKE_BUILD_PARALLEL_LEVEL="$TAVREN_JOBS"; fi

# The build is fuzz/CMakePresets.json's, in the folder asked for.
(cd fuzz && cmake --preset fuzz -B "$build" >/dev/null)
# $targets is a list of names, split on purpose.
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

mkdir -p "$build/artifacts"
# libFuzzer's own tables take some 25 MiB of the 96, and every unit's 1 MiB
# buffer (page-aligned, which the sanitizer's allocator pads) is made
# afresh for each input; a small quarantine keeps freed memory from filling
# the rest, so the limit still catches a leak or a runaway allocation.
export ASAN_OPTIONS="quarantine_size_mb=8${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
for t in $targets; do
  # New inputs go to a scratch corpus, the targets' files to a scratch
  # TMPDIR; the committed seeds stay as they are.
  work=$(mktemp -d)
  echo "== $t for ${seconds}s"
  if ! TMPDIR="$work" "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=96 \
      -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
      "$work" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
    tail -n 60 "$build/$t.log"
    echo "$t: FAILED (artifacts in $build/artifacts)"
    rm -rf "$work"
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/$t.log"
  rm -rf "$work"
done
echo "fuzzing: ${targets// /, } passed"
