# Transcripts of a shell session, as the README and the manual pages show
# them. Sourced by the shell tests.

# transcript_run EXPECTED DIR: runs each "$ command" line of the transcript
# EXPECTED in DIR, in one shell that keeps the last command's status for
# "echo $?", and prints the session as it went: each command line, then
# what it wrote on standard output and standard error.
transcript_run() {
  awk 'BEGIN { print "s=0" }
       /^\$ / { line = $0; gsub(/\047/, "\047\\\047\047", line)
               print "printf \047%s\\n\047 \047" line "\047"
               print "(exit $s); " substr($0, 3) " 2>&1; s=$?" }' \
    "$1" > "$2/.transcript.sh"
  (cd "$2" && sh ./.transcript.sh 2>&1) || true
  rm -f "$2/.transcript.sh"
}
