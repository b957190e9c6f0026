#!/bin/sh
# without_unit_env.sh COMMAND [ARG]...: runs COMMAND without F_UFMTENDIAN,
# FORT_CONVERT*, FORT<digits> and TAVREN_BUFFER_WORDS, so that a shell test's runs of the
# programs read and write in the byte order and files the test chose, not
# the ones of the shell that started the suite.
set -eu
# One variable a line, whatever its value holds; no globbing of the names.
set -f
IFS='
'
# shellcheck disable=SC2046  # one --unset=NAME a line is the point
exec env $(env -0 | tr '\n\0' ' \n' |
  sed -n 's/^\(F_UFMTENDIAN\|TAVREN_BUFFER_WORDS\|FORT_CONVERT[^=]*\|FORT[0-9][0-9]*\)=.*/--unset=\1/p') \
  -- "$@"
