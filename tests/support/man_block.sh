# shellcheck shell=sh
# Blocks of a manual page, as a reader copies them from man. Sourced by the
# shell tests.

# man_rendered PAGE: the page as man shows it in a UTF-8 terminal, wide
# enough that no line is broken.
man_rendered() {
  LC_ALL=C.UTF-8 MANWIDTH=200 MAN_KEEP_FORMATTING='' man -l "$1" 2>/dev/null
}

# man_block PAGE HEADING N: prints the Nth example block (1 for the first)
# under the section or subsection HEADING, without its indent. An example
# block is indented past the paragraphs around it (.RS 4 and .EX); blank
# lines inside it are kept.
man_block() {
  man_rendered "$1" | awk -v heading="$2" -v n="$3" '
    function flush() { if (block != "") { if (++count == n) { printf "%s", block; done = 1; exit } }
                       block = ""; blanks = "" }
    $0 == heading || $0 == "   " heading { on = 1; next }
    !on { next }
    /^ {0,3}[^ ]/ { exit }                  # the next heading
    /^$/ { if (block != "") blanks = blanks "\n"; next }
    /^           / { block = block blanks substr($0, 12) "\n"; blanks = ""; next }
    { flush() }
    END { if (!done) flush() }'
}
