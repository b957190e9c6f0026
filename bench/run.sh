#!/usr/bin/env bash
# The relabel benchmark: tavren against cat, cp and the relabels a user
# would write instead (Fortran, numpy, scipy's FortranFile) on the same
# inputs, and pkrename's in-place relabel (W1, W2), on a memory
# file system and on a disk one; W1 and records of 510 KiB on a loop-mounted
# XFS against a plain copy where the machine allows; W2's instructions per
# pair (callgrind); then a size sweep, the targets and the micro-benchmarks.
#
#   bench/run.sh            full run (about 1 GiB inputs; 9 runs per command
#                           on tmpfs, 5 on a disk file system)
#   bench/run.sh --quick    smoke check: small inputs, one run
#   bench/run.sh --pkrename pkrename's rows alone: W1 and W2, pkrename and
#                           cat paired in each round, and their targets
#   bench/run.sh --w8       W8 alone, on the first file system, and its
#                           targets
#   W8, many small files one process each (10,000 of about 100 KB; 200 with
#   --quick), runs on the first file system after W1-W7.
#   options: --runs N (timed rounds on every file system), --disk-runs N
#            (rounds on disk file systems only), --cold (drop the page cache
#            before every timed run; needs root), --build DIR, --keep (leave
#            the work directories), --tavren PATH (measure that binary;
#            tavren and the unit-layer micro-benchmark are then not built)
#   BENCH_DIRS="DIR ..." chooses where the files go, one table per
#            directory (default: /dev/shm when it is tmpfs, and /var/tmp)
#
# The numpy and scipy relabels (bench/relabel_numpy.py, relabel_scipy.py)
# run on /usr/bin/python3 when it has the module (Debian's python3-numpy,
# python3-scipy); their rows are left out, saying why, when it has not.
#
# Exits non-zero when an output is not the correct relabel or copy, or a
# command fails; missed speed targets are reported, not treated as failures.
set -euo pipefail

usage() {
  echo "usage: [BENCH_DIRS=\"DIR ...\"] bench/run.sh [--quick] [--pkrename] [--w8] [--runs N] [--disk-runs N]" \
    "[--cold] [--build DIR] [--keep] [--tavren PATH]" >&2
  exit 2
}
count() { [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
quick=0
pk_only=0
w8_only=0
runs=
disk_runs=
cold=0
keep=0
tavren=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --pkrename) pk_only=1 ;;
    --w8) w8_only=1 ;;
    --runs) count "${2:-}"; runs=$2; shift ;;
    --disk-runs) count "${2:-}"; disk_runs=$2; shift ;;
    --cold) cold=1 ;;
    --build) [ $# -gt 1 ] || usage; build=$(realpath -m "$2"); shift ;;
    --keep) keep=1 ;;
    --tavren) [ $# -gt 1 ] || usage; tavren=$(realpath "$2"); shift ;;
    *) usage ;;
  esac
  shift
done
# A disk run costs several times a tmpfs one, hence fewer rounds there.
if [ $quick = 1 ]; then
  mem_runs=${runs:-1} disk_runs=${disk_runs:-${runs:-1}}
  big=16M small=4M sweep="4M 16M 64M" micro_time=0.01 cg_sizes="1M 2M"
  w8_files=200 w8_runs=1
else
  mem_runs=${runs:-9} disk_runs=${disk_runs:-${runs:-5}}
  big=1G small=256M sweep="64M 256M 1G" micro_time=0.2 cg_sizes="4M 8M"
  w8_files=10000 w8_runs=${runs:-3}
fi

drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }
if [ $cold = 1 ] && ! (drop_caches) 2>/dev/null; then
  echo "--cold: cannot write /proc/sys/vm/drop_caches (needs root)" >&2
  exit 2
fi

# Byte-order and unit-file settings of the caller would change what is
# measured; each command below gets exactly the ones it needs.
unset F_UFMTENDIAN GFORTRAN_CONVERT_UNIT FORT1 FORT2 FORT5 FORT6
for v in $(compgen -e | grep '^FORT_CONVERT' || true); do unset "$v"; done

# The file systems, memory ones first so their tables come first. Each
# gets a work directory of its own, where its inputs are made.
if [ -n "${BENCH_DIRS:-}" ]; then
  read -ra dirs <<<"$BENCH_DIRS"
else
  dirs=()
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then dirs+=(/dev/shm); fi
  dirs+=(/var/tmp)
fi
[ ${#dirs[@]} -gt 0 ] || { echo "BENCH_DIRS names no directory" >&2; exit 2; }
is_mem() { case $(stat -f -c %T "$1") in tmpfs | ramfs) return 0 ;; *) return 1 ;; esac; }
ordered=()
for d in "${dirs[@]}"; do
  if ! [ -d "$d" ] || ! [ -w "$d" ]; then echo "$d: not a writable directory" >&2; exit 2; fi
  if is_mem "$d"; then ordered+=("$d"); fi
done
for d in "${dirs[@]}"; do if ! is_mem "$d"; then ordered+=("$d"); fi; done

