#!/bin/sh
# The README's batch-system recipes on a real single-node Slurm started here:
#  - the job-array script and its check, pasted as they stand, over a few
#    hundred files with one damaged input and one listed file that does not
#    exist, submitted with the line the check prints;
#  - the same script over some chunks and then over all of them again,
#    without its list of files and without --array;
#  - the same script cancelled while a task is in the middle of a copy;
#  - the three-program card-deck job, submitted as a batch job, whose log
#    must be the README's transcript.
# Slurm's daemons run only as root: elsewhere the test says so and is
# skipped (exit 77).
# Usage: slurm_test.sh README EXAMPLES_DIR RELABEL_ONE GEN_PACKED BIN_DIR...
set -u
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: a single-node Slurm needs root to start its daemons"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/readme_block.sh"
. "$here/daemons.sh"
. "$here/slurm.sh"
. "$here/inputs.sh"
readme=$1
examples=$2
relabel_one=$3
shift 3
use_programs "$@"

work=$(mktemp -d)
feeder=""
# However the test ends: the FIFO's writer and the watchdog go, the
# daemons are stopped, the files removed (TAVREN_KEEP_WORK=1 keeps them
# for a look after a failure).
cleanup() {
  kill $feeder "$(cat "$work/watchdog" 2>/dev/null)" 2>/dev/null
  slurm_stop "$work"
  if [ -n "${TAVREN_KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'echo "ended by SIGTERM (the test stops itself after 240 s)"; exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE
# CTest ends a test past its time limit with SIGKILL, which no trap sees
# and which would leave the daemons running: the test ends itself first.
(sleep 240 & echo $! > "$work/watchdog"; wait $! && kill -TERM $$) > /dev/null 2>&1 &
started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*"; }
slurm_start "$work/slurm" || exit 1
say "Slurm is up"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# -- The job array ---------------------------------------------------------
mkdir "$work/array" && cd "$work/array" || exit 1
readme_fenced "$readme" bash '#!/bin/bash\n#SBATCH' > relabel-array.sh
readme_fenced "$readme" bash '#!/bin/bash\n# relabel-check.sh' > relabel-check.sh
find_line=$(sed -n 's/^    \(find "$PWD\/in" .* > files.txt\)$/\1/p' "$readme")
[ -s relabel-array.sh ] && [ -s relabel-check.sh ] && [ -n "$find_line" ] ||
  { echo "no array script, check or find line in $readme"; exit 1; }
chmod +x relabel-array.sh relabel-check.sh
cp "$relabel_one" relabel-one.sh && chmod +x relabel-one.sh
make_inputs . 300 || exit 1
# As the README says, plus a file that went missing meanwhile.
mkdir out
eval "$find_line"
echo "$PWD/in/missing.dat" >> files.txt

say "inputs written"
# The check's line submits the job.
line=$(./relabel-check.sh | tail -n 1)
case $line in
  "sbatch --array=0-30 relabel-array.sh") ;;
  *) fail "before the job the check printed [$line]" ;;
esac
# shellcheck disable=SC2086
job=$(sbatch --parsable ${line#sbatch }) || exit 1
job=${job%%;*}
slurm_wait "$job"
say "array job $job ended"
check_outputs . || fail "the outputs of the job array"

# One log per task; the task that met each bad file says so in its log
# and ends non-zero, every other task ends with 0.
scontrol -o show job "$job" > tasks.txt
ntasks=$(wc -l < tasks.txt)
nlogs=$(ls relabel-"$job"_*.log 2>/dev/null | wc -l)
[ "$ntasks" -eq 31 ] && [ "$nlogs" -eq 31 ] || fail "$ntasks array tasks, $nlogs logs"
damaged_log=$(grep -l "in/damaged.dat: tavren exit status 134" relabel-"$job"_*.log)
missing_log=$(grep -l "in/missing.dat: No such file" relabel-"$job"_*.log)
[ "$(echo "$damaged_log" | wc -w)" -eq 1 ] ||
  fail "the damaged file is reported in [$damaged_log], not one task's log"
grep -q "^tavren: " "$damaged_log" 2>/dev/null ||
  fail "the damaged file's log lacks tavren's explanation"
[ "$(echo "$missing_log" | wc -w)" -eq 1 ] ||
  fail "the missing file is reported in [$missing_log], not one task's log"
while read -r line; do
  task=$(echo "$line" | sed -n 's/.* ArrayTaskId=\([0-9]*\) .*/\1/p')
  code=$(echo "$line" | sed -n 's/.* ExitCode=\([0-9:]*\) .*/\1/p')
  case " $damaged_log $missing_log " in
    *" relabel-${job}_$task.log "*) want="non-zero" ;;
    *) want="0:0" ;;
  esac
  if [ "$want" = "0:0" ]; then
    [ "$code" = "0:0" ] || fail "task $task ended with $code"
  else
    [ "$code" != "0:0" ] && [ -n "$code" ] || fail "task $task ended with [$code] after a failure"
  fi
done < tasks.txt

# The check: only the two bad files, their chunks in the line; a work
# directory of a live run on this host stays, one whose run is gone goes.
host=$(uname -n)
host=${host%%.*}
sleep 0 & dead=$!
wait "$dead"
mkdir "out/.relabel.$host.$$.live" "out/.relabel.$host.$dead.dead"
./relabel-check.sh > check.out
status=$?
for file in damaged missing; do
  n=$(grep -n -x "$PWD/in/$file.dat" files.txt | cut -d: -f1)
  echo $(( (n - 1) / 10 ))
