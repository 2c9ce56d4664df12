#!/usr/bin/env python3
"""Writes the disc tree of the media programs under argv[1]:

PSP_GAME/USRDIR/SOUND/BGM.AT3  the ATRAC stand-in: a RIFF with format 0xFFFE
    and block align 4 (PCM inside, so FFmpeg decodes it, while the header
    reads as ATRAC3), a fact chunk and a smpl loop over the whole clip; the
    clip is 22 x 1024 frames of a 1 kHz sine at half scale, 44100 Hz stereo.
PSP_GAME/USRDIR/SOUND/SE.DAT   another file in the folder.
PSP_GAME/USRDIR/MOVIE/OP.PMF   a PSMF header (version "0015", stream offset
    2048, 480x272, first stamp 90000, last 90000 + 89 x 3003, one video and
    one ATRAC entry) and the MPEG-PS movie given as argv[2], padded with
    padding-stream packets to 178 packets of 2048 bytes.
"""
import math
import os
import struct
import sys

root = sys.argv[1]
movie_ps = open(sys.argv[2], 'rb').read()


def chunk(tag, payload):
    data = tag + struct.pack('<I', len(payload)) + payload
    return data + (b'\0' if len(payload) & 1 else b'')


frames = 22 * 1024
pcm = bytearray()
for i in range(frames):
    v = int(round(16384 * math.sin(2 * math.pi * 1000 * i / 44100)))
    v = max(-32768, min(32767, v))
    pcm += struct.pack('<hh', v, v)
pcm_guid = bytes([1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
fmt = struct.pack('<HHIIHHHHI', 0xFFFE, 2, 44100, 44100 * 4, 4, 16, 22, 16, 3) + pcm_guid
smpl = bytes(28) + struct.pack('<I', 1) + bytes(4) + struct.pack('<IIIIII', 0, 0, 0, frames - 1, 0, 0)
body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'fact', struct.pack('<II', frames, 0)) + \
    chunk(b'smpl', smpl) + chunk(b'data', bytes(pcm))
at3 = b'RIFF' + struct.pack('<I', len(body)) + body

sound = os.path.join(root, 'PSP_GAME', 'USRDIR', 'SOUND')
movie = os.path.join(root, 'PSP_GAME', 'USRDIR', 'MOVIE')
os.makedirs(sound, exist_ok=True)
os.makedirs(movie, exist_ok=True)
open(os.path.join(sound, 'BGM.AT3'), 'wb').write(at3)
open(os.path.join(sound, 'SE.DAT'), 'wb').write(b'sound effects\n' * 10)

packets = 178
stream = bytearray(movie_ps)
if stream[-4:] == b'\x00\x00\x01\xb9':
    del stream[-4:]  # the end code goes after the padding
target = packets * 2048
while len(stream) + 4 <= target:
    room = min(target - 4 - len(stream), 6 + 0xFFFF)
    if room < 6:
        break
    stream += b'\x00\x00\x01\xbe' + struct.pack('>H', room - 6) + b'\xff' * (room - 6)
stream += b'\x00\x00\x01\xb9'
stream += b'\xff' * (target - len(stream))
assert len(stream) == target, (len(stream), target)


def pts6(ticks):
    return bytes([ticks >> 36 & 0xFF, ticks >> 32 & 0x0F]) + struct.pack('>I', ticks & 0xFFFFFFFF)


header = bytearray(2048)
header[0:8] = b'PSMF0015'
header[8:12] = struct.pack('>I', 2048)
header[12:16] = struct.pack('>I', target)
header[84:90] = pts6(90000)
header[90:96] = pts6(90000 + 89 * 3003)
header[128:130] = struct.pack('>H', 2)
header[130] = 0xE0
header[146] = 0xBD
header[142] = 480 // 16
header[143] = 272 // 16
open(os.path.join(movie, 'OP.PMF'), 'wb').write(bytes(header) + bytes(stream))
