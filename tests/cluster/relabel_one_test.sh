#!/bin/sh
# The per-file script as users meet it:
#  - refusals: a wrong argument count, a name that is not 1 to 4
#    characters, an input that does not exist (which must not be created),
#    an output that is a directory (which must not be filled);
#  - OUT the same as IN: the file is relabelled in place, nothing left over;
#  - stopped half-way as a terminal (Ctrl-C), kill or a hang-up stops it,
#    signalling its whole process group: its status says which signal, and
#    neither its hidden work directory nor an output is left. The input is
#    a FIFO that gives a few pairs and then nothing, so tavren is caught in
#    the middle of its copy. Meanwhile its work directory is named with
#    the host and its process id.
# Usage: relabel_one_test.sh RELABEL_ONE GEN_PACKED BIN_DIR...
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/inputs.sh"
relabel_one=$1
shift 1
use_programs "$@"

work=$(mktemp -d)
trap 'kill "$feeder" 2>/dev/null; rm -rf "$work"' EXIT
feeder=""
failed=0
"$GEN_PACKED" write "$work/pairs.dat" --nx 4 --ny 2 --bytes 4096 > /dev/null || exit 1

# Refusals: status and the message's start; nothing is made.
mkdir -p "$work/refuse/in" "$work/refuse/out"
cd "$work/refuse" || exit 1
cp "$work/pairs.dat" in/good.dat
while IFS='|' read -r args want message; do
  # shellcheck disable=SC2086
  sh "$relabel_one" $args 2> stderr
  status=$?
  [ "$status" -eq "$want" ] && grep -q "^$message" stderr ||
    { echo "FAIL: relabel-one.sh $args: status $status (want $want), saying:"; cat stderr; failed=1; }
  [ -z "$(ls -A out)" ] && [ "$(ls in)" = good.dat ] ||
    { echo "FAIL: relabel-one.sh $args made files"; ls -A in out; failed=1; }
done <<'CASES'
in/good.dat out/good.dat|2|usage: relabel-one.sh IN OUT NAME
in/good.dat out/good.dat PRES extra|2|usage: relabel-one.sh IN OUT NAME
in/good.dat out/good.dat PRESS|2|relabel-one.sh: NAME must be 1 to 4 characters: 'PRESS'
in/missing.dat out/missing.dat PRES|1|realpath: .*in/missing.dat: No such file or directory
in/good.dat out PRES|1|mv: cannot overwrite directory
CASES

# In place.
mkdir "$work/inplace" && cd "$work/inplace" || exit 1
"$GEN_PACKED" write f.dat --nx 4 --ny 2 --bytes 4096 --name OLDN > /dev/null || exit 1
sh "$relabel_one" f.dat f.dat PRES 2> stderr ||
  { echo "FAIL: relabelling in place"; cat stderr; failed=1; }
"$GEN_PACKED" check f.dat --nx 4 --ny 2 --bytes 4096 --name PRES > /dev/null ||
  { echo "FAIL: f.dat is not relabelled in place"; failed=1; }
[ "$(ls -A)" = "$(printf 'f.dat\nstderr')" ] || { echo "FAIL: left over:"; ls -A; failed=1; }
cd "$work" || exit 1

for case in INT:130 TERM:143 HUP:129; do
  signal=${case%:*}
  want=${case#*:}
  dir="$work/$signal"
  mkdir -p "$dir/out"
  feed_fifo "$dir/in.dat" "$work/pairs.dat" || exit 1
  # A background command starts with SIGINT ignored; a terminal's job
  # would have it, so it is given back.
  setsid env --default-signal=INT \
    sh "$relabel_one" "$dir/in.dat" "$dir/out/in.dat" PRES 2> "$dir/stderr" &
  script=$!
  wait_for_partial_copy "$dir/out" || failed=1
  # Named with host and process id, so that the check can tell a dead
  # run's directory from a live one's.
  host=$(uname -n)
  ls -d "$dir/out/.relabel.${host%%.*}.$script."* > /dev/null 2>&1 ||
    { echo "FAIL: the work directory is not named with host and pid:"; ls -A "$dir/out"; failed=1; }
  env kill -s "$signal" -- "-$script"  # the group: dash's kill cannot
  # At most 10 s for the script to end (gone, or a zombie not yet reaped).
  tries=0
  while [ -e "/proc/$script" ] &&
        [ "$(awk '{ print $3 }' "/proc/$script/stat" 2>/dev/null)" != Z ] &&
        [ "$tries" -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.1
  done
  [ "$tries" -lt 100 ] ||
    { echo "FAIL: SIG$signal: still running after 10 s"; env kill -s KILL -- "-$script"; failed=1; }
  wait "$script"
  status=$?
  kill "$feeder" 2>/dev/null
  [ "$status" -eq "$want" ] ||
    { echo "FAIL: SIG$signal: status $status, not $want"; cat "$dir/stderr"; failed=1; }
  left=$(ls -A "$dir/out")
  [ -z "$left" ] || { echo "FAIL: SIG$signal left [$left] in out/"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "ok: refusals, in place, and INT, TERM and HUP leave nothing behind"
exit "$failed"
