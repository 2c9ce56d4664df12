#!/usr/bin/env python3
"""Writes the PARAM.SFO of the bundled demo disc.

A PARAM.SFO is a small key/value table: a 20-byte header ("\\0PSF", version
1.1, key table offset, data table offset, entry count), one 16-byte index
entry per key (key offset, format, length, maximum length, data offset), the
NUL-terminated keys padded to 4 bytes, then the values, each padded to its
maximum length. Keys are in byte order. The output is the same on every run,
so its SHA-256 can be fixed when the build is configured.

Usage: write_param_sfo.py <output>
"""
import struct
import sys

UTF8, INT32 = 0x0204, 0x0404

# (key, format, value, maximum length)
ENTRIES = [
    ("CATEGORY", UTF8, "UG", 4),
    ("DISC_ID", UTF8, "KVDEMO001", 16),
    ("DISC_VERSION", UTF8, "1.00", 8),
    ("PARENTAL_LEVEL", INT32, 1, 4),
    ("PSP_SYSTEM_VER", UTF8, "1.00", 8),
    ("TITLE", UTF8, "Kestrin Vigil runtime demo", 128),
]


def encode(fmt, value, maximum):
    data = struct.pack("<I", value) if fmt == INT32 else value.encode("utf-8") + b"\0"
    assert len(data) <= maximum
    return data, data + b"\0" * (maximum - len(data))


def main():
    keys, values, index = b"", b"", b""
    for key, fmt, value, maximum in sorted(ENTRIES):
        data, padded = encode(fmt, value, maximum)
        index += struct.pack("<HHIII", len(keys), fmt, len(data), maximum, len(values))
        keys += key.encode("ascii") + b"\0"
        values += padded
    keys += b"\0" * (-len(keys) % 4)
    key_start = 20 + len(index)
    header = b"\0PSF" + struct.pack("<IIII", 0x0101, key_start, key_start + len(keys), len(ENTRIES))
    with open(sys.argv[1], "wb") as out:
        out.write(header + index + keys + values)


if __name__ == "__main__":
    main()
