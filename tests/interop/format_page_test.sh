#!/bin/sh
# The worked examples of packed-record(5), copied from the page as man
# shows it and run as they stand: the Fortran program (built by gfortran
# and by LLVM Flang) and the Python one write their files, the page's
# transcripts hold (a listing, a copy by tavren, a relabel in place by
# pkrename), and all of them write the same bytes. Then the big-endian
# forms the page names: convert='big_endian' and order = '>', read back
# with F_UFMTENDIAN.
# Usage: format_page_test.sh PAGE GFORTRAN FLANG FLANG_LIBDIR BIN_DIR...
# (GFORTRAN or FLANG empty when that compiler is missing.) Exits 77, as
# skipped, when a peer is missing, after running what it can.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/man_block.sh"
. "$here/../support/transcript.sh"
page=$1 gfortran=$2 flang=$3 flang_libdir=$4
shift 4
for dir in "$@"; do PATH=$dir:$PATH; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The page's transcripts call the compilers and python3 by name.
mkdir "$work/bin"
PATH=$work/bin:$PATH
export PATH

failed=0 skipped=""
fail() { echo "FAIL: $*"; failed=1; }
skip() { echo "skipped: $*"; skipped="$skipped $1"; }

for python in python3 /usr/bin/python3; do
  if "$python" -c 'import numpy' 2>/dev/null; then
    ln -s "$(command -v "$python")" "$work/bin/python3"
    break
  fi
done
[ -n "$gfortran" ] && ln -s "$gfortran" "$work/bin/gfortran"
hash -r  # the checks above may have remembered another python3

# The four blocks, as a reader copies them: text that man shows as
# anything but ASCII (a typographic quote or hyphen) would not paste.
fortran="Writing a file in Fortran"
python="Writing a file in Python with numpy"
man_block "$page" "$fortran" 1 > "$work/write_grid.f90"
man_block "$page" "$fortran" 2 > "$work/fortran.expected"
man_block "$page" "$fortran" 3 > "$work/flang.expected"
man_block "$page" "$python" 1 > "$work/write_grid.py"
man_block "$page" "$python" 2 > "$work/python.expected"
for f in write_grid.f90 fortran.expected flang.expected write_grid.py \
         python.expected; do
  [ -s "$work/$f" ] || { echo "no $f in $page"; exit 1; }
  if LC_ALL=C grep -n '[^ -~]' "$work/$f"; then
    fail "$f as man shows it holds characters that are not plain ASCII"
  fi
done
{ grep -q "^program write_grid" "$work/write_grid.f90" &&
  grep -q "^import numpy" "$work/write_grid.py"; } ||
  { echo "the blocks of $page are not the two programs"; exit 1; }

# compare NAME EXPECTED ACTUAL
compare() {
  diff -u "$2" "$3" || fail "$1 is not what the page shows"
}

# Fortran, little-endian: the page's session, as it stands.
mkdir "$work/f"
cp "$work/write_grid.f90" "$work/f/"
if [ -n "$gfortran" ]; then
  transcript_run "$work/fortran.expected" "$work/f" > "$work/fortran.actual"
  compare "the Fortran session" "$work/fortran.expected" "$work/fortran.actual"
else
  skip gfortran "no gfortran"
fi

# Python, little-endian: the page's session relabels in place.
mkdir "$work/p"
cp "$work/write_grid.py" "$work/p/"
if [ -e "$work/bin/python3" ]; then
  (cd "$work/p" && python3 write_grid.py && cp grid.dat written.dat)
  transcript_run "$work/python.expected" "$work/p" > "$work/python.actual"
  compare "the Python session" "$work/python.expected" "$work/python.actual"
else
  skip numpy "no python3 with numpy (Debian's python3-numpy)"
fi

# float32 data, the usual slip: the page and the read failure give the
# same fix.
man_rendered "$page" | sed -n '/^LENGTH RULE/,/^LIMITS/p' | tr -s ' \n' '  ' \
  > "$work/rule.txt"
for fix in "astype('<f8') in numpy" "real(8) in Fortran"; do
  grep -qF "$fix" "$work/rule.txt" ||
    fail "the page's length rule does not give the float32 fix: $fix"
done
if [ -e "$work/bin/python3" ]; then
  mkdir "$work/f32"
  sed "s/record(f, grid, 'f8')/record(f, grid, 'f4')/" "$work/write_grid.py" \
    > "$work/f32/write_grid.py"
  (cd "$work/f32" && python3 write_grid.py &&
     ! pklabels grid.dat > /dev/null 2> err.txt) ||
    fail "pklabels took float32 data for a density of 1"
  grep -qF "astype('<f8') in numpy, real(8) in Fortran" "$work/f32/err.txt" ||
    { cat "$work/f32/err.txt"; fail "the float32 read failure gives no fix"; }
