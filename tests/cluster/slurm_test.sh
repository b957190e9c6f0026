#!/bin/sh
# tavren-batch on a real single-node Slurm started here:
#  - a job array over 300 files, one damaged and one missing, within a
#    MaxArraySize of 20; each failure in its task's log, status naming just
#    those two, and the status job (afterany) run after the failures;
#  - an output truncated and an input restored from an older copy with
#    its times kept, with the list edited after planning: submit runs just
#    their chunks and rewrites just those files;
#  - a new name, submitted twice at once: singleton holds the second, and
#    every file is copied once;
#  - a task killed by its time limit while a copy is under way: while it
#    runs status keeps its work folder, afterwards the log names the file
#    and SIGTERM, and status lists every file of its chunk not done;
#  - a held task: status names it and what to do;
#  - the three-program card-deck job, submitted as a batch job, whose log
#    must be the README's transcript.
# Slurm's daemons run only as root: elsewhere the test says so and is
# skipped (exit 77).
# Usage: slurm_test.sh README EXAMPLES_DIR TAVREN_BATCH GEN_PACKED BIN_DIR...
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
batch=$3
shift 3
use_programs "$@"

work=$(mktemp -d)
# However the test ends: the watchdog goes, the daemons are stopped, the
# files removed (TAVREN_KEEP_WORK=1 keeps them for a look after a failure).
# shellcheck disable=SC2317 # called by the trap below
cleanup() {
  kill "$(cat "$work/watchdog" 2>/dev/null)" 2>/dev/null
  slurm_stop "$work"
  if [ -n "${TAVREN_KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'echo "ended by SIGTERM (the test stops itself after 280 s)"; exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE
# CTest ends a test past its time limit with SIGKILL, which no trap sees
# and which would leave the daemons running: the test ends itself first.
(sleep 280 & echo $! > "$work/watchdog"; wait $! && kill -TERM $$) > /dev/null 2>&1 &
started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*"; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The command as installed, and tavren as the tasks meet it: a copy of a
# file named slow.dat waits while $work/hold exists (a long copy).
mkdir "$work/bin"
cp "$batch" "$work/bin/tavren-batch"
cat > "$work/bin/tavren" <<WRAPPER
#!/bin/sh
case \$(readlink in.dat) in
  */slow.dat) [ -e "$work/hold" ] && { echo \$\$ > "$work/reached"; exec sleep 300; } ;;
esac
PATH=\${PATH#"$work/bin:"} exec tavren "\$@"
WRAPPER
chmod +x "$work/bin/tavren"
PATH=$work/bin:$PATH
# The cluster's time limits are checked every few seconds, not every 30.
slurm_extra="MaxArraySize=20
OverTimeLimit=0
KillWait=5
InactiveLimit=0"
slurm_start "$work/slurm" || exit 1
say "Slurm is up"

# submitted OUTPUT: the job id that submit printed.
submitted() { sed -n 's/^submitted job \([0-9]*\):.*/\1/p' "$1"; }

# -- A time limit, started first: its task holds a copy until the limit --------
mkdir "$work/limit" && cd "$work/limit" || exit 1
"$GEN_PACKED" write slow.dat --nx 4 --ny 2 --bytes 4096 > /dev/null || exit 1
for f in a b c; do "$GEN_PACKED" write "$f.dat" --nx 4 --ny 2 --bytes 4096 > /dev/null; done
printf '%s\n' "$PWD/a.dat" "$PWD/slow.dat" "$PWD/b.dat" "$PWD/c.dat" > files.txt
: > "$work/hold"
{ tavren-batch plan PRES files.txt out > /dev/null &&
  tavren-batch submit out --time=1 > submit.out; } || { fail "submit with a time limit"; cat submit.out; }
limit_job=$(submitted submit.out)
tries=0
until [ -s "$work/reached" ] || [ "$tries" -gt 300 ]; do tries=$((tries + 1)); sleep 0.1; done
[ -s "$work/reached" ] || fail "the task with a time limit never started its copy"
tavren-batch status out > status.out
{ [ $? -eq 3 ] && grep -q "slow.dat (chunk 0): being copied now" status.out &&
  [ -n "$(ls out/.tavren-batch/work)" ]; } ||
  { fail "status while the task runs"; cat status.out; }
say "job $limit_job holds its copy until its time limit"

# -- The whole array -----------------------------------------------------------
mkdir "$work/array" && cd "$work/array" || exit 1
make_inputs . 300 || exit 1
find "$PWD/in" -name '*.dat' | sort > files.txt
echo "$PWD/in/missing.dat" >> files.txt
cp files.txt planned.txt
tavren-batch plan PRES files.txt out > plan.out
grep -q '^planned 302 files in 19 chunks of 16, ' plan.out || { fail "plan within MaxArraySize"; cat plan.out; }
tavren-batch submit out --status-job > submit.out || { fail "submit"; cat submit.out; }
job=$(submitted submit.out)
status_job=$(sed -n 's/^status job \([0-9]*\):.*/\1/p' submit.out)
grep -q -- "--array=0-18 " submit.out || { fail "the array of the first submission"; cat submit.out; }
slurm_wait "$job"
slurm_wait "$status_job"
say "array job $job and status job $status_job ended"
check_outputs . || fail "the outputs of the job array"
logs=out/.tavren-batch/logs
# shellcheck disable=SC2012 # the logs' names are the job's, plain
[ "$(ls "$logs/${job}"_*.log | wc -l)" -eq 19 ] || fail "not one log a task"
{ grep -l "in/damaged.dat: tavren exit status 134: tavren: " "$logs/${job}"_*.log > /dev/null &&
  grep -l "in/missing.dat: cannot read the input" "$logs/${job}"_*.log > /dev/null; } ||
  fail "the task logs do not name the two bad files"
grep -q '^300 of 302 files are done' "$logs/status-$job.log" ||
  { fail "the status job did not report after the failures"; cat "$logs/status-$job.log"; }
tavren-batch status out > status.out
{ [ $? -eq 1 ] && [ "$(grep -c '^not done: ' status.out)" -eq 2 ] &&
  grep -q '^or on the cluster: tavren-batch submit ' status.out; } ||
  { fail "status after the array"; cat status.out; }

# -- A truncated output, an older-stamped restore, the list edited --------------
truncate -s -8 out/f010.dat
cp -p in/f020.dat old.dat
# A backup put back as cp -p does: the same bytes, the old times.
cp -p old.dat in/f020.dat
{ seq 25 | sed "s|^|$PWD/in/extra|"; sort -r files.txt | sed 1,5d; } > edited && mv edited files.txt
ls -i out > before
tavren-batch submit out > submit.out || { fail "the second submit"; cat submit.out; }
job=$(submitted submit.out)
# f010 is line 11 (chunk 0), f020 line 21 (chunk 1); damaged.dat is line 1,
# missing.dat line 302 (chunk 18).
grep -q -- "--array=0-1,18 " submit.out || { fail "the rerun's array"; cat submit.out; }
slurm_wait "$job"
ls -i out > after
[ "$(diff before after | sed -n 's/^> *[0-9]* //p' | tr '\n' ' ')" = "f010.dat f020.dat " ] ||
  { fail "the rerun did not rewrite just f010.dat and f020.dat"; diff before after; }
check_outputs . || fail "the outputs after the rerun"
say "rerun job $job ended"

# -- A new name, submitted twice at once -----------------------------------------
tavren-batch plan XNEW planned.txt out > /dev/null
{ tavren-batch submit out > submit1.out && tavren-batch submit out > submit2.out; } ||
  { fail "two submissions"; cat submit1.out submit2.out; }
job1=$(submitted submit1.out)
job2=$(submitted submit2.out)
slurm_wait "$job1"
slurm_wait "$job2"
# Singleton: no task of the second starts before every task of the first
# has ended.
job_times() { scontrol -o show job "$1" | sed -n "s/.* $2=\([^ ]*\) .*/\1/p" | sort; }
first_start=$(job_times "$job2" StartTime | head -n 1)
last_end=$(job_times "$job1" EndTime | tail -n 1)
[ "$(printf '%s\n' "$first_start" "$last_end" | sort | head -n 1)" = "$last_end" ] ||
  fail "the second submission started before the first had ended (no singleton)"
outputs_named . XNEW || fail "the outputs after the new name"
twice=$(cat out/.tavren-batch/journal/* | awk -F '\t' '$1 == "D" && $3 == "XNEW" { print $2 }' | sort | uniq -d)
[ -z "$twice" ] || fail "copied twice: $twice"
say "jobs $job1 and $job2 ended"

# -- A held task -----------------------------------------------------------------
tavren-batch submit out --hold > submit.out
job=$(submitted submit.out)
tavren-batch status out > status.out
{ [ $? -eq 3 ] && grep -q "^held: task ${job}_.* (JobHeldUser): .*scontrol release ${job}_" status.out; } ||
  { fail "status of a held task"; cat status.out; }
scancel "$job"

# -- The time limit --------------------------------------------------------------
cd "$work/limit" || exit 1
slurm_wait "$limit_job"
say "job $limit_job ended: $(scontrol -o show job "$limit_job" | sed -n 's/.* JobState=\([^ ]*\) .*/\1/p')"
grep -q "slow.dat: stopped by SIGTERM while being copied" out/.tavren-batch/logs/"${limit_job}"_0.log ||
  { fail "the time limit's log does not name the file"; cat out/.tavren-batch/logs/"${limit_job}"_0.log; }
tavren-batch status out > status.out
{ grep -q "^not done: $PWD/slow.dat (chunk 0): stopped by SIGTERM" status.out &&
  grep -q "^not done: $PWD/b.dat (chunk 0): no output" status.out &&
  grep -q "^not done: $PWD/c.dat (chunk 0): no output" status.out &&
  [ -z "$(ls out/.tavren-batch/work)" ]; } ||
  { fail "status after the time limit"; cat status.out; }
rm -f "$work/hold"

# -- The card-deck job as a batch job --------------------------------------
mkdir "$work/deck" && cd "$work/deck" || exit 1
cp "$examples/in.dat" .
readme_indented "$readme" "## The card deck: a job of three programs" > block
awk '/^\$ cat > Input_Cards/ { on = 1; next } on && /^EOF$/ { exit } on' block > Input_Cards
awk '/^\$ cat > job.sh/ { on = 1; next } on && /^EOF$/ { exit } on' block > job.sh
awk 'on; /^\$ sh job.sh$/ { on = 1 }' block > expected
{ [ -s Input_Cards ] && [ -s job.sh ] && [ -s expected ]; } ||
  { echo "no card-deck job in $readme"; exit 1; }
job=$(sbatch --parsable --output=job.log job.sh) || exit 1
slurm_wait "$job"
code=$(scontrol -o show job "$job" | sed -n 's/.* ExitCode=\([0-9:]*\) .*/\1/p')
say "card-deck job ended with exit code $code"
[ "$code" = "0:0" ] || fail "the card-deck job ended with exit code [$code]"
diff -u expected job.log || fail "the card-deck job's log is not the README's"
{ [ -f Input_Cards ] && [ ! -s Input_Cards ]; } ||
  fail "the deck is not empty after its three card sets"

[ "$failed" -eq 0 ] && echo "ok: tavren-batch on Slurm, the card-deck job"
exit "$failed"