done | sort -n -u | tr '\n' , > want
[ "$status" -eq 1 ] && [ "$(grep -c '^not done: ' check.out)" -eq 2 ] &&
  [ "$(tail -n 1 check.out)" = "sbatch --array=$(sed 's/,$//' want) relabel-array.sh" ] ||
  { fail "after the job the check did not name just the two bad files"; cat check.out; }
[ -d "out/.relabel.$host.$$.live" ] && [ ! -e "out/.relabel.$host.$dead.dead" ] ||
  fail "the check did not tell the live run's work directory from the dead one's"
rmdir "out/.relabel.$host.$$.live"

# -- Chunks, reruns, misuse --------------------------------------------------
# --array=2,5,9 relabels exactly those chunks, 10 files each; then the
# whole array again relabels only the rest, leaving done outputs as they
# were. Without --array, or where there is no files.txt, a task ends with
# 2 rather than with 0 having done nothing.
mkdir "$work/chunks" && cd "$work/chunks" || exit 1
cp ../array/relabel-array.sh ../array/relabel-check.sh ../array/relabel-one.sh .
make_inputs . 120 || exit 1
rm in/damaged.dat && cksum in/* > inputs.cksum
mkdir out
find "$PWD/in" -name '*.dat' | sort > files.txt
job=$(sbatch --parsable --array=2,5,9 relabel-array.sh) || exit 1
mkdir "$work/nolist" && cd "$work/nolist" || exit 1
cp ../array/relabel-array.sh ../array/relabel-one.sh .
nolist_job=$(sbatch --parsable --array=0-1 relabel-array.sh) || exit 1
plain_job=$(sbatch --parsable relabel-array.sh) || exit 1
cd "$work/chunks" || exit 1
slurm_wait "$job"
# The check refuses while any relabel job is queued, the two misuse jobs
# included: on a loaded machine they may not have ended yet.
slurm_wait "$nolist_job"
slurm_wait "$plain_job"
sed -n '21,30p;51,60p;91,100p' files.txt | sed 's|.*/||' > want
ls out > got
diff want got > /dev/null || { fail "--array=2,5,9 wrote other outputs:"; diff want got; }
ls -i out > before
line=$(./relabel-check.sh | tail -n 1)
[ "$line" = "sbatch --array=0-1,3-4,6-8,10-11 relabel-array.sh" ] ||
  fail "after --array=2,5,9 the check printed [$line]"
job=$(sbatch --parsable --array=0-11 relabel-array.sh) || exit 1
slurm_wait "$job"
check_outputs . || fail "the outputs after the whole array again"
ls -i out | grep -F -x -f before | cmp -s - before ||
  fail "the whole array again rewrote outputs that were complete"
./relabel-check.sh > check.out ||
  { fail "with every output done the check ended non-zero"; cat check.out; }
cd "$work/nolist" || exit 1
[ "$(scontrol -o show job "$nolist_job" | grep -c "ExitCode=2:0")" -eq 2 ] ||
  fail "without files.txt the tasks did not end with 2"
grep -q "^no files.txt in " "relabel-${nolist_job}_0.log" ||
  fail "without files.txt task 0 did not say so"
scontrol -o show job "$plain_job" | grep -q "ExitCode=2:0" &&
  grep -q "^submit as a job array" "relabel-${plain_job}_"*.log ||
  fail "a job submitted without --array did not end with 2, saying why"
say "chunks and reruns ended"

# -- A task cancelled half-way -----------------------------------------------
# scancel, as a time limit does, sends SIGTERM to every process of the job:
# the run caught in its copy leaves neither output nor work directory. Its
# input is a FIFO that gives a few pairs and then waits.
mkdir "$work/cancel" && cd "$work/cancel" || exit 1
cp ../array/relabel-array.sh ../array/relabel-one.sh .
mkdir out
"$GEN_PACKED" write pairs.dat --nx 4 --ny 2 --bytes 4096 > /dev/null || exit 1
feed_fifo "$PWD/slow.dat" pairs.dat || exit 1
echo "$PWD/slow.dat" > files.txt
job=$(sbatch --parsable --array=0 relabel-array.sh) || exit 1
if wait_for_partial_copy out; then
  scancel "$job"
  slurm_wait "$job"
  say "cancelled job $job ended"
  left=$(ls -A out)
  [ -z "$left" ] || fail "the cancelled task left [$left] in out/"
else
  fail "the task with the FIFO never started its copy"
fi
kill "$feeder" 2>/dev/null

# -- The card-deck job as a batch job --------------------------------------
mkdir "$work/deck" && cd "$work/deck" || exit 1
cp "$examples/in.dat" .
readme_indented "$readme" "## The card deck: a job of three programs" > block
awk '/^\$ cat > Input_Cards/ { on = 1; next } on && /^EOF$/ { exit } on' block > Input_Cards
awk '/^\$ cat > job.sh/ { on = 1; next } on && /^EOF$/ { exit } on' block > job.sh
awk 'on; /^\$ sh job.sh$/ { on = 1 }' block > expected
[ -s Input_Cards ] && [ -s job.sh ] && [ -s expected ] ||
  { echo "no card-deck job in $readme"; exit 1; }
job=$(sbatch --parsable --output=job.log job.sh) || exit 1
slurm_wait "$job"
code=$(scontrol -o show job "$job" | sed -n 's/.* ExitCode=\([0-9:]*\) .*/\1/p')
say "card-deck job ended with exit code $code"
[ "$code" = "0:0" ] || fail "the card-deck job ended with exit code [$code]"
diff -u expected job.log || fail "the card-deck job's log is not the README's"
[ -f Input_Cards ] && [ ! -s Input_Cards ] ||
  fail "the deck is not empty after its three card sets"

[ "$failed" -eq 0 ] && echo "ok: job arrays, a cancelled task, the card-deck job"
exit "$failed"
