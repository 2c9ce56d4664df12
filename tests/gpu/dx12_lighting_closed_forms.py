#!/usr/bin/env python3
"""Writes tests/gpu/dx12_lighting_closed_forms.h: lighting blocks and the
colours the GE's per-pixel lighting gives for them, computed here in double
precision from the rules the pixel shader follows.

The surface: a full-target quad (480 x 272) lying at camera-relative depth
z = -3, x from -2 to 2 left to right, y from 2 to -2 top to bottom, normal
(0, 0, 1), uv (0, 0) top left to (1, 1) bottom right. Run once; its output
is committed:
    python3 tests/gpu/dx12_lighting_closed_forms.py > tests/gpu/dx12_lighting_closed_forms.h
"""

import math

WIDTH, HEIGHT = 480, 272


def sub(a, b): return [x - y for x, y in zip(a, b)]
def add(a, b): return [x + y for x, y in zip(a, b)]
def mul(a, s): return [x * s for x in a]
def dot(a, b): return sum(x * y for x, y in zip(a, b))
def length(a): return math.sqrt(dot(a, a))
def normalise(a): return mul(a, 1 / length(a))
def cross(a, b): return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
def sat(x): return min(max(x, 0.0), 1.0)
def clamp(x, lo, hi): return min(max(x, lo), hi)


def ge_pow(x, e):
    if e <= 0: return 1.0
    if x <= 0: return x
    return abs(x) ** e


def position(px, py):
    return [(px + 0.5) / WIDTH * 4 - 2, 2 - (py + 0.5) / HEIGHT * 4, -3.0]


# Per-pixel derivatives of the position and of uv over the quad.
DP1, DP2 = [4 / WIDTH, 0, 0], [0, -4 / HEIGHT, 0]
DU1, DU2 = [1 / WIDTH, 0], [0, 1 / HEIGHT]
NORMAL = [0.0, 0.0, 1.0]


def mapped_normal(texel):
    t = [c / 255 * 2 - 1 for c in texel[:3]]
    n = NORMAL
    a, b = cross(DP2, n), cross(n, DP1)
    tangent = add(mul(a, DU1[0]), mul(b, DU2[0]))
    bitangent = add(mul(a, DU1[1]), mul(b, DU2[1]))
    s = max(dot(tangent, tangent), dot(bitangent, bitangent))
    return normalise(add(mul(add(mul(tangent, t[0]), mul(bitangent, t[1])), 1 / math.sqrt(s)), mul(n, t[2])))


def light(case, px, py):
    rows, control_x, control_y = case["rows"], case["control_x"], case["control_y"]
    c = [1.0, 1.0, 1.0, 1.0]
    p = position(px, py)
    mapped = case.get("normal_texel") is not None
    n = mapped_normal(case["normal_texel"]) if mapped else NORMAL
    amb = c if control_x & 1 else rows[0]
    dif = c if control_x & 2 else rows[1]
    spe = c if control_x & 4 else rows[2]
    emissive, global_ambient, camera = rows[3], rows[4], rows[5]
    exponent = camera[3]
    e = [0.0, 0.0, 1.0]
    to_camera = sub(camera[:3], p)
    if control_y & 1 and dot(to_camera, to_camera) > 1e-20:
        e = normalise(to_camera)
    result = add(emissive[:3], [a * g for a, g in zip(amb[:3], global_ambient[:3])])
    alpha = amb[3] * global_ambient[3]
    directional = False
    for i in range(4):
        r = 7 + 6 * i
        pos, att, spot, lamb, ldif, lspe = rows[r:r + 6]
        if ldif[3] == 0: continue
        factor = 1.0
        if pos[3] < 1:
            directional = True
            l = pos[:3]
        else:
            v = sub(pos[:3], p)
            d = length(v)
            l = mul(v, 1 / d) if d > 0 else [0, 0, 1]
            den = att[0] + att[1] * d + att[2] * d * d
            factor = sat(1 / den) if den > 0 else 0.0
            if pos[3] >= 2:
                cone = dot(spot[:3], l)
                factor *= max(0.0, ge_pow(cone, lamb[3])) if cone >= spot[3] else 0.0
        result = add(result, [x * y * factor for x, y in zip(lamb[:3], amb[:3])])
        diffuse_factor = dot(n, l)
        if att[3] == 2: diffuse_factor = ge_pow(diffuse_factor, exponent)
        if diffuse_factor > 0:
            result = add(result, [x * y * factor * diffuse_factor for x, y in zip(ldif[:3], dif[:3])])
        if att[3] == 1 and diffuse_factor >= 0:
            h = normalise(add(l, e))
            s = ge_pow(dot(n, h), exponent)
            if s > 0:
                result = add(result, [x * y * factor * s for x, y in zip(lspe[:3], spe[:3])])
    lit = [sat(x) for x in result] + [sat(alpha)]
    sun = case.get("sun")
    if mapped and not directional and sun is not None and dot(sun, sun) > 0.5:
        u = NORMAL
        scale = (0.5 + 0.5 * dot(n, sun)) / max(0.5 + 0.5 * dot(u, sun), 0.1)
        lit = [sat(x * clamp(scale, 0, 2)) for x in lit[:3]] + [lit[3]]
    return [round(x * 255) for x in lit]


