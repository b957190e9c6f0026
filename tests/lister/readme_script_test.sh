#!/bin/sh
# The README quotes the per-file relabel script: the quoted block and the
# shipped file must not drift apart.
# Usage: readme_script_test.sh README SCRIPT
set -eu
quoted=$(awk '/^```sh$/ { inside = 1; block = ""; next }
              /^```$/ && inside { inside = 0
                                  if (block ~ /^#!\/bin\/sh\n# relabel-one.sh/) {
                                    printf "%s", block; exit } }
              inside { block = block $0 "\n" }' "$1")
[ -n "$quoted" ] || { echo "no relabel-one.sh block in $1"; exit 1; }
printf '%s\n' "$quoted" | diff -u "$2" - || { echo "README and $2 differ"; exit 1; }
