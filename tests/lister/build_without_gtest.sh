#!/bin/sh
# Configures, builds and installs the source tree as on a machine without
# GoogleTest (the package search switched off), into a fresh prefix, and
# runs the installed programs: the tests are left out, nothing fails.
# Usage: build_without_gtest.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/configure.log"
grep -q "GoogleTest not found: the tests are not built" "$work/configure.log" ||
  { echo "no word that the tests are left out"; cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" ||
  { tail -20 "$work/build.log"; exit 1; }
cmake --install "$work/build" --prefix "$work/prefix" > /dev/null
for p in tavren pklabels; do
  out=$("$work/prefix/bin/$p" --version)
  case "$out" in
    "$p "[0-9]*) ;;
    *) echo "$p --version said '$out'"; exit 1 ;;
  esac
done
[ -f "$work/prefix/share/man/man1/tavren.1" ] || { echo "no manual page"; exit 1; }
rm -rf "$work"