fi

# The same file from both, and pkrename's relabel in place is the copy
# tavren wrote.
if [ -n "$gfortran" ] && [ -e "$work/bin/python3" ]; then
  cmp "$work/f/grid.dat" "$work/p/written.dat" ||
    fail "the Fortran and the Python example write different files"
  cmp "$work/f/out.dat" "$work/p/grid.dat" ||
    fail "pkrename's relabel differs from tavren's copy"
fi

# Flang builds the same program with the page's line as it stands
# (Debian's driver needs its runtime's folder), and it writes the same file.
grep -q '^\$ flang-new-16 .*-o write_grid write_grid.f90$' "$work/flang.expected" ||
  fail "the page gives no flang-new-16 line for the example"
if [ -n "$flang" ]; then
  mkdir "$work/flang"
  cp "$work/write_grid.f90" "$work/flang/"
  ln -s "$flang" "$work/bin/flang-new-16"
  [ "$(sed -n 's/.* -L\([^ ]*\) .*/\1/p' "$work/flang.expected")" = "$flang_libdir" ] ||
    echo "note: the page's runtime folder is not this machine's $flang_libdir"
  transcript_run "$work/flang.expected" "$work/flang" > "$work/flang.actual"
  compare "the Flang line" "$work/flang.expected" "$work/flang.actual"
  (cd "$work/flang" && ./write_grid) || fail "Flang did not build the example"
  [ -f "$work/f/grid.dat" ] &&
    { cmp "$work/f/grid.dat" "$work/flang/grid.dat" ||
        fail "Flang's file differs from gfortran's"; }
else
  skip flang "no LLVM Flang"
fi

# Big-endian, as the page says: one change to each program, and the
# programs read the file with F_UFMTENDIAN=big:1.
mkdir "$work/be"
sed "s/status='replace')/status='replace', convert='big_endian')/" \
  "$work/write_grid.f90" > "$work/be/write_grid.f90"
sed "s/^order = '<'/order = '>'/" "$work/write_grid.py" > "$work/be/write_grid.py"
{ ! cmp -s "$work/be/write_grid.f90" "$work/write_grid.f90" &&
  ! cmp -s "$work/be/write_grid.py" "$work/write_grid.py"; } ||
  { echo "no open statement or order line to change in the examples"; exit 1; }
be_files=""
for compiler in gfortran flang; do
  case $compiler in
    gfortran) [ -n "$gfortran" ] || continue; set -- "$gfortran" ;;
    flang) [ -n "$flang" ] || continue; set -- "$flang" -L"$flang_libdir" ;;
  esac
  d=$work/be/$compiler
  mkdir "$d"
  (cd "$d" && "$@" -o write_grid ../write_grid.f90 && ./write_grid) ||
    fail "$compiler did not build the big-endian example"
  be_files="$be_files $d/grid.dat"
done
if [ -e "$work/bin/python3" ]; then
  (cd "$work/be" && python3 write_grid.py)
  be_files="$be_files $work/be/grid.dat"
fi
first=""
for f in $be_files; do
  [ "$(od -An -tx1 -N4 "$f" | tr -d ' ')" = 00000040 ] ||
    fail "$f does not begin with a big-endian label length"
  [ -z "$first" ] && first=$f
  cmp "$first" "$f" || fail "$f differs from $first"
done
if [ -n "$first" ]; then
  cd "$work/be"
  printf '%-11s%s\n' TAVREN PRES > card.txt
  # Read big-endian, written in host order: the little-endian copy.
  F_UFMTENDIAN=big:1 tavren "$first" copy.dat card.txt > tavren.out 2>&1 ||
    { cat tavren.out; fail "tavren did not copy the big-endian file"; }
  [ -f "$work/f/out.dat" ] &&
    { cmp copy.dat "$work/f/out.dat" ||
        fail "the copy of the big-endian file is not the little-endian copy"; }
  # In place only when the copy keeps the byte order: big:1 leaves the
  # copy little-endian, so pkrename refuses it; big names both units.
  cp "$first" keep.dat
  { ! F_UFMTENDIAN=big:1 pkrename -q PRES "$first" 2>/dev/null &&
    cmp -s keep.dat "$first"; } || fail "pkrename relabelled under big:1"
  F_UFMTENDIAN=big pkrename -q PRES "$first" || fail "pkrename refused it"
  F_UFMTENDIAN=big:1 pklabels "$first" > be.listing 2>&1 ||
    fail "pklabels did not list the big-endian file"
  sed -n '/^\$ pklabels/,$p' "$work/python.expected" | sed 1d > le.listing
  compare "the listing of the big-endian file" le.listing be.listing
fi

[ "$failed" -eq 0 ] || exit 1
[ -z "$skipped" ] || exit 77
echo "ok: the examples of $page"
