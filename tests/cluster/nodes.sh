# shellcheck shell=sh
# A Slurm of three compute nodes and a controller on this one machine,
# sourced by the multi-node test. Each daemon lives in network, hostname
# and mount namespaces of its own, made here: slurmctld on host ctl,
# slurmd on node1, node2 and node3, each node with a tmpfs of its own as
# local scratch (its spool and TmpFS). Their network namespaces hang on a
# bridge in a further namespace, the hub, where the test's Slurm commands
# run. Every address is in $nodes_net.0/24 and exists only inside these
# namespaces, which have no other link: no packet leaves them. munged runs
# outside and is reached through its socket, a file like every other one
# the nodes share (inputs, outputs, submit directory, state, logs). Needs
# daemons.sh sourced first.
#
# Namespaces are held by a sleeping process each rather than by name (ip
# netns): nothing is mounted outside them, and a namespace goes when its
# last process does. Daemons are entered with nsenter, never ip netns exec,
# which remounts /sys (slurmd then finds no cgroup file system).
#
#   nodes_start DIR   makes the namespaces and starts the daemons; waits
#                     until the three nodes are idle
#   nodes_slurm CMD   runs a Slurm client command in the hub
#   nodes_power_off NODE   the node stops at once: every process in its
#                     namespaces is stopped, then killed (see ns_kill), so
#                     nothing in it sees the others go and no trap runs;
#                     its scratch goes
#   nodes_power_on NODE    boots it again, fresh, and waits until it is idle
#   nodes_stop        stops every daemon by its process id, kills what is
#                     left in each namespace by id; the namespaces go with
#                     their last process, and no mount is left

nodes_dir=""
nodes_net=10.231.23
nodes_conf=""

nodes_slurm() {
  SLURM_CONF=$nodes_conf nsenter --net="/proc/$(cat "$nodes_dir/ns/hub.pid")/ns/net" "$@"
}