declare -A fsbase fsdir fstype fsmem fsruns fscow
fss=()
work_dirs=()
cow_mnt='' cow_img='' cow_note=''
cleanup() {
  [ $keep = 1 ] || [ ${#work_dirs[@]} = 0 ] || rm -rf "${work_dirs[@]}"
  if [ -n "$cow_mnt" ]; then umount "$cow_mnt" 2>/dev/null || true; rmdir "$cow_mnt" 2>/dev/null || true; fi
  if [ -n "$cow_img" ]; then rm -f "$cow_img"; fi
}
trap cleanup EXIT

# A copy-on-write file system (XFS, else btrfs) in a file loop-mounted on
# the disk, when the tools and the rights are there: cat and cp share its
# blocks instead of copying them, and so can a relabel for the middles of
# large records. BENCH_COW=0 leaves it out.
cow_fs() {
  local kind img mnt
  [ "${BENCH_COW:-1}" = 1 ] || { cow_note="left out (BENCH_COW=0)"; return 1; }
  [ "$(id -u)" = 0 ] || { cow_note="left out: loop mounts need root"; return 1; }
  for kind in xfs btrfs; do
    command -v "mkfs.$kind" >/dev/null || continue
    grep -qw "$kind" /proc/filesystems || continue
    img=$(mktemp /var/tmp/tavren-bench-$kind.XXXXXX.img)
    mnt=$(mktemp -d /var/tmp/tavren-bench-$kind.XXXXXX)
    if truncate -s $(($(numfmt --from=iec "$big") * 2 + (512 << 20))) "$img" &&
      "mkfs.$kind" -q -f "$img" >/dev/null 2>&1 && mount -o loop "$img" "$mnt" 2>/dev/null; then
      cow_img=$img cow_mnt=$mnt
      return 0
    fi
    rm -f "$img"; rmdir "$mnt"
  done
  cow_note="left out: no mkfs.xfs or mkfs.btrfs (xfsprogs, btrfs-progs), or the loop mount failed"
  return 1
}
# W8 alone needs its first file system only, and two copies of its files.
if [ $w8_only = 1 ]; then
  [ $pk_only = 0 ] || { echo "--w8 and --pkrename exclude each other" >&2; exit 2; }
  ordered=("${ordered[0]}")
elif [ $pk_only = 0 ] && cow_fs; then
  ordered+=("$cow_mnt")
fi
# An input and an output of the largest size at a time, and a margin.
need=$(($(numfmt --from=iec "$big") * 2 + (64 << 20)))
[ $w8_only = 0 ] || need=$((w8_files * (256 << 10) + (64 << 20)))
for d in "${ordered[@]}"; do
  f=F$((${#fss[@]} + 1))
  fss+=("$f")
  fsbase[$f]=$d
  fstype[$f]=$(stat -f -c %T "$d")
  if is_mem "$d"; then fsmem[$f]=1 fsruns[$f]=$mem_runs; else fsmem[$f]=0 fsruns[$f]=$disk_runs; fi
  if [ "$d" = "$cow_mnt" ]; then fscow[$f]=1; else fscow[$f]=0; fi
  avail=$(($(stat -f -c '%a * %S' "$d")))
  if [ "$avail" -lt "$need" ]; then
    echo "$d: $((avail >> 20)) MiB free, $((need >> 20)) MiB needed" >&2
    exit 2
  fi
  fsdir[$f]=$(mktemp -d "$d/tavren-bench.XXXXXX")
  work_dirs+=("${fsdir[$f]}")
done

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVREN_BENCH=ON -DTAVREN_TESTS=OFF >/dev/null
targets=(gen_packed timed_run relabel_f micro_byteswap pkrename)
[ -n "$tavren" ] || targets+=(tavren micro_unitio micro_pair)
cmake --build "$build" --target "${targets[@]}" | tail -1
bin=$build/bench
[ -n "$tavren" ] || tavren=$build/src/tavren
pkrename=$build/src/renamer/pkrename
for p in "$tavren" "$pkrename" "$bin/gen_packed" "$bin/timed_run" "$bin/relabel_f"; do
  [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }
done
# The Python relabels a user would write, each where Debian's python3 has
# its module.
# BENCH_PYTHON= (empty) leaves both rows out: scipy's takes minutes a
# round on W2.
py=${BENCH_PYTHON-/usr/bin/python3}
users=()
py_notes=()
for m in numpy scipy; do
  if [ -z "$py" ]; then
    py_notes+=("$m relabel left out: BENCH_PYTHON is empty")
  elif [ -x "$py" ] && "$py" -c "import $m" 2>/dev/null; then
    users+=("$m")
  else
    py_notes+=("$m relabel left out: $py has no $m (Debian's python3-$m)")
  fi
done

# "tmpfs /dev/shm (tmpfs)" or "disk /var/tmp (ext2/ext3, mounted as ext4)".
fs_name() {
  local f=$1 m
  # The last line is the mount on top, the one in use.
  m=$(findmnt -n -o FSTYPE -T "${fsbase[$f]}" 2>/dev/null | tail -n 1 || true)
  if [ "${fsmem[$f]}" = 1 ]; then printf 'tmpfs';
  elif [ "${fscow[$f]}" = 1 ]; then printf 'copy-on-write (loop-mounted)'; else printf 'disk'; fi
  printf ' %s (%s' "${fsbase[$f]}" "${fstype[$f]}"
  if [ -n "$m" ] && [ "$m" != "${fstype[$f]}" ]; then printf ', mounted as %s' "$m"; fi
  printf ')'
}
write_back() {
  if [ "${fsmem[$1]}" = 1 ]; then
    echo "none (memory file system)"
  else
    echo "counted: wall, user and sys include a timed 'sync OUT'"
  fi
}

# The card file, the printed output and the figures live in the first work
# directory; they are small, and the same for every command.
ctl=${fsdir[${fss[0]}]}
cd "$ctl"
printf '           NEWN\n' >cards

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "== load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine adds noise)"
echo "== tavren $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), medians of the timed runs"
echo "== file systems, one table each per workload:"
for f in "${fss[@]}"; do
  echo "   $(fs_name "$f"): files in ${fsdir[$f]}, ${fsruns[$f]} run(s) per command"
  echo "     write-back: $(write_back "$f")"
done
if [ $cold = 1 ]; then
  echo "== page cache: dropped before every run (sync; echo 3 > /proc/sys/vm/drop_caches): inputs on disk are read from the disk"
else
  echo "== page cache: before every run the input is read once (cat IN > /dev/null): warm for every command"
fi
echo "   every output is removed after its run; on disk the file system is then synced, untimed"
[ -z "$cow_note" ] || echo "== copy-on-write file system: $cow_note"
for n in "${py_notes[@]}"; do echo "== $n"; done

fail=0
results=$ctl/results.txt
: >"$results"

# Workload shapes: generator options for the input and for the expected
# output (the same words with the new name, in the output's byte order).
declare -A shape expect tenv fenv penv title npairs ref_sum
shape[W1]="--kind GRID --nx 128 --ny 64 --npack 1 --order little --bytes $big"
shape[W2]="--kind LABL --nx 1 --ny 1 --npack 1 --order little --bytes $small"
shape[W3]="--kind CHAR --nx 1024 --ny 8 --npack 1 --order little --bytes $big"
shape[W4]="--kind GRID --nx 128 --ny 64 --npack 1 --order big --bytes $big"
shape[W5]="--kind GRID --nx 64 --ny 32 --npack 1 --order little --bytes $big"
shape[W6]="--kind GRID --nx 32 --ny 16 --npack 1 --order little --bytes $big"
shape[W7]="--kind GRID --nx 255 --ny 256 --npack 1 --order little --bytes $big"
for w in W1 W2 W3 W5 W6 W7; do expect[$w]=${shape[$w]}; done
expect[W4]=${shape[W1]}
tenv[W4]="F_UFMTENDIAN=big;little:2"
fenv[W4]="GFORTRAN_CONVERT_UNIT=big_endian:1"
penv[W4]=--from-big
title[W1]="general data 128 x 64, NPACK 1, little-endian"
title[W2]="\"LABL\" records (10 data words), little-endian"
title[W3]="\"CHAR\" data 1024 x 8, little-endian"
title[W4]="W1 big-endian in, little-endian out (F_UFMTENDIAN=big;little:2)"
title[W5]="general data 64 x 32 (16 KiB data records), little-endian"
title[W6]="general data 32 x 16 (4 KiB data records), little-endian"
title[W7]="general data 255 x 256 (510 KiB data records), little-endian"

# Puts the page cache in the same state before every run of every command:
# nothing of the previous run left to write back on a disk file system, and
# the input read once (or, with --cold, nothing cached at all).
prepare() {
  local f=$1 in=$2
  if [ "${fsmem[$f]}" = 0 ]; then sync -f "${fsdir[$f]}"; fi
  if [ $cold = 1 ]; then drop_caches; else cat "$in" >/dev/null; fi
}

# Runs command $3 of workload $2 once on input $4 in file system $1 and
# appends the figures to the results (unless $5 is "warm"). On a disk file
# system a timed `sync OUT` follows, so every command pays for writing its
# output back, in the same way. Checks the output, then removes it so the
# next run writes fresh pages.
run_one() {
  local f=$1 w=$2 cmd=$3 in=$4 tag=${5:-} out=${fsdir[$1]}/out log=$ctl/log
  local fig sfig="0 0 0 0 0" status opts ev
  read -ra opts <<<"${expect[$w]}"
  rm -f "$out"
  # pkrename works in place: on a fresh copy of the input, made untimed
  # and, on disk, written back before the run.
  if [ "$cmd" = pkrename ]; then
    cp "$in" "$out"
    if [ "${fsmem[$f]}" = 0 ]; then sync "$out"; fi
  fi
  prepare "$f" "$in"
  case $cmd in
    tavren)
      # The fourth argument is the printed output (unit 6), appended to.
      read -ra ev <<<"${tenv[$w]:-}"
      rm -f list
      fig=$(env "${ev[@]}" "$bin/timed_run" --out /dev/null -- \
        "$tavren" "$in" "$out" cards list)
      mv -f list "$log" 2>/dev/null || : >"$log" ;;
    fortran)
      read -ra ev <<<"${fenv[$w]:-}"
      fig=$(env "${ev[@]}" "$bin/timed_run" --out "$log" -- \
        "$bin/relabel_f" "$in" "$out" cards) ;;
    pkrename)
      fig=$("$bin/timed_run" --out "$log" -- "$pkrename" NEWN "$out") ;;
    numpy | scipy)
      fig=$("$bin/timed_run" --out "$log" -- "$py" "$root/bench/relabel_$cmd.py" \
        "$in" "$out" cards ${penv[$w]:+"${penv[$w]}"}) ;;
    cat) fig=$("$bin/timed_run" --out "$out" -- cat "$in") ;;
    cp) fig=$("$bin/timed_run" -- cp "$in" "$out") ;;
    # A plain copy, each byte read into the program and written from it:
    # what a copy costs where cat and cp share blocks instead.
    plain) fig=$("$bin/timed_run" -- dd if="$in" of="$out" bs=1M status=none) ;;
  esac
  if [ "${fsmem[$f]}" = 0 ] && [ -e "$out" ]; then
    sfig=$("$bin/timed_run" -- sync "$out")
  fi
  status=${fig##* }
  if [ "$status" != 0 ]; then
    echo "!! $w $cmd on ${fsbase[$f]} exited with status $status" >&2
    [ -f "$log" ] && sed 's/^/!!   /' "$log" >&2
    fail=1
  fi
  if [ "${sfig##* }" != 0 ]; then
    echo "!! $w $cmd on ${fsbase[$f]}: sync of the output failed" >&2
    fail=1
  fi
  case $cmd in
    tavren | fortran)
      if ! grep -q 'LABELS CHANGED TO NEW NAME  NEWN' "$log" ||
        ! "$bin/gen_packed" check "$out" "${opts[@]}" --name NEWN >/dev/null; then
        echo "!! $w $cmd on ${fsbase[$f]}: output is not the expected relabel" >&2
        fail=1
      fi
      # tavren's copy, which the Python relabels must match byte for byte.
      if [ "$cmd" = tavren ] && [ -z "${ref_sum[$f.$w]:-}" ]; then ref_sum[$f.$w]=$(cksum <"$out"); fi ;;
    numpy | scipy)
      if [ -z "${ref_sum[$f.$w]:-}" ] || [ "$(cksum <"$out" 2>/dev/null)" != "${ref_sum[$f.$w]}" ]; then
        echo "!! $w $cmd on ${fsbase[$f]}: output is not byte-identical to tavren's" >&2
        fail=1
      fi ;;
    pkrename)
      if ! grep -q 'renamed to NEWN' "$log" ||
        ! "$bin/gen_packed" check "$out" "${opts[@]}" --name NEWN >/dev/null; then
        echo "!! $w $cmd on ${fsbase[$f]}: the file is not the expected relabel" >&2
        fail=1
      fi ;;
    *)
      if ! cmp -s "$in" "$out"; then
        echo "!! $w $cmd on ${fsbase[$f]}: output differs from the input" >&2
        fail=1
      fi ;;
  esac
  rm -f "$out" "$log"
  # file system, workload, command, then the command's wall, user, sys,
  # peak RSS and the sync's wall, user, sys.
  [ "$tag" = warm ] || echo "$f $w $cmd ${fig% *} ${sfig% * *}" >>"$results"
}

