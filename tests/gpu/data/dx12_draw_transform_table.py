#!/usr/bin/env python3
"""Writes the expected DrawTransform rows of the hardware cases in
tests/gpu/dx12_batch_test.cpp, computed in double precision from the rule:

  W, H each taken as 1 below 2; sx = 2 / W, sy = 2 / H; Cj = the four
  coefficients of clip_matrix giving clip component j (row vectors);
  row 0 = sx*vx*C0 + ((cx - ox)*sx - 1)*C3
  row 1 = -(sy*vy)*C1 + (1 - (cy - oy)*sy)*C3
  row 2 = (cz/65535)*C3 + (vz/65535)*C2
  row 3 = C3

Run: python3 tests/gpu/data/dx12_draw_transform_table.py
"""

CASES = [
    # (W, H, clip_matrix 16 values row-major, viewport scale, centre, screen offset)
    (480, 272, [0.5 * (i + 1) for i in range(16)], (240.0, -136.0, 32767.5),
     (2048.0, 2048.0, 32767.5), (1808.0, 1912.0)),
    (1, 0, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -2, 0], (3.0, 5.0, 7.0),
     (11.0, 13.0, 17.0), (1.0, 2.0)),
    (960, 544, [(-1) ** i * (i * 0.25 - 1.5) for i in range(16)], (480.0, -272.0, 100.0),
     (2048.0, 2048.0, 65535.0), (1568.0, 1776.0)),
]


def rows(w, h, m, vs, vc, so):
    w = 1 if w < 2 else w
    h = 1 if h < 2 else h
    sx, sy = 2.0 / w, 2.0 / h
    c = [[m[i * 4 + j] for i in range(4)] for j in range(4)]
    vx, vy, vz = vs
    cx, cy, cz = vc
    ox, oy = so
    r0 = [sx * vx * c[0][i] + ((cx - ox) * sx - 1) * c[3][i] for i in range(4)]
    r1 = [-(sy * vy) * c[1][i] + (1 - (cy - oy) * sy) * c[3][i] for i in range(4)]
    r2 = [(cz / 65535) * c[3][i] + (vz / 65535) * c[2][i] for i in range(4)]
    r3 = list(c[3])
    return [r0, r1, r2, r3]


for case in CASES:
    print("    {" + ", ".join("{" + ", ".join(f"{v:.9g}" for v in r) + "}" for r in rows(*case)) + "},")
