#!/bin/sh
# tavren-batch on a real Slurm of three nodes on this machine (see
# nodes.sh), with a node powered off in the middle of a job:
#  - srun -N3 hostname answers from three hosts;
#  - the array over 300 files, one damaged and one missing, with tasks on
#    every node; every output byte for byte, the two failures in their
#    tasks' logs, and status naming just those two;
#  - node2 powered off while its runs have their copies in their work
#    folders, with requeue on: while the job is queued status removes
#    nothing; the lost tasks run again elsewhere and status removes what
#    the dead runs left;
#  - the same with --no-requeue: the lost tasks end NODE_FAIL with 0:0,
#    status lists every file of their chunks, and the submit it prints
#    runs exactly those chunks (and the bad files') and makes every output
#    whole without rewriting one that was.
# Needs root and the right to make namespaces; skipped otherwise, saying
# why (exit 77).
# Usage: multinode_test.sh TAVREN_BATCH GEN_PACKED BIN_DIR...
set -u
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: a Slurm of three nodes needs root to start its daemons"
  exit 77
fi
if ! why=$(unshare --net --uts --mount --propagation private sh -c '
      ip link add name tvbr0 type bridge &&
      ip link add name tvv0 type veth peer name tvv1 &&
      mount -t tmpfs none /mnt' 2>&1); then
  echo "SKIPPED: network, hostname and mount namespaces cannot be made here: $why"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/daemons.sh"
. "$here/nodes.sh"
. "$here/inputs.sh"
batch=$1
shift
use_programs "$@"

work=$(mktemp -d)
# shellcheck disable=SC2317 # called by the trap below
cleanup() {
  kill "$(cat "$work/watchdog" 2>/dev/null)" 2>/dev/null
  nodes_stop
  if [ -n "${TAVREN_KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'echo "ended by SIGTERM (the test stops itself after 260 s)"; exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE
# CTest's SIGKILL at its limit would leave the daemons running: the test
# ends itself first.
(sleep 260 & echo $! > "$work/watchdog"; wait $! && kill -TERM $$) > /dev/null 2>&1 &
started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*"; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# tavren as the nodes run it: on node2, while the test holds it, a run
# makes its copy and then waits, so that the node goes down with copies
# in work directories not yet renamed into place.
mkdir "$work/bin" "$work/held"
cat > "$work/bin/tavren" <<WRAPPER
#!/bin/sh
"$(command -v tavren)" "\$@"
status=\$?
if [ "\$(hostname)" = node2 ] && [ -e "$work/hold" ]; then
  : > "$work/held/\$\$"
  exec sleep 300
fi
exit \$status
WRAPPER
chmod +x "$work/bin/tavren"
cp "$batch" "$work/bin/tavren-batch"
PATH=$work/bin:$PATH

nodes_start "$work/cluster" || exit 1
say "three nodes are up"
names=$(cd "$work" && nodes_slurm srun -N3 hostname | sort | tr '\n' ' ')
[ "$names" = "node1 node2 node3 " ] || fail "srun -N3 hostname gave [$names]"

# -- The files ---------------------------------------------------------------
mkdir "$work/array" && cd "$work/array" || exit 1
make_inputs . 300 || exit 1
find "$PWD/in" -name '*.dat' | sort > files.txt
echo "$PWD/in/missing.dat" >> files.txt
chunk_size=10
chunk_of() { echo $(( ($(grep -n -x "$PWD/in/$1" files.txt | cut -d: -f1) - 1) / chunk_size )); }
bad_chunks=$(printf '%s\n' "$(chunk_of damaged.dat)" "$(chunk_of missing.dat)" | sort -n -u)
all_chunks=$(( ($(wc -l < files.txt) + chunk_size - 1) / chunk_size ))

# status: tavren-batch status in the hub; its status in $checked, the
# chunks of the files not done in ./chunks (one a line, in order).
status() {
  nodes_slurm tavren-batch status out > status.out 2> status.err
  checked=$?
  sed -n 's/^not done: .* (chunk \([0-9]*\)): .*/\1/p' status.out | sort -n -u > chunks
}
# submit [OPTION...]: tavren-batch submit in the hub; the job's id in $job,
# its array in $array.
submit() {
  nodes_slurm tavren-batch submit out "$@" > submit.out 2>&1 || { fail "submit $*"; cat submit.out; return 1; }
  job=$(sed -n 's/^submitted job \([0-9]*\):.*/\1/p' submit.out)
  array=$(sed -n 's/^submitted job [0-9]*: --array=\([^ ]*\) .*/\1/p' submit.out)
}
wait_job() {
  while [ -n "$(nodes_slurm squeue -h -j "$job" -o %i 2>/dev/null)" ]; do sleep 0.2; done
}
tasks() { nodes_slurm scontrol -o show job "$job"; }
field() { sed -n "s/.* $1=\([^ ]*\) .*/\1/p"; }

# -- The whole array on three nodes ----------------------------------------
nodes_slurm tavren-batch plan PRES files.txt out > plan.out ||
  { fail "plan"; cat plan.out; }
submit
[ "$array" = "0-$((all_chunks - 1))" ] || fail "the first submission's array is [$array]"
wait_job
say "array job $job ended"
check_outputs . || fail "the outputs of the whole array"
tasks > tasks.txt
hosts=$(field BatchHost < tasks.txt | sort -u | tr '\n' ' ')
[ "$hosts" = "node1 node2 node3 " ] || fail "the tasks ran on [$hosts], not on every node"
for file in damaged.dat missing.dat; do
  task=$(chunk_of "$file")
  grep -q "in/$file: " "out/.tavren-batch/logs/${job}_$task.log" ||
    fail "task $task's log does not name $file"
done
while read -r line; do
  task=$(echo "$line" | field ArrayTaskId)
  code=$(echo "$line" | field ExitCode)
  if echo "$bad_chunks" | grep -q -x "$task"; then
    [ "$code" != "0:0" ] || fail "task $task ended with 0:0 after a failure"
  else
    [ "$code" = "0:0" ] || fail "task $task ended with $code"
  fi
done < tasks.txt
status
{ [ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ] &&
  [ "$(grep -c '^not done: ' status.out)" -eq 2 ]; } ||
  { fail "after the job status did not name just the two bad files"; cat status.out status.err; }

# lose_node2 [OPTION...]: the whole array again into an empty out/, node2
# powered off once every other task has ended and each of its runs holds
# a copy; its tasks (chunks) in ./lost.
lose_node2() {
  rm -rf out && rm -f "$work/held"/* && : > "$work/hold"
  nodes_slurm tavren-batch plan PRES files.txt out > /dev/null || { fail "plan"; return 1; }
  submit "$@" || return 1
  # By time, not by polls: under a loaded sanitizer suite one poll of the
  # queue can take a second, and the other nodes' tasks finish late.
  until=$(( $(date +%s) + 150 ))
  while :; do
    nodes_slurm squeue -h -j "$job" -o '%T %N %K' > queue
    on_node2=$(grep -c '^RUNNING node2 ' queue)
    # shellcheck disable=SC2012 # the held jobs' marks, plain names the test gives
    if [ "$on_node2" -gt 0 ] && [ "$on_node2" -eq "$(wc -l < queue)" ] &&
       [ "$(ls "$work/held" | wc -l)" -eq "$on_node2" ]; then
      break
    fi
    [ "$(date +%s)" -gt "$until" ] && { fail "node2 did not hold its tasks alone in 150 s"; cat queue; return 1; }
    sleep 0.2
  done
  sed 's/.* //' queue | sort -n > lost
  nodes_power_off node2
  say "node2 powered off with tasks $(tr '\n' ' ' < lost)running"
  ls out/.tavren-batch/work > dead
  [ "$(wc -l < dead)" -eq "$(wc -l < lost)" ] ||
    fail "$(wc -l < dead) work folders of node2's runs in out/, not one for each lost task"
  # Until the job has left the queue, status removes nothing.
  status
  { [ "$checked" -eq 3 ] && ! grep -q '^removed ' status.out; } ||
    { fail "status ended with $checked while the job was queued"; cat status.out; }
  wait_job
  say "job $job ended"
  [ "$(ls out/.tavren-batch/work)" = "$(cat dead)" ] ||
    fail "the work folders of node2's dead runs changed while the job ended"
}

# -- node2 powered off, requeue on (the cluster's default) -----------------
lose_node2 || exit 1
tasks > tasks.txt
while read -r task; do
  grep " ArrayTaskId=$task " tasks.txt | grep -q " Restarts=[1-9]" ||
    fail "lost task $task was not requeued"
done < lost
status
{ [ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ] &&
  [ "$(grep -c '^removed .tavren-batch/work/job-' status.out)" -eq "$(wc -l < lost)" ]; } ||
  { fail "after the requeue status did not remove node2's work folders alone"; cat status.out; }
check_outputs . || fail "the outputs after the requeue"
rm -f "$work/hold"
nodes_power_on node2 || exit 1
say "node2 is back"

# -- node2 powered off, --no-requeue ----------------------------------------
lose_node2 --no-requeue || exit 1
tasks > tasks.txt
while read -r task; do
  grep " ArrayTaskId=$task " tasks.txt | grep -q " JobState=NODE_FAIL .* ExitCode=0:0 " ||
    fail "lost task $task did not end NODE_FAIL with 0:0"
done < lost
status
printf '%s\n' "$bad_chunks" | sort -n -u lost - > want
{ [ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$(cat want)" ] &&
  [ "$(grep -c 'ended while copying it: NODE_FAIL' status.out)" -eq "$(wc -l < lost)" ]; } ||
  { fail "status's chunks are [$(tr '\n' ' ' < chunks)], not [$(tr '\n' ' ' < want)]"; cat status.out; }
[ -z "$(ls out/.tavren-batch/work)" ] || fail "status left work folders"
grep -q "^or on the cluster: tavren-batch submit $PWD/out$" status.out || fail "status printed no submit"
find out -name '*.dat' -exec stat -c '%n %i %Y' {} + | sort > before
submit
wait_job
say "rerun job $job (--array=$array) ended"
[ "$(tasks | field ArrayTaskId | sort -n | tr '\n' ' ')" = "$(tr '\n' ' ' < want)" ] ||
  fail "the rerun did not run just the lost and bad chunks"
check_outputs . || fail "the outputs after the rerun"
find out -name '*.dat' -exec stat -c '%n %i %Y' {} + | sort | join - before |
  awk '$2 != $4 || $3 != $5 { print; bad = 1 } END { exit bad }' ||
  fail "the rerun rewrote outputs that were complete"
status
{ [ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ]; } ||
  { fail "after the rerun status did not name just the two bad files"; cat status.out; }

# -- Teardown leaves nothing ---------------------------------------------
cluster=$work/cluster
nodes_stop
for name in node1 node2 node3 ctl hub; do
  nodes_dir=$cluster
  left=$(ns_pids "$name")
  nodes_dir=""
  [ -z "$left" ] || fail "processes left in $name's namespace: $left"
done
! grep -q -F " $work/" /proc/self/mountinfo || fail "mounts left under $work"
say "stopped"
[ "$failed" -eq 0 ] && echo "ok: tavren-batch on three nodes, a node powered off with and without requeue, the rerun of what was lost"
exit "$failed"
