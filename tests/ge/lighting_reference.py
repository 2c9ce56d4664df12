#!/usr/bin/env python3
"""Reference values for the GE's vertex lighting and transform.

Written from the description of the GE's lighting and transform, not from
our C++: lit colour bytes for a table of light configurations, and clip
positions, fog factors and generated texture coordinates for a few matrix
chains. Run by hand (python3 tests/ge/lighting_reference.py); it rewrites
tests/ge/lighting_reference_colors.inc and lighting_reference_chains.inc,
which the tests include as rows of their case tables. Not a build step.

Inputs are quantised the way the GE stores them (float registers keep the
top 24 bits of an IEEE single, matrices are singles), then everything is
computed in double precision. Every lit channel must lie at least 0.01 from
a rounding boundary (x.5 on the 0..255 scale) so that single-precision code
rounds it the same way; a case whose channel does not is reported and the
script fails.
"""

import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COLORS_OUT = os.path.join(HERE, "lighting_reference_colors.inc")
CHAINS_OUT = os.path.join(HERE, "lighting_reference_chains.inc")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f24_arg(x):
    """The 24-bit register argument holding x (low 8 mantissa bits dropped)."""
    return struct.unpack("<I", struct.pack("<f", x))[0] >> 8


def f24(x):
    return struct.unpack("<f", struct.pack("<I", f24_arg(x) << 8))[0]


def rgb(r, g, b):
    return r | g << 8 | b << 16


def norm(v):
    d = sum(c * c for c in v)
    if not math.isfinite(d) or d <= 1e-30:
        return (0.0, 0.0, 1.0)
    k = 1.0 / math.sqrt(d)
    return tuple(c * k for c in v)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


class Regs:
    def __init__(self):
        self.r = {}

    def set(self, cmd, arg):
        self.r[cmd] = arg & 0xFFFFFF

    def fset(self, cmd, x):
        self.r[cmd] = f24_arg(x)

    def get(self, cmd):
        return self.r.get(cmd, 0)

    def fget(self, cmd):
        return struct.unpack("<f", struct.pack("<I", self.get(cmd) << 8))[0]


def color_of(word, alpha):
    return [(word & 0xFF) / 255.0, ((word >> 8) & 0xFF) / 255.0, ((word >> 16) & 0xFF) / 255.0, alpha]


def lit_channels(regs, color, has_color, p, n):
    """The lit channels on the 0..255 scale, before rounding and clamping."""
    if not regs.get(0x17) & 1:
        return None
    update = regs.get(0x53) & 7 if has_color else 0
    mat_alpha = (regs.get(0x58) & 0xFF) / 255.0
    mat_amb = color_of(regs.get(0x55), mat_alpha)
    mat_dif = color_of(regs.get(0x56), mat_alpha)
    mat_spe = color_of(regs.get(0x57), mat_alpha)
    emissive = color_of(regs.get(0x54), 0.0)
    ambient = color_of(regs.get(0x5C), (regs.get(0x5D) & 0xFF) / 255.0)
    power = regs.fget(0x5B)
    if not math.isfinite(power) or power < 0:
        power = 0.0
    vc = color_of(color, (color >> 24) / 255.0)
    A = vc if update & 1 else mat_amb
    D = vc if update & 2 else mat_dif
    S = vc if update & 4 else mat_spe
    res = [emissive[c] + A[c] * ambient[c] for c in range(3)] + [A[3] * ambient[3]]
    n = norm(n)
    for i in range(4):
        if not regs.get(0x18 + i) & 1:
            continue
        kind = regs.get(0x5F + i)
        comp, typ = kind & 3, (kind >> 8) & 3
        vec = tuple(regs.fget(0x63 + 3 * i + k) for k in range(3))
        att, L = 1.0, vec
        if typ == 0:
            L = norm(vec)
        else:
            k0, k1, k2 = (regs.fget(0x7B + 3 * i + k) for k in range(3))
            d = tuple(vec[k] - p[k] for k in range(3))
            dd = dot(d, d)
            dist = math.sqrt(dd) if math.isfinite(dd) and dd > 0 else 0.0
            L = norm(d)
            den = k0 + k1 * dist + k2 * dist * dist
            att = 1.0 / den if den > 0 else 0.0
            att = min(max(att, 0.0), 1.0)
        if typ >= 2:
            sd = norm(tuple(regs.fget(0x6F + 3 * i + k) for k in range(3)))
            cutoff = regs.fget(0x8B + i)
            cutoff = cutoff if math.isfinite(cutoff) else 0.0
            expo = regs.fget(0x87 + i)
            expo = expo if math.isfinite(expo) and expo >= 0 else 0.0
            s = dot(L, sd)
            if s < cutoff:
                att = 0.0
            elif expo > 0:
                att *= s ** expo if s > 0 else 0.0
        lamb = color_of(regs.get(0x8F + 3 * i), 1.0)
        ldif = color_of(regs.get(0x90 + 3 * i), 1.0)
        lspe = color_of(regs.get(0x91 + 3 * i), 1.0)
        for c in range(3):
            res[c] += A[c] * lamb[c] * att
        f = dot(L, n)
        fd = f
        use = True
        if comp == 2:
            if power <= 0:
                fd = 1.0
            elif f > 0:
                fd = f ** power
            else:
                use = False
        if use and fd > 0:
            for c in range(3):
                res[c] += D[c] * ldif[c] * fd * att
        if comp == 1 and f >= 0:
            h = norm((L[0], L[1], L[2] + 1.0))
            k = 1.0
            ok = True
            if power > 0:
                k = dot(h, n)
                ok = k > 0
                if ok:
                    k = k ** power
                    ok = k > 0
            if ok:
                for c in range(3):
                    res[c] += S[c] * lspe[c] * k * att
    return [x * 255.0 for x in res]


