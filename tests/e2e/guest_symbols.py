#!/usr/bin/env python3
"""Writes a C++ header with the global symbols of a guest program linked at 0
(their offsets from the load base), read with the cross toolchain's nm.

usage: guest_symbols.py <nm> <linked.elf> <header> <namespace>
"""
import re
import subprocess
import sys


def main():
    nm, elf, header, namespace = sys.argv[1:5]
    listing = subprocess.run([nm, "--defined-only", elf], check=True, capture_output=True,
                             text=True).stdout
    rows = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) != 3:
            continue
        value, kind, name = fields
        if kind.isupper() and re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
            rows.append((name, int(value, 16)))
    with open(header, "w") as out:
        out.write("// Written by tests/e2e/guest_symbols.py from %s: offsets from the load base.\n"
                  % elf.rsplit("/", 1)[-1])
        out.write("#pragma once\n\n#include <cstdint>\n\nnamespace %s {\n\n" % namespace)
        for name, value in sorted(rows):
            out.write("inline constexpr uint32_t %s = 0x%08X;\n" % (name, value))
        out.write("\n}  // namespace %s\n" % namespace)


if __name__ == "__main__":
    main()
