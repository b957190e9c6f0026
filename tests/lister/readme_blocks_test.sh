#!/bin/sh
# README blocks that follow the worked example, pasted top-down in its
# directory as a reader goes on: the byte-order commands (the first makes
# the big-endian file the others read), the byte-order transcript, and the
# card-deck job, its deck and job.sh written by the blocks themselves.
# Usage: readme_blocks_test.sh README EXAMPLES_DIR BIN_DIR...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/readme_block.sh"
. "$here/../support/transcript.sh"
readme=$1
examples=$2
shift 2
for dir in "$@"; do PATH=$dir:$PATH; done
export PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The worked example's directory: in.dat and its card.
cp "$examples/in.dat" "$work/"
readme_indented "$readme" "## A worked example" |
  sed -n 's/^\$ \(printf .* > card.txt\)$/\1/p' > "$work/card.sh"
[ -s "$work/card.sh" ] || { echo "no card.txt in the worked example"; exit 1; }
(cd "$work" && sh ./card.sh)

# Each command of the first byte-order block must succeed, as pasted.
readme_indented "$readme" "## Byte order" 1 > "$work/commands.sh"
grep -q '^F_UFMTENDIAN' "$work/commands.sh" ||
  { echo "no byte-order commands in $readme"; exit 1; }
(cd "$work" && sh -e ./commands.sh > commands.out 2>&1) ||
  { cat "$work/commands.out"; fail "the byte-order commands fail run top-down"; }
cd "$work"
[ "$(od -An -tx1 -N4 in.big | tr -d ' ')" = 00000040 ] ||
  fail "in.big is not big-endian"
tavren in.dat plain.dat card.txt > /dev/null
cmp plain.dat out.dat || fail "out.dat from in.big is not the plain copy of in.dat"

# The byte-order transcript after them.
readme_indented "$readme" "## Byte order" 2 > expected
grep -q '^\$ od ' expected || { echo "no byte-order transcript in $readme"; exit 1; }
transcript_run expected "$work" > actual
diff -u expected actual || fail "the byte-order transcript does not hold"

# The card-deck job, in a directory of its own with in.dat.
mkdir deck
cp "$examples/in.dat" deck/
readme_indented "$readme" "## The card deck: a job of three programs" > expected
grep -q "^\\\$ cat > job.sh <<'EOF'" expected ||
  fail "job.sh is not a block to paste"
transcript_run expected "$work/deck" > actual
diff -u expected actual || fail "the card-deck job does not hold"

[ "$failed" -eq 0 ] && echo "ok: the README's byte-order and card-deck blocks"
exit "$failed"
