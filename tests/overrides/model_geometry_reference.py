#!/usr/bin/env python3
"""Reference vertices for the override model builder.

Written from the description of the builder, not from our C++: a vertex is
carried from its model through the parent chain (scale, then rotation by a
unit quaternion, then translation at every step; normals divided by the
scale), the face normal replaces a zero source normal, and the normal is
normalised once at the end. Every operation is rounded to float32 through
struct, in the description's order. Run by hand
(python3 tests/overrides/model_geometry_reference.py); it rewrites
tests/overrides/model_geometry_reference.inc, which the builder's tests
include as the rows of their table. Not a build step.
"""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "model_geometry_reference.inc")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def add(a, b):
    return f32(a + b)


def sub(a, b):
    return f32(a - b)


def mul(a, b):
    return f32(a * b)


def div(a, b):
    return f32(a / b)


def cross(a, b):
    return [sub(mul(a[1], b[2]), mul(a[2], b[1])),
            sub(mul(a[2], b[0]), mul(a[0], b[2])),
            sub(mul(a[0], b[1]), mul(a[1], b[0]))]


def length2(v):
    return add(add(mul(v[0], v[0]), mul(v[1], v[1])), mul(v[2], v[2]))


def unit_quaternion(q):
    q = [f32(c) for c in q]
    l2 = add(add(add(mul(q[0], q[0]), mul(q[1], q[1])), mul(q[2], q[2])), mul(q[3], q[3]))
    length = f32(math.sqrt(l2))
    return [div(c, length) for c in q]


def rotate(q, v):
    axis = q[:3]
    t = [mul(2.0, c) for c in cross(axis, v)]
    u = cross(axis, t)
    return [add(add(v[k], mul(q[3], t[k])), u[k]) for k in range(3)]


# name: (parent, scale, quaternion (normalised as the reader does), translation)
def walk(models, name, p, n):
    p = [f32(c) for c in p]
    n = [f32(c) for c in n]
    while name:
        parent, scale, q, t = models[name]
        q = unit_quaternion(q)
        for k in range(3):
            p[k] = mul(p[k], f32(scale[k]))
            n[k] = div(n[k], f32(scale[k]))
        n = rotate(q, n)
        p = rotate(q, p)
        p = [add(p[k], f32(t[k])) for k in range(3)]
        name = parent
    l2 = length2(n)
    length = f32(math.sqrt(l2))
    return p, [div(c, length) for c in n]


THREE_LEVELS = {
    "root": ("", (1.5, 1.5, 1.5), (0.0, 0.0, 0.38268343, 0.92387953), (1.0, -2.0, 3.0)),
    "arm": ("root", (2.0, 0.5, 1.0), (0.2, 0.3, 0.1, 0.9), (0.0, 4.0, -1.0)),
    "hand": ("arm", (0.75, 1.25, 3.0), (0.5, -0.5, 0.5, 0.5), (0.25, 0.5, 0.125)),
}
CHILD_SCALED = {
    "root": ("", (1.0, 1.0, 1.0), (0.0, 0.0, 0.0, 1.0), (0.0, 0.0, 5.0)),
    "child": ("root", (2.0, 2.0, 2.0), (0.0, 0.0, 0.0, 1.0), (0.0, 0.0, 0.0)),
}
QUARTER_TURN = {
    "turned": ("", (1.0, 1.0, 1.0), (0.0, 0.0, 0.7071068, 0.7071068), (0.0, 0.0, 0.0)),
}

# (case, hierarchy, model, position, normal)
CASES = [
    ("three levels, hand", THREE_LEVELS, "hand", (1.0, 2.0, 3.0), (0.0, 0.6, 0.8)),
    ("three levels, hand 2", THREE_LEVELS, "hand", (-0.5, 0.25, 7.0), (1.0, 0.0, 0.0)),
    ("three levels, arm", THREE_LEVELS, "arm", (0.3, -1.7, 2.2), (0.0, 0.0, 1.0)),
    ("child scaled 2 under a root at (0, 0, 5)", CHILD_SCALED, "child", (1.0, 0.0, 0.0), (0.0, 0.0, 1.0)),
    ("quarter turn about z", QUARTER_TURN, "turned", (1.0, 0.0, 0.0), (0.0, 0.0, 1.0)),
]


def fmt(x):
    text = "%.9g" % x
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def main():
    lines = ["// Written by model_geometry_reference.py; do not edit.",
             "// {case, model, position in, normal in, position out, normal out}"]
    for case, models, model, p, n in CASES:
        out_p, out_n = walk(models, model, p, n)
        lines.append('{"%s", "%s", {%s}, {%s}, {%s}, {%s}},' % (
            case, model, ", ".join(fmt(f32(c)) for c in p), ", ".join(fmt(f32(c)) for c in n),
            ", ".join(fmt(c) for c in out_p), ", ".join(fmt(c) for c in out_n)))
    lines.append("")
    with open(OUT, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