def to_byte(x):
    r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
    return int(min(max(r, 0), 255))


def safe(x):
    """At least 0.01 from a rounding boundary, or clamped for sure."""
    if x < -0.5 or x > 255.5:
        return True
    frac = x - math.floor(x)
    return abs(frac - 0.5) >= 0.01


# ---- the lighting cases ---------------------------------------------------

def base(lights_on=True):
    r = Regs()
    r.set(0x17, 1 if lights_on else 0)
    r.set(0x58, 0xFF)              # material alpha
    r.set(0x55, rgb(200, 150, 100))  # material ambient
    r.set(0x56, rgb(180, 190, 170))  # material diffuse
    r.set(0x57, rgb(90, 120, 250))   # material specular
    r.set(0x54, rgb(0, 0, 0))        # emissive
    r.set(0x5C, rgb(40, 30, 20))     # global ambient
    r.set(0x5D, 0xFF)                # global ambient alpha
    r.fset(0x5B, 1.0)                # specular power
    return r


def light(r, i, typ, comp, vec, amb=(0, 0, 0), dif=(255, 255, 255), spe=(0, 0, 0), att=None,
          spot=None, cutoff=0.0, exponent=0.0):
    r.set(0x18 + i, 1)
    r.set(0x5F + i, comp | typ << 8)
    for k in range(3):
        r.fset(0x63 + 3 * i + k, vec[k])
    r.set(0x8F + 3 * i, rgb(*amb))
    r.set(0x90 + 3 * i, rgb(*dif))
    r.set(0x91 + 3 * i, rgb(*spe))
    if att is not None:
        for k in range(3):
            r.fset(0x7B + 3 * i + k, att[k])
    if spot is not None:
        for k in range(3):
            r.fset(0x6F + 3 * i + k, spot[k])
        r.fset(0x8B + i, cutoff)
        r.fset(0x87 + i, exponent)


