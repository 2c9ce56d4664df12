#!/usr/bin/env python3
"""Content hashes of texture levels, written from the hash's definition
independently of the C++ code. Run by hand; its output is the table in
texture_level_test.cpp. The texel bytes are byte i = (i * 7 + seed) & 0xFF."""

M = (1 << 64) - 1

def size_of(fmt, w, h, bw, swz):
    if fmt in (3, 7): s = h * bw * 4
    elif fmt == 4: s = h * ((bw + 1) // 2)
    elif fmt == 5: s = h * bw
    elif fmt == 8: s = -(-h // 4) * ((bw + 3) // 4) * 8
    elif fmt in (9, 10): s = -(-h // 4) * ((bw + 3) // 4) * 16
    else: s = h * bw * 2
    if swz and fmt <= 7:
        s = ((s // max(h, 1) + 15) // 16 * 16) * (-(-h // 8) * 8)
    return s

def mix(h, w):
    h ^= ((h >> 2) + ((h << 6) & M) + w + 0x9E3779B97F4A7C15) & M
    h = (h * 0xD6E8FEB86659FD93) & M
    h ^= h >> 29
    return h

def consume(h, data):
    full = len(data) // 8 * 8
    for i in range(0, full, 8):
        h = mix(h, int.from_bytes(data[i:i + 8], 'little'))
    rest = data[full:]
    if rest:
        h = mix(h, int.from_bytes(rest, 'little') ^ (len(rest) << 56))
    return h

def content_hash(fmt, w, h_, bw, swz, seed):
    s = size_of(fmt, w, h_, bw, swz)
    data = bytes(((i * 7 + seed) & 0xFF) for i in range(s))
    h = 0x9E3779B97F4A7C15
    if s <= 4096:
        h = consume(h, data)
    else:
        for i in range(16):
            start = 0 if i * (s - 1) < 495 else i * (s - 1) // 15 - 32
            h = consume(h, data[start:min(start + 64, s)])
    r = ((((w << 32) + s + h_) & M) ^ h) * 0x100000001B3 & M
    return s, (r or 1)

cases = [
    # format, log2 width, log2 height, buffer width, swizzled, seed
    (3, 2, 2, 4, 0, 1),
    (3, 3, 0, 8, 0, 2),      # 32 bytes
    (0, 2, 1, 3, 0, 3),      # 12 bytes: a partial last word
    (4, 3, 3, 5, 0, 4),      # 3 bytes a row
    (4, 3, 3, 5, 1, 4),      # swizzled: 16 bytes a row, 8 rows
    (5, 6, 6, 64, 0, 5),     # exactly 4096 bytes
    (5, 6, 6, 65, 0, 6),     # 4160 bytes: sixteen windows
    (3, 8, 8, 256, 1, 7),    # 256 KiB swizzled
    (8, 4, 3, 16, 0, 8),     # DXT1
    (9, 5, 5, 32, 0, 9),     # DXT3
    (10, 2, 0, 1, 0, 10),    # DXT5 of one block
]
for fmt, lw, lh, bw, swz, seed in cases:
    s, r = content_hash(fmt, 1 << lw, 1 << lh, bw, swz, seed)
    print(f"      {{{fmt}, {lw}, {lh}, {bw}, {swz}, {seed}, {s}, 0x{r:016X}ull}},")
