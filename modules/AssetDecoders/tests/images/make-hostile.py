#!/usr/bin/env python3
"""Writes the hostile image files into the directory given: files that are small on disk but ask
for far more memory or time than they are worth. They are built at build time (too large to
commit) from the small seeds in hostile/, which `make-hostile.py --seeds` wrote once through
avifenc and cwebp (tools/setup.sh installs them).

  grid-60x60-same-tile.avif     3840 x 3840 grid: 3,600 tile items pointing at one 64 x 64 tile
  grid-125x125-same-tile.avif   8000 x 8000 grid, 15,625 tile items, the same tile
  grid-255x255-items.avif       16320 x 16320 grid: 65,025 tile items (+1), the same tile
  webp-8000-canvas-3000-frames.webp  an animation on an 8000 x 8000 canvas of 3,000 1 x 1 frames
  png-8192-fills-256mib.png     8192 x 8192 RGBA: 268,435,456 decoded bytes
  ico-claims-16-holds-4096-png.ico  a directory entry of 16 x 16 whose image is a 4096 x 4096 PNG
"""
import os, struct, subprocess, sys, tempfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, 'hostile')

def box(kind, body):
    return struct.pack('>I', 8 + len(body)) + kind + body

def full_box(kind, version, flags, body):
    return box(kind, struct.pack('>I', (version << 24) | flags) + body)

def boxes(data, at=0, end=None):
    end = len(data) if end is None else end
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at + 8, at + size
        at += size

def seed_tile():
    """The seed AVIF's AV1 payload and the property boxes of its primary item."""
    data = open(os.path.join(SEEDS, 'tile-64x64.avif'), 'rb').read()
    meta = next((s, e) for k, s, e in boxes(data) if k == b'meta')
    props, payload = [], None
    for kind, start, end in boxes(data, meta[0] + 4, meta[1]):
        if kind == b'iloc':
            version = data[start]
            sizes = data[start + 4], data[start + 5]
            assert version == 0 and sizes[0] >> 4 == 4 and sizes[0] & 15 == 4 and sizes[1] >> 4 == 0, sizes
            count = struct.unpack('>H', data[start + 6:start + 8])[0]
            at = start + 8
            for _ in range(count):
                item, _ref, extents = struct.unpack('>HHH', data[at:at + 6])
                offset, length = struct.unpack('>II', data[at + 6:at + 14])
                assert extents == 1
                if item == 1:
                    payload = data[offset:offset + length]
                at += 6 + 8 * extents
        elif kind == b'iprp':
            ipco = next((s, e) for k, s, e in boxes(data, start, end) if k == b'ipco')
            props = [(k, data[s - 8:e]) for k, s, e in boxes(data, ipco[0], ipco[1])]
    return payload, props

def grid_avif(columns, rows, tile=64):
    """A grid of columns x rows tile items, every one pointing at the same bytes of one tile."""
    payload, props = seed_tile()
    tile_props = [b for k, b in props if k in (b'av1C', b'ispe', b'pixi', b'colr')]
    tiles = columns * rows
    grid_id = 1
    ids = list(range(2, 2 + tiles))
    width, height = columns * tile, rows * tile
    wide = width > 65535 or height > 65535
    grid_data = struct.pack('>BBBB', 0, 1 if wide else 0, rows - 1, columns - 1) + (
        struct.pack('>II' if wide else '>HH', width, height))
    ftyp = box(b'ftyp', b'avif' + struct.pack('>I', 0) + b'avifmif1miaf')
    hdlr = full_box(b'hdlr', 0, 0, struct.pack('>I', 0) + b'pict' + b'\0' * 12 + b'\0')
    pitm = full_box(b'pitm', 0, 0, struct.pack('>H', grid_id))
    infe = lambda item, kind, hidden: full_box(b'infe', 2, 1 if hidden else 0, struct.pack('>HH', item, 0) + kind + b'\0')
    iinf = full_box(b'iinf', 0, 0, struct.pack('>H', 1 + tiles) + infe(grid_id, b'grid', False) +
                    b''.join(infe(i, b'av01', True) for i in ids))
    iref = full_box(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', grid_id, tiles) +
                                       b''.join(struct.pack('>H', i) for i in ids)))
    grid_ispe = full_box(b'ispe', 0, 0, struct.pack('>II', width, height))
    ipco = box(b'ipco', b''.join(tile_props) + grid_ispe)
    # Property indices from 1: the tile's own, then the grid's size.
    tile_assoc = bytes([len(tile_props)]) + bytes(
        (0x80 if tile_props[i][4:8] == b'av1C' else 0) | (i + 1) for i in range(len(tile_props)))
    shared = [i + 1 for i in range(len(tile_props)) if tile_props[i][4:8] in (b'pixi', b'colr')]
    grid_assoc = bytes([1 + len(shared), len(tile_props) + 1] + shared)
    ipma = full_box(b'ipma', 0, 0, struct.pack('>I', 1 + tiles) + struct.pack('>H', grid_id) + grid_assoc +
                    b''.join(struct.pack('>H', i) + tile_assoc for i in ids))
    iprp = box(b'iprp', ipco + ipma)

    def iloc(base):
        entries = struct.pack('>HHH', grid_id, 0, 1) + struct.pack('>II', base, len(grid_data))
        entries += b''.join(struct.pack('>HHH', i, 0, 1) + struct.pack('>II', base + len(grid_data), len(payload))
                            for i in ids)
        return full_box(b'iloc', 0, 0, bytes([0x44, 0x00]) + struct.pack('>H', 1 + tiles) + entries)

    def meta(base):
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc(base) + iinf + iref + iprp)

    head = ftyp + meta(0)
    base = len(head) + 8
    head = ftyp + meta(base)
    assert len(head) + 8 == base
    return head + box(b'mdat', grid_data + payload)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def flat_png(width, height, rgba):
    """An RGBA PNG of one colour, compressed row by row."""
    packer = zlib.compressobj(9)
    row = b'\0' + bytes(rgba) * width
    idat = b''.join(packer.compress(row) for _ in range(height)) + packer.flush()
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')

