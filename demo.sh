#!/usr/bin/env bash
# Builds tavren and relabels a small embedded sample in a scratch directory:
# four record pairs (general data, a text label, character data and a packed
# record) get the name from the card deck's first card set.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh" demo

# A build of its own without the tests: configuring them here, before
# ./test.sh has installed their toolchain, would leave a missing Fortran
# compiler recorded in ./test.sh's build.
build="$root/build-demo"
cmake -S "$root" -B "$build" -G Ninja -DTAVREN_WERROR=ON -DTAVREN_TESTS=OFF >/dev/null
echo "building tavren and pklabels..."
cmake --build "$build" --target tavren pklabels >/dev/null
tavren="$build/src/tavren"
pklabels="$build/src/lister/pklabels"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample, little-endian as this machine writes it.
base64 -d > sample.pk <<'SAMPLE'
QAAAACAgICBESVJHsAQAAAAAAAAgICAgUE1FVFIDAAAAAAAABAAAAAAAAAACAAAAAAAAAAEAAAAA
AAAAAQAAAAAAAABAAAAAQAAAAKsKAAAAAAAAuQoAAAAAAADICgAAAAAAAMAKAAAAAAAAsgoAAAAA
AAC9CgAAAAAAAM4KAAAAAAAA0woAAAAAAABAAAAAQAAAACAgICBMQkFMAAAAAAAAAAAgICAgT0ZO
SQAAAAAAAAAAAQAAAAAAAAABAAAAAAAAAAAAAAAAAAAAAQAAAAAAAABAAAAAUAAAAFIgRUxQTUFT
VVMgOjcgTlVFVCBFQ0FGUlJVVEFSRVBNNCBBIE5PIEVJUkcgMiBYIElWTEVLICxEIFNFTUlUIE4g
ICAgIE5FVCAgICAgICAgUAAAAEAAAAAgICAgUkFIQ7AEAAAAAAAAICAgIFNOVFMAAAAAAAAAAAMA
AAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAAAABgAAAAgICBUUkVMQSAgV09SUkFCICBB
S0VSVUUYAAAAQAAAACAgICBDRVBTsAQAAAAAAAAgICAgVFJPVvQBAAAAAAAACAAAAAAAAAABAAAA
AAAAAAQAAAAAAAAABAAAAAAAAABAAAAAOAAAAAAAAAAAAPA/AAAAAAAAAEAAAAAAAAAIQAQAAwAC
AAEACAAHAAYABQAMAAsACgAJAAAADwAOAA0AOAAAAA==
SAMPLE

# A card deck for a job of two programs: this run takes the first card set
# (new name in columns 12-15), the next program would find the rest.
cat > Input_Cards <<'DECK'
RELABEL    SST
*EOR
NEXT PROGRAM'S CARDS
DECK

show() { printf '\n$ %s\n' "$*"; "$@"; }

echo "== labels before (in $work)"
show "$pklabels" sample.pk || true
echo
echo "== the relabel"
status=0
show "$tavren" sample.pk relabelled.pk || status=$?
echo "(exit status $status)"
echo
echo "== labels after"
show "$pklabels" relabelled.pk || true
echo
echo "== what is left of the card deck"
show cat Input_Cards
