#!/bin/sh
# The README's one-machine recipes, GNU parallel and xargs, pasted as they
# stand: over a few hundred files with one damaged input each command ends
# non-zero, names the damaged file on standard error and relabels every
# other file; over good files alone it ends with 0.
# Usage: local_recipes_test.sh README RELABEL_ONE GEN_PACKED BIN_DIR...
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/readme_block.sh"
. "$here/inputs.sh"
readme=$1
relabel_one=$2
shift 2
use_programs "$@"
parallel --version 2>/dev/null | grep -q "GNU parallel" ||
  { echo "GNU parallel is not installed (scripts/deps.sh installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
failed=0
fail() { echo "FAIL: $*"; failed=1; }

block=$(readme_fenced "$readme" sh 'mkdir -p out\n')
[ -n "$block" ] || { echo "no parallel/xargs block in $readme"; exit 1; }
cd "$work" || exit 1
# The block's commands: a line ending in "|" goes on on the next.
printf '%s\n' "$block" | awk '{ cmd = cmd $0 "\n" } !/\|$/ { print cmd > ("cmd" ++n); cmd = "" }
                              END { exit n != 3 }' ||
  { echo "the block is not mkdir, parallel and xargs:"; printf '%s\n' "$block"; exit 1; }
mv cmd1 mkdir.sh && mv cmd2 parallel.sh && mv cmd3 xargs.sh
grep -q '^parallel\| parallel ' parallel.sh && grep -q 'xargs' xargs.sh ||
  { echo "unexpected commands in the block"; exit 1; }

for recipe in parallel xargs; do
  for set in damaged good; do
    dir="$work/$recipe-$set"
    mkdir "$dir" && cd "$dir" || exit 1
    cp "$relabel_one" relabel-one.sh && chmod +x relabel-one.sh
    if [ "$set" = damaged ]; then make_inputs . 200; else make_inputs . 50; fi || exit 1
    [ "$set" = good ] && rm in/damaged.dat && cksum in/* > inputs.cksum
    sh "$work/mkdir.sh" && sh "$work/$recipe.sh" < /dev/null > stdout 2> stderr
    status=$?
    check_outputs . || fail "$recipe over the $set set: the outputs"
    if [ "$set" = damaged ]; then
      [ "$status" -ne 0 ] || fail "$recipe ended with 0 after a damaged input"
      grep -q "^in/damaged.dat: tavren exit status 134" stderr ||
        { fail "$recipe did not name the damaged file"; cat stderr; }
      [ "$(grep -c ': tavren exit status' stderr)" -eq 1 ] ||
        fail "$recipe reported other failures"
    else
      [ "$status" -eq 0 ] || { fail "$recipe over good files ended with $status"; cat stderr; }
      [ ! -s stderr ] || { fail "$recipe wrote on standard error"; cat stderr; }
    fi
  done
done
[ "$failed" -eq 0 ] && echo "ok: GNU parallel and xargs"
exit "$failed"
