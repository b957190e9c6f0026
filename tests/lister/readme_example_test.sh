#!/bin/sh
# Runs the README's worked example on examples/in.dat, as a new user would
# paste it, and compares the whole transcript with the README's.
# Usage: readme_example_test.sh README EXAMPLES_DIR BIN_DIR...
set -eu
. "$(dirname "$0")/../support/readme_block.sh"
. "$(dirname "$0")/../support/transcript.sh"
readme=$1
examples=$2
shift 2
for dir in "$@"; do PATH=$dir:$PATH; done
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/in.dat" "$work/"

readme_indented "$readme" "## A worked example" > "$work/expected"
[ -s "$work/expected" ] || { echo "no worked example in $readme"; exit 1; }

transcript_run "$work/expected" "$work" > "$work/actual"
diff -u "$work/expected" "$work/actual" ||
  { echo "the README's worked example no longer holds"; exit 1; }
