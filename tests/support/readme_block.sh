# shellcheck shell=sh
# Blocks of the README, as a reader pastes them. Sourced by the shell tests.

# readme_fenced FILE FENCE FIRST: prints the fenced block (```FENCE) whose
# text starts with FIRST (an awk regular expression, matched against the
# whole block, newlines included).
readme_fenced() {
  awk -v fence="$2" -v first="$3" '
    $0 == "```" fence { inside = 1; block = ""; next }
    /^```$/ && inside { inside = 0
                        if (block ~ ("^" first)) { printf "%s", block; exit } }
    inside { block = block $0 "\n" }' "$1"
}

# readme_indented FILE HEADING [N]: prints the Nth (default first)
# indented block after the heading line HEADING, without its indent.
readme_indented() {
  awk -v heading="$2" -v n="${3:-1}" '
    $0 == heading { on = 1; next }
    on && /^## / { exit }
    on && /^    / { if (!inside) count++; inside = 1
                    if (count == n) print substr($0, 5); next }
    on && /^[^ ]/ { inside = 0; if (count == n) exit }' "$1"
}