# ns_make NAME [HOSTNAME]: a new network namespace held by a sleeping
# process (its id in ns/NAME.pid, the namespace's id, as the kernel names
# it, in ns/NAME.id); with HOSTNAME, hostname and mount namespaces too and
# the node's scratch mounted in it.
# shellcheck disable=SC2016 # the inner shell expands its own arguments
ns_make() {
  ready=$nodes_dir/ns/$1.ready
  rm -f "$ready"
  if [ $# -eq 1 ]; then
    unshare --net sh -c ': > "$1" && exec sleep 600' sh "$ready" \
      < /dev/null > /dev/null 2>&1 &
  else
    unshare --net --uts --mount --propagation private sh -c '
      hostname "$1" && mount -t tmpfs -o size=64m scratch "$2" &&
      mkdir "$2/spool" && : > "$3" && exec sleep 600' sh "$2" "$nodes_dir/scratch" \
      "$ready" < /dev/null > /dev/null 2>&1 &
  fi
  echo $! > "$nodes_dir/ns/$1.pid"
  tries=0
  until [ -e "$ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && { echo "namespaces for $1 not made in 10 s"; return 1; }
    sleep 0.1
  done
  id=$(readlink "/proc/$!/ns/net")
  # Only ever a namespace of the test's own: ns_kill ends all it holds.
  { [ -n "$id" ] && [ "$id" != "$(readlink /proc/$$/ns/net)" ]; } ||
    { echo "the namespace for $1 is not a new one"; return 1; }
  echo "$id" > "$nodes_dir/ns/$1.id"
}

# ns_link NAME ADDRESS: a veth pair from the hub's bridge into NAME's
# namespace, ADDRESS on its end.
# shellcheck disable=SC2016 # the inner shells expand their own arguments
ns_link() {
  pid=$(cat "$nodes_dir/ns/$1.pid")
  nsenter --net="/proc/$(cat "$nodes_dir/ns/hub.pid")/ns/net" sh -e -c '
    ip link add name "v-$1" type veth peer name eth0 netns "$2"
    ip link set "v-$1" master br0 up' sh "$1" "$pid" &&
  nsenter --net="/proc/$pid/ns/net" sh -e -c '
    ip link set lo up
    ip addr add "$1/24" dev eth0
    ip link set eth0 up' sh "$2"
}

# ns_enter NAME CMD...: runs CMD in NAME's namespaces.
ns_enter() {
  pid=$(cat "$nodes_dir/ns/$1.pid")
  shift
  nsenter --target="$pid" --net --uts --mount "$@"
}

# ns_pids NAME: the processes in NAME's network namespace (one ls for
# all: a process a look would be slow on a loaded machine).
ns_pids() {
  id=$(cat "$nodes_dir/ns/$1.id" 2>/dev/null) || return 0
  [ "$id" != "$(readlink /proc/$$/ns/net)" ] || return 0
  # shellcheck disable=SC2012
  ls -l /proc/[0-9]*/ns/net 2>/dev/null |
    awk -v id="$id" '$NF == id { split($(NF - 2), p, "/"); print p[3] }'
}

# ns_by_depth -n|-rn PID...: the processes ordered by their depth among
# themselves, parents first (-n) or children first (-rn).
ns_by_depth() {
  order=$1
  shift
  for pid in "$@"; do
    # Field 4 of stat is the parent; the name, field 2, may hold spaces
    # but ends at the last parenthesis.
    { read -r stat < "/proc/$pid/stat"; } 2>/dev/null || continue
    # shellcheck disable=SC2086
    set -- ${stat##*) }
    echo "$pid $2"
  done | awk '{ parent[$1] = $2; pid[NR] = $1 }
              END { for (i = 1; i <= NR; i++) {
                      depth = 0
                      for (p = parent[pid[i]]; p in parent; p = parent[p]) depth++
                      print depth, pid[i] } }' | sort "$order" | cut -d' ' -f2
}

# ns_kill NAME: stops every process in the namespace, parents first, so
# that none sees another stop or die, until none is left running (a
# process may fork meanwhile); then kills them, children first. A parent
# killed first would orphan its children's process group, and the kernel
# wakes the stopped members of such a group with SIGHUP and SIGCONT: a
# shell's trap would run.
ns_kill() {
  rounds=0
  while :; do
    pids=$(ns_pids "$1")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2046,SC2086
    kill -STOP $(ns_by_depth -n $pids) 2>/dev/null
    [ "$pids" = "$(ns_pids "$1")" ] || continue
    # shellcheck disable=SC2046,SC2086
    kill -KILL $(ns_by_depth -rn $pids) 2>/dev/null
    rounds=$((rounds + 1))
    [ "$rounds" -gt 50 ] && { echo "processes left in $1: $pids"; return 1; }
    sleep 0.1
  done
}

nodes_wait_idle() {
  tries=0
  until [ "$(nodes_slurm sinfo -h -n "$1" -o %T 2>/dev/null)" = "$2" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
      echo "$1 is not $2 after 60 s:"
      nodes_slurm sinfo -N 2>&1
      tail -n 20 "$nodes_dir/slurmctld.log" "$nodes_dir"/node*.slurmd.log
      return 1
    fi
    sleep 0.2
  done
}

nodes_slurmd() {
  { ns_make "$1" "$1" && ns_link "$1" "$nodes_net.$2" &&
    ns_enter "$1" slurmd -f "$nodes_conf"; } ||
    { echo "slurmd on $1 did not start:"; cat "$nodes_dir/$1.slurmd.log"; return 1; }
}

nodes_start() {
  nodes_dir=$1
  for daemon in munged slurmctld slurmd; do
    command -v "$daemon" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
    command -v "$daemon" >/dev/null 2>&1 ||
      { echo "$daemon is not installed (scripts/deps.sh installs it as root)"; return 1; }
  done
  mkdir -p "$nodes_dir/ns" "$nodes_dir/munge" "$nodes_dir/key" "$nodes_dir/state" \
    "$nodes_dir/scratch"
  chmod 711 "$nodes_dir/munge"
  chmod 700 "$nodes_dir/key"
  dd if=/dev/urandom of="$nodes_dir/key/munge.key" bs=1024 count=1 2>/dev/null
  chmod 400 "$nodes_dir/key/munge.key"
  munged --force --socket="$nodes_dir/munge/socket" \
    --key-file="$nodes_dir/key/munge.key" --log-file="$nodes_dir/munged.log" \
    --pid-file="$nodes_dir/munged.pid" --seed-file="$nodes_dir/munged.seed" ||
    { echo "munged did not start:"; cat "$nodes_dir/munged.log"; return 1; }

  # A node that stops answering is down after SlurmdTimeout; a requeued
  # task waits cred_expire before it starts again, and the backfill pass,
  # every bf_interval, is what starts it.
  nodes_conf=$nodes_dir/slurm.conf
  cat > "$nodes_conf" <<CONF
ClusterName=tavrenthree
SlurmctldHost=ctl($nodes_net.2)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$nodes_dir/munge/socket,cred_expire=10
CredType=cred/munge
StateSaveLocation=$nodes_dir/state
SlurmdSpoolDir=$nodes_dir/scratch/spool
TmpFS=$nodes_dir/scratch
SlurmctldPidFile=$nodes_dir/slurmctld.pid
SlurmdPidFile=$nodes_dir/%n.slurmd.pid
SlurmctldLogFile=$nodes_dir/slurmctld.log
SlurmdLogFile=$nodes_dir/%n.slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
ReturnToService=2
SlurmdTimeout=6
MessageTimeout=3
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,sched_interval=2,bf_interval=2
NodeName=node1 NodeAddr=$nodes_net.11 CPUs=2 State=UNKNOWN
NodeName=node2 NodeAddr=$nodes_net.12 CPUs=2 State=UNKNOWN
NodeName=node3 NodeAddr=$nodes_net.13 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=node[1-3] Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:32 LLN=YES
CONF
  # The hub: the bridge and the address the commands of the test use.
  ns_make hub || return 1
  nsenter --net="/proc/$(cat "$nodes_dir/ns/hub.pid")/ns/net" sh -e -c "
    ip link set lo up
    ip link add name br0 type bridge
    ip addr add $nodes_net.1/24 dev br0
    ip link set br0 up" || { echo "no bridge in the hub"; return 1; }
  { ns_make ctl ctl && ns_link ctl "$nodes_net.2" &&
    ns_enter ctl slurmctld -i -f "$nodes_conf"; } ||
    { echo "slurmctld did not start:"; cat "$nodes_dir/slurmctld.log"; return 1; }
  for n in 1 2 3; do nodes_slurmd "node$n" "1$n" || return 1; done
  for n in 1 2 3; do nodes_wait_idle "node$n" idle || return 1; done
}

nodes_power_off() {
  ns_kill "$1"
  rm -f "$nodes_dir/$1.slurmd.pid"
}

nodes_power_on() {
  n=${1#node}
  nodes_slurmd "$1" "1$n" && nodes_wait_idle "$1" idle
}

nodes_stop() {
  [ -n "$nodes_dir" ] || return 0
  cd /
  # Daemons first, by their ids (SIGKILL after 5 s); then whatever is left
  # in each namespace (job steps, the holders).
  stop_pid_files 5 "$nodes_dir"/node*.slurmd.pid "$nodes_dir/slurmctld.pid" \
    "$nodes_dir/munged.pid"
  for name in node1 node2 node3 ctl hub; do ns_kill "$name"; done
  # A job process that lost its namespace's track (none should) would go on
  # working in the test's files.
  # shellcheck disable=SC2012
  for pid in $(ls -l /proc/[0-9]*/cwd 2>/dev/null | awk -v dir="$nodes_dir" -v me=$$ '
                 $NF == dir || index($NF, dir "/") == 1 {
                   split($(NF - 2), p, "/"); if (p[3] != me) print p[3] }'); do
    kill -KILL "$pid" 2>/dev/null
  done
  nodes_dir=""
}
