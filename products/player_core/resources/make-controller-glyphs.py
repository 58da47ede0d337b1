#!/usr/bin/env python3
"""The controller glyph art: twenty 96 x 96 two-tone pictures, white shapes with dark (grey 29)
outlines and symbols on a transparent background, softened at the edges.

  make-controller-glyphs.py draw DIR        writes the PNG files into DIR (kept in the repository)
  make-controller-glyphs.py embed OUT DIR   writes a C++ source holding DIR's PNG files as bytes
"""
import math
import os
import struct
import sys
import zlib

SIZE = 96
DARK = 29
SAMPLES = 4  # per axis, for the soft edges


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


# Shapes answer whether a point is inside them.
def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2


def stroke(points, w, closed=False):
    pairs = list(zip(points, points[1:] + (points[:1] if closed else [])))
    return lambda x, y: any(seg_dist(x, y, a[0], a[1], b[0], b[1]) <= w / 2 for a, b in pairs)


def arc(cx, cy, r, w, start, end):
    """A stroke along a circle from `start` to `end` degrees (clockwise on screen)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > w / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (angle - start) % 360 <= (end - start) % 360
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def pill(x0, y0, x1, y1, slant=0.0):
    r = (y1 - y0) / 2
    cy = (y0 + y1) / 2
    return lambda x, y: seg_dist(x + slant * (y - cy), y, x0 + r, cy, x1 - r, cy) <= r


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def picture(layers):
    """Layers of (shape, grey) painted in order over transparency."""
    pixels = bytearray()
    for row in range(SIZE):
        pixels.append(0)  # filter: none
        for col in range(SIZE):
            grey_sum = alpha_sum = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = col + (sx + 0.5) / SAMPLES
                    y = row + (sy + 0.5) / SAMPLES
                    grey = None
                    for shape, tone in layers:
                        if shape(x, y):
                            grey = tone
                    if grey is not None:
                        grey_sum += grey
                        alpha_sum += 1
            a = alpha_sum / (SAMPLES * SAMPLES)
            g = round(grey_sum / alpha_sum) if alpha_sum else 0
            pixels += bytes((g, g, g, round(a * 255)))
    return pixels


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(pixels), 9)) + chunk(b"IEND", b"")


C = 48.0
W = 255


def badge(*symbol):
    """A white disc with a dark outline and a dark symbol."""
    return [(disc(C, C, 44), DARK), (disc(C, C, 40), W)] + [(s, DARK) for s in symbol]


def wide_badge(*symbol):
    return [(pill(4, 26, 92, 70), DARK), (pill(8, 30, 88, 66), W)] + [(s, DARK) for s in symbol]


def face(plain):
    spots = {"south": (C, 74), "east": (74, C), "west": (22, C), "north": (C, 22)}
    layers = []
    for name, (x, y) in spots.items():
        layers += [(disc(x, y, 15), DARK), (disc(x, y, 12), W)]
        if name != plain:
            layers.append((disc(x, y, 6), DARK))
    return layers


LINE = 7
two_boxes = union(stroke([(30, 34), (56, 34), (56, 54), (30, 54)], 5, True),
                  stroke([(40, 42), (66, 42), (66, 62), (40, 62)], 5, True))
three_bars = union(*(stroke([(31, y), (65, y)], 6) for y in (35, 48, 61)))

PICTURES = {
    "letter_a": badge(stroke([(30, 68), (48, 26), (66, 68)], LINE), stroke([(37, 54), (59, 54)], LINE)),
    "letter_b": badge(stroke([(35, 26), (35, 70)], LINE), stroke([(35, 26), (52, 26)], LINE),
                      stroke([(35, 47), (54, 47)], LINE), stroke([(35, 70), (54, 70)], LINE),
                      arc(52, 36.5, 10.5, LINE, 270, 90), arc(54, 58.5, 11.5, LINE, 270, 90)),
    "letter_x": badge(stroke([(32, 26), (64, 70)], LINE), stroke([(64, 26), (32, 70)], LINE)),
    "letter_y": badge(stroke([(32, 26), (48, 48), (64, 26)], LINE), stroke([(48, 48), (48, 70)], LINE)),
    "playstation_cross": badge(stroke([(32, 32), (64, 64)], LINE), stroke([(64, 32), (32, 64)], LINE)),
    "playstation_circle": badge(ring(C, C, 17, LINE)),
    "playstation_square": badge(stroke([(32, 32), (64, 32), (64, 64), (32, 64)], LINE, True)),
    "playstation_triangle": badge(stroke([(48, 28), (67, 62), (29, 62)], LINE, True)),
    "face_south": face("south"),
    "face_east": face("east"),
    "face_west": face("west"),
    "face_north": face("north"),
    "view": badge(two_boxes),
    "deck_view": wide_badge(two_boxes),
    "menu": badge(three_bars),
    "deck_menu": wide_badge(three_bars),
    "playstation_menu": [(pill(22, 56, 74, 80, 0.5), DARK), (pill(26, 60, 70, 76, 0.5), W),
                         (stroke([(34, 16), (62, 16), (62, 44), (34, 44)], 4, True), DARK)]
                        + [(stroke([(40, y), (56, y)], 4), DARK) for y in (23, 30, 37)],
    "create": [(pill(22, 56, 74, 80, 0.5), DARK), (pill(26, 60, 70, 76, 0.5), W),
               (stroke([(34, 44), (28, 30)], 5), DARK), (stroke([(48, 42), (48, 24)], 5), DARK),
               (stroke([(62, 44), (68, 30)], 5), DARK)],
    "minus": badge(stroke([(30, C), (66, C)], LINE)),
    "plus": badge(stroke([(30, C), (66, C)], LINE), stroke([(C, 30), (C, 66)], LINE)),
}


def draw(directory):
    os.makedirs(directory, exist_ok=True)
    for name, layers in PICTURES.items():
        with open(os.path.join(directory, name + ".png"), "wb") as out:
            out.write(png(picture(layers)))


def embed(output, directory):
    lines = ["// Generated from the controller glyph pictures; do not edit.", "#include <cstddef>", "",
             "namespace tovarin::player_core::glyph_art {", ""]
    for name in sorted(PICTURES):
        data = open(os.path.join(directory, name + ".png"), "rb").read()
        body = ",".join("std::byte{%d}" % b for b in data)
        lines.append("extern const std::byte %s[%d];" % (name, len(data)))
        lines.append("const std::byte %s[%d] = {%s};" % (name, len(data), body))
        lines.append("extern const std::size_t %s_size;" % name)
        lines.append("const std::size_t %s_size = %d;" % (name, len(data)))
    lines += ["", "} // namespace tovarin::player_core::glyph_art", ""]
    text = "\n".join(lines)
    if not os.path.exists(output) or open(output).read() != text:
        with open(output, "w") as out:
            out.write(text)


if __name__ == "__main__":
    if sys.argv[1:2] == ["draw"]:
        draw(sys.argv[2])
    elif sys.argv[1:2] == ["embed"]:
        embed(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
