#!/usr/bin/env bash
# The relabel benchmark: tavren against cat, cp, dd and a plain Fortran
# relabel on the same inputs, then a size sweep and the micro-benchmarks.
#
#   bench/run.sh            full run (about 1 GiB inputs, 9 runs each)
#   bench/run.sh --quick    smoke check: small inputs, one run
#   options: --runs N, --build DIR, --keep (leave the work directory),
#            --tavren PATH (measure that binary; tavren and the unit-layer
#            micro-benchmark are then not built)
#
# Exits non-zero when an output is not the correct relabel or a command
# fails; missed speed targets are reported, not treated as failures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
quick=0
runs=9
keep=0
tavren=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; runs=1 ;;
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    --keep) keep=1 ;;
    --tavren) tavren=$(realpath "$2"); shift ;;
    *) echo "usage: bench/run.sh [--quick] [--runs N] [--build DIR] [--keep] [--tavren PATH]" >&2
       exit 2 ;;
  esac
  shift
done

# Byte-order and unit-file settings of the caller would change what is
# measured; each command below gets exactly the ones it needs.
unset F_UFMTENDIAN GFORTRAN_CONVERT_UNIT FORT1 FORT2 FORT5 FORT6
for v in $(compgen -e | grep '^FORT_CONVERT' || true); do unset "$v"; done

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVREN_BENCH=ON -DTAVREN_TESTS=OFF >/dev/null
targets=(gen_packed timed_run relabel_f micro_byteswap)
[ -n "$tavren" ] || targets+=(tavren micro_unitio)
cmake --build "$build" --target "${targets[@]}" | tail -1
bin=$build/bench
[ -n "$tavren" ] || tavren=$build/src/tavren
for p in "$tavren" "$bin/gen_packed" "$bin/timed_run" "$bin/relabel_f"; do
  [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }
done

# Inputs and outputs on tmpfs when there is one, so the file system's
# page copy is what every command pays and no disk is timed.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  base=/dev/shm
else
  base=${TMPDIR:-/tmp}
fi
work=$(mktemp -d "$base/tavren-bench.XXXXXX")
cleanup() { [ $keep = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
printf '           NEWN\n' >cards

if [ $quick = 1 ]; then
  big=16M small=4M sweep="4M 16M 64M" micro_time=0.01
else
  big=1G small=256M sweep="64M 256M 1G" micro_time=0.2
fi

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "== load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine adds noise)"
echo "== files in $work ($(stat -f -c %T "$work"))"
echo "== tavren $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $runs run(s) per command, medians"

fail=0
results=$work/results.txt
: >"$results"

# Workload shapes: generator options for the input and for the expected
# output (the same words with the new name, in the output's byte order).
declare -A shape expect tenv fenv title
shape[W1]="--kind GRID --nx 128 --ny 64 --npack 1 --order little --bytes $big"
shape[W2]="--kind LABL --nx 1 --ny 1 --npack 1 --order little --bytes $small"
shape[W3]="--kind CHAR --nx 1024 --ny 8 --npack 1 --order little --bytes $big"
shape[W4]="--kind GRID --nx 128 --ny 64 --npack 1 --order big --bytes $big"
for w in W1 W2 W3; do expect[$w]=${shape[$w]}; done
expect[W4]=${shape[W1]}
tenv[W4]="F_UFMTENDIAN=big;little:2"
fenv[W4]="GFORTRAN_CONVERT_UNIT=big_endian:1"
title[W1]="general data 128 x 64, NPACK 1, little-endian"
title[W2]="\"LABL\" records (10 data words), little-endian"
title[W3]="\"CHAR\" data 1024 x 8, little-endian"
title[W4]="W1 big-endian in, little-endian out (F_UFMTENDIAN=big;little:2)"

# Runs command $2 of workload $1 once on input $3 and appends the figures to
# the results (unless $4 is "warm"). Checks the output, then removes it so
# the next run writes fresh pages.
run_one() {
  local w=$1 cmd=$2 in=$3 tag=${4:-} out=$work/out log=$work/log fig
  rm -f "$out"
  case $cmd in
    tavren)
      # The fourth argument is the printed output (unit 6), appended to.
      rm -f list
      fig=$(env ${tenv[$w]:-} "$bin/timed_run" --out /dev/null -- \
        "$tavren" "$in" "$out" cards list)
      mv -f list "$log" 2>/dev/null || : >"$log" ;;
    fortran)
      fig=$(env ${fenv[$w]:-} "$bin/timed_run" --out "$log" -- \
        "$bin/relabel_f" "$in" "$out" cards) ;;
    cat) fig=$("$bin/timed_run" --out "$out" -- cat "$in") ;;
    cp) fig=$("$bin/timed_run" -- cp "$in" "$out") ;;
    dd) fig=$("$bin/timed_run" -- dd if="$in" of="$out" bs=1M status=none) ;;
  esac
  local status=${fig##* }
  if [ "$status" != 0 ]; then
    echo "!! $w $cmd exited with status $status" >&2
    [ -f "$log" ] && sed 's/^/!!   /' "$log" >&2
    fail=1
  fi
  case $cmd in
    tavren | fortran)
      if ! grep -q 'LABELS CHANGED TO NEW NAME  NEWN' "$log" ||
        ! "$bin/gen_packed" check "$out" ${expect[$w]} --name NEWN >/dev/null; then
        echo "!! $w $cmd: output is not the expected relabel" >&2
        fail=1
      fi ;;
    *)
      if [ "$(stat -c %s "$out")" != "$(stat -c %s "$in")" ]; then
        echo "!! $w $cmd: output size differs from the input" >&2
        fail=1
      fi ;;
  esac
  rm -f "$out" "$log"
  [ "$tag" = warm ] || echo "$w $cmd ${fig% *}" >>"$results"
}

