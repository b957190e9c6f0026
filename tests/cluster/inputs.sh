# shellcheck shell=sh
# The many-files fixture of the recipe tests, sourced by them. GEN_PACKED
# names the generator, which writes each input and checks each output byte
# for byte, independent of tavren's own unit layer.
#
#   use_programs GEN BIN_DIR...   sets GEN_PACKED and puts the folders of
#                       the built programs first on PATH
#   make_inputs DIR N   writes DIR/in/f001.dat ... (N good files, each of its
#                       own size) and DIR/in/damaged.dat (a good file cut in
#                       its last data record); notes their checksums
#   outputs_named DIR NAME [N]  DIR/out/f001.dat ... (N files, by default
#                       all the good ones) are their inputs relabelled NAME
#   check_outputs DIR   each good input relabelled PRES in DIR/out, no output
#                       for the damaged one, no work folder of tavren-batch left,
#                       every input unchanged; prints what is wrong

use_programs() {
  GEN_PACKED=$1
  shift
  [ -x "$GEN_PACKED" ] || { echo "no generator at $GEN_PACKED"; exit 1; }
  for dir in "$@"; do PATH=$dir:$PATH; done
  export PATH
}

# The generator's options for good file I: sizes vary, so that a file
# written under another file's name shows.
input_options() {
  echo "--kind GRID --nx $(( 1 + $1 % 13 )) --ny $(( 1 + $1 % 5 )) --bytes $(( 600 + 97 * ($1 % 11) ))"
}

make_inputs() {
  mkdir -p "$1/in"
  i=1
  while [ "$i" -le "$2" ]; do
    # shellcheck disable=SC2046
    "$GEN_PACKED" write "$(printf '%s/in/f%03d.dat' "$1" "$i")" --name OLDN \
      $(input_options "$i") >/dev/null || return 1
    i=$((i + 1))
  done
  inputs_count=$2
  # shellcheck disable=SC2046
  "$GEN_PACKED" write "$1/in/damaged.dat" --name OLDN $(input_options 1) >/dev/null || return 1
  truncate -s -5 "$1/in/damaged.dat"
  (cd "$1" && cksum in/* > inputs.cksum)
}

outputs_named() {
  i=1
  while [ "$i" -le "${3:-$inputs_count}" ]; do
    f=$(printf 'f%03d.dat' "$i")
    # shellcheck disable=SC2046
    "$GEN_PACKED" check "$1/out/$f" --name "$2" $(input_options "$i") >/dev/null 2>&1 ||
      { echo "out/$f is not in/$f relabelled $2"; return 1; }
    i=$((i + 1))
  done
}

check_outputs() {
  bad=0
  i=1
  while [ "$i" -le "$inputs_count" ]; do
    f=$(printf 'f%03d.dat' "$i")
    # shellcheck disable=SC2046
    "$GEN_PACKED" check "$1/out/$f" --name PRES $(input_options "$i") >/dev/null 2>&1 ||
      { echo "out/$f is not in/$f relabelled PRES"; bad=1; }
    i=$((i + 1))
  done
  [ ! -e "$1/out/damaged.dat" ] || { echo "out/damaged.dat was written"; bad=1; }
  left=$(ls -A "$1/out/.tavren-batch/work" 2>/dev/null)
  [ -z "$left" ] || { echo "work directories left behind: $left"; bad=1; }
  (cd "$1" && cksum in/* | cmp -s - inputs.cksum) ||
    { echo "an input file changed"; bad=1; }
  return "$bad"
}
