#!/usr/bin/python3
"""The relabel a numpy user would write, a yardstick of the benchmark:

    relabel_numpy.py IN OUT CARDS [--from-big]

copies the packed-record file IN to OUT with the name in columns 12-15 of
the first line of CARDS as label word 3 of every pair. The whole file is
read with np.fromfile, each record seen through a view of 8-byte words
between its length markers. --from-big reads a big-endian file and writes
it little-endian, word by word.
"""
import sys

import numpy as np


def main():
    inp, out, cards = sys.argv[1:4]
    src = ">" if "--from-big" in sys.argv[4:] else "<"
    with open(cards, encoding="latin-1") as f:
        name = f.readline().rstrip("\n")[11:15].ljust(4)
    # The four characters in the top four bytes, four blanks below.
    word = np.array([int.from_bytes(name.encode("latin-1"), "big") << 32 | 0x20202020],
                    dtype="<u8").view("<i8")[0]

    raw = np.fromfile(inp, dtype=np.uint8)
    mark = np.dtype(src + "i4")
    pairs = 0
    pos = 0
    with open(out, "wb") as f:
        while pos < raw.size:
            for label in (True, False):
                n = int(raw[pos:pos + 4].view(mark)[0])
                words = raw[pos + 4:pos + 4 + n].view(src + "i8")
                if label:
                    words = words.astype("<i8")
                    words[2] = word
                elif src == ">":
                    words = words.astype("<i8")
                head = np.array([n], dtype="<i4").tobytes()
                f.write(head)
                f.write(memoryview(words))
                f.write(head)
                pos += n + 8
            pairs += 1
    print(f" {pairs:6d} LABELS CHANGED TO NEW NAME  {name}")


main()