# Runs the commands $3... on input $2 for workload $1: one untimed warm-up
# each (the first writes of a fresh tmpfs page cost more), then $runs timed
# rounds, the order rotated every round.
measure() {
  local w=$1 in=$2
  shift 2
  local cmds=("$@") n=$# r i
  for c in "${cmds[@]}"; do run_one "$w" "$c" "$in" warm; done
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < n; i++)); do
      run_one "$w" "${cmds[(i + r) % n]}" "$in"
    done
  done
}

# Per command: median wall, best wall, median user and system CPU, largest
# peak RSS.
summary() {
  awk -v w="$1" '
    $1 == w { k = $2; m = ++n[k]; wall[k, m] = $3; usr[k, m] = $4; sys[k, m] = $5
              if ($6 > rss[k]) rss[k] = $6 }
    function sorted(a, k, m, v,   i, j, t) {
      for (i = 1; i <= m; i++) v[i] = a[k, i]
      for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    }
    function med(a, k, m,   v) {
      sorted(a, k, m, v)
      return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    function best(a, k, m,   v) { sorted(a, k, m, v); return v[1] }
    END { for (k in n) printf "%s %.6f %.6f %.6f %.6f %d\n", k, med(wall, k, n[k]),
            best(wall, k, n[k]), med(usr, k, n[k]), med(sys, k, n[k]), rss[k] }
  ' "$results"
}

declare -A med_wall best_wall med_usr med_sys peak
load() {
  local w=$1 k wl bw us sy rss
  while read -r k wl bw us sy rss; do
    med_wall[$w.$k]=$wl best_wall[$w.$k]=$bw med_usr[$w.$k]=$us
    med_sys[$w.$k]=$sy peak[$w.$k]=$rss
  done < <(summary "$w")
}

table() {
  local w=$1 bytes=$2 k
  load "$w"
  printf '  %-8s %8s %8s %7s %7s %7s %9s %12s\n' command "wall s" "best s" "MiB/s" \
    "user s" "sys s" "peak MiB" "tavren/this"
  for k in tavren cat cp dd fortran; do
    [ -n "${med_wall[$w.$k]:-}" ] || continue
    awk -v k=$k -v wl="${med_wall[$w.$k]}" -v bw="${best_wall[$w.$k]}" \
      -v us="${med_usr[$w.$k]}" -v sy="${med_sys[$w.$k]}" -v rss="${peak[$w.$k]}" \
      -v t="${med_wall[$w.tavren]}" -v b="$bytes" \
      'BEGIN { printf "  %-8s %8.3f %8.3f %7.0f %7.3f %7.3f %9.2f %12.2f\n", k, wl, bw,
               b / 1048576 / wl, us, sy, rss / 1024, t / wl }'
  done
}

