#!/bin/sh
# tavren-batch on one machine (run -j), each case a way in which "done"
# was wrongly told before or a failure went unnamed:
#  - a damaged and a missing input among good ones: run ends non-zero,
#    each named with its reason, status lists just those two;
#  - a second plan with another NAME redoes every file;
#  - an input restored from an older copy (cp -p), an output truncated,
#    emptied or overwritten, an input dated in the future: status says
#    which check failed, a rerun redoes exactly those and then all count;
#  - an input renamed over while its copy runs: the copy is not used;
#  - warnings of a copy that went through (a blank name) reach standard
#    error and the run's log with the file's name;
#  - two inputs of one file name, or an input that is its own output, are
#    refused by plan;
#  - a symbolic link planted at an output name is replaced as a link, its
#    target untouched; one planted as OUTDIR/.tavren-batch is refused;
#  - SIGTERM to a run and SIGKILL to tavren (a memory limit) name the file
#    and the cause; a run killed outright leaves its file "ended while
#    copying"; work folders of a live run stay, a dead run's go;
#  - a full output folder (a small tmpfs, as root): one line naming the
#    file and the cause, the run stops, nothing counts as done that is not;
#  - inplace over pkrename.
# Usage: batch_local_test.sh TAVREN_BATCH GEN_PACKED BIN_DIR...
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/inputs.sh"
batch=$1
shift
use_programs "$@"
# The command as it is installed, first on the PATH.
mkdir -p "${TMPDIR:-/tmp}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$batch" "$work/bin/tavren-batch"
real_tavren=$(command -v tavren)
PATH=$work/bin:$PATH
failed=0
fail() { echo "FAIL: $*"; failed=1; }
tb() { tavren-batch "$@"; }


# -- The whole road, a rerun with another NAME --------------------------------
cd "$work" && mkdir road && cd road || exit 1
make_inputs . 40 || exit 1
find "$PWD/in" -name '*.dat' | sort > files.txt
echo "$PWD/in/missing.dat" >> files.txt
tb plan PRES files.txt out > plan.out || { fail "plan"; cat plan.out; }
tb run -j 4 out > run.out 2> run.err
[ $? -eq 1 ] || fail "run over a damaged and a missing file did not end with 1"
{ grep -q "^tavren-batch: $PWD/in/damaged.dat: tavren exit status 134: " run.err &&
  grep -q "^tavren-batch: $PWD/in/missing.dat: cannot read the input: " run.err; } ||
  { fail "run did not name the two bad files"; cat run.err; }
check_outputs . || fail "the outputs of the first run"
grep -q "damaged.dat: tavren exit status 134" out/.tavren-batch/logs/run-*.log ||
  fail "the run's log does not name the damaged file"
tb status out > status.out
{ [ $? -eq 1 ] && [ "$(grep -c '^not done: ' status.out)" -eq 2 ] &&
  grep -q "^not done: $PWD/in/damaged.dat (chunk 0): tavren exit status 134" status.out &&
  grep -q "^not done: $PWD/in/missing.dat (chunk 4): cannot read the input" status.out &&
  grep -q '^to do what is not done: tavren-batch run ' status.out; } ||
  { fail "status after the first run"; cat status.out; }
# Editing the list after planning changes nothing of the plan.
sort -r files.txt > reversed && mv reversed files.txt
tb plan XNEW files.txt out > /dev/null || fail "the second plan"
tb status out > status.out
[ "$(grep -c '^not done: .*relabelled "PRES", not "XNEW"' status.out)" -eq 40 ] ||
  { fail "after a plan with another NAME status did not name the NAME change"; cat status.out; }
tb run -j 3 out > /dev/null 2>&1
outputs_named . XNEW 40 || fail "the rerun with another NAME"

# -- Stale and changed files ---------------------------------------------------
cd "$work" && mkdir stale && cd stale || exit 1
make_inputs . 12 || exit 1
rm in/damaged.dat
find "$PWD/in" -name '*.dat' | sort > files.txt
{ tb plan PRES files.txt out > /dev/null && tb run -j 4 out > /dev/null 2>&1; } ||
  fail "the first run over good files"
