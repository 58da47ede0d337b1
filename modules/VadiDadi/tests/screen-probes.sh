#!/bin/sh
# Prints, as JSON, the pixels headless Chromium (WebGL on SwiftShader) shows for PAGE (an HTML file)
# in a 320 x 240 window at the named points of PROBES (a JSON object of [x, y]). The recorders of
# the on-screen tests call it once; CI starts no browser.
set -eu
page=$1
probes=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/chromium --headless --no-sandbox --disable-gpu --use-angle=swiftshader --enable-unsafe-swiftshader \
  --disable-background-networking --disable-component-update --no-first-run --disable-sync \
  --user-data-dir="$work/profile" --hide-scrollbars --window-size=320,240 --virtual-time-budget=2000 \
  --screenshot="$work/screen.png" "file://$page" 2>/dev/null
python3 - "$work/screen.png" "$probes" <<'PY'
import json, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, chunks = 8, {}
idat = b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
assert depth == 8 and colour in (2, 6) and interlace == 0
channels = 3 if colour == 2 else 4
raw = zlib.decompress(idat)
stride = width * channels
rows, previous, at = [], bytearray(stride), 0
for _ in range(height):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    at += 1 + stride
    for i in range(stride):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        corner = previous[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + left) & 255
        elif kind == 2: line[i] = (line[i] + up) & 255
        elif kind == 3: line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
    rows.append(line)
    previous = line
probes = json.load(open(sys.argv[2]))
out = {}
for name, (x, y) in probes.items():
    out[name] = list(rows[y][x * channels:x * channels + 3])
print(json.dumps(out, indent=1, sort_keys=True))
PY
