# shellcheck shell=sh
# Stopping the test's daemons, sourced by the cluster tests before slurm.sh
# or nodes.sh, which use it.
#
#   stop_pid_files SECONDS FILE...   every process named in a FILE (its
#                     process id, as a daemon writes it) is told to stop,
#                     all at once, as each takes a second or two to go;
#                     whatever is still running after SECONDS in all is
#                     killed. A missing or empty FILE is passed over.

stop_pid_files() {
  limit=$(($1 * 10))
  shift
  pids=""
  for file in "$@"; do
    [ -s "$file" ] && pids="$pids $(cat "$file")"
  done
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill $pids 2>/dev/null
  tries=0
  for pid in $pids; do
    while kill -0 "$pid" 2>/dev/null; do
      tries=$((tries + 1))
      [ "$tries" -gt "$limit" ] && { kill -KILL "$pid" 2>/dev/null; break; }
      sleep 0.1
    done
  done
}
