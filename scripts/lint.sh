#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the committed
# .clang-format makes of it, or when shellcheck finds anything in the
# project's own scripts (the test scripts under tests/ keep their own
# style and are checked only where a test says so).
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t sources < <(git ls-files '*.cc' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "lint: run clang-format -i on the files above" >&2
  status=1
fi
scripts=(test.sh demo.sh .ci/run scripts/deps.sh scripts/tidy.sh
         scripts/lint.sh scripts/tavren-batch bench/run.sh fuzz/run.sh)
if ! shellcheck "${scripts[@]}"; then
  status=1
fi
[ "$status" -eq 0 ] && echo "lint: ${#sources[@]} C++ files formatted, ${#scripts[@]} scripts clean"
exit "$status"