for w in W1 W2 W3 W4; do
  in=$work/$w.in
  pairs=$("$bin/gen_packed" write "$in" ${shape[$w]} --name OLDN | awk '{print $2}')
  bytes=$(stat -c %s "$in")
  echo
  printf '== %s: %s\n   %s pairs, %.1f MiB\n' "$w" "${title[$w]}" "$pairs" \
    "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')"
  measure "$w" "$in" tavren cat cp dd fortran
  table "$w" "$bytes"
  rm -f "$in"
done

echo
echo "== scaling: W1 shape at $sweep (tavren and cat)"
printf '  %-6s %8s %9s %9s %10s %14s %10s\n' size "MiB" "tavren s" "s/GiB" "peak MiB" "tavren/cat" "cat s/GiB"
sweep_rows=()
for s in $sweep; do
  w=S$s
  in=$work/$w.in
  shape[$w]="--kind GRID --nx 128 --ny 64 --npack 1 --order little --bytes $s"
  expect[$w]=${shape[$w]}
  "$bin/gen_packed" write "$in" ${shape[$w]} --name OLDN >/dev/null
  bytes=$(stat -c %s "$in")
  measure "$w" "$in" tavren cat
  load "$w"
  row=$(awk -v s=$s -v b="$bytes" -v t="${med_wall[$w.tavren]}" -v c="${med_wall[$w.cat]}" \
    -v rss="${peak[$w.tavren]}" \
    'BEGIN { g = b / 1073741824; printf "%s %.1f %.3f %.3f %.2f %.2f %.3f", s, b / 1048576, t, t / g, rss / 1024, t / c, c / g }')
  sweep_rows+=("$row")
  printf '  %-6s %8s %9s %9s %10s %14s %10s\n' $row
  rm -f "$in"
done

echo
echo "== targets (ratios of median wall times)"
verdict() {  # name value op limit
  awk -v n="$1" -v v="$2" -v op="$3" -v l="$4" 'BEGIN {
    ok = (op == "<=") ? v <= l + 1e-9 : v < l
    printf "  %-40s %7.2f %s %-5s %s\n", n, v, op, l, ok ? "met" : "NOT MET" }'
}
ratio() { awk -v a="${med_wall[$1.tavren]}" -v b="${med_wall[$1.$2]}" 'BEGIN { printf "%.4f", a / b }'; }
verdict "W1 tavren / cat" "$(ratio W1 cat)" "<=" 1.1
verdict "W1 tavren / dd bs=1M" "$(ratio W1 dd)" "<=" 1.0
verdict "W2 tavren / cat" "$(ratio W2 cat)" "<=" 1.5
verdict "W3 tavren / cat" "$(ratio W3 cat)" "<=" 1.2
verdict "W4 tavren / cat" "$(ratio W4 cat)" "<=" 1.2
for w in W1 W3 W4; do verdict "$w tavren / fortran" "$(ratio $w fortran)" "<" 1; done
verdict "W2 tavren / fortran" "$(ratio W2 fortran)" "<=" 0.3333
maxrss=0
for w in W1 W2 W3 W4; do
  if [ "${peak[$w.tavren]}" -gt $maxrss ]; then maxrss=${peak[$w.tavren]}; fi
done
verdict "tavren peak RSS, MiB (all workloads)" "$(awk -v r=$maxrss 'BEGIN { print r / 1024 }')" "<=" 8
# Flat memory: the largest and smallest size of the sweep within 256 KiB;
# linear time: seconds per GiB at the smallest and largest size within 25%.
first=(${sweep_rows[0]}) last=(${sweep_rows[-1]})
verdict "peak RSS ${last[0]} - ${first[0]}, MiB" "$(awk -v a="${last[4]}" -v b="${first[4]}" 'BEGIN { print a - b }')" "<=" 0.25
verdict "s/GiB ${last[0]} / ${first[0]} (linear)" "$(awk -v a="${last[3]}" -v b="${first[3]}" 'BEGIN { print a / b }')" "<=" 1.25

if [ -x "$bin/micro_byteswap" ]; then
  echo
  echo "== micro-benchmarks (Google Benchmark, min time ${micro_time}s each)"
  "$bin/micro_byteswap" --benchmark_min_time=$micro_time 2>/dev/null | sed -n '/^---/,$p'
  if [ -x "$bin/micro_unitio" ]; then
    "$bin/micro_unitio" --benchmark_min_time=$micro_time 2>/dev/null | sed -n '/^---/,$p'
  fi
fi

if [ $fail != 0 ]; then
  echo
  echo "!! some outputs were wrong or some commands failed (see the !! lines above)" >&2
  exit 1
fi