# Runs the commands $4... on input $3 for workload $2 in file system $1: one
# untimed warm-up each (the first writes of a fresh tmpfs page cost more),
# then the file system's number of timed rounds, the order rotated every
# round.
measure() {
  local f=$1 w=$2 in=$3
  shift 3
  local cmds=("$@") n=$# r i
  for c in "${cmds[@]}"; do run_one "$f" "$w" "$c" "$in" warm; done
  for ((r = 0; r < ${fsruns[$f]}; r++)); do
    for ((i = 0; i < n; i++)); do
      run_one "$f" "$w" "${cmds[(i + r) % n]}" "$in"
    done
  done
}

# Per command: median wall, best wall, median user and system CPU (each with
# the sync's), largest peak RSS, median wall of the sync alone.
summary() {
  awk -v f="$1" -v w="$2" '
    $1 == f && $2 == w {
      k = $3; m = ++n[k]; wall[k, m] = $4 + $8; usr[k, m] = $5 + $9; sys[k, m] = $6 + $10
      syn[k, m] = $8; if ($7 > rss[k]) rss[k] = $7 }
    function sorted(a, k, m, v,   i, j, t) {
      for (i = 1; i <= m; i++) v[i] = a[k, i]
      for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    }
    function med(a, k, m,   v) {
      sorted(a, k, m, v)
      return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    function best(a, k, m,   v) { sorted(a, k, m, v); return v[1] }
    END { for (k in n) printf "%s %.6f %.6f %.6f %.6f %d %.6f\n", k, med(wall, k, n[k]),
            best(wall, k, n[k]), med(usr, k, n[k]), med(sys, k, n[k]), rss[k], med(syn, k, n[k]) }
  ' "$results"
}

declare -A med_wall best_wall med_usr med_sys peak med_sync
load() {
  local f=$1 w=$2 k wl bw us sy rss sn
  while read -r k wl bw us sy rss sn; do
    med_wall[$f.$w.$k]=$wl best_wall[$f.$w.$k]=$bw med_usr[$f.$w.$k]=$us
    med_sys[$f.$w.$k]=$sy peak[$f.$w.$k]=$rss med_sync[$f.$w.$k]=$sn
  done < <(summary "$f" "$w")
}

table() {
  local f=$1 w=$2 bytes=$3 k x
  load "$f" "$w"
  printf '  %-8s %8s %8s %7s %7s %7s %7s %9s %12s %8s %11s\n' command "wall s" "best s" "MiB/s" \
    "user s" "sys s" "sync s" "peak MiB" "tavren/this" "this/cat" "this/tavren"
  for k in tavren pkrename cat cp plain fortran numpy scipy; do
    x=$f.$w.$k
    [ -n "${med_wall[$x]:-}" ] || continue
    awk -v k=$k -v wl="${med_wall[$x]}" -v bw="${best_wall[$x]}" -v us="${med_usr[$x]}" \
      -v sy="${med_sys[$x]}" -v rss="${peak[$x]}" -v sn="${med_sync[$x]}" -v mem="${fsmem[$f]}" \
      -v t="${med_wall[$f.$w.tavren]:-}" -v c="${med_wall[$f.$w.cat]:-}" -v b="$bytes" \
      'BEGIN { printf "  %-8s %8.3f %8.3f %7.0f %7.3f %7.3f %7s %9.2f %12s %8s %11s\n", k, wl, bw,
               b / 1048576 / wl, us, sy, mem ? "-" : sprintf("%.3f", sn), rss / 1024,
               t == "" ? "-" : sprintf("%.2f", t / wl), c == "" ? "-" : sprintf("%.2f", wl / c),
               t == "" ? "-" : sprintf("%.2f", wl / t) }'
  done
}

