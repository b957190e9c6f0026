#!/bin/sh
# What ./demo.sh asks of a machine: scripts/deps.sh demo is content with
# CMake, Ninja and a C++ compiler alone (and bash and id, which it runs),
# while the full check still names the test toolchain as missing. Both run
# on a PATH of those tools only, so neither apt-get nor sudo can be reached
# and nothing is installed.
# Usage: demo_deps_test.sh DEPS_SH
set -u
deps=$1
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for tool in bash id cmake ninja g++; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
failed=0

out=$(PATH=$bin bash "$deps" demo 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  echo "deps.sh demo, with only the demo's tools: status $status, said:"
  printf '%s\n' "$out"
  failed=1
fi

out=$(PATH=$bin bash "$deps" 2>&1)
status=$?
for package in gfortran flang-16 parallel clang; do
  case " $(printf '%s' "$out" | sed -n 's/^missing (Debian package names): //p') " in
    *" $package "*) ;;
    *) echo "deps.sh without the test toolchain did not name $package"
       failed=1 ;;
  esac
done
[ "$status" -ne 0 ] || { echo "deps.sh without the test toolchain ended 0"; failed=1; }

rm "$bin/cmake"
out=$(PATH=$bin bash "$deps" demo 2>&1)
status=$?
{ [ "$status" -ne 0 ] &&
  [ "$(printf '%s\n' "$out" | sed -n 1p)" = "missing (Debian package names): cmake" ]; } ||
  { echo "deps.sh demo without cmake: status $status, said: $out"; failed=1; }

[ "$failed" -eq 0 ] && echo "ok: deps.sh demo needs only the demo's tools"
exit "$failed"