def riff_chunk(kind, body):
    return kind + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')

def animated_webp(canvas, frames):
    """An animation of `frames` 1 x 1 frames (the seed's lossless bitstream) on a square canvas."""
    seed = open(os.path.join(SEEDS, 'pixel-1x1.webp'), 'rb').read()
    vp8l = next(seed[at:at + 8 + struct.unpack('<I', seed[at + 4:at + 8])[0]] for at in range(12, len(seed))
                if seed[at:at + 4] == b'VP8L')
    u24 = lambda v: struct.pack('<I', v)[:3]
    vp8x = riff_chunk(b'VP8X', bytes([0x02]) + b'\0\0\0' + u24(canvas - 1) + u24(canvas - 1))
    anim = riff_chunk(b'ANIM', struct.pack('<IH', 0, 0))
    body = b''
    for i in range(frames):
        x = i % (canvas // 2)  # frame offsets are stored halved
        body += riff_chunk(b'ANMF', u24(x) + u24(0) + u24(0) + u24(0) + u24(100) + bytes([0]) + vp8l +
                           (b'\0' if len(vp8l) % 2 else b''))
    payload = b'WEBP' + vp8x + anim + body
    return b'RIFF' + struct.pack('<I', len(payload)) + payload

def icon_with_png(claimed, png):
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', claimed % 256, claimed % 256, 0, 0, 1, 32, len(png), 6 + 16)
    return directory + entry + png

def make_seeds():
    os.makedirs(SEEDS, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'tile.png')
        rows = [bytes(v for x in range(64) for v in (4 * x, 4 * y, 255 - 2 * (x + y), 255)) for y in range(64)]
        raw = b''.join(b'\0' + r for r in rows)
        with open(source, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 64, 8, 6, 0, 0, 0)) +
                    chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
        subprocess.run(['avifenc', '--min', '30', '--max', '30', '-y', '420', '-s', '8', source,
                        os.path.join(SEEDS, 'tile-64x64.avif')], check=True, stdout=subprocess.DEVNULL)
        pixel = os.path.join(tmp, 'pixel.png')
        with open(pixel, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 6, 0, 0, 0)) +
                    chunk(b'IDAT', zlib.compress(b'\0\xff\x00\x00\xff')) + chunk(b'IEND', b''))
        subprocess.run(['cwebp', '-quiet', '-lossless', '-exact', pixel, '-o', os.path.join(SEEDS, 'pixel-1x1.webp')],
                       check=True)

def write_all(out):
    os.makedirs(out, exist_ok=True)
    def write(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    write('grid-60x60-same-tile.avif', grid_avif(60, 60))
    write('grid-125x125-same-tile.avif', grid_avif(125, 125))
    write('grid-255x255-items.avif', grid_avif(255, 255))
    write('webp-8000-canvas-3000-frames.webp', animated_webp(8000, 3000))
    write('png-8192-fills-256mib.png', flat_png(8192, 8192, (40, 120, 200, 255)))
    write('ico-claims-16-holds-4096-png.ico', icon_with_png(16, flat_png(4096, 4096, (200, 40, 90, 255))))

if __name__ == '__main__':
    if sys.argv[1:] == ['--seeds']:
        make_seeds()
    elif len(sys.argv) == 2:
        write_all(sys.argv[1])
    else:
        sys.exit('usage: make-hostile.py OUTPUT-DIRECTORY | --seeds')
