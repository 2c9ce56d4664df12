#!/usr/bin/env python3
"""Writes the disc tree the files program reads: PSP_GAME/USRDIR with
A.BIN (0x600 bytes), B.BIN (5000), a.bin (0) and SUB/C.BIN (2048). Each
byte is (index * step + offset) & 0xFF with a step and offset per file."""
import os
import shutil
import sys

FILES = {
    "A.BIN": (0x600, 7, 1),
    "B.BIN": (5000, 13, 5),
    "a.bin": (0, 1, 0),
    "SUB/C.BIN": (2048, 3, 9),
}

def main():
    root = sys.argv[1]
    shutil.rmtree(root, ignore_errors=True)
    usrdir = os.path.join(root, "PSP_GAME", "USRDIR")
    os.makedirs(os.path.join(usrdir, "SUB"))
    os.makedirs(os.path.join(root, "PSP_GAME", "SYSDIR"))
    for name, (size, step, offset) in FILES.items():
        with open(os.path.join(usrdir, name), "wb") as out:
            out.write(bytes((i * step + offset) & 0xFF for i in range(size)))

if __name__ == "__main__":
    main()
