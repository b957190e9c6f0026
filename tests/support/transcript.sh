# shellcheck shell=sh
# Transcripts of a shell session, as the README and the manual pages show
# them. Sourced by the shell tests.

# transcript_run EXPECTED DIR: runs each "$ command" line of the transcript
# EXPECTED in DIR, in one shell that keeps the last command's status for
# "echo $?", and prints the session as it went: each command line, then
# what it wrote on standard output and standard error. A command that ends
# in <<'EOF' takes the lines after it, up to EOF, as its here-document,
# shown as they stand.
transcript_run() {
  awk 'function show(line) { gsub(/\047/, "\047\\\047\047", line)
                             print "printf \047%s\\n\047 \047" line "\047" }
       BEGIN { print "s=0" }
       heredoc { show($0); body = body "\n" $0
                 if ($0 == "EOF") { print "(exit $s); " cmd " 2>&1" body
                                    print "s=$?"; heredoc = 0 }
                 next }
       /^\$ / { show($0); cmd = substr($0, 3)
               if (cmd ~ /<<\047EOF\047$/) { heredoc = 1; body = ""; next }
               print "(exit $s); " cmd " 2>&1; s=$?" }' \
    "$1" > "$2/.transcript.sh"
  (cd "$2" && sh ./.transcript.sh 2>&1) || true
  rm -f "$2/.transcript.sh"
}
