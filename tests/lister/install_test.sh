#!/bin/sh
# Installs the build tree into a fresh prefix, then uses what was installed:
# man finds every page there, tavren relabels a one-pair file, and pklabels
# lists the result; then the uninstall target takes it all back.
# Usage: install_test.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tavren bin/pklabels bin/pkrename share/man/man1/tavren.1 \
         share/man/man1/pklabels.1 share/man/man1/pkrename.1 \
         share/man/man5/packed-record.5 \
         bin/tavren-batch share/man/man1/tavren-batch.1 \
         share/bash-completion/completions/tavren-batch \
         share/bash-completion/completions/tavren \
         share/bash-completion/completions/pklabels; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
for page in tavren.1 pklabels.1 pkrename.1 tavren-batch.1 packed-record.5; do
  found=$(MANPATH="$prefix/share/man" man -w "${page##*.}" "${page%.*}")
  [ "$found" = "$prefix/share/man/man${page##*.}/$page" ] ||
    { echo "man -w ${page##*.} ${page%.*} found '$found'"; exit 1; }
done

mkdir "$prefix/work"
cd "$prefix/work"

# The completion offers the keywords and the options.
got=$(bash -c '. "$1"; COMP_WORDS=(tavren x.dat ou); COMP_CWORD=2; _tavren
               printf "%s " "${COMPREPLY[@]}"
               COMP_WORDS=(pklabels --c); COMP_CWORD=1; _pklabels
               printf "%s" "${COMPREPLY[@]}"' sh \
      "$prefix/share/bash-completion/completions/tavren")
[ "$got" = "output= --csv" ] || { echo "completion offered '$got'"; exit 1; }

# Little-endian length fields and words of small numbers.
# shellcheck disable=SC2059 # the format is the byte, as an octal escape
le32() { printf "\\$(printf %03o "$1")\\000\\000\\000"; }
le64() { le32 "$1"; printf '\000\000\000\000'; }
# One pair: kind GRID, word 2 = 7, name OLD, 1 x 1 points, one data word 42.
# On a little-endian host a name word is four blanks, then the name
# backwards.
{
  le32 64
  printf '    DIRG'; le64 7; printf '     DLO'; le64 0
  le64 1; le64 1; le64 0; le64 1
  le32 64
  le32 8; le64 42; le32 8
} > in.dat
printf '%-11s%s\n' TAVREN 'NEW!' > card.txt

status=0
"$prefix/bin/tavren" in.dat out.dat card.txt > tavren.out 2>&1 || status=$?
if [ "$status" -ne 0 ] ||
   ! grep -qFx '      1 LABELS CHANGED TO NEW NAME  NEW!' tavren.out; then
  echo "installed tavren: status $status"; cat tavren.out; exit 1
fi

status=0
"$prefix/bin/pklabels" out.dat > pklabels.out 2>&1 || status=$?
line='      1 GRID          7 NEW!          0       1       1          0    1       1'
if [ "$status" -ne 0 ] || ! grep -qFx "$line" pklabels.out; then
  echo "installed pklabels: status $status"; cat pklabels.out; exit 1
fi

# The uninstall target takes back every file and every folder the install
# made, and nothing else: a page another program installed stays, with
# its folders.
cd /
rm -rf "$prefix/work"
cmake --build "$build" --target uninstall > "$prefix.uninstall.log" 2>&1 ||
  { cat "$prefix.uninstall.log"; echo "the uninstall target failed"; exit 1; }
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || { echo "left after uninstalling:"; echo "$left"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
echo '.TH OTHER 1' > "$prefix/share/man/man1/other.1"
cmake --build "$build" --target uninstall > "$prefix.uninstall.log" 2>&1 ||
  { cat "$prefix.uninstall.log"; echo "the uninstall target failed"; exit 1; }
left=$(cd "$prefix" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./share ./share/man ./share/man/man1 ./share/man/man1/other.1 " ] ||
  { echo "left after uninstalling beside another page: $left"; exit 1; }
rm -rf "$prefix" "$prefix.uninstall.log"
