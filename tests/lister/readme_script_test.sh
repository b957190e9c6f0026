#!/bin/sh
# The README quotes the per-file relabel script: the quoted block and the
# shipped file must not drift apart.
# Usage: readme_script_test.sh README SCRIPT
set -eu
. "$(dirname "$0")/../support/readme_block.sh"
quoted=$(readme_fenced "$1" sh '#!/bin/sh\n# relabel-one.sh')
[ -n "$quoted" ] || { echo "no relabel-one.sh block in $1"; exit 1; }
printf '%s\n' "$quoted" | diff -u "$2" - || { echo "README and $2 differ"; exit 1; }
