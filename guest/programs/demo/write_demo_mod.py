#!/usr/bin/env python3
"""Writes the demo's mod: MODS/textures/<tex-v1>.png replacing the badge.

The badge is the demo's 32x32 texture of grey and white 8x8 checks
(demo.c, make_badge). A texture's tex-v1 identity is the SHA-256 of its
width and height (32-bit little-endian) and its texels as R, G, B, A bytes,
written as "tex-v1-" and 64 lower-case hexadecimal digits. The replacement
is 64x64, so each badge texel becomes a 2x2 block: orange and purple
squares nested about the centre, 8 texels of the badge apart.

Usage: write_demo_mod.py MODS_DIRECTORY
"""
import hashlib
import pathlib
import shutil
import struct
import sys
import zlib


def badge_texel(x, y):
    return (0xF0, 0xF0, 0xF0, 0xFF) if (x ^ y) & 8 else (0x30, 0x30, 0x30, 0xFF)


def replacement_block(bx, by):
    ring = max(abs(2 * bx - 31), abs(2 * by - 31)) // 8
    return (0xF0, 0x90, 0x20, 0xFF) if ring & 1 else (0x70, 0x20, 0xA0, 0xFF)


def png_rgba(width, height, texel):
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in texel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    mods = pathlib.Path(sys.argv[1])
    texels = bytes(c for y in range(32) for x in range(32) for c in badge_texel(x, y))
    identity = "tex-v1-" + hashlib.sha256(struct.pack("<II", 32, 32) + texels).hexdigest()
    textures = mods / "textures"
    shutil.rmtree(mods, ignore_errors=True)
    textures.mkdir(parents=True)
    (textures / (identity + ".png")).write_bytes(
        png_rgba(64, 64, lambda x, y: replacement_block(x // 2, y // 2)))


if __name__ == "__main__":
    main()
