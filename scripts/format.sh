#!/usr/bin/env bash
# Formats every tracked C++ file in place with the committed .clang-format;
# scripts/lint.sh (run by CI) fails while any file would still change.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format -i --style=file
