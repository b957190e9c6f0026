#!/bin/sh
# relabel-one.sh IN OUT NAME: relabels IN into OUT with the name NAME.
set -u
[ $# -eq 3 ] || { echo "usage: relabel-one.sh IN OUT NAME" >&2; exit 2; }
case $3 in
  ? | ?? | ??? | ????) ;;
  *) echo "relabel-one.sh: NAME must be 1 to 4 characters: '$3'" >&2; exit 2 ;;
esac
in=$(realpath -e -- "$1") || exit 1
out=$(realpath -m -- "$2") || exit 1
# The work directory is named with this host and process id, so that one
# left by a run that died with its node, where no trap runs, can be told
# from a live run's.
host=$(uname -n)
work=$(mktemp -d "${out%/*}/.relabel.${host%%.*}.$$.XXXXXX") || exit 1
# However the script ends (a failure, Ctrl-C, scancel, a time limit), the
# hidden work directory and any partial copy in it go.
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
cd "$work" || exit 1
ln -s -- "$in" in.dat
printf '%-11s%.4s\n' TAVREN "$3" > card.txt
tavren in.dat out.dat card.txt printed.txt 2> errors.txt
status=$?
if [ "$status" -eq 0 ]; then
  # -T: an OUT that is a directory is refused, not filled with out.dat.
  mv -f -T -- out.dat "$out" || status=1
else
  echo "$1: tavren exit status $status" >&2
  cat printed.txt errors.txt >&2
fi
exit "$status"
