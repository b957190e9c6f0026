#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the C++ sources under src/
# and exits non-zero on any finding.
#
#   scripts/tidy.sh          the files changed on this branch: against the
#                            merge base with its upstream, or all of src/
#                            when the branch has none
#   scripts/tidy.sh BASE     the files changed since the commit BASE,
#                            uncommitted and new ones included
#   scripts/tidy.sh --all    every file under src/
#
# A BASE this clone does not have (a shallow clone, say) means all of src/.
# A changed header brings in the files that include it. The compile
# commands come from a build of its own in build-tidy, configured, never
# built. TAVREN_JOBS (or CTEST_PARALLEL_LEVEL) sets how many files are
# checked at once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-tidy
jobs=${TAVREN_JOBS:-${CTEST_PARALLEL_LEVEL:-$(nproc)}}

usage() { echo "usage: scripts/tidy.sh [--all | BASE]" >&2; exit 2; }
[ $# -le 1 ] || usage
case ${1:-} in
  -h | --help) usage ;;
esac

in_git() { git rev-parse --is-inside-work-tree >/dev/null 2>&1; }

all_files() { find src -name '*.cc' -type f | LC_ALL=C sort; }

# The .cc files that differ from commit $1 in the work tree, with the new
# ones not yet added, and the includers of every changed header.
changed_files() {
  local base=$1 headers
  {
    git diff --name-only --diff-filter=d "$base" -- 'src/*.cc' 'src/*.h'
    git ls-files --others --exclude-standard -- 'src/*.cc' 'src/*.h'
  } | LC_ALL=C sort -u >"$work/changed"
  grep '\.cc$' "$work/changed" || true
  # Includes name a header from src/ ("unitio/unitio.h").
  headers=$(grep '\.h$' "$work/changed" | sed 's|^src/||') || true
  if [ -n "$headers" ]; then
    all_files | while read -r f; do
      # One pattern a line, one line a header: $headers is split on purpose.
      # shellcheck disable=SC2086
      if grep -qF "$(printf '#include "%s"\n' $headers)" "$f"; then
        echo "$f"
      fi
    done
  fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

base=""
if [ "${1:-}" = "--all" ]; then
  base=""
elif [ -n "${1:-}" ]; then
  if in_git && git rev-parse -q --verify "$1^{commit}" >/dev/null; then
    base=$1
  else
    echo "tidy: $1 is no commit in this clone; checking all of src/" >&2
  fi
elif in_git && upstream=$(git rev-parse -q --verify '@{upstream}' 2>/dev/null); then
  base=$(git merge-base HEAD "$upstream" 2>/dev/null) ||
    echo "tidy: no merge base with the upstream here; checking all of src/" >&2
fi

if [ -n "$base" ]; then
  changed_files "$base" | LC_ALL=C sort -u >"$work/files"
else
  all_files >"$work/files"
fi
count=$(wc -l <"$work/files")
if [ "$count" -eq 0 ]; then
  echo "tidy: no source under src/ changed since ${base:0:12}"
  exit 0
fi

scripts/deps.sh
# The tidy preset: clang++ for the commands, so that clang-tidy sees the
# flags its own compiler takes; no tests, as only src/ is checked.
cmake --preset tidy >/dev/null

# A source that no target compiles has no command to check it with.
while read -r f; do
  if grep -qF "\"file\": \"$root/$f\"" "$build/compile_commands.json"; then
    echo "$f"
  else
    echo "tidy: $f is in no target; not checked" >&2
  fi
done <"$work/files" >"$work/checked"

echo "tidy: checking $(wc -l <"$work/checked") of src/'s files, $jobs at a time"
start=$SECONDS
# One log per file, printed in order afterwards, so parallel runs do not
# interleave their lines.
# Called through the bash -c of xargs below.
# shellcheck disable=SC2317
check_one() {  # check_one INDEX FILE
  clang-tidy -p "$build" --quiet "$2" >"$work/$1.log" 2>&1
  echo $? >"$work/$1.rc"
}
export -f check_one
export build work
# $1 and $2 of the bash -c line are the inner shell's.
# shellcheck disable=SC2016
awk -v root="$root" '{ print NR; print root "/" $0 }' "$work/checked" |
  xargs -r -d '\n' -n 2 -P "$jobs" bash -c 'check_one "$1" "$2"' _

status=0
n=$(wc -l <"$work/checked")
for ((i = 1; i <= n; i++)); do
  [ "$(cat "$work/$i.rc")" -eq 0 ] || status=1
done
# The compiler's own tally lines say nothing; a header's finding comes once
# per file that includes it, and is shown once.
for ((i = 1; i <= n; i++)); do cat "$work/$i.log"; done | awk -v out="$work/findings" '
  /^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$/ { next }
  /^[^ ].*:[0-9]+:[0-9]+: (warning|error): / {
    skip = ($0 in seen); seen[$0] = 1
    if (!skip) findings++
  }
  !skip { print }
  END { print findings + 0 > out }'
findings=$(cat "$work/findings")
[ "$findings" -eq 0 ] || status=1

elapsed=$((SECONDS - start))
if [ "$status" -eq 0 ]; then
  echo "tidy: clean (${elapsed}s)"
else
  echo "tidy: $findings finding(s) (${elapsed}s); the checks are in .clang-tidy" >&2
fi
exit "$status"
