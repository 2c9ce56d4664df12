#!/usr/bin/env python3
"""Reference camera-composed matrices for the pose stores.

Written from the description of the composition, not from our C++: for a
part matrix M and a camera matrix C, both 4x4 row-major float32,
R[r][c] = M[r][0] x C[0][c] + M[r][1] x C[1][c] + M[r][2] x C[2][c]
+ M[r][3] x C[3][c] for r = 0..3 and c = 0..2, every product and sum
rounded to float32 through struct, summed left to right. Run by hand
(python3 tests/overrides/pose_compose_reference.py); it rewrites
tests/overrides/pose_compose_reference.inc, which the pose store's tests
include as the rows of their table. Not a build step.
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "pose_compose_reference.inc")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def compose(m, c):
    out = []
    for r in range(4):
        for col in range(3):
            total = f32(m[4 * r] * c[col])
            for k in range(1, 4):
                total = f32(total + f32(m[4 * r + k] * c[4 * k + col]))
            out.append(total)
    return out


def rotation_z(degrees, t):
    a = math.radians(degrees)
    cs, sn = math.cos(a), math.sin(a)
    return [f32(v) for v in (cs, sn, 0, 0, -sn, cs, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1)]


def scale(s, t):
    return [f32(v) for v in (s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, t[0], t[1], t[2], 1)]


def general(seed):
    return [f32(((seed * 7 + i * 13) % 23 - 11) / 7.0) for i in range(16)]


CASES = [
    ("turn 30 about z, then the camera moves by (1, 2, 3)", rotation_z(30, (4, 5, 6)), scale(1, (1, 2, 3))),
    ("scale 2, camera turns 90 about z", scale(2, (0.5, -1.5, 2)), rotation_z(90, (0, 0, -10))),
    ("general values with a perspective column", general(1), general(2)),
]


def fmt(v):
    text = repr(v)
    if "e" not in text and "." not in text and "inf" not in text:
        text += ".0"
    return text + "f"


def row(values):
    return "{" + ", ".join(fmt(v) for v in values) + "}"


def main():
    lines = ["// Written by pose_compose_reference.py; do not edit.",
             "// {case, part matrix, camera matrix, composed}"]
    for name, m, c in CASES:
        lines.append('{"%s", %s, %s, %s},' % (name, row(m), row(c), row(compose(m, c))))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