def lighting_cases():
    cases = []

    def add(name, regs, color, has_color, p, n):
        cases.append((name, regs, color, has_color, p, n))

    r = base()
    light(r, 0, 0, 0, (0.3, 0.5, 0.8), amb=(30, 40, 50), dif=(240, 200, 160))
    add("directional", r, 0xFF808080, True, (1.0, 2.0, 3.0), (0.1, 0.2, 0.9))

    r = base()
    light(r, 0, 1, 0, (2.0, 1.0, 4.0), amb=(20, 20, 20), dif=(250, 230, 210), att=(0.5, 0.1, 0.02))
    add("point with attenuation", r, 0xFFFFFFFF, True, (0.5, -0.25, 1.0), (0.2, 0.3, 0.9))

    r = base()
    light(r, 0, 2, 0, (0.0, 0.0, 5.0), amb=(60, 60, 60), dif=(255, 220, 200), att=(1.0, 0.0, 0.0),
          spot=(-0.1, 0.0, 1.0), cutoff=0.8, exponent=4.0)
    add("spot inside its cutoff", r, 0xFFFFFFFF, True, (0.3, 0.2, 0.0), (0.0, 0.2, 1.0))

    r = base()
    light(r, 0, 2, 0, (0.0, 0.0, 5.0), amb=(60, 60, 60), dif=(255, 220, 200), att=(1.0, 0.0, 0.0),
          spot=(0.0, 0.0, 1.0), cutoff=0.95, exponent=4.0)
    add("spot outside its cutoff", r, 0xFFFFFFFF, True, (3.0, 0.0, 0.0), (0.0, 0.0, 1.0))

    r = base()
    r.fset(0x5B, 8.0)
    light(r, 0, 0, 1, (0.2, 0.4, 0.9), amb=(10, 10, 10), dif=(150, 160, 170), spe=(255, 240, 200))
    add("Blinn specular", r, 0xFFFFFFFF, True, (0.0, 0.0, 0.0), (0.1, 0.3, 0.95))

    r = base()
    r.fset(0x5B, 3.0)
    light(r, 0, 0, 2, (0.5, 0.5, 0.7), amb=(10, 20, 30), dif=(230, 210, 190))
    add("computation 2", r, 0xFFFFFFFF, True, (0.0, 0.0, 0.0), (0.2, 0.1, 0.97))

    r = base()
    r.set(0x53, 7)
    r.fset(0x5B, 4.0)
    light(r, 0, 0, 1, (0.1, 0.6, 0.8), amb=(50, 40, 30), dif=(120, 110, 100), spe=(80, 70, 60))
    add("material update from the vertex", r, 0xC0306090, True, (0.0, 0.0, 0.0), (0.0, 0.4, 0.9))
    add("material update without vertex colour", r, 0xC0306090, False, (0.0, 0.0, 0.0),
        (0.0, 0.4, 0.9))

    r = base()
    r.set(0x54, rgb(31, 45, 67))
    r.set(0x5C, rgb(100, 90, 80))
    r.set(0x5D, 0x80)
    add("emissive and global ambient", r, 0xFFFFFFFF, True, (0.0, 0.0, 0.0), (0.0, 0.0, 1.0))

    r = base()
    r.fset(0x5B, 5.0)
    r.set(0x53, 2)
    light(r, 0, 0, 0, (1.0, 0.0, 0.2), amb=(10, 10, 10), dif=(90, 60, 30))
    light(r, 1, 1, 1, (0.0, 3.0, 2.0), amb=(5, 15, 25), dif=(70, 80, 90), spe=(60, 50, 40),
          att=(0.8, 0.05, 0.01))
    light(r, 2, 2, 0, (-1.0, 2.0, 4.0), amb=(20, 10, 5), dif=(40, 120, 60), att=(1.2, 0.0, 0.0),
          spot=(-0.25, 0.5, 1.0), cutoff=0.5, exponent=2.0)
    light(r, 3, 0, 2, (-0.3, 0.2, 1.0), amb=(0, 5, 0), dif=(50, 40, 100))
    add("four lights", r, 0xFFA0B0C0, True, (0.2, 0.1, 0.3), (0.1, 0.25, 0.95))

    r = base()
    r.set(0x54, rgb(200, 10, 0))
    r.set(0x5C, rgb(255, 255, 255))
    light(r, 0, 0, 0, (0.0, 0.0, 1.0), amb=(255, 0, 0), dif=(255, 255, 0))
    add("clamping", r, 0xFFFFFFFF, True, (0.0, 0.0, 0.0), (0.0, 0.0, 1.0))

    r = base()
    r.fset(0x5B, -1.0)
    light(r, 0, 0, 1, (0.6, 0.0, 0.8), amb=(0, 0, 0), dif=(100, 100, 100), spe=(100, 80, 60))
    add("negative specular power", r, 0xFFFFFFFF, True, (0.0, 0.0, 0.0), (0.0, 0.6, 0.8))
    return cases


