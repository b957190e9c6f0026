#!/bin/bash
# deck_stress.sh TAVREN: runs that share one card deck, started at once.
#
# Each round starts N runs of tavren together in one directory whose deck
# holds N + 2 card sets, each a card with a name of its own. Every run must
# take a different one of the first N sets (a lost set is one no run got, a
# doubled one went to two runs), end with status 0 and nothing on standard
# error, and write its output with the name its summary shows; afterwards
# the deck holds exactly the last two sets, in order, and no hidden work
# file is left. Prints one line per N; exits 1 on any failure.
#
# DECK_STRESS_ROUNDS sets the rounds for each N (default 50).
set -u

if [ $# -ne 1 ]; then
  echo "usage: $0 PATH_TO_TAVREN" >&2
  exit 2
fi
tavren=$(realpath -- "$1") || exit 2
rounds=${DECK_STRESS_ROUNDS:-50}
case $rounds in
  '' | *[!0-9]*)
    echo "DECK_STRESS_ROUNDS must be a number: $rounds" >&2
    exit 2
    ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/deck-stress.XXXXXX") || exit 2
trap 'rm -rf -- "$work"' EXIT

# One pair of the smallest kind, big-endian: a label of 0 x 0 points named
# OLD and an empty data record. The new name lands in bytes 21-24.
printf '\x00\x00\x00\x40GRID    \0\0\0\0\0\0\0\0OLD     ' >"$work/in.pk"
printf '\0\0\0\0\0\0\0\0%.0s' 1 2 3 4 >>"$work/in.pk"
printf '\0\0\0\0\0\0\0\x01\x00\x00\x00\x40\0\0\0\0\0\0\0\0' >>"$work/in.pk"

# Runs see no byte-order variable but this one; sanitizer settings pass.
run_env=(env -i F_UFMTENDIAN=big)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!v+set}" ]; then run_env+=("$v=${!v}"); fi
done

set_name() { printf 'S%03d' "$1"; }

# The deck of sets 0 to count-1 from set first on, raw or as the capture
# writes it back (80-column cards). Separators alternate between the two
# kinds.
# shellcheck disable=SC2059  # the format is the point: raw or 80 columns
deck_text() {
  local first=$1 count=$2 format=$3 i
  for ((i = first; i < count; i++)); do
    if ((i > first)); then
      if ((i % 2 == 1)); then printf "$format" '*EOR'; else printf "$format" '+W 00'; fi
    fi
    printf "$format" "TAVREN     $(set_name "$i")" "  SET $i"
  done
}

failed=0
# A message for the first few failures, enough to reproduce one.
report() {
  failures=$((failures + 1))
  if ((failures <= 5)); then echo "deck_stress: N=$n round $round: $*" >&2; fi
}

for n in 2 4 16; do
  sets=$((n + 2))
  lost=0
  doubled=0
  failures=0
  for ((round = 0; round < rounds; round++)); do
    dir=$work/deck
    log=$work/log
    rm -rf -- "$dir" "$log"
    mkdir -p -- "$dir" "$log" || exit 2
    cd -- "$dir" || exit 2
    cp -- "$work/in.pk" in.pk
    deck_text 0 "$sets" '%s\n' >Input_Cards

    # The gate: every run waits for its line on the FIFO, and the lines go
    # out together. The test keeps the FIFO open for writing until all
    # runs ended, so a run that comes to it late still finds its line.
    gate=$log/gate
    mkfifo -- "$gate" || exit 2
    exec 8<>"$gate"
    pids=()
    for ((i = 0; i < n; i++)); do
      (
        exec 8>&-
        read -r _ <"$gate"
        exec "${run_env[@]}" timeout -s KILL 60 "$tavren" in.pk "out$i.pk" \
          >"$log/$i.out" 2>"$log/$i.err"
      ) &
      pids+=($!)
    done
    printf '\n%.0s' $(seq "$n") >&8
    statuses=()
    for ((i = 0; i < n; i++)); do
      wait "${pids[i]}"
      statuses+=($?)
    done
    exec 8>&-

    declare -A taken=()
    for ((i = 0; i < n; i++)); do
      name=$(sed -n 's/^ *[0-9]* LABELS CHANGED TO NEW NAME  //p' "$log/$i.out")
      if [ "${statuses[i]}" -ne 0 ]; then
        report "run $i ended with status ${statuses[i]}: $(cat "$log/$i.err")"
      elif [ -s "$log/$i.err" ]; then
        report "run $i wrote on standard error: $(cat "$log/$i.err")"
      fi
      [ -n "$name" ] || continue
      taken[$name]=$((${taken[$name]:-0} + 1))
      out_name=$(head -c 24 "out$i.pk" | tail -c 4)
      if [ "$out_name" != "$name" ] ||
        [ "$(stat -c %s "out$i.pk")" -ne "$(stat -c %s in.pk)" ]; then
        report "run $i showed $name but its output holds '$out_name'"
      fi
    done
    for ((i = 0; i < n; i++)); do
      name=$(set_name "$i")
      count=${taken[$name]:-0}
      if ((count == 0)); then
        lost=$((lost + 1))
        report "set $name was taken by no run"
      elif ((count > 1)); then
        doubled=$((doubled + count - 1))
        report "set $name was taken by $count runs"
      fi
      unset "taken[$name]"
    done
    for name in "${!taken[@]}"; do
      report "a run took set $name, which is not among the first $n"
    done
    unset taken

    if ! cmp -s Input_Cards <(deck_text "$n" "$sets" '%-80s\n'); then
      report "the deck does not hold exactly the last two sets:" \
        "$(head -c 400 Input_Cards)"
    fi
    hidden=$(find . -mindepth 1 -maxdepth 1 -name '.*')
    if [ -n "$hidden" ]; then report "hidden files left: $hidden"; fi
    if [ -e Scratch ] || [ -L Scratch ]; then
      report "Scratch left after runs that all met a separator"
    fi
    cd -- "$work" || exit 2
  done
  echo "deck_stress: N=$n rounds=$rounds runs=$((n * rounds))" \
    "card sets lost=$lost doubled=$doubled failures=$failures"
  if ((failures > 0)); then failed=1; fi
done
exit "$failed"
