#!/bin/sh
# Formats each manual page the way man shows it, 80 columns wide, and fails
# on any warning of the formatter, on a page that renders empty, or on a
# numbered list whose items do not line up (an item that falls out of the
# list when the one before it left an indent open).
set -u
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null;
             groff -t -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  if [ -z "$rendered" ]; then
    echo "$page: renders empty"
    status=1
  fi
  misplaced=$(printf '%s\n' "$rendered" | awk '
    match($0, /^ +[1-9]\. +[^ ]/) {
      item = RLENGTH
      indent = match($0, /[^ ]/) - 1
      gap = item - indent - 3
      if (indent in seen && seen[indent] != gap) print
      else seen[indent] = gap
    }')
  if [ -n "$misplaced" ]; then
    printf '%s: numbered items out of line:\n%s\n' "$page" "$misplaced"
    status=1
  fi
done
exit $status