# ---- transform chains -----------------------------------------------------

def apply_point(m, p):
    return (p[0] * m[0] + p[1] * m[3] + p[2] * m[6] + m[9],
            p[0] * m[1] + p[1] * m[4] + p[2] * m[7] + m[10],
            p[0] * m[2] + p[1] * m[5] + p[2] * m[8] + m[11])


def apply_dir(m, p):
    return (p[0] * m[0] + p[1] * m[3] + p[2] * m[6],
            p[0] * m[1] + p[1] * m[4] + p[2] * m[7],
            p[0] * m[2] + p[1] * m[5] + p[2] * m[8])


def rotation_y(angle, t):
    c, s = math.cos(angle), math.sin(angle)
    return [f32(x) for x in (c, 0, -s, 0, 1, 0, s, 0, c, t[0], t[1], t[2])]


def perspective(fov, aspect, near, far):
    f = 1.0 / math.tan(fov / 2)
    return [f32(x) for x in (f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0,
                              (far + near) / (near - far), -1, 0, 0,
                              2 * far * near / (near - far), 0)]


def chain_cases():
    chains = []
    identity = [1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0, 0, 0, 0]

    def add(name, world, view, proj, texgen, regs, p, n, s0, t0):
        r = regs
        s, t = s0, t0
        mode = r.get(0xC0) & 3
        mode = 0 if mode == 3 else mode
        wp = apply_point(world, p)
        wn = (0.0, 0.0, 1.0)
        if mode == 2:
            wn = apply_dir(world, n)
            if r.get(0x51) & 1:
                wn = tuple(-c for c in wn)
            wn = norm(wn)
        vp = apply_point(view, wp)
        fog = 1.0
        if r.get(0x1F) & 1:
            fog = (vp[2] + r.fget(0xCD)) * r.fget(0xCE)
        clip = tuple(vp[0] * proj[k] + vp[1] * proj[4 + k] + vp[2] * proj[8 + k] + proj[12 + k]
                     for k in range(4))
        W = 1 << (r.get(0xB8) & 0xF)
        H = 1 << ((r.get(0xB8) >> 8) & 0xF)
        q = 1.0
        if mode == 1:
            src = (r.get(0xC0) >> 8) & 3
            sv = {0: p, 1: (s, t, 0.0), 2: norm(n), 3: n}[src]
            g = apply_point(texgen, sv)
            s, t, q = g[0] * W, g[1] * H, g[2]
        elif mode == 2:
            lu = norm(tuple(r.fget(0x63 + 3 * (r.get(0xC1) & 3) + k) for k in range(3)))
            lv = norm(tuple(r.fget(0x63 + 3 * ((r.get(0xC1) >> 8) & 3) + k) for k in range(3)))
            s = (dot(lu, wn) + 1) * 0.5 * W
            t = (dot(lv, wn) + 1) * 0.5 * H
        else:
            s = (r.fget(0x48) * s + r.fget(0x4A)) * W
            t = (r.fget(0x49) * t + r.fget(0x4B)) * H
        chains.append((name, world, view, proj, texgen, r, p, n, (s0, t0), clip, fog, (s, t, q)))

    proj = perspective(1.0, 480 / 272, 1.0, 1000.0)
    world = rotation_y(0.5, (1.0, -2.0, 3.0))
    view = [f32(x) for x in (1, 0, 0, 0, 0.8, -0.6, 0, 0.6, 0.8, -0.5, 1.0, -20.0)]

    r = Regs()
    r.set(0x1F, 1)
    r.fset(0xCD, 30.0)
    r.fset(0xCE, 0.05)
    r.set(0xB8, 7 | 6 << 8)   # 128 x 64
    r.fset(0x48, 0.75)
    r.fset(0x49, 1.25)
    r.fset(0x4A, 0.125)
    r.fset(0x4B, -0.25)
    add("rotated world, tilted view, fog, scaled texture", world, view, proj, identity, r,
        (f32(0.3), f32(-0.7), f32(1.1)), (0.0, 0.0, 1.0), f32(0.4), f32(0.6))

    texgen = [f32(x) for x in (0.5, 0, 0.1, 0, 0.5, 0.2, 0, 0, 1.0, 0.5, 0.5, 0.0)]
    r = Regs()
    r.set(0xC0, 1 | 0 << 8)   # projection mapping from the model position
    r.set(0xB8, 8 | 8 << 8)
    add("projection mapping from the position", world, view, proj, texgen, r,
        (f32(2.5), f32(1.5), f32(-0.5)), (0.0, 0.0, 1.0), 0.0, 0.0)

    r = Regs()
    r.set(0xC0, 1 | 2 << 8)   # projection mapping from the normalised normal
    r.set(0xB8, 5 | 4 << 8)
    add("projection mapping from the normal", identity, view, proj, texgen, r,
        (f32(-1.0), f32(0.5), f32(0.25)), (f32(0.3), f32(0.4), f32(1.2)), 0.0, 0.0)

    r = Regs()
    r.set(0xC0, 2)            # environment map
    r.set(0xC1, 1 | 2 << 8)
    r.set(0x51, 1)            # reverse normals
    for k, x in enumerate((0.2, 0.7, -0.4)):
        r.fset(0x66 + k, x)
    for k, x in enumerate((-0.6, 0.1, 0.5)):
        r.fset(0x69 + k, x)
    r.set(0xB8, 6 | 6 << 8)
    add("environment map", world, view, proj, identity, r,
        (f32(0.0), f32(1.0), f32(2.0)), (f32(0.2), f32(-0.9), f32(0.3)), 0.0, 0.0)
    return chains