# Which workloads run where: W1-W6 on tmpfs and disk, W7 (510 KiB
# records) on tmpfs too; on the copy-on-write file system W1 and W7, each
# against a plain copy.
runs_on() {  # file system, workload
  if [ "${fscow[$1]}" = 1 ]; then
    case $2 in W1 | W7) return 0 ;; *) return 1 ;; esac
  fi
  [ "$2" != W7 ] || [ "${fsmem[$1]}" = 1 ]
}
workloads="W1 W2 W3 W4 W5 W6 W7"
if [ $pk_only = 1 ]; then workloads="W1 W2"; fi
[ $w8_only = 0 ] || workloads=
for w in $workloads; do
  read -ra opts <<<"${shape[$w]}"
  echo
  printf '== %s: %s\n' "$w" "${title[$w]}"
  for f in "${fss[@]}"; do
    runs_on "$f" "$w" || continue
    in=${fsdir[$f]}/$w.in
    npairs[$f.$w]=$("$bin/gen_packed" write "$in" "${opts[@]}" --name OLDN | awk '{print $2}')
    # The new input's own write-back must not land in a timed run.
    if [ "${fsmem[$f]}" = 0 ]; then sync "$in"; fi
    bytes=$(stat -c %s "$in")
    printf '  -- %s: %s pairs, %.1f MiB, %s run(s); write-back %s\n' "$(fs_name "$f")" \
      "${npairs[$f.$w]}" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" \
      "${fsruns[$f]}" "$(write_back "$f")"
    if [ $pk_only = 1 ]; then
      measure "$f" "$w" "$in" pkrename cat
    elif [ "${fscow[$f]}" = 1 ]; then
      measure "$f" "$w" "$in" tavren cat plain
    else
      # On a memory file system the plain copy is the floor of a relabel
      # that reads the data into its own memory: two copies a byte, where
      # cat's copy_file_range makes one.
      floor=()
      if [ "${fsmem[$f]}" = 1 ]; then floor=(plain); fi
      case $w in
        W1 | W2) measure "$f" "$w" "$in" tavren pkrename cat cp fortran "${users[@]}" "${floor[@]}" ;;
        W7) measure "$f" "$w" "$in" tavren cat "${floor[@]}" ;;
        *) measure "$f" "$w" "$in" tavren cat cp fortran "${users[@]}" "${floor[@]}" ;;
      esac
    fi
    table "$f" "$w" "$bytes"
    rm -f "$in"
  done
