"""The shell completion as a person meets it: an interactive bash on a
pseudo-terminal, with no bash-completion package and no start-up files,
sources the completion file, and keys with Tab in them are typed at its
prompt. The lines bash then keeps in its history are the lines as the
completion left them on the screen, quoting and blanks included.

Usage: completion_test.py COMPLETION_FILE
"""

import os
import pty
import select
import sys
import tempfile
import time

# Typed keys (\t is Tab) and the command line they must give. Each ends in
# "#", a comment, so that a blank after the completed word shows.
CASES = [
    # a blank after a completed file name
    ("tavren in.d\t#", "tavren in.dat #"),
    # input= and output= as they stand, the file name right after them
    ("tavren in.dat out.dat inp\tca\t#",
     "tavren in.dat out.dat input=card.txt #"),
    ("tavren in.dat out.dat _ outp\tpr\t#",
     "tavren in.dat out.dat _ output=printed.txt #"),
    ("tavren input=su\tx\t#", "tavren input=sub/x.dat #"),
    # a slash and no blank after a folder; quoting of a name with a blank
    ("tavren su\tx\t#", "tavren sub/x.dat #"),
    ("tavren my\t#", "tavren my\\ file.dat #"),
    ("tavren --he\t#", "tavren --help #"),
    ("pklabels in.d\t#", "pklabels in.dat #"),
    ("pklabels --c\t#", "pklabels --csv #"),
    ("pklabels --unit 7\t#", "pklabels --unit 7 #"),
    ("pkrename PRES in.d\t#", "pkrename PRES in.dat #"),
    ("pkrename --dr\t#", "pkrename --dry-run #"),
]


# The same keywords where "=" does not break words (a setting some users
# make): the completion then replies with the whole word.
CASES_NO_BREAK = [
    ("tavren in.dat out.dat inp\tca\t#",
     "tavren in.dat out.dat input=card.txt #"),
    ("tavren output=pr\t#", "tavren output=printed.txt #"),
]


def session(completion, extra_setup, cases):
    """Types the cases into a new interactive bash; returns the failures."""
    work = tempfile.mkdtemp()
    for name in ["in.dat", "card.txt", "printed.txt", "my file.dat"]:
        open(os.path.join(work, name), "w").close()
    os.mkdir(os.path.join(work, "sub"))
    open(os.path.join(work, "sub", "x.dat"), "w").close()
    history = os.path.join(work, ".history")
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "TERM": "xterm",
        "INPUTRC": "/dev/null",
        "LC_ALL": "C",
        "PS1": "$ ",
        "HISTFILE": history,
    }
    # The programs themselves are not run: the lines are what counts.
    setup = [
        ". '%s'" % completion,
        "tavren() { :; }; pklabels() { :; }; pkrename() { :; }",
        "PROMPT_COMMAND='history -a'",
    ] + extra_setup
    typed = "".join(line + "\n" for line in setup)
    typed += "".join(keys + "\n" for keys, _ in cases) + "exit\n"

    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
    screen = b""
    deadline = time.monotonic() + 30
    for ch in typed:
        os.write(fd, ch.encode())
        # Each Tab has its moment to be completed and drawn.
        if ch == "\t":
            time.sleep(0.05)
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                break
            screen += data
    _, status = os.waitpid(pid, 0)

    with open(history) as f:
        lines = [l.rstrip("\n") for l in f
                 if l.split(" ")[0] in ("tavren", "pklabels", "pkrename")]
    failures = []
    for (keys, want), got in zip(cases, lines + [None] * len(cases)):
        if got != want:
            failures.append("typed %r: got %r, expected %r" % (keys, got, want))
    if failures:
        failures.append("the terminal showed:\n" + screen.decode(errors="replace"))
    elif status != 0:
        failures.append("bash ended with status %d" % status)
    return failures


def main():
    completion = os.path.abspath(sys.argv[1])
    failures = session(completion, [], CASES)
    failures += session(completion, ["COMP_WORDBREAKS=${COMP_WORDBREAKS//=}"],
                        CASES_NO_BREAK)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("ok: %d completions through a pseudo-terminal"
          % (len(CASES) + len(CASES_NO_BREAK)))
    return 0


sys.exit(main())
