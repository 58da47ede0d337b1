#!/usr/bin/env python3
"""Writes alpha-4x4.png: 16 RGBA texels with a spread of colours and alphas (0 to 255), the
fixture the texture-source uploads are recorded with."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b""
for y in range(4):
    rows += b"\0"
    for x in range(4):
        i = y * 4 + x
        rows += bytes([(i * 37 + 13) % 256, (i * 71 + 5) % 256, (i * 19 + 200) % 256, [255, 128, 0, 64, 200, 17, 255, 90][i % 8]])
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
with open(os.path.join(HERE, "alpha-4x4.png"), "wb") as f:
    f.write(png)
