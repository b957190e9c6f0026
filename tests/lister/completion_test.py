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


def main():
    completion = os.path.abspath(sys.argv[1])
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
    ]
    typed = "".join(line + "\n" for line in setup)
    typed += "".join(keys + "\n" for keys, _ in CASES) + "exit\n"

    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
    screen = b""
    deadline = time.monotonic() + 30
    for ch in typed:
        os.write(fd, ch.encode())
        # Tab waits for the completion to be drawn: keys typed ahead of it
        # would be taken as they come, but not every bash reads them so.
        if ch == "\t":
            time.sleep(0.05)
    status = None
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
    failed = 0
    for (keys, want), got in zip(CASES, lines + [None] * len(CASES)):
        if got != want:
            print("typed %r: got %r, expected %r" % (keys, got, want))
            failed = 1
    if failed:
        print("the terminal showed:")
        print(screen.decode(errors="replace"))
    elif status != 0:
        print("bash ended with status %d" % status)
        failed = 1
    else:
        print("ok: %d completions through a pseudo-terminal" % len(CASES))
    return failed


sys.exit(main())
