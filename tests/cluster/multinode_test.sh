#!/bin/sh
# The README's job-array recipe on a real Slurm of three nodes on this
# machine (see nodes.sh), with a node powered off in the middle of a job:
#  - srun -N3 hostname answers from three hosts;
#  - the array over 300 files, one damaged and one missing, with tasks on
#    every node; every output byte for byte, the two failures in their
#    tasks' logs, and the check naming just those two;
#  - node2 powered off while its runs have their copies in their work
#    directories, with requeue on: the lost tasks run again elsewhere and
#    the check removes what the dead runs left;
#  - the same with --no-requeue: the lost tasks end NODE_FAIL with 0:0,
#    the check lists their files and prints the line that reruns exactly
#    their chunks, and that line makes every output whole without
#    rewriting one that was.
# Needs root and the right to make namespaces; skipped otherwise, saying
# why (exit 77).
# Usage: multinode_test.sh README RELABEL_ONE GEN_PACKED BIN_DIR...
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
. "$here/../support/readme_block.sh"
. "$here/daemons.sh"
. "$here/nodes.sh"
. "$here/inputs.sh"
readme=$1
relabel_one=$2
shift 2
use_programs "$@"

work=$(mktemp -d)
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
PATH=$work/bin:$PATH

nodes_start "$work/cluster" || exit 1
say "three nodes are up"
names=$(cd "$work" && nodes_slurm srun -N3 hostname | sort | tr '\n' ' ')
[ "$names" = "node1 node2 node3 " ] || fail "srun -N3 hostname gave [$names]"

# -- The recipe's files ------------------------------------------------------
mkdir "$work/array" && cd "$work/array" || exit 1
readme_fenced "$readme" bash '#!/bin/bash\n#SBATCH' > relabel-array.sh
readme_fenced "$readme" bash '#!/bin/bash\n# relabel-check.sh' > relabel-check.sh
find_line=$(sed -n 's/^    \(find "$PWD\/in" .* > files.txt\)$/\1/p' "$readme")
[ -s relabel-array.sh ] && [ -s relabel-check.sh ] && [ -n "$find_line" ] ||
  { echo "no array script, check or find line in $readme"; exit 1; }
chmod +x relabel-array.sh relabel-check.sh
cp "$relabel_one" relabel-one.sh && chmod +x relabel-one.sh
make_inputs . 300 || exit 1
eval "$find_line"
echo "$PWD/in/missing.dat" >> files.txt
chunk_size=$(sed -n 's/^C=//p' relabel-array.sh)
chunk_of() { echo $(( ($(grep -n -x "$PWD/in/$1" files.txt | cut -d: -f1) - 1) / chunk_size )); }
bad_chunks=$(printf '%s\n' "$(chunk_of damaged.dat)" "$(chunk_of missing.dat)" | sort -n -u)
all_chunks=$(( ($(wc -l < files.txt) + chunk_size - 1) / chunk_size ))

# check: runs the README's check in the hub; its line in ./line, its
# chunks in ./chunks (one a line, in order), its status in $checked.
check() {
  nodes_slurm ./relabel-check.sh > check.out 2> check.err
  checked=$?
  sed -n 's/^sbatch .*/&/p' check.out > line
  sed -n 's/^not done: .* (chunk \([0-9]*\))$/\1/p' check.out | sort -n -u > chunks
}
# submit [OPTION...]: submits the check's line, with the options, in the
# hub; the job's id in $job.
submit() {
  # shellcheck disable=SC2046
  set -- "$@" $(sed 's/^sbatch //' line)
  job=$(nodes_slurm sbatch --parsable "$@") || { fail "sbatch $*"; return 1; }
  job=${job%%;*}
}
wait_job() {
  while [ -n "$(nodes_slurm squeue -h -j "$job" -o %i 2>/dev/null)" ]; do sleep 0.2; done
}
tasks() { nodes_slurm scontrol -o show job "$job"; }
field() { sed -n "s/.* $1=\([^ ]*\) .*/\1/p"; }

# -- The whole array on three nodes ----------------------------------------
mkdir out
check
[ "$(cat line)" = "sbatch --array=0-$((all_chunks - 1)) relabel-array.sh" ] ||
  fail "before the job the check printed [$(cat line)]"