tb status out > status.out || { fail "status over good files"; cat status.out; }
grep -q '^all 12 files are done ("PRES")' status.out || fail "status did not say all done"
# An older copy restored keeping its times; outputs changed afterwards; an
# input dated in the future.
cp -p in/f001.dat old.dat
# shellcheck disable=SC2046
"$GEN_PACKED" write in/f001.dat --name OLDN $(input_options 2) > /dev/null
touch -r old.dat in/f001.dat
truncate -s -8 out/f002.dat
: > out/f003.dat
# Same size as its own copy: only the time tells.
cp out/f004.dat copy.dat && touch -d '-1 hour' copy.dat && cp copy.dat out/f004.dat
cp -p out/f005.dat copy.dat && mv copy.dat out/f005.dat
touch -d '+2 days' in/f006.dat
tb status out > status.out
while IFS='|' read -r file reason; do
  grep -q "^not done: $PWD/in/$file (chunk 0): $reason" status.out ||
    fail "status does not say of $file [$reason]"
done <<'CASES'
f001.dat|the input changed after its copy (size, change time)
f002.dat|the output changed after its copy (size, modification time)
f003.dat|the output changed after its copy (size, modification time)
f004.dat|the output changed after its copy (modification time)
f005.dat|the output is not the copy that was recorded
f006.dat|the input changed after its copy (modification time, change time)
CASES
{ [ "$(grep -c '^not done: ' status.out)" -eq 6 ] && [ "$failed" -eq 0 ]; } ||
  { fail "status over the changes"; cat status.out; }
find out -name 'f0*.dat' -exec stat -c '%n %i' {} + | sort > before
tb run -j 2 out > /dev/null 2>&1 || fail "the rerun over the changes"
find out -name 'f0*.dat' -exec stat -c '%n %i' {} + | sort > after
[ "$(join before after | awk '$2 != $3 { print $1 }' | tr '\n' ' ')" = \
  "out/f001.dat out/f002.dat out/f003.dat out/f004.dat out/f005.dat out/f006.dat " ] ||
  { fail "the rerun did not redo exactly the six files"; join before after; }
tb status out > /dev/null || fail "status after the rerun of the changes"
# The future-dated input counts as done from then on.
{ tb run out > run.out 2>&1 && grep -q '^all 12 files of .* are done' run.out; } ||
  fail "a run with nothing to do did something"

# -- An input renamed over while its copy runs; warnings of a good copy --------
cd "$work" && mkdir change && cd change || exit 1
make_inputs . 2 || exit 1
rm in/damaged.dat
find "$PWD/in" -name '*.dat' | sort > files.txt
# tavren as a run meets it: for f001.dat another file is renamed over the
# input while the copy is made.
cat > "$work/bin/tavren" <<WRAPPER
#!/bin/sh
if [ "\$(readlink in.dat)" = "$PWD/in/f001.dat" ] && [ -e "$PWD/swap" ]; then
  cp "$PWD/in/f002.dat" "$PWD/swap.dat" && mv "$PWD/swap.dat" "$PWD/in/f001.dat"
fi
exec "$real_tavren" "\$@"
WRAPPER
chmod +x "$work/bin/tavren"
: > swap
tb plan PRES files.txt out > /dev/null
tb run -j 1 out > /dev/null 2> run.err
rm -f "$work/bin/tavren" swap
grep -q "^tavren-batch: $PWD/in/f001.dat: the input changed while it was copied" run.err ||
  { fail "an input renamed over during its copy was not refused"; cat run.err; }
[ ! -e out/f001.dat ] || fail "the copy of an input renamed over was put in place"
# A blank name: tavren warns and goes through.
tb plan "  " files.txt out > /dev/null
tb run -j 2 out > /dev/null 2> run.err || fail "a run with a blank name failed"
for f in f001 f002; do
  { grep -q "^tavren-batch: $PWD/in/$f.dat: tavren: .*blank" run.err &&
    grep -q "^tavren-batch: $PWD/in/$f.dat: tavren: .*blank" out/.tavren-batch/logs/run-*.log; } ||
    { fail "the blank-name warning of $f did not reach stderr and the log"; cat run.err; }
