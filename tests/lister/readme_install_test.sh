#!/bin/sh
# The README's install block, pasted into bash in a copy of the source tree
# with a home of its own: it builds without the tests, and the same shell
# then runs the installed tavren, stripped, and finds the manual pages, and
# the uninstall block leaves ~/.local empty; the completion line the README
# gives for ~/.bashrc loads the completion.
# Usage: readme_install_test.sh README SOURCE_DIR WORK_DIR
set -eu
. "$(dirname "$0")/../support/readme_block.sh"
readme=$1
src=$2
work=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/home"
# The tree as a reader has it, without build trees or git's data.
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . |
  tar -C "$work/src" -xf -

readme_indented "$readme" "## Set-up on a fresh machine" 2 > "$work/install.sh"
readme_indented "$readme" "## Set-up on a fresh machine" 3 > "$work/bashrc"
{ grep -q '^cmake --install' "$work/install.sh" &&
  grep -q 'completions/tavren' "$work/bashrc"; } ||
  { echo "no install block and completion line in $readme"; exit 1; }
cat >> "$work/install.sh" <<'CHECK'
# After the block, in the same shell:
[ "$(command -v tavren)" = "$HOME/.local/bin/tavren" ] ||
  { echo "tavren on the PATH: '$(command -v tavren)'"; exit 1; }
[ "$(man -w 5 packed-record)" = "$HOME/.local/share/man/man5/packed-record.5" ] ||
  { echo "man -w 5 packed-record: '$(man -w 5 packed-record)'"; exit 1; }
[ ! -e build-install/tests ] || { echo "the tests were built"; exit 1; }
for program in tavren pklabels pkrename; do
  ! readelf -S "$HOME/.local/bin/$program" | grep -q '\.debug_' ||
    { echo "$program was installed with its debug information"; exit 1; }
done
CHECK
readme_indented "$readme" "## Set-up on a fresh machine" 4 > "$work/uninstall.sh"
grep -q -- '--target uninstall' "$work/uninstall.sh" ||
  { echo "no uninstall block in $readme"; exit 1; }
(cd "$work/src" && HOME=$work/home bash -e ../install.sh > ../install.log 2>&1) ||
  { tail -30 "$work/install.log"; echo "the README's install block failed"; exit 1; }
grep -q '^Usage: tavren' "$work/install.log" ||
  { tail -30 "$work/install.log"; echo "no usage from tavren --help"; exit 1; }
got=$(HOME=$work/home bash --norc -c '. "$1"; complete -p tavren pklabels pkrename' \
        sh "$work/bashrc" 2>&1)
[ "$got" = "complete -F _tavren tavren
complete -F _pklabels pklabels
complete -F _pkrename pkrename" ] || { echo "the completion line gave: $got"; exit 1; }
# Then the uninstall block, in the same tree: nothing of the install stays.
(cd "$work/src" && HOME=$work/home bash -e ../uninstall.sh > ../uninstall.log 2>&1) ||
  { tail -30 "$work/uninstall.log"; echo "the README's uninstall block failed"; exit 1; }
left=$(find "$work/home/.local" -mindepth 1)
[ -z "$left" ] || { echo "left after the uninstall block:"; echo "$left"; exit 1; }
rm -rf "$work"
echo "ok: the README's install block"