def block(lights, material=None, exponent=0.0, camera=(0, 0, 0)):
    m = material or {}
    rows = [[0.0] * 4 for _ in range(32)]
    rows[0] = list(m.get("ambient", (0.2, 0.2, 0.2, 1.0)))
    rows[1] = list(m.get("diffuse", (1.0, 1.0, 1.0, 1.0)))
    rows[2] = list(m.get("specular", (1.0, 1.0, 1.0, 1.0)))
    rows[3] = list(m.get("emissive", (0.05, 0.0, 0.0, 0.0)))
    rows[4] = list(m.get("global_ambient", (0.1, 0.1, 0.1, 1.0)))
    rows[5] = [camera[0], camera[1], camera[2], exponent]
    for i, l in enumerate(lights):
        r = 7 + 6 * i
        rows[r] = list(l["position"]) + [float(l["type"])]
        rows[r + 1] = list(l.get("attenuation", (1.0, 0.0, 0.0))) + [float(l.get("computation", 0))]
        rows[r + 2] = list(l.get("spot", (0.0, 0.0, -1.0, 0.0)))
        rows[r + 3] = list(l.get("ambient", (0.1, 0.1, 0.1))) + [float(l.get("spot_exponent", 0))]
        rows[r + 4] = list(l.get("diffuse", (0.8, 0.6, 0.4))) + [1.0]
        rows[r + 5] = list(l.get("specular", (0.0, 0.0, 0.0))) + [0.0]
    return rows


SUN = normalise([0.5, 0.5, 0.7])
s = 1 / math.sqrt(2)
CASES = [
    dict(name="directional", rows=block([dict(type=0, position=normalise([0.3, 0.4, 0.866]))]),
         control_x=0, control_y=0),
    dict(name="point_attenuated",
         rows=block([dict(type=1, position=(1.0, 0.5, -1.0), attenuation=(0.5, 0.3, 0.1))]),
         control_x=0, control_y=0),
    dict(name="spot",
         rows=block([dict(type=2, position=(0.0, 0.0, -1.0), spot=(0.0, 0.0, 1.0, 0.9),
                          spot_exponent=4.0, attenuation=(1.0, 0.0, 0.0))]),
         control_x=0, control_y=0),
    dict(name="specular_true_eye",
         rows=block([dict(type=0, position=(0.0, s, s), computation=1, diffuse=(0.3, 0.3, 0.3),
                          specular=(0.9, 0.8, 0.7))], exponent=8.0),
         control_x=0, control_y=1),
    dict(name="vertex_colour_sources",
         rows=block([dict(type=1, position=(-1.0, 1.0, -2.0), attenuation=(0.2, 0.0, 0.05),
                          computation=1, specular=(0.5, 0.5, 0.5))], exponent=4.0),
         control_x=7, control_y=0),
    dict(name="mapped_point_sun_rescaled",
         rows=block([dict(type=1, position=(0.0, 0.0, -1.0), attenuation=(1.0, 0.0, 0.0))]),
         control_x=0, control_y=0, normal_texel=(200, 90, 220), sun=SUN),
    dict(name="mapped_directional_not_rescaled",
         rows=block([dict(type=1, position=(0.0, 0.0, -1.0), attenuation=(1.0, 0.0, 0.0)),
                     dict(type=0, position=(0.0, 0.0, 1.0), diffuse=(0.2, 0.2, 0.2))]),
         control_x=0, control_y=0, normal_texel=(200, 90, 220), sun=SUN),
]
PIXELS = [(60, 40), (240, 136), (420, 230), (300, 60)]


def f(x): return repr(float(x)) + "f"


print("#pragma once")
print()
print("// Generated by tests/gpu/dx12_lighting_closed_forms.py (run once; committed).")
print("// Lighting blocks and the colours the GE's per-pixel lighting gives for")
print("// them on the quad that script describes.")
print()
print("#include <array>")
print("#include <cstdint>")
print()
print("namespace tervalo::dx12_harness {")
print()
print("struct LightingClosedForm {")
print("  const char* name;")
print("  uint32_t control_x, control_y;  // row 6")
print("  std::array<std::array<float, 4>, 32> rows;  // row 6 left zero")
print("  bool mapped;")
print("  std::array<uint8_t, 4> normal_texel;")
print("  std::array<float, 4> sun;  // row 5 of the sun block")
print("  struct Pixel {")
print("    uint32_t x, y;")
print("    int r, g, b, a;")
print("  };")
print("  std::array<Pixel, %d> pixels;" % len(PIXELS))
print("};")
print()
print("inline const LightingClosedForm kLightingClosedForms[] = {")
for case in CASES:
    rows = ", ".join("{" + ", ".join(f(x) for x in r) + "}" for r in case["rows"])
    texel = case.get("normal_texel") or (0, 0, 0)
    sun = case.get("sun") or [0, 0, 0]
    print("    {\"%s\", %d, %d," % (case["name"], case["control_x"], case["control_y"]))
    print("     {{%s}}," % rows)
    print("     %s, {%d, %d, %d, 255}, {%s, 0.0f}," % ("true" if case.get("normal_texel") else "false",
                                                       texel[0], texel[1], texel[2],
                                                       ", ".join(f(x) for x in sun)))
    pixels = ", ".join("{%d, %d, %d, %d, %d, %d}" % ((px, py) + tuple(light(case, px, py)))
                       for px, py in PIXELS)
    print("     {{%s}}}," % pixels)
print("};")
print()
print("}  // namespace tervalo::dx12_harness")