done

# -- Refusals of plan; a link at an output name ---------------------------------
cd "$work" && mkdir refuse && cd refuse || exit 1
mkdir -p a b out
"$GEN_PACKED" write a/x.dat --name OLDN --nx 2 --ny 2 --bytes 700 > /dev/null
cp a/x.dat b/x.dat
cp a/x.dat out/y.dat
while IFS='|' read -r list message; do
  # shellcheck disable=SC2086 # a table row's names, one a line, split on purpose
  printf '%s\n' $list > list.txt
  tb plan PRES list.txt out 2> err && fail "plan took [$list]"
  grep -q "$message" err || { fail "plan of [$list]: no [$message]"; cat err; }
  [ ! -e out/.tavren-batch/plan ] || fail "plan of [$list] planned"
done <<'CASES'
a/x.dat b/x.dat|line 1: a/x.dat and line 2: b/x.dat would both write .*/out/x.dat
out/y.dat|line 1: out/y.dat is its own output
CASES
# The command's own folder under OUTDIR planted as a link elsewhere.
mkdir elsewhere link-out
ln -s "$PWD/elsewhere" link-out/.tavren-batch
echo a/x.dat > list.txt
tb plan PRES list.txt link-out 2> err && fail "plan through a planted .tavren-batch link"
grep -q "tavren-batch is a symbolic link: refused" err || { fail "no refusal of the link"; cat err; }
[ -z "$(ls -A elsewhere)" ] || fail "plan wrote through a planted .tavren-batch link"
echo "notes of another user" > victim
ln -s "$PWD/victim" out/x.dat
echo a/x.dat > list.txt
{ tb plan PRES list.txt out > /dev/null && tb run out > /dev/null 2>&1; } || fail "the run over a planted link"
[ "$(cat victim)" = "notes of another user" ] || fail "the link's target was written through"
{ [ -f out/x.dat ] && [ ! -L out/x.dat ]; } || fail "the link at the output name was not replaced"

# -- Stopped runs ----------------------------------------------------------------
# tavren as a run meets it: for slow.dat it waits (a long copy) while
# ./hold exists, having said so in ./reached.
cd "$work" && mkdir stop && cd stop || exit 1
"$GEN_PACKED" write slow.dat --nx 4 --ny 2 --bytes 4096 > /dev/null || exit 1
"$GEN_PACKED" write next.dat --nx 4 --ny 2 --bytes 4096 > /dev/null || exit 1
printf '%s\n' "$PWD/slow.dat" "$PWD/next.dat" > files.txt
cat > "$work/bin/tavren" <<WRAPPER
#!/bin/sh
if [ "\$(readlink in.dat)" = "$PWD/slow.dat" ] && [ -e "$PWD/hold" ]; then
  echo \$\$ > "$PWD/reached"
  exec sleep 300
