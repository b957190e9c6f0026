#!/usr/bin/env bash
# Checks for the tools and libraries the build and the tests need, and
# installs what is missing from Debian's packages (as root, or through
# sudo). Without apt it names what is missing and exits non-zero. Does
# nothing, and never calls sudo, when everything is there.
set -euo pipefail

missing=()  # Debian package names
need() {    # need PACKAGE CHECK...: PACKAGE is missing unless CHECK succeeds
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
have() { command -v "$1"; }
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]; }
fuzzer_runtime() {
  local lib
  lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null) &&
    [ -f "$lib" ]
}

need cmake have cmake
need ninja-build have ninja
need g++ have g++
need libgtest-dev header gtest/gtest.h
need libgmock-dev header gmock/gmock.h
need libbenchmark-dev header benchmark/benchmark.h
need clang have clang++
need libclang-rt-14-dev fuzzer_runtime
need clang-format have clang-format
need clang-tidy have clang-tidy
need gfortran have gfortran
need man-db have man
need groff-base have nroff
need util-linux have setpriv

[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "missing (Debian package names): ${missing[*]}" >&2
  echo "install them with your system's package manager: CMake 3.25 or" \
       "later, Ninja, a C++20 compiler, GoogleTest with GoogleMock, Google" \
       "Benchmark, clang with its fuzzer runtime, clang-format, clang-tidy," \
       "gfortran, man and groff" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 ||
    { echo "not root and no sudo: install ${missing[*]} as root" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