done

# W8: many small files, one process a file, as a batch relabels them: the
# whole shell loop timed for tavren, pkrename (in place), cat and
# /bin/true, the rounds rotated. The loop of /bin/true is fork and exec
# alone; what a command costs a file beyond it is its own start and work.
w8f=${fss[0]}
# Not with --pkrename, which measures pkrename's own rows alone.
if [ $pk_only = 0 ]; then
w8d=${fsdir[$w8f]}/W8
mkdir -p "$w8d/in" "$w8d/out"
"$bin/gen_packed" write "$w8d/one" --kind GRID --nx 32 --ny 48 --npack 1 \
  --order little --bytes 100K --name OLDN >/dev/null
w8bytes=$(stat -c %s "$w8d/one")
for ((i = 0; i < w8_files; i++)); do cp "$w8d/one" "$w8d/in/$i"; done
# The loops, each given the program and the file count; $i is the loop's
# own, expanded by the shell that runs it.
# shellcheck disable=SC2016
w8_loop() {  # command
  case $1 in
    tavren) printf 'for ((i = 0; i < %s; i++)); do "%s" "%s/in/$i" "%s/out/$i" "%s/cards" /dev/null || exit 1; done' \
      "$w8_files" "$tavren" "$w8d" "$w8d" "$ctl" ;;
    pkrename) printf 'for ((i = 0; i < %s; i++)); do "%s" NEWN "%s/out/$i" >/dev/null || exit 1; done' \
      "$w8_files" "$pkrename" "$w8d" ;;
    cat) printf 'for ((i = 0; i < %s; i++)); do cat "%s/in/$i" >"%s/out/$i" || exit 1; done' \
      "$w8_files" "$w8d" "$w8d" ;;
    true) printf 'for ((i = 0; i < %s; i++)); do /bin/true "%s/in/$i" "%s/out/$i"; done' \
      "$w8_files" "$w8d" "$w8d" ;;
  esac
}
w8_one() {  # command, "warm" to leave it out of the figures
  local c=$1 fig i
  rm -f "$w8d"/out/*
  # pkrename relabels copies of the inputs in place, made untimed.
  if [ "$c" = pkrename ]; then cp "$w8d"/in/* "$w8d/out/"; fi
  fig=$("$bin/timed_run" -- bash -c "$(w8_loop "$c")")
  if [ "${fig##* }" != 0 ]; then
    echo "!! W8 $c exited with status ${fig##* }" >&2
    fail=1
  fi
  case $c in
    tavren | pkrename)
      for i in 0 $((w8_files / 2)) $((w8_files - 1)); do
        if ! "$bin/gen_packed" check "$w8d/out/$i" --kind GRID --nx 32 --ny 48 --npack 1 \
          --order little --bytes 100K --name NEWN >/dev/null; then
          echo "!! W8 $c: $w8d/out/$i is not the expected relabel" >&2
          fail=1
        fi
      done ;;
  esac
  [ "${2:-}" = warm ] || echo "$w8f W8 $c ${fig% *} 0 0 0" >>"$results"
}
echo
printf '== W8: %s files of %s bytes (GRID 32 x 48), one process a file from a shell loop, on %s, %s round(s)\n' \
  "$w8_files" "$w8bytes" "$(fs_name "$w8f")" "$w8_runs"
w8cmds=(tavren pkrename cat true)
for c in "${w8cmds[@]}"; do w8_one "$c" warm; done
for ((r = 0; r < w8_runs; r++)); do
  for ((i = 0; i < 4; i++)); do w8_one "${w8cmds[(i + r) % 4]}"; done
done
load "$w8f" W8
printf '  %-8s %8s %8s %7s %7s %12s %14s\n' command "wall s" "best s" "user s" "sys s" "ms a file" "beyond true ms"
for c in "${w8cmds[@]}"; do
  x=$w8f.W8.$c
  awk -v k="$c" -v wl="${med_wall[$x]}" -v bw="${best_wall[$x]}" -v us="${med_usr[$x]}" \
    -v sy="${med_sys[$x]}" -v t="${med_wall[$w8f.W8.true]}" -v n="$w8_files" \
    'BEGIN { printf "  %-8s %8.3f %8.3f %7.3f %7.3f %12.3f %14.3f\n", k, wl, bw, us, sy,
             wl / n * 1000, (wl - t) / n * 1000 }'
done
rm -rf "$w8d"
fi

# Instructions per pair on W2, which a shared machine's load does not move:
# callgrind's count for two sizes, the difference over the difference in
# pairs, so the start and the end of the run cancel.
cg_per_pair=
if [ $pk_only = 1 ] || [ $w8_only = 1 ]; then
  :
elif command -v valgrind >/dev/null; then
  cgd=${fsdir[${fss[0]}]}
  declare -a cg_ir cg_pairs
  for s in $cg_sizes; do
    "$bin/gen_packed" write "$cgd/cg.in" --kind LABL --nx 1 --ny 1 --npack 1 \
      --order little --bytes "$s" --name OLDN >"$cgd/cg.pairs"
    cg_pairs+=("$(awk '{print $2}' "$cgd/cg.pairs")")
    rm -f list "$cgd/cg.out"
    cg_ir+=("$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tavren" \
      "$cgd/cg.in" "$cgd/cg.out" cards list 2>&1 | awk '/Collected/ {print $4}')")
    rm -f "$cgd/cg.in" "$cgd/cg.out" "$cgd/cg.pairs" list
  done
  cg_per_pair=$(awk -v a="${cg_ir[0]}" -v b="${cg_ir[1]}" -v p="${cg_pairs[0]}" -v q="${cg_pairs[1]}" \
    'BEGIN { printf "%.0f", (b - a) / (q - p) }')
  echo
  echo "== W2 instructions per pair (callgrind, LABL pairs at $cg_sizes): $cg_per_pair"
else
  echo
  echo "== W2 instructions per pair: not counted (no valgrind)"
fi

[ $pk_only = 1 ] || [ $w8_only = 1 ] || for f in "${fss[@]}"; do
  line="tavren/cat ratios:"
  for w in W1 W2 W3 W4 W5 W6 W7; do
    [ -n "${med_wall[$f.$w.cat]:-}" ] || continue
    line+=" $w $(awk -v a="${med_wall[$f.$w.tavren]}" -v b="${med_wall[$f.$w.cat]}" 'BEGIN { printf "%.2f", a / b }')"
  done
  echo "$line  on $(fs_name "$f")"
  # How far behind tavren the relabels a user would write are.
  for k in fortran "${users[@]}"; do
    line=
    for w in W1 W2 W3 W4 W5 W6; do
      [ -n "${med_wall[$f.$w.$k]:-}" ] || continue
      line+=" $w $(awk -v a="${med_wall[$f.$w.$k]}" -v b="${med_wall[$f.$w.tavren]}" 'BEGIN { printf "%.2f", a / b }')"
    done
    [ -z "$line" ] || echo "$k/tavren ratios:$line  on $(fs_name "$f")"
  done
done

# The sweep runs on the first file system: tmpfs when there is one, so that
# what scales is tavren's own work, not the disk's.
sf=${fss[0]}
sweep_rows=()
[ $pk_only = 0 ] && [ $w8_only = 0 ] || sweep=
[ -z "$sweep" ] || echo
[ -z "$sweep" ] || echo "== scaling: W1 shape at $sweep (tavren and cat) on $(fs_name "$sf")"
[ -z "$sweep" ] || printf '  %-6s %8s %9s %9s %10s %14s %10s\n' size "MiB" "tavren s" "s/GiB" "peak MiB" "tavren/cat" "cat s/GiB"
for s in $sweep; do
  w=S$s
  in=${fsdir[$sf]}/$w.in
  shape[$w]="--kind GRID --nx 128 --ny 64 --npack 1 --order little --bytes $s"
  expect[$w]=${shape[$w]}
  read -ra opts <<<"${shape[$w]}"
  "$bin/gen_packed" write "$in" "${opts[@]}" --name OLDN >/dev/null
  if [ "${fsmem[$sf]}" = 0 ]; then sync "$in"; fi
  bytes=$(stat -c %s "$in")
  measure "$sf" "$w" "$in" tavren cat
  load "$sf" "$w"
  row=$(awk -v s="$s" -v b="$bytes" -v t="${med_wall[$sf.$w.tavren]}" -v c="${med_wall[$sf.$w.cat]}" \
    -v rss="${peak[$sf.$w.tavren]}" \
    'BEGIN { g = b / 1073741824; printf "%s %.1f %.3f %.3f %.2f %.2f %.3f", s, b / 1048576, t, t / g, rss / 1024, t / c, c / g }')
  sweep_rows+=("$row")
  read -ra cols <<<"$row"
  printf '  %-6s %8s %9s %9s %10s %14s %10s\n' "${cols[@]}"
  rm -f "$in"
done

echo
echo "== targets (ratios of median wall times; a missed target is reported, not a failure)"
verdict() {  # name value op limit
  awk -v n="$1" -v v="$2" -v op="$3" -v l="$4" 'BEGIN {
    ok = (op == "<=") ? v <= l + 1e-9 : v < l
    printf "  %-44s %7.2f %-2s %-6s %s\n", n, v, op, l, ok ? "met" : "NOT MET" }'
}
ratio() {  # file system, workload, command: tavren's median wall over the command's
  awk -v a="${med_wall[$1.$2.tavren]}" -v b="${med_wall[$1.$2.$3]}" 'BEGIN { printf "%.4f", a / b }'
}
# pkrename's rows: its median wall over cat's, and over cat's followed by
# an fsync of the output (what pkrename's own fsync costs it). On disk the
# cat row already ends with a timed `sync OUT`, so cat alone is its wall
# less the sync's; on tmpfs no sync runs (an fsync there writes nothing),
# so both are the same figure.
pkratio() {  # file system, workload, "cat" or "catsync"
  local c=${med_wall[$1.$2.cat]} s=${med_sync[$1.$2.cat]}
  if [ "$3" = cat ] && [ "${fsmem[$1]}" = 0 ]; then c=$(awk -v c="$c" -v s="$s" 'BEGIN { print c - s }'); fi
  awk -v a="${med_wall[$1.$2.pkrename]}" -v b="$c" 'BEGIN { printf "%.4f", a / b }'
}
pkrename_targets() {  # file system
  local f=$1 t=tmpfs w
  if [ "${fsmem[$f]}" = 0 ]; then t=disk; fi
  for w in W1 W2; do
    [ -n "${med_wall[$f.$w.pkrename]:-}" ] || continue
    if [ $t = tmpfs ]; then
      verdict "$t $w pkrename / cat" "$(pkratio "$f" $w cat)" "<=" "$([ $w = W1 ] && echo 0.12 || echo 1.00)"
    else
      printf "  %-44s %7.2f (no target: cat's pages are not yet on disk)\n" \
        "$t $w pkrename / cat without its sync" "$(pkratio "$f" $w cat)"
      verdict "$t $w pkrename / cat+fsync" "$(pkratio "$f" $w catsync)" "<=" "$([ $w = W1 ] && echo 0.30 || echo 1.15)"
    fi
  done
}
[ $w8_only = 1 ] || for f in "${fss[@]}"; do
  echo "  on $(fs_name "$f")"
  if [ $pk_only = 1 ]; then
    pkrename_targets "$f"
  elif [ "${fscow[$f]}" = 1 ]; then
    verdict "W7 (510 KiB records) tavren / plain copy" "$(ratio "$f" W7 plain)" "<=" 0.3
  elif [ "${fsmem[$f]}" = 1 ]; then
    t=tmpfs
    verdict "$t W1 tavren / cat" "$(ratio "$f" W1 cat)" "<=" 1.07
    verdict "$t W2 tavren / cat" "$(ratio "$f" W2 cat)" "<=" 1.10
    # User time per pair: the per-record cost, free of the copy's.
    verdict "$t W2 tavren user ns per pair" \
      "$(awk -v u="${med_usr[$f.W2.tavren]}" -v p="${npairs[$f.W2]}" 'BEGIN { print u / p * 1e9 }')" "<=" 15
    if [ -n "$cg_per_pair" ] && [ "$f" = "${fss[0]}" ]; then
      verdict "W2 tavren instructions per pair" "$cg_per_pair" "<=" 105
    fi
    verdict "$t W3 tavren / cat" "$(ratio "$f" W3 cat)" "<=" 1.07
    verdict "$t W4 tavren / cat" "$(ratio "$f" W4 cat)" "<=" 1.12
    verdict "$t W5 tavren / cat" "$(ratio "$f" W5 cat)" "<=" 1.07
    verdict "$t W6 tavren / cat" "$(ratio "$f" W6 cat)" "<=" 1.07
    verdict "$t W7 tavren / cat (stretch)" "$(ratio "$f" W7 cat)" "<=" 1.00
    printf '  %-44s' "floor: a plain copy / cat (dd bs=1M)"
    for w in W1 W2 W3 W4 W5 W6 W7; do
      awk -v w=$w -v a="${med_wall[$f.$w.plain]}" -v b="${med_wall[$f.$w.cat]}" \
        'BEGIN { printf " %s %.2f", w, a / b }'
    done
    echo
    for w in W1 W3 W4; do verdict "$t $w tavren / fortran" "$(ratio "$f" $w fortran)" "<" 1; done
    verdict "$t W2 tavren / fortran" "$(ratio "$f" W2 fortran)" "<=" 0.3333
    pkrename_targets "$f"
  else
    t=disk
    verdict "$t W1 tavren / cat" "$(ratio "$f" W1 cat)" "<=" 1.10
    verdict "$t W2 tavren / cat" "$(ratio "$f" W2 cat)" "<=" 1.10
    verdict "$t W3 tavren / cat" "$(ratio "$f" W3 cat)" "<=" 1.10
    verdict "$t W4 tavren / cat" "$(ratio "$f" W4 cat)" "<=" 1.10
    verdict "$t W5 tavren / cat" "$(ratio "$f" W5 cat)" "<=" 1.10
    verdict "$t W6 tavren / cat" "$(ratio "$f" W6 cat)" "<=" 1.10
    pkrename_targets "$f"
  fi
done
if [ -n "${med_wall[$w8f.W8.cat]:-}" ]; then
  echo "  W8 on $(fs_name "$w8f")"
  # What each loop costs a file, beside the verdicts it makes.
  for c in "${w8cmds[@]}"; do
    awk -v k="$c" -v wl="${med_wall[$w8f.W8.$c]}" -v t="${med_wall[$w8f.W8.true]}" -v n="$w8_files" \
      'BEGIN { printf "  %-44s %7.3f ms a file, %.3f beyond /bin/true\n", "W8 " k, wl / n * 1000, (wl - t) / n * 1000 }'
  done
  verdict "W8 tavren loop / cat loop" "$(ratio "$w8f" W8 cat)" "<=" 1.10
  verdict "W8 pkrename loop / cat loop" \
    "$(awk -v a="${med_wall[$w8f.W8.pkrename]}" -v b="${med_wall[$w8f.W8.cat]}" 'BEGIN { printf "%.4f", a / b }')" "<=" 1.10
fi
[ $w8_only = 1 ] || echo "  on every file system"
maxrss=0
for f in "${fss[@]}"; do
  for w in W1 W2 W3 W4 W5 W6 W7; do
    [ -n "${peak[$f.$w.tavren]:-}" ] || continue
    if [ "${peak[$f.$w.tavren]}" -gt "$maxrss" ]; then maxrss=${peak[$f.$w.tavren]}; fi
  done
done
[ $pk_only = 1 ] || [ $w8_only = 1 ] ||
  verdict "tavren peak RSS, MiB (all workloads)" "$(awk -v r="$maxrss" 'BEGIN { print r / 1024 }')" "<=" 8
pkrss=0
for f in "${fss[@]}"; do
  for w in W1 W2; do
    if [ "${peak[$f.$w.pkrename]:-0}" -gt "$pkrss" ]; then pkrss=${peak[$f.$w.pkrename]}; fi
  done
done
[ $w8_only = 1 ] ||
  verdict "pkrename peak RSS, MiB (W1, W2)" "$(awk -v r="$pkrss" 'BEGIN { print r / 1024 }')" "<=" 8
# Flat memory: the largest and smallest size of the sweep within 256 KiB;
# linear time: seconds per GiB at the smallest and largest size within 25%.
if [ ${#sweep_rows[@]} -gt 0 ]; then
  read -ra first <<<"${sweep_rows[0]}"
  read -ra last <<<"${sweep_rows[-1]}"
  echo "  sweep on $(fs_name "$sf")"
  verdict "peak RSS ${last[0]} - ${first[0]}, MiB (flat)" "$(awk -v a="${last[4]}" -v b="${first[4]}" 'BEGIN { print a - b }')" "<=" 0.25
  verdict "s/GiB ${last[0]} / ${first[0]} (linear)" "$(awk -v a="${last[3]}" -v b="${first[3]}" 'BEGIN { print a / b }')" "<=" 1.25
fi

if [ $pk_only = 0 ] && [ $w8_only = 0 ] && [ -x "$bin/micro_byteswap" ]; then
  echo
  echo "== micro-benchmarks (Google Benchmark, min time ${micro_time}s each)"
  "$bin/micro_byteswap" --benchmark_min_time=$micro_time 2>/dev/null | sed -n '/^---/,$p'
  if [ -x "$bin/micro_unitio" ]; then
    "$bin/micro_unitio" --benchmark_min_time=$micro_time 2>/dev/null | sed -n '/^---/,$p'
  fi
  # One pair through the reader and the writer, as the relabel moves it.
  if [ -x "$bin/micro_pair" ]; then
    "$bin/micro_pair" --benchmark_min_time=$micro_time 2>/dev/null | sed -n '/^---/,$p'
  fi
fi

if [ $fail != 0 ]; then
  echo
  echo "!! some outputs were wrong or some commands failed (see the !! lines above)" >&2
  exit 1
fi
