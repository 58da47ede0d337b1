#!/usr/bin/env python3
"""Writes damaged/: PNG, GIF, JPEG and WebP files damaged in the ways files on the web are (bad
checksums, missing or extra ends, cut streams, sizes that disagree, codes and indices out of range),
each form applied to a small sound file. record.mjs records how Chromium shows each one (or that it
refuses it); the loader must do the same. Run once; the files are committed."""
import os, runpy, struct, subprocess, tempfile, types, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'damaged')
corpus = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, 'make-corpus.py'), run_name='corpus'))
chunk, rgba_rows = corpus.chunk, corpus.rgba_rows

def sample(x, y):
    return (40 * x + 20, 200 - 40 * y, 90 + 10 * x * y, 255 if (x + y) % 3 else 128)

def write(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)

def bad_crc(kind, data):
    good = chunk(kind, data)
    return good[:-4] + bytes(b ^ 0x5A for b in good[-4:])

PNG_SIG = b'\x89PNG\r\n\x1a\n'
W, H = 5, 4

def ihdr(width=W, height=H, depth=8, colour=6, interlace=0):
    return struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, interlace)

def raw_rows(rows, filters=None):
    return b''.join(bytes([0 if filters is None else filters[i]]) + r for i, r in enumerate(rows))

def pngs():
    rows = rgba_rows(W, H, sample)
    raw = raw_rows(rows)
    z = zlib.compress(raw)
    head = PNG_SIG + chunk(b'IHDR', ihdr())
    idat, iend = chunk(b'IDAT', z), chunk(b'IEND', b'')
    write('png-idat-bad-crc.png', head + bad_crc(b'IDAT', z) + iend)
    write('png-ihdr-bad-crc.png', PNG_SIG + bad_crc(b'IHDR', ihdr()) + idat + iend)
    write('png-text-bad-crc.png', head + bad_crc(b'tEXt', b'Comment\0damaged') + idat + iend)
    write('png-iend-bad-crc.png', head + idat + bad_crc(b'IEND', b''))
    write('png-no-iend.png', head + idat)
    write('png-garbage-after-iend.png', head + idat + iend + b'\0garbage after the end' * 4)
    write('png-idat-one-byte-chunks.png', head + b''.join(chunk(b'IDAT', z[i:i + 1]) for i in range(len(z))) + iend)
    write('png-empty-idat-chunks.png', head + chunk(b'IDAT', b'') + idat + chunk(b'IDAT', b'') + iend)
    write('png-bad-adler.png', head + chunk(b'IDAT', z[:-4] + bytes(b ^ 0xFF for b in z[-4:])) + iend)
    write('png-no-adler.png', head + chunk(b'IDAT', z[:-4]) + iend)
    write('png-extra-image-data.png', head + chunk(b'IDAT', zlib.compress(raw + raw[:11])) + iend)
    write('png-idat-cut-mid-row.png', head + chunk(b'IDAT', zlib.compress(raw[:len(raw) - 7])) + iend)
    write('png-unknown-critical-chunk.png', head + chunk(b'DAMG', b'xyz') + idat + iend)
    write('png-unknown-ancillary-chunk.png', head + chunk(b'dmGe', b'xyz') + idat + iend)
    write('png-bad-filter-type.png', head + chunk(b'IDAT', zlib.compress(raw_rows(rows, [0, 7, 0, 0]))) + iend)
    write('png-bit-depth-3.png', PNG_SIG + chunk(b'IHDR', ihdr(depth=3)) + idat + iend)
    write('png-two-ihdr.png', head + chunk(b'IHDR', ihdr(width=3)) + idat + iend)
    write('png-chunk-length-past-end.png', head + struct.pack('>I', len(z) + 1000) + b'IDAT' + z)
    write('png-gama-after-idat.png', head + idat + chunk(b'gAMA', struct.pack('>I', 100000)) + iend)
    write('png-zero-width.png', PNG_SIG + chunk(b'IHDR', ihdr(width=0)) + idat + iend)
    # Palette images: indices past the palette, a missing palette, a palette in a truecolour file.
    plte = chunk(b'PLTE', bytes([255, 0, 0, 0, 255, 0, 0, 0, 255]))
    index_rows = [bytes([(x + y) % 5 for x in range(W)]) for y in range(H)]
    pal_head = PNG_SIG + chunk(b'IHDR', ihdr(colour=3))
    pal_idat = chunk(b'IDAT', zlib.compress(raw_rows(index_rows)))
    write('png-index-past-palette.png', pal_head + plte + pal_idat + iend)
    write('png-palette-missing.png', pal_head + pal_idat + iend)
    write('png-palette-after-idat.png', pal_head + pal_idat + plte + iend)
    write('png-truecolour-with-palette.png', head + plte + idat + iend)
    write('png-trns-bad-crc.png', pal_head + plte + bad_crc(b'tRNS', bytes([255, 128, 0])) + pal_idat + iend)
    # Data split by another chunk, a chunk after the end, streams of other shapes.
    write('png-chunk-between-idats.png', head + chunk(b'IDAT', z[:10]) + chunk(b'tEXt', b'a\0b') + chunk(b'IDAT', z[10:]) + iend)
    write('png-chunk-after-iend.png', head + idat + iend + chunk(b'tEXt', b'late\0chunk'))
    write('png-zlib-preset-dictionary.png', head + chunk(b'IDAT', bytes([0x78, 0xBB]) + b'\0\0\0\1' + z[2:]) + iend)
    write('png-zlib-stored-blocks.png', head + chunk(b'IDAT', zlib.compress(raw, 0)) + iend)
    tall = rgba_rows(W, 9, lambda x, y: (40 * x + 20, 20 * y + 10, 90 + 5 * x * y, 255 if (x + y) % 3 else 128))
    interlaced = subprocess.run(['convert', 'png:-', '-interlace', 'PNG', '-define', 'png:exclude-chunk=all', 'png:-'],
                                input=corpus.png(W, 9, tall), capture_output=True, check=True).stdout
    write('png-interlaced-cut.png', interlaced[:len(interlaced) - 40])
    deep = [bytes(b for v in r for b in (v, 0x40)) for r in rows]
    deep_z = zlib.compress(raw_rows(deep))
    write('png-16-bit-cut.png', PNG_SIG + chunk(b'IHDR', ihdr(depth=16)) + chunk(b'IDAT', deep_z[:len(deep_z) // 2]))
    write('png-srgb-bad-length.png', head + chunk(b'sRGB', b'\0\0') + idat + iend)
    write('png-iccp-garbage.png', head + chunk(b'iCCP', b'junk\0\0' + zlib.compress(b'not a profile' * 10)) + idat + iend)

def lzw_frame(width, height, indices, min_code=2, clear_every=2):
    # Codes of width min_code + 1 behind a clear code every few codes, so the table never grows.
    clear, end = 1 << min_code, (1 << min_code) + 1
    bits, nbits, stream = 0, 0, bytearray()
    codes = []
    for i, p in enumerate(indices):
        if i % clear_every == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(end)
    for c in codes:
        bits |= c << nbits
        nbits += min_code + 1
        while nbits >= 8:
            stream.append(bits & 0xff); bits >>= 8; nbits -= 8
    if nbits:
        stream.append(bits & 0xff)
    return bytes(stream)

def sub_blocks(stream, terminate=True):
    out = bytearray()
    for i in range(0, len(stream), 255):
        block = stream[i:i + 255]
        out += bytes([len(block)]) + block
    return bytes(out + (b'\0' if terminate else b''))

GW, GH = 4, 3
PALETTE = bytes([0, 0, 0, 255, 0, 0, 0, 200, 0, 20, 40, 250])

def gif_file(screen=(GW, GH), frame=(0, 0, GW, GH), indices=None, global_palette=PALETTE, local_palette=None,
             min_code=2, data=None, trailer=b'\x3B', version=b'GIF89a', extensions=b'', terminate=True):
    w, h = frame[2], frame[3]
    indices = indices if indices is not None else [(x + y) % 4 for y in range(h) for x in range(w)]
    flags = 0x80 | 1 if global_palette else 0  # 4 entries: size field 1
    out = bytearray(version + struct.pack('<HH', *screen) + bytes([flags, 0, 0]))
    if global_palette:
        out += global_palette
    out += extensions
    out += bytes([0x21, 0xF9, 4, 0, 10, 0, 0, 0])
    local = 0x80 | 1 if local_palette else 0
    out += b'\x2C' + struct.pack('<HHHH', *frame) + bytes([local])
    if local_palette:
        out += local_palette
    stream = data if data is not None else lzw_frame(w, h, indices, min_code)
    out += bytes([min_code]) + sub_blocks(stream, terminate)
    return bytes(out + trailer)

def gifs():
    good = gif_file()
    write('gif-sound.gif', good)
    write('gif-no-trailer.gif', gif_file(trailer=b''))
    write('gif-garbage-after-trailer.gif', gif_file(trailer=b'\x3B' + b'\xff garbage' * 8))
    write('gif-cut-in-data.gif', good[:len(good) - 5])
    write('gif-cut-after-descriptor.gif', good[:good.index(b'\x2C') + 10])
    write('gif-no-block-terminator.gif', gif_file(terminate=False))
    write('gif-frame-past-screen.gif', gif_file(frame=(2, 1, GW, GH)))
    write('gif-frame-larger-than-screen.gif', gif_file(screen=(2, 2)))
    write('gif-zero-screen.gif', gif_file(screen=(0, 0)))
    write('gif-frame-outside-screen.gif', gif_file(screen=(GW, GH), frame=(10, 10, GW, GH)))
    write('gif-no-palette.gif', gif_file(global_palette=None))
    write('gif-local-palette-only.gif', gif_file(global_palette=None, local_palette=PALETTE[::-1]))
    write('gif-index-past-palette.gif', gif_file(min_code=3, indices=[(x + 3 * y) % 8 for y in range(GH) for x in range(GW)]))
    write('gif-min-code-size-1.gif', gif_file(min_code=1, indices=[(x + y) % 2 for y in range(GH) for x in range(GW)]))
    write('gif-min-code-size-12.gif', gif_file(min_code=12))
    write('gif-min-code-size-0.gif', gif_file(min_code=0, data=b'\x00\x00'))
    # A code never defined (past the table) halfway through the stream.
    codes = lzw_frame(GW, GH, [0, 1, 2, 3, 7, 7, 7, 1, 2, 3, 0, 1], 2)
    write('gif-code-past-table.gif', gif_file(data=codes))
    write('gif-no-end-code.gif', gif_file(data=lzw_frame(GW, GH, [(x + y) % 4 for y in range(GH) for x in range(GW)], 2)[:-1]))
    write('gif-fewer-pixels-than-frame.gif', gif_file(data=lzw_frame(GW, GH, [1, 2, 3, 1, 2], 2)))
    write('gif-more-pixels-than-frame.gif', gif_file(data=lzw_frame(GW, GH, [1, 2, 3] * 8, 2)))
    write('gif87a-with-extension.gif', gif_file(version=b'GIF87a'))
    write('gif-unknown-version.gif', gif_file(version=b'GIF90z'))
    app = bytes([0x21, 0xFF, 7]) + b'ODDAPPL' + b'\x02\x01\x02\x00'
    write('gif-odd-application-block.gif', gif_file(extensions=app))
    write('gif-unknown-extension.gif', gif_file(extensions=bytes([0x21, 0x99, 3, 1, 2, 3, 0])))
    write('gif-comment-without-terminator.gif', gif_file(extensions=bytes([0x21, 0xFE, 4]) + b'note'))
    write('gif-header-only.gif', b'GIF89a' + struct.pack('<HH', GW, GH) + bytes([0x81, 0, 0]) + PALETTE + b'\x3B')
    write('gif-zero-size-frame.gif', gif_file(frame=(0, 0, 0, 0), indices=[]))
    # Interlaced data cut after its first pass, a local table smaller than the indices, a
    # transparent index past the table, a second frame cut short.
    tall = gif_file(screen=(GW, 9), frame=(0, 0, GW, 9), indices=[(x + y) % 4 for y in range(9) for x in range(GW)])
    at = tall.index(b'\x2C') + 9
    tall = tall[:at] + bytes([tall[at] | 0x40]) + tall[at + 1:]
    write('gif-interlaced-cut.gif', tall[:len(tall) - 6])
    write('gif-local-palette-too-small.gif', gif_file(global_palette=None, local_palette=PALETTE[:6],
                                                      indices=[(x + y) % 4 for y in range(GH) for x in range(GW)]))
    control = gif_file(extensions=b'')
    at = control.index(b'\x21\xF9')
    write('gif-transparent-index-past-table.gif', control[:at + 3] + bytes([1, 10, 0, 200]) + control[at + 7:])
    two = bytearray(gif_file(trailer=b''))
    second = bytes([0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C]) + struct.pack('<HHHH', 0, 0, GW, GH) + bytes([0, 2])
    write('gif-second-frame-cut.gif', bytes(two) + second + bytes([5, 0x84]))

def jpegs(tmp):
    ppm = os.path.join(tmp, 'p.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6 16 16 255\n' + bytes(v for y in range(16) for x in range(16) for v in (15 * x, 15 * y, 128)))
    whole = subprocess.run(['cjpeg', '-quality', '95', ppm], check=True, capture_output=True).stdout
    write('jpeg-garbage-after-eoi.jpg', whole + b'\0trailing bytes' * 4)
    write('jpeg-garbage-before-soi.jpg', b'\0\0garbage' + whole)
    write('jpeg-cut-in-header.jpg', whole[:whole.index(b'\xff\xda') - 3])
    write('jpeg-cut-after-sos.jpg', whole[:whole.index(b'\xff\xda') + 16])
    write('jpeg-double-eoi.jpg', whole + b'\xff\xd9')
    # A restart-less scan with a stuffed byte broken: 0xFF followed by a marker that is no marker.
    scan = whole.index(b'\xff\xda')
    broken = bytearray(whole)
    at = scan + 40
    broken[at:at + 2] = b'\xff\x03'
    write('jpeg-bad-marker-in-scan.jpg', bytes(broken))
    progressive = subprocess.run(['cjpeg', '-quality', '95', '-progressive', ppm], check=True, capture_output=True).stdout
    write('jpeg-progressive-cut-after-first-scan.jpg', progressive[:progressive.index(b'\xff\xda', progressive.index(b'\xff\xda') + 2)])
    wide = os.path.join(tmp, 'wide.ppm')
    with open(wide, 'wb') as f:
        f.write(b'P6 48 48 255\n' + bytes(v for y in range(48) for x in range(48) for v in (5 * x, 5 * y, 90)))
    restart = subprocess.run(['cjpeg', '-quality', '95', '-restart', '1B', wide], check=True, capture_output=True).stdout
    rst = restart.index(b'\xff\xd0')
    write('jpeg-restart-marker-missing.jpg', restart[:rst] + restart[rst + 2:])
    dqt = whole.index(b'\xff\xdb')
    length = struct.unpack('>H', whole[dqt + 2:dqt + 4])[0]
    write('jpeg-no-quantisation-table.jpg', whole[:dqt] + whole[dqt + 2 + length:])

def webps(tmp):
    png = os.path.join(tmp, 'w.png')
    with open(png, 'wb') as f:
        f.write(corpus.png(W, H, rgba_rows(W, H, sample)))
    lossless = subprocess.run(['cwebp', '-quiet', '-lossless', png, '-o', '-'], check=True, capture_output=True).stdout
    lossy = subprocess.run(['cwebp', '-quiet', '-q', '90', png, '-o', '-'], check=True, capture_output=True).stdout
    riff = lambda data, size: data[:4] + struct.pack('<I', size) + data[8:]
    write('webp-riff-size-larger.webp', riff(lossless, len(lossless) + 100))
    write('webp-riff-size-smaller.webp', riff(lossless, len(lossless) - 20))
    write('webp-riff-size-odd.webp', riff(lossless, len(lossless) - 7))
    write('webp-garbage-after.webp', lossless + b'\0trailing' * 4)
    write('webp-lossy-cut.webp', lossy[:len(lossy) * 3 // 4])
    write('webp-lossless-cut.webp', lossless[:len(lossless) * 3 // 4])

def main():
    os.makedirs(OUT, exist_ok=True)
    pngs()
    gifs()
    with tempfile.TemporaryDirectory() as tmp:
        jpegs(tmp)
        webps(tmp)

if __name__ == '__main__':
    main()
