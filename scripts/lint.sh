#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what the committed
# .clang-format makes of it (printing the patch that scripts/format.sh
# would apply), or when shellcheck finds anything in a tracked shell
# script: every *.sh and *.bash file and every file that starts with a
# sh or bash #! line, so a new script is checked as soon as it is added.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
mapfile -t sources < <(git ls-files '*.cc' '*.h')
# The files formatted in a copy (b/) beside the originals (a/), so that
# the patch applies with git apply or patch -p1.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
for side in a b; do
  printf '%s\0' "${sources[@]}" | xargs -0 cp --parents -t "$work/$side"
done
cp .clang-format "$work/b/"
(cd "$work/b" && printf '%s\0' "${sources[@]}" | xargs -0 clang-format -i --style=file)
rm "$work/b/.clang-format"
if ! (cd "$work" && diff -ru a b); then
  echo "lint: the files above are not formatted: run scripts/format.sh" \
       "(or apply the patch above with git apply)" >&2
  status=1
fi

is_shell() {
  case $1 in *.sh | *.bash) return 0 ;; esac
  head -n 1 "$1" | grep -aqE '^#! ?(/usr)?/bin/(env +)?(ba|da)?sh( |$)'
}
scripts=()
while IFS= read -r f; do
  if is_shell "$f"; then scripts+=("$f"); fi
done < <(git ls-files)
if ! shellcheck "${scripts[@]}"; then
  status=1
fi
[ "$status" -eq 0 ] && echo "lint: ${#sources[@]} C++ files formatted, ${#scripts[@]} shell scripts clean"
exit "$status"
