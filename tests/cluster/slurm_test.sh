#!/bin/sh
# The README's batch-system recipes on a real single-node Slurm started here:
#  - the job-array script, pasted as it stands, over a few hundred files
#    with one damaged input and one listed file that does not exist;
#  - the same script over other ranges given to sbatch, and without its
#    list of files;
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
[ -s relabel-array.sh ] || { echo "no job-array script in $readme"; exit 1; }
cp "$relabel_one" relabel-one.sh && chmod +x relabel-one.sh
make_inputs . 300 || exit 1
# As the script's comment says, plus a file that went missing meanwhile.
mkdir out
find "$PWD/in" -name '*.dat' > files.txt
echo "$PWD/in/missing.dat" >> files.txt

say "inputs written"
job=$(sbatch --parsable relabel-array.sh) || exit 1
job=${job%%;*}
slurm_wait "$job"
say "array job $job ended"
check_outputs . || fail "the outputs of the job array"

# One log per task; the task that met each bad file says so in its log
# and ends non-zero, every other task ends with 0.
scontrol -o show job "$job" > tasks.txt
ntasks=$(wc -l < tasks.txt)
nlogs=$(ls relabel-"$job"_*.log 2>/dev/null | wc -l)
[ "$ntasks" -gt 1 ] && [ "$ntasks" -eq "$nlogs" ] ||
  fail "$ntasks array tasks, $nlogs logs"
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

# -- Other ranges given to sbatch -----------------------------------------
# 1-100 and 0-198:2 share the files out as 0-99 does. In a list the tasks'
# places cannot be told from their numbers: those that would miss their
# share end with an error.
# Submitted where there is no files.txt, each task fails rather than end
# with 0 having done nothing.
mkdir "$work/nolist" && cd "$work/nolist" || exit 1
cp ../array/relabel-array.sh ../array/relabel-one.sh .
nolist_job=$(sbatch --parsable --array=0-1 relabel-array.sh) || exit 1
for range in 1-100 0-198:2 1,5,9; do
  mkdir "$work/range-$range" && cd "$work/range-$range" || exit 1
  cp ../array/relabel-array.sh ../array/relabel-one.sh .
  make_inputs . 120 || exit 1
  mkdir out
  find "$PWD/in" -name '*.dat' > files.txt
  job=$(sbatch --parsable --array="$range" relabel-array.sh) || exit 1
  echo "$job" > job
done
for range in 1-100 0-198:2 1,5,9; do
  cd "$work/range-$range" || exit 1
  job=$(cat job)
  slurm_wait "$job"
  if [ "$range" != 1,5,9 ]; then
    check_outputs . || fail "the outputs of --array=$range"
    continue
  fi
  for task in 5 9; do
    grep -q "^task $task: --array must be one range" "relabel-${job}_$task.log" ||
      fail "task $task of --array=1,5,9 did not refuse its place"
  done
  scontrol -o show job "$job" | grep -q "ArrayTaskId=5 .* ExitCode=2:0" ||
    fail "task 5 of --array=1,5,9 did not end with 2"
done
cd "$work/nolist" || exit 1
slurm_wait "$nolist_job"
[ "$(scontrol -o show job "$nolist_job" | grep -c "ExitCode=2:0")" -eq 2 ] ||
  fail "without files.txt the tasks did not end with 2"
grep -q "^no files.txt in " "relabel-${nolist_job}_0.log" ||
  fail "without files.txt task 0 did not say so"
say "other ranges ended"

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
job=$(sbatch --parsable relabel-array.sh) || exit 1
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
