#!/usr/bin/python3
"""The relabel a scipy user would write, a yardstick of the benchmark:

    relabel_scipy.py IN OUT CARDS [--from-big]

copies the packed-record file IN to OUT with the name in columns 12-15 of
the first line of CARDS as label word 3 of every pair, reading and writing
one record at a time with scipy.io.FortranFile. --from-big reads a
big-endian file and writes it little-endian.
"""
import sys

import numpy as np
from scipy.io import FortranEOFError, FortranFile


def main():
    inp, out, cards = sys.argv[1:4]
    src = ">" if "--from-big" in sys.argv[4:] else "<"
    with open(cards, encoding="latin-1") as f:
        name = f.readline().rstrip("\n")[11:15].ljust(4)
    # The four characters in the top four bytes, four blanks below.
    word = np.array([int.from_bytes(name.encode("latin-1"), "big") << 32 | 0x20202020],
                    dtype="<u8").view("<i8")[0]

    pairs = 0
    fin = FortranFile(inp, "r", header_dtype=np.dtype(src + "u4"))
    fout = FortranFile(out, "w", header_dtype=np.dtype("<u4"))
    while True:
        try:
            label = fin.read_record(src + "i8")
        except FortranEOFError:
            break
        data = fin.read_record(src + "i8")
        label = label.astype("<i8")
        label[2] = word
        fout.write_record(label)
        fout.write_record(data.astype("<i8", copy=False))
        pairs += 1
    fin.close()
    fout.close()
    print(f" {pairs:6d} LABELS CHANGED TO NEW NAME  {name}")


main()
