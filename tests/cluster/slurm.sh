# shellcheck shell=sh
# A single-node Slurm of the test's own, sourced by the cluster tests:
# munged, slurmctld and slurmd from Debian's packages, with a generated key
# and configuration, every file under one directory, ports of their own and
# no accounting, so nothing of a real cluster on this machine is used or
# touched. Its daemons run as root; slurm_start refuses otherwise. Needs
# daemons.sh sourced first.
#
# Slurm schedules once a second; so that a hundred short array tasks start
# in a pass or two even on two cores, the partition lets 32 jobs share a
# core (as a throughput partition would) and batch jobs are not held back.
#
#   slurm_start DIR   starts the daemons and waits until the node is idle;
#                     exports SLURM_CONF so sbatch, squeue, scontrol use it;
#                     $slurm_extra, if set, is added to the configuration
#   slurm_wait JOB    waits until the job (every task of an array) has left
#                     the queue; sbatch --wait polls too slowly for a test
#   slurm_stop [TOP]  cancels what is left, stops the daemons by their
#                     process ids (SIGKILL after 10 s) and kills any job
#                     process still working under TOP (default DIR)

slurm_dir=""

# A port nobody listens on, above the usual ranges.
slurm_free_port() {
  while :; do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom) % 30000 ))
    hex=$(printf '%04X' "$port")
    # Column 2 is local address:port, column 4 the state (0A: listening).
    if ! awk -v p=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { f = 1 }
                          END { exit !f }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

slurm_start() {
  slurm_dir=$1
  for daemon in munged slurmctld slurmd; do
    command -v "$daemon" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin
    command -v "$daemon" >/dev/null 2>&1 ||
      { echo "$daemon is not installed (scripts/deps.sh installs it as root)"; return 1; }
  done
  mkdir -p "$slurm_dir/munge" "$slurm_dir/key" "$slurm_dir/state" "$slurm_dir/spool"
  chmod 711 "$slurm_dir/munge"
  chmod 700 "$slurm_dir/key"
  dd if=/dev/urandom of="$slurm_dir/key/munge.key" bs=1024 count=1 2>/dev/null
  chmod 400 "$slurm_dir/key/munge.key"
  munged --force --socket="$slurm_dir/munge/socket" \
    --key-file="$slurm_dir/key/munge.key" --log-file="$slurm_dir/munged.log" \
    --pid-file="$slurm_dir/munged.pid" --seed-file="$slurm_dir/munged.seed" ||
    { echo "munged did not start:"; cat "$slurm_dir/munged.log"; return 1; }

  host=$(hostname -s)
  cat > "$slurm_dir/slurm.conf" <<CONF
ClusterName=tavrentest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(slurm_free_port)
SlurmdPort=$(slurm_free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$slurm_dir/munge/socket
CredType=cred/munge
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/slurmctld.log
SlurmdLogFile=$slurm_dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
ReturnToService=2
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:32
${slurm_extra:-}
CONF
  export SLURM_CONF="$slurm_dir/slurm.conf"
  slurmctld -i || { echo "slurmctld did not start:"; cat "$slurm_dir/slurmctld.log"; return 1; }
  slurmd || { echo "slurmd did not start:"; cat "$slurm_dir/slurmd.log"; return 1; }
  tries=0
  until [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then
      echo "the node did not become idle in 30 s:"
      sinfo 2>&1
      tail -n 20 "$slurm_dir/slurmctld.log" "$slurm_dir/slurmd.log"
      return 1
    fi
    sleep 0.1
  done
}

slurm_wait() {
  while [ -n "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; do sleep 0.2; done
}

slurm_stop() {
  [ -n "$slurm_dir" ] || return 0
  top=${1:-$slurm_dir}
  cd /
  if [ "${SLURM_CONF:-}" = "$slurm_dir/slurm.conf" ] &&
     [ -s "$slurm_dir/slurmctld.pid" ]; then
    scancel --full --quiet --user=root 2>/dev/null
  fi
  stop_pid_files 10 "$slurm_dir/slurmd.pid" "$slurm_dir/slurmctld.pid" \
    "$slurm_dir/munged.pid"
  # A job step whose daemon went first would go on working in the test's
  # files: any process still there is ended.
  for proc in /proc/[0-9]*; do
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
    case $cwd in
      "$top"/* | "$top")
        [ "${proc#/proc/}" = "$$" ] || kill -KILL "${proc#/proc/}" 2>/dev/null ;;
    esac
  done
  slurm_dir=""
  unset SLURM_CONF
}