submit
wait_job
say "array job $job ended"
check_outputs . || fail "the outputs of the whole array"
tasks > tasks.txt
hosts=$(field BatchHost < tasks.txt | sort -u | tr '\n' ' ')
[ "$hosts" = "node1 node2 node3 " ] || fail "the tasks ran on [$hosts], not on every node"
for file in damaged.dat missing.dat; do
  task=$(chunk_of "$file")
  grep -q "in/$file: " "relabel-${job}_$task.log" ||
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
check
[ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ] &&
  [ "$(grep -c '^not done: ' check.out)" -eq 2 ] ||
  { fail "after the job the check did not name just the two bad files"; cat check.out check.err; }

# lose_node2 [OPTION...]: the whole array again into an empty out/, node2
# powered off once every other task has ended and each of its runs holds
# a copy; its tasks (chunks) in ./lost.
lose_node2() {
  rm -rf out && mkdir out && rm -f "$work/held"/* && : > "$work/hold"
  check
  submit "$@" || return 1
  # By time, not by polls: under a loaded sanitizer suite one poll of the
  # queue can take a second, and the other nodes' tasks finish late.
  until=$(( $(date +%s) + 150 ))
  while :; do
    nodes_slurm squeue -h -j "$job" -o '%T %N %K' > queue
    on_node2=$(grep -c '^RUNNING node2 ' queue)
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
  find out -name '.relabel.node2.*' > dead
  [ "$(wc -l < dead)" -eq "$(wc -l < lost)" ] ||
    fail "$(wc -l < dead) work directories of node2's runs in out/, not one for each lost task"
  [ -z "$(eval "${find_line%% > files.txt}" | grep -F '/.relabel.')" ] ||
    fail "the README's find lists work directories"
  # Until the job has left the queue, the check removes nothing.
  nodes_slurm ./relabel-check.sh > check.out 2> check.err
  status=$?
  [ "$status" -eq 2 ] && grep -q "^relabel jobs still in the queue: " check.err ||
    { fail "the check ended with $status while the job was queued"; cat check.err; }
  wait_job
  say "job $job ended"
  [ "$(find out -name '.relabel.node2.*' | sort)" = "$(sort dead)" ] ||
    fail "the work directories of node2's dead runs changed while the job ended"
}

# -- node2 powered off, requeue on (the cluster's default) -----------------
lose_node2 || exit 1
tasks > tasks.txt
while read -r task; do
  grep " ArrayTaskId=$task " tasks.txt | grep -q " Restarts=[1-9]" ||
    fail "lost task $task was not requeued"
done < lost
check
[ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ] &&
  [ "$(grep -c '^removed out/\.relabel\.node2\.' check.out)" -eq "$(wc -l < lost)" ] ||
  { fail "after the requeue the check did not remove node2's work directories alone"; cat check.out; }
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
check
sort -n -u lost - <<EOF > want
$bad_chunks
EOF
[ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$(cat want)" ] ||
  { fail "the check's chunks are [$(tr '\n' ' ' < chunks)], not [$(tr '\n' ' ' < want)]"; cat check.out; }
[ -z "$(find out -name '.relabel.*')" ] || fail "the check left work directories"
find out -name '*.dat' -exec stat -c '%n %i %Y' {} + | sort > before
rm -f "$work/hold"
submit
rerun=$(cat line)
wait_job
say "rerun job $job ($rerun) ended"
[ "$(tasks | field ArrayTaskId | sort -n | tr '\n' ' ')" = "$(tr '\n' ' ' < want)" ] ||
  fail "$rerun did not run just the lost and bad chunks"
check_outputs . || fail "the outputs after $rerun"
find out -name '*.dat' -exec stat -c '%n %i %Y' {} + | sort | join - before |
  awk '$2 != $4 || $3 != $5 { print; bad = 1 } END { exit bad }' ||
  fail "$rerun rewrote outputs that were complete"
check
[ "$checked" -eq 1 ] && [ "$(cat chunks)" = "$bad_chunks" ] ||
  { fail "after the rerun the check did not name just the two bad files"; cat check.out; }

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
[ "$failed" -eq 0 ] && echo "ok: three nodes, a node powered off with and without requeue, the rerun of what was lost"
exit "$failed"
