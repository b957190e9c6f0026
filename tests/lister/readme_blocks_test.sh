#!/bin/sh
# README blocks that follow the worked example, pasted top-down in its
# directory as a reader goes on: the byte-order commands (the first makes
# the big-endian file the others read), the byte-order transcript, the
# large-grid commands over a file of two quarter-degree grids made here by
# the benchmark's generator, the card-deck job, its deck and job.sh
# written by the blocks themselves, and its rerun from a template deck.
# Usage: readme_blocks_test.sh README EXAMPLES_DIR GEN_PACKED BIN_DIR...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/readme_block.sh"
. "$here/../support/transcript.sh"
readme=$1
examples=$2
gen_packed=$3
shift 3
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

# era write|check FILE NAME: two pairs of 1440 x 721 grids named NAME.
era() {
  "$gen_packed" "$1" "$2" --nx 1440 --ny 721 --bytes 16M --name "$3"
}

# The large-grid commands, as pasted, over two grids of the size they name;
# without the setting those grids do not fit the buffer.
era write era.dat TEMP
readme_indented "$readme" "## Large grids" > commands.sh
grep -q '^tavren era.dat' commands.sh || { echo "no large-grid commands in $readme"; exit 1; }
if sh -e ./commands.sh > commands.out 2>&1; then
  era check era2.dat PRES > /dev/null || fail "era2.dat is not era.dat relabelled PRES"
  awk '$2 == "GRID" && $4 == "PRES" && $6 == 1440 && $7 == 721 && $10 == 1038240 { n++ }
       END { exit n != 2 }' commands.out ||
    { cat commands.out; fail "pklabels does not list the two grids of era2.dat"; }
else
  cat commands.out
  fail "the large-grid commands fail run top-down"
fi
# The setting the block exports is just what those grids require.
words=$(sed -n 's/^export TAVREN_BUFFER_WORDS=//p' commands.sh)
rm -f era2.dat
tavren era.dat era2.dat card.txt > commands.out 2>&1 &&
  fail "era.dat fits the default buffer: it does not need the setting"
grep -q "SIZE SPECIFIED: *65351, SIZE REQUIRED: *$words\$" commands.out ||
  { cat commands.out; fail "the default buffer does not stop at era.dat's grids, needing $words words"; }
rm -f era.dat era2.dat

# The card-deck job, in a directory of its own with in.dat.
mkdir deck
cp "$examples/in.dat" deck/
readme_indented "$readme" "## The card deck: a job of three programs" > expected
grep -q "^\\\$ cat > job.sh <<'EOF'" expected ||
  fail "job.sh is not a block to paste"
transcript_run expected "$work/deck" > actual
diff -u expected actual || fail "the card-deck job does not hold"

# The rerun from a template deck, pasted after the job: it writes its own
# deck.txt, and the three steps take its three card sets.
readme_indented "$readme" "## The card deck: a job of three programs" 2 \
  > deck/rerun.sh
grep -q '^cp deck.txt Input_Cards$' deck/rerun.sh ||
  fail "the rerun block does not copy deck.txt"
if (cd deck && sh -e ./rerun.sh > rerun.out 2>&1); then
  [ ! -s deck/Input_Cards ] || fail "the rerun leaves card sets in the deck"
  if [ "$(grep -c 'LABELS CHANGED TO NEW NAME' deck/rerun.out)" -ne 3 ] ||
    ! grep -q 'NEW NAME  LAST$' deck/rerun.out; then
    cat deck/rerun.out
    fail "the rerun does not take the three card sets"
  fi
else
  cat deck/rerun.out
  fail "the rerun block fails run top-down after the job"
fi
[ -z "$(readme_indented "$readme" "## The card deck: a job of three programs" 3)" ] ||
  fail "the card-deck section has a block this test does not run"

[ "$failed" -eq 0 ] && echo "ok: the README's byte-order, large-grid and card-deck blocks"
exit "$failed"
