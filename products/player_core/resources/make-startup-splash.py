#!/usr/bin/env python3
"""Draws startup-splash.png: the player's logo mark (a ring around a bold T) on a transparent
16:9 canvas; the backdrop composites it over black. Run from this folder to regenerate."""
import math, struct, zlib

W, H = 720, 405
CX, CY = W / 2, H / 2
R_OUT, R_IN = 150.0, 128.0
SS = 4  # supersamples per axis

def coverage(x, y):
    """Fraction of the pixel (x, y) covered by the mark, and the mark's colour there."""
    hits = 0
    for sy in range(SS):
        for sx in range(SS):
            px = x + (sx + 0.5) / SS - CX
            py = y + (sy + 0.5) / SS - CY
            d = math.hypot(px, py)
            ring = R_IN <= d <= R_OUT
            bar = -78 <= px <= 78 and -70 <= py <= -38
            stem = -18 <= px <= 18 and -38 <= py <= 82
            if ring or bar or stem:
                hits += 1
    return hits / (SS * SS)

def colour(x, y):
    t = min(max((y - (CY - R_OUT)) / (2 * R_OUT), 0.0), 1.0)
    top, bottom = (64, 214, 196), (46, 120, 226)
    return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))

rows = bytearray()
for y in range(H):
    rows.append(0)  # filter: none
    for x in range(W):
        a = coverage(x, y) if abs(x - CX) <= R_OUT + 2 and abs(y - CY) <= R_OUT + 2 else 0.0
        r, g, b = colour(x, y)
        rows += bytes((r, g, b, round(a * 255)))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
with open("startup-splash.png", "wb") as f:
    f.write(png)