# ---- output ---------------------------------------------------------------

def fmt(x):
    return repr(f32(x)) + "f" if math.isfinite(x) else "NAN"


def writes(regs):
    return "{" + ", ".join("{0x%02X, 0x%06X}" % (c, a) for c, a in sorted(regs.r.items())) + "}"


def main():
    header = "// Generated by tests/ge/lighting_reference.py (run by hand); do not edit.\n"
    colors = [header + "// name, register writes, vertex colour, has colour, position, normal, lit colour"]
    bad = False
    for name, regs, color, has_color, p, n in lighting_cases():
        channels = lit_channels(regs, color, has_color, p, n)
        for c, x in enumerate(channels):
            if not safe(x):
                print("%s: channel %d = %.4f lies near a rounding boundary" % (name, c, x))
                bad = True
        b = [to_byte(x) for x in channels]
        lit = b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24
        colors.append('{"%s", %s,\n 0x%08X, %s, {%s}, {%s}, 0x%08X},' % (
            name, writes(regs), color, "true" if has_color else "false",
            ", ".join(fmt(x) for x in p), ", ".join(fmt(x) for x in n), lit))
    chains = [header + "// name, register writes, world, view, projection, texgen, position, normal,\n"
              "// decoded s and t, clip x y z w, fog, s t q"]
    for name, world, view, proj, texgen, r, p, n, st, clip, fog, out in chain_cases():
        chains.append('{"%s", %s,\n {%s},\n {%s},\n {%s},\n {%s},\n'
                      ' {%s}, {%s}, {%s},\n {%s}, %s, {%s}},' % (
                          name, writes(r), ", ".join(fmt(x) for x in world),
                          ", ".join(fmt(x) for x in view), ", ".join(fmt(x) for x in proj),
                          ", ".join(fmt(x) for x in texgen), ", ".join(fmt(x) for x in p),
                          ", ".join(fmt(x) for x in n), ", ".join(fmt(x) for x in st),
                          ", ".join("%.9g" % x for x in clip), "%.9g" % fog,
                          ", ".join("%.9g" % x for x in out)))
    if bad:
        print("some channels lie near a rounding boundary: adjust the cases", file=sys.stderr)
        return 1
    with open(COLORS_OUT, "w") as f:
        f.write("\n".join(colors) + "\n")
    with open(CHAINS_OUT, "w") as f:
        f.write("\n".join(chains) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
