#!/bin/sh
# Formats each manual page the way man shows it, 80 columns wide, and fails
# on any warning of the formatter or on a page that renders empty.
set -u
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null;
             groff -ww -z -man "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
  if [ -z "$(MANWIDTH=80 man -l "$page" 2>/dev/null)" ]; then
    echo "$page: renders empty"
    status=1
  fi
done
exit $status