fi
exec "$real_tavren" "\$@"
WRAPPER
chmod +x "$work/bin/tavren"
: > hold
tb plan PRES files.txt out > /dev/null
wait_held() {
  tries=0
  until [ -s reached ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { fail "no copy under way after 30 s"; return 1; }
    sleep 0.1
  done
}
rm -f reached
tavren-batch run -j 1 out > /dev/null 2> run.err &
run=$!
wait_held
# A live run's work folder is kept by status.
tb status out > status.out
{ [ $? -eq 3 ] && grep -q "slow.dat (chunk 0): being copied now" status.out &&
  [ -n "$(ls out/.tavren-batch/work)" ]; } ||
  { fail "status while a run is live"; cat status.out; }
kill -TERM "$run"
wait "$run"
[ $? -eq 143 ] || fail "a run stopped by SIGTERM did not end with 143"
grep -q "^tavren-batch: $PWD/slow.dat: stopped by SIGTERM while being copied" run.err ||
  { fail "SIGTERM did not name the file"; cat run.err; }
tb status out > status.out
{ grep -q "^not done: $PWD/slow.dat (chunk 0): stopped by SIGTERM" status.out &&
  grep -q "^not done: $PWD/next.dat (chunk 0): no output" status.out &&
  [ -z "$(ls out/.tavren-batch/work)" ]; } ||
  { fail "status after SIGTERM"; cat status.out; ls out/.tavren-batch/work; }
# tavren killed by SIGKILL, as a memory limit does.
rm -f reached
tavren-batch run -j 1 out > /dev/null 2> run.err &
run=$!
wait_held && kill -KILL "$(cat reached)"
wait "$run"
grep -q "^tavren-batch: $PWD/slow.dat: tavren exit status 137: killed by SIGKILL (a memory limit" run.err ||
  { fail "a SIGKILL of tavren did not name the file and the cause"; cat run.err; }
# The run itself killed outright, as with its machine: no word; status
# names the file and removes the work folder once the run is gone.
rm -f reached
setsid tavren-batch run -j 1 out > /dev/null 2>&1 &
run=$!
wait_held
env kill -s KILL -- "-$run"
wait "$run" 2>/dev/null
tb status out > status.out
{ grep -q "^not done: $PWD/slow.dat (chunk 0): its run (host-.*) ended while copying it" status.out &&
  grep -q "^removed .tavren-batch/work/host-" status.out &&
  [ -z "$(ls out/.tavren-batch/work)" ]; } ||
  { fail "status after a run killed outright"; cat status.out; }
rm -f hold "$work/bin/tavren"
{ tb run out > /dev/null 2>&1 && tb status out > /dev/null; } || fail "the run after the stops"

# -- A full disk (root only: a small tmpfs in a mount namespace of its own) ------
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  cd "$work" && mkdir full && cd full || exit 1
  mkdir in out
  i=1
  while [ "$i" -le 6 ]; do
    "$GEN_PACKED" write "in/f$i.dat" --nx 16 --ny 16 --bytes 60K > /dev/null
    echo "$PWD/in/f$i.dat" >> files.txt
    i=$((i + 1))
  done
  unshare --mount --propagation private sh -c '
    mount -t tmpfs -o size=200k full out &&
    tavren-batch plan PRES files.txt out > /dev/null &&
    tavren-batch run -j 1 out > run.out 2> run.err
    echo $? > run.status
    tavren-batch status out > status.out' 
  [ "$(cat run.status)" = 1 ] || fail "a run onto a full disk ended with $(cat run.status)"
  { grep -q "stopped: .* is full" run.err &&
    [ "$(grep -c '^tavren-batch: .*/in/f[0-9].dat: tavren exit status 134: ' run.err)" -eq 1 ]; } ||
    { fail "a full disk was not told once, with the file"; cat run.err; }
  grep -q 'not done: .*/in/f6.dat (chunk 0): no output' status.out ||
    { fail "status after a full disk"; cat status.out; }
  [ "$(wc -l < run.err)" -lt 20 ] || fail "a full disk gave $(wc -l < run.err) lines"
fi

# -- In place ------------------------------------------------------------------
cd "$work" && mkdir inplace && cd inplace || exit 1
make_inputs . 5 || exit 1
ls "$PWD"/in/*.dat > files.txt
tb inplace -j 2 PRES files.txt 2> err
{ [ $? -eq 1 ] && grep -q "damaged.dat" err; } || { fail "inplace over a damaged file"; cat err; }
i=1
while [ "$i" -le 5 ]; do
  # shellcheck disable=SC2046
  "$GEN_PACKED" check "$(printf 'in/f%03d.dat' "$i")" --name PRES $(input_options "$i") > /dev/null 2>&1 ||
    fail "in/f00$i.dat was not relabelled in place"
  i=$((i + 1))
done

[ "$failed" -eq 0 ] && echo "ok: tavren-batch on one machine"
exit "$failed"
