#!/usr/bin/env bash
# Checks for the tools and libraries the build and the tests need, and
# installs what is missing from Debian's packages (as root, or through
# sudo). Without apt it names what is missing and exits non-zero. Does
# nothing, and never calls sudo, when everything is there.
# Usage: deps.sh [demo]: with "demo", only what ./demo.sh needs to build
# the programs (CMake, Ninja, a C++ compiler); the test toolchain is
# checked by ./test.sh alone.
set -euo pipefail
only_demo=false
case ${1:-} in
  "") ;;
  demo) only_demo=true ;;
  *) echo "usage: deps.sh [demo]" >&2; exit 2 ;;
esac

missing=()  # Debian package names
need() {    # need PACKAGE CHECK...: PACKAGE is missing unless CHECK succeeds
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
have() { command -v "$1"; }
header() { [ -f "/usr/include/$1" ] || [ -f "/usr/local/include/$1" ]; }
sbin() { [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
# moreutils also has a program called parallel; the recipes need GNU's.
parallel_is_gnu() { parallel --version </dev/null 2>/dev/null | grep -q 'GNU parallel'; }
flang_runtime() { [ -f /usr/lib/llvm-16/lib/libFortranRuntime.a ]; }
fuzzer_runtime() {
  local lib
  lib=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null) &&
    [ -f "$lib" ]
}

# The numpy example of packed-record(5) runs on Debian's python3, which
# need not be the first python3 on the PATH.
numpy() { python3 -c 'import numpy' || /usr/bin/python3 -c 'import numpy'; }

need cmake have cmake
need ninja-build have ninja
need g++ have g++
# The rest is the test toolchain, for ./test.sh and CI.
if ! $only_demo; then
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
need parallel parallel_is_gnu
need shellcheck have shellcheck
need flang-16 have flang-new-16
need libflang-16-dev flang_runtime
need python3-numpy numpy
# The Slurm of the cluster tests: its daemons run only as root, and the
# tests are skipped otherwise, so only root gets them installed.
if [ "$(id -u)" -eq 0 ]; then
  need munge sbin munged
  need slurmctld sbin slurmctld
  need slurmd sbin slurmd
  need slurm-client have sbatch
  # The three-node test's namespaces, and the README's check.
  need iproute2 have ip
  need procps have ps
  # The shared-blocks test and the benchmark make a loop-mounted XFS.
  need xfsprogs sbin mkfs.xfs
  need e2fsprogs sbin filefrag
fi
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "missing (Debian package names): ${missing[*]}" >&2
  echo "install them with your system's package manager: CMake 3.25 or" \
       "later, Ninja, a C++20 compiler, GoogleTest with GoogleMock, Google" \
       "Benchmark, clang with its fuzzer runtime, clang-format, clang-tidy," \
       "gfortran, LLVM Flang 16 with its runtime, GNU parallel, numpy for" \
       "Python 3, man and groff (and, as root, Slurm's slurmctld, slurmd and" \
       "client with munge, iproute2 and procps); for ./demo.sh only the" \
       "first three" >&2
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
# The munge package starts the system's munged when installed (and the
# Slurm packages would start theirs once configured). The tests start
# daemons of their own and need none of these, so starts are refused for
# this install unless the machine already has a policy of its own.
case " ${missing[*]} " in
  *" munge "* | *" slurmctld "* | *" slurmd "*)
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
      $sudo chmod 755 /usr/sbin/policy-rc.d
      trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
    fi ;;
esac
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
