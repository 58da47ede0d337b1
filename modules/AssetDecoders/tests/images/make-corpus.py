#!/usr/bin/env python3
"""Writes the image loader's corpus: small PNG, JPEG, GIF, WebP, BMP, ICO/CUR files with the
features the tests name, and files of formats no browser shows (PNM, TGA, PSD, Radiance HDR). Run
once; the files are committed. WebP and JPEG files need libwebp's cwebp and img2webp, libjpeg-turbo's
cjpeg and ImageMagick's convert (tools/setup.sh installs them)."""
import os, struct, subprocess, tempfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png(width, height, rows, depth=8, colour=6, extra_before=b'', extra_after=b''):
    raw = b''.join(b'\0' + r for r in rows)
    ihdr = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra_before + chunk(b'IDAT', zlib.compress(raw)) +
            extra_after + chunk(b'IEND', b''))

def rgba_rows(width, height, f):
    return [bytes(v for x in range(width) for v in f(x, y)) for y in range(height)]

def sample(x, y):
    return (40 * x + 20, 200 - 50 * y, 90 + 30 * x * y, 255 if (x + y) % 3 else 128)

def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)

def gif(width, height, frames):
    # Two-colour palette (black, red); each frame's pixels are LZW codes of width 3 behind a clear
    # code every few codes, so the table never grows.
    out = bytearray(b'GIF89a' + struct.pack('<HH', width, height) + bytes([0x80, 0, 0]))
    out += bytes([0, 0, 0, 255, 0, 0])
    for index, pixels in enumerate(frames):
        out += bytes([0x21, 0xF9, 4, 0x04, 10, 0, 0, 0])  # graphic control: keep, 0.1 s
        out += bytes([0x2C]) + struct.pack('<HHHH', 0, 0, width, height) + bytes([0])
        codes, bits, nbits = [], 0, 0
        stream = bytearray()
        for i, p in enumerate(pixels):
            if i % 2 == 0:
                codes.append(4)  # clear
            codes.append(p)
        codes.append(5)  # end of information
        for c in codes:
            bits |= c << nbits
            nbits += 3
            while nbits >= 8:
                stream.append(bits & 0xff); bits >>= 8; nbits -= 8
        if nbits:
            stream.append(bits & 0xff)
        out += bytes([2])
        for i in range(0, len(stream), 255):
            block = stream[i:i + 255]
            out += bytes([len(block)]) + block
        out += bytes([0])
    out += bytes([0x3B])
    return bytes(out)

def hdr(width, height):
    head = b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n' + b'-Y %d +X %d\n' % (height, width)
    # Flat scanlines (width below 8 is never run-length coded): RGBE with exponent 129 = x 2.
    body = bytes(v for y in range(height) for x in range(width) for v in (128, 64 + 32 * x, 32 * y, 129))
    return head + body

def icc_linear_srgb():
    # A matrix/TRC RGB display profile: sRGB's D50-adapted primaries with linear (gamma 1.0) curves.
    def s15(v):
        return struct.pack('>i', int(round(v * 65536)))
    def xyz(x, y, z):
        return b'XYZ ' + b'\0' * 4 + s15(x) + s15(y) + s15(z)
    curve = b'curv' + b'\0' * 4 + struct.pack('>I', 1) + struct.pack('>H', 256) + b'\0\0'
    desc = b'desc' + b'\0' * 4 + struct.pack('>I', 7) + b'linear\0' + b'\0' * 8 + b'\0' * 67
    tags = [(b'desc', desc), (b'wtpt', xyz(0.9642, 1.0, 0.8249)), (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)),
            (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)), (b'bXYZ', xyz(0.1431, 0.0606, 0.7141)),
            (b'rTRC', curve), (b'gTRC', curve), (b'bTRC', curve), (b'cprt', b'text\0\0\0\0none\0')]
    offset = 128 + 4 + 12 * len(tags)
    table, data = b'', b''
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b'\0'
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    body = struct.pack('>I', len(tags)) + table + data
    size = 128 + len(body)
    header = struct.pack('>I', size) + b'none' + bytes([2, 0x10, 0, 0]) + b'mntrRGB XYZ ' + bytes(12)
    header += b'acsp' + b'\0' * 4 + b'\0' * 4 + b'\0' * 4 + b'\0' * 4 + b'\0' * 8 + b'\0' * 4
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + b'\0' * 4 + b'\0' * 16 + b'\0' * 28
    assert len(header) == 128, len(header)
    return header + body

def exif_orientation(jpeg, orientation):
    # An APP1 Exif segment (big-endian TIFF, one IFD entry) spliced in after SOI.
    tiff = b'MM\0\x2a' + struct.pack('>I', 8) + struct.pack('>H', 1)
    tiff += struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0) + struct.pack('>I', 0)
    body = b'Exif\0\0' + tiff
    return jpeg[:2] + b'\xff\xe1' + struct.pack('>H', len(body) + 2) + body + jpeg[2:]

def exif_tiff(orientation):
    # Big-endian TIFF with one IFD entry: the orientation.
    tiff = b'MM\0\x2a' + struct.pack('>I', 8) + struct.pack('>H', 1)
    return tiff + struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0) + struct.pack('>I', 0)

def webp_exif(tmp):
    # Lossless WebP files with an EXIF chunk (webpmux), for orientations 2 to 8, one whose chunk
    # starts with the JPEG segment's "Exif" prefix, and a lossy one.
    source = os.path.join(HERE, 'rgba-3x2.png')
    still = os.path.join(tmp, 'still.webp')
    subprocess.run(['cwebp', '-quiet', '-lossless', '-exact', source, '-o', still], check=True)
    for orientation in range(2, 9):
        exif = os.path.join(tmp, 'exif-%d.bin' % orientation)
        with open(exif, 'wb') as f:
            f.write(exif_tiff(orientation))
        subprocess.run(['webpmux', '-set', 'exif', exif, still, '-o',
                        os.path.join(HERE, 'exif-orientation-%d-3x2.webp' % orientation)], check=True,
                       stdout=subprocess.DEVNULL)
    prefixed = os.path.join(tmp, 'exif-prefixed.bin')
    with open(prefixed, 'wb') as f:
        f.write(b'Exif\0\0' + exif_tiff(6))
    subprocess.run(['webpmux', '-set', 'exif', prefixed, still, '-o',
                    os.path.join(HERE, 'exif-prefixed-orientation-6-3x2.webp')], check=True, stdout=subprocess.DEVNULL)
    lossy = os.path.join(tmp, 'lossy.webp')
    subprocess.run(['cwebp', '-quiet', '-q', '90', source, '-o', lossy], check=True)
    subprocess.run(['webpmux', '-set', 'exif', os.path.join(tmp, 'exif-6.bin'), lossy, '-o',
                    os.path.join(HERE, 'exif-orientation-6-lossy-3x2.webp')], check=True, stdout=subprocess.DEVNULL)

def bmp_file(width, height, bits, pixel_bytes, header=40, compression=0, palette=b'', masks=b'',
             top_down=False, colours_used=0):
    # File header, then a core (12), info (40) or V4 (108) header, masks, palette, pixels.
    if header == 12:
        info = struct.pack('<IHHHH', 12, width, height, 1, bits)
    else:
        info = struct.pack('<IiiHHIIiiII', header, width, -height if top_down else height, 1, bits, compression,
                           len(pixel_bytes), 2835, 2835, colours_used, 0)
        if header > 40:
            info += masks + b'\0' * (header - 40 - len(masks))
            masks = b''
    offset = 14 + len(info) + len(masks) + len(palette)
    return (b'BM' + struct.pack('<IHHI', offset + len(pixel_bytes), 0, 0, offset) + info + masks + palette +
            pixel_bytes)

def bmp_rows(width, height, bits, f, top_down=False):
    # Rows padded to four bytes, bottom row first unless top-down; f gives a row's packed bytes.
    stride = (width * bits + 31) // 32 * 4
    rows = [f(y) for y in range(height)]
    if not top_down:
        rows.reverse()
    return b''.join(r + b'\0' * (stride - len(r)) for r in rows)

def pack_indices(indices, bits):
    out, acc, n = bytearray(), 0, 0
    for i in indices:
        acc = (acc << bits) | i
        n += bits
        if n == 8:
            out.append(acc); acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)

PALETTE16 = [(16 * i, 255 - 16 * i, (97 * i) % 256) for i in range(16)]

def palette_bytes(colours, entry=4):
    return b''.join(bytes((b, g, r)) + (b'\0' if entry == 4 else b'') for r, g, b in colours)

def bmps():
    w, h = 5, 3
    rgb = lambda x, y: (40 * x + 20, 200 - 60 * y, (90 + 25 * x * y) % 256)
    write('bmp-24-5x3.bmp', bmp_file(w, h, 24, bmp_rows(w, h, 24, lambda y: b''.join(bytes(rgb(x, y)[::-1]) for x in range(w)))))
    write('bmp-24-top-down-5x3.bmp', bmp_file(w, h, 24, bmp_rows(w, h, 24, lambda y: b''.join(bytes(rgb(x, y)[::-1]) for x in range(w)), True), top_down=True))
    write('bmp-core-24-5x3.bmp', bmp_file(w, h, 24, bmp_rows(w, h, 24, lambda y: b''.join(bytes(rgb(x, y)[::-1]) for x in range(w))), header=12))
    argb = lambda x, y: bytes(rgb(x, y)[::-1]) + bytes([(60 * x + 40 * y) % 256])
    write('bmp-32-alpha-v4-5x3.bmp', bmp_file(w, h, 32, bmp_rows(w, h, 32, lambda y: b''.join(argb(x, y) for x in range(w))),
                                               header=108, compression=3, masks=struct.pack('<IIII', 0xff0000, 0xff00, 0xff, 0xff000000)))
    write('bmp-32-zero-alpha-5x3.bmp', bmp_file(w, h, 32, bmp_rows(w, h, 32, lambda y: b''.join(bytes(rgb(x, y)[::-1]) + b'\0' for x in range(w)))))
    write('bmp-32-some-alpha-5x3.bmp', bmp_file(w, h, 32, bmp_rows(w, h, 32, lambda y: b''.join(argb(x, y) for x in range(w)))))
    p565 = lambda x, y: struct.pack('<H', ((rgb(x, y)[0] >> 3) << 11) | ((rgb(x, y)[1] >> 2) << 5) | (rgb(x, y)[2] >> 3))
    write('bmp-16-565-5x3.bmp', bmp_file(w, h, 16, bmp_rows(w, h, 16, lambda y: b''.join(p565(x, y) for x in range(w))),
                                         compression=3, masks=struct.pack('<III', 0xf800, 0x07e0, 0x001f)))
    p555 = lambda x, y: struct.pack('<H', ((rgb(x, y)[0] >> 3) << 10) | ((rgb(x, y)[1] >> 3) << 5) | (rgb(x, y)[2] >> 3))
    write('bmp-16-555-5x3.bmp', bmp_file(w, h, 16, bmp_rows(w, h, 16, lambda y: b''.join(p555(x, y) for x in range(w)))))
    index = lambda x, y: (x * 3 + y * 5) % 16
    write('bmp-8-palette-5x3.bmp', bmp_file(w, h, 8, bmp_rows(w, h, 8, lambda y: bytes(index(x, y) for x in range(w))),
                                            palette=palette_bytes(PALETTE16), colours_used=16))
    write('bmp-4-palette-5x3.bmp', bmp_file(w, h, 4, bmp_rows(w, h, 4, lambda y: pack_indices([index(x, y) for x in range(w)], 4)),
                                            palette=palette_bytes(PALETTE16)))
    write('bmp-1-5x3.bmp', bmp_file(w, h, 1, bmp_rows(w, h, 1, lambda y: pack_indices([(x + y) % 2 for x in range(w)], 1)),
                                    palette=palette_bytes([(250, 10, 10), (10, 10, 250)])))
    write('bmp-core-8-palette-5x3.bmp', bmp_file(w, h, 8, bmp_rows(w, h, 8, lambda y: bytes(index(x, y) for x in range(w))),
                                                 header=12, palette=palette_bytes(PALETTE16 * 16, entry=3)))
    # RLE8: bottom row a run of 2 then an absolute run of 3; middle row a delta past two pixels;
    # top row a run of 5; then end of bitmap.
    rle8 = bytes([2, 1, 0, 3, 7, 9, 4, 0, 0, 0]) + bytes([1, 2, 0, 2, 2, 0, 2, 3, 0, 0]) + bytes([5, 11, 0, 1])
    write('bmp-rle8-5x3.bmp', bmp_file(w, h, 8, rle8, compression=1, palette=palette_bytes(PALETTE16), colours_used=16))
    rle4 = bytes([5, 0x12, 0, 0]) + bytes([0, 5, 0x34, 0x56, 0x70, 0, 0, 0]) + bytes([4, 0x9A, 0, 1])
    write('bmp-rle4-5x3.bmp', bmp_file(w, h, 4, rle4, compression=2, palette=palette_bytes(PALETTE16)))
    whole = bmp_file(w, h, 24, bmp_rows(w, h, 24, lambda y: b''.join(bytes(rgb(x, y)[::-1]) for x in range(w))))
    write('bmp-24-truncated-5x3.bmp', whole[:len(whole) - 20])

def icon_dib(w, h, bits, pixel_rows, and_rows, palette=b''):
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, bits, 0, 0, 0, 0, len(palette) // 4, 0)
    return info + palette + pixel_rows + and_rows

def icon_file(kind, entries):
    # entries: (width, height, bits, data)
    out = struct.pack('<HHH', 0, kind, len(entries))
    offset = 6 + 16 * len(entries)
    body = b''
    for w, h, bits, data in entries:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body

def icons():
    argb = lambda x, y: bytes(((90 + 30 * y) % 256, (50 * x) % 256, 200, 255 if (x + y) % 3 else 0))
    w = 4
    rows32 = bmp_rows(w, w, 32, lambda y: b''.join(argb(x, y) for x in range(w)))
    mask = bmp_rows(w, w, 1, lambda y: pack_indices([1 if x == y else 0 for x in range(w)], 1))
    small = bmp_rows(2, 2, 8, lambda y: bytes([y, 1 - y]))
    small_mask = bmp_rows(2, 2, 1, lambda y: pack_indices([0, 1], 1))
    write('ico-two-sizes.ico', icon_file(1, [(2, 2, 8, icon_dib(2, 2, 8, small, small_mask, palette_bytes(PALETTE16[:2]))),
                                             (w, w, 32, icon_dib(w, w, 32, rows32, mask))]))
    rows8 = bmp_rows(w, w, 8, lambda y: bytes((x + 2 * y) % 16 for x in range(w)))
    write('ico-8-and-mask.ico', icon_file(1, [(w, w, 8, icon_dib(w, w, 8, rows8, mask, palette_bytes(PALETTE16)))]))
    with open(os.path.join(HERE, 'rgba-3x2.png'), 'rb') as f:
        png_data = f.read()
    write('ico-png-entry.ico', icon_file(1, [(3, 2, 32, png_data)]))
    write('cursor-4x4.cur', icon_file(2, [(w, w, 0, icon_dib(w, w, 8, rows8, mask, palette_bytes(PALETTE16)))]))

def refused_formats(tmp):
    write('pgm16-4x4.pgm', b'P5 4 4 65535\n' + bytes(range(32)))
    write('ppm-3x2.ppm', b'P6 3 2 255\n' + bytes(range(18)))
    # A scanline 8 wide that starts run-length coding and ends inside its first run.
    write('radiance-truncated-rle.hdr', b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n\x02\x02\x00\x08\x85')
    source = os.path.join(HERE, 'rgba-3x2.png')
    for name in ('tga-3x2.tga', 'psd-3x2.psd'):
        subprocess.run(['convert', source, os.path.join(HERE, name)], check=True)

def more_pngs():
    w, h = 3, 2
    rows = rgba_rows(w, h, sample)
    plte = chunk(b'PLTE', bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 20]))
    trns = chunk(b'tRNS', bytes([255, 128, 0]))
    write('palette-trns-3x2.png', png(w, h, [bytes([0, 1, 2]), bytes([3, 2, 1])], colour=3, extra_before=plte + trns))
    # More transparency entries than palette entries: browsers keep the first four.
    long_trns = chunk(b'tRNS', bytes([255, 128, 0, 64, 10, 20]))
    write('palette-trns-longer-than-palette-3x2.png',
          png(w, h, [bytes([0, 1, 2]), bytes([3, 2, 1])], colour=3, extra_before=plte + long_trns))
    write('grey2-5x2.png', png(5, 2, [bytes([0b00011011, 0b00000000]), bytes([0b11100100, 0b11000000])], depth=2, colour=0))
    write('grey-alpha-3x2.png', png(w, h, [bytes([10, 255, 128, 100, 250, 0]), bytes([0, 50, 60, 255, 200, 200])], colour=4))
    # Eight rows, each compressed with a full flush so a cut after four rows leaves four decodable.
    tall = rgba_rows(4, 8, lambda x, y: (30 * x, 25 * y, 200, 255))
    packer = zlib.compressobj()
    stream, cut = b'', 0
    for i, r in enumerate(tall):
        stream += packer.compress(b'\0' + r) + packer.flush(zlib.Z_FULL_FLUSH)
        if i == 3:
            cut = len(stream)
    stream += packer.flush()
    ihdr = chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 8, 8, 6, 0, 0, 0))
    head = b'\x89PNG\r\n\x1a\n' + ihdr
    write('truncated-half-rows-4x8.png', head + struct.pack('>I', len(stream)) + b'IDAT' + stream[:cut])
    subprocess.run(['convert', os.path.join(HERE, 'rgba-3x2.png'), '-interlace', 'PNG', '-define', 'png:exclude-chunk=all',
                    os.path.join(HERE, 'interlaced-3x2.png')], check=True)

def more_gifs():
    w, h = 3, 2
    frame = [1, 0, 1, 0, 1, 0]
    data = bytearray(gif(w, h, [frame]))
    data[13 + 6 + 3] = 0x05  # graphic control: transparent colour flag
    data[13 + 6 + 6] = 0     # transparent index 0 (black)
    write('gif-transparent.gif', bytes(data))
    small = bytearray(gif(w, h, [frame]))
    small[6:10] = struct.pack('<HH', 2, 1)  # a screen smaller than its image
    write('gif-screen-smaller.gif', bytes(small))
    large = bytearray(gif(w, h, [frame]))
    large[6:10] = struct.pack('<HH', 5, 4)  # a screen larger than its image
    write('gif-screen-larger.gif', bytes(large))
    old = bytearray(large)
    old[0:6] = b'GIF87a'
    write('gif87a-screen-larger.gif', bytes(old))
    write('gif-truncated.gif', bytes(gif(w, h, [frame]))[:-6])
    subprocess.run(['convert', os.path.join(HERE, 'rgba-3x2.png'), '-background', 'white', '-flatten', '-interlace', 'GIF',
                    os.path.join(HERE, 'gif-interlaced-3x2.gif')], check=True)

def more_jpegs(tmp):
    ppm = os.path.join(tmp, 'odd.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6 7 5 255\n' + bytes(v for y in range(5) for x in range(7) for v in (35 * x, 50 * y, 255 - 35 * x)))
    write('subsampled-422-7x5.jpg', cjpeg(ppm, '-sample', '2x1'))
    write('subsampled-420-7x5.jpg', cjpeg(ppm, '-sample', '2x2'))
    write('arithmetic-7x5.jpg', cjpeg(ppm, '-arithmetic'))
    whole = cjpeg(ppm)
    write('no-end-marker-7x5.jpg', whole[:-2])
    big = os.path.join(tmp, 'big.ppm')
    with open(big, 'wb') as f:
        f.write(b'P6 16 32 255\n' + bytes(v for y in range(32) for x in range(16) for v in (15 * x, 8 * y, 128)))
    baseline = cjpeg(big)
    write('truncated-baseline-16x32.jpg', baseline[:len(baseline) * 2 // 3])
    progressive = cjpeg(big, '-progressive')
    write('truncated-progressive-16x32.jpg', progressive[:len(progressive) * 2 // 3])
    subprocess.run(['convert', os.path.join(HERE, 'baseline-8x4.jpg'), '-colorspace', 'CMYK', '-strip',
                    os.path.join(HERE, 'cmyk-8x4.jpg')], check=True)

def cjpeg(ppm, *options):
    return subprocess.run(['cjpeg', '-quality', '95', *options, ppm], check=True, capture_output=True).stdout

def main():
    w, h = 3, 2
    rows = rgba_rows(w, h, sample)
    write('rgba-3x2.png', png(w, h, rows))
    write('rgba16-3x2.png', png(w, h, [bytes(b for v in r for b in (v, 0x7f)) for r in rows], depth=16))
    iccp = chunk(b'iCCP', b'linear\0\0' + zlib.compress(icc_linear_srgb()))
    write('iccp-linear-3x2.png', png(w, h, rows, extra_before=iccp))
    write('gama-1.0-3x2.png', png(w, h, rows, extra_before=chunk(b'gAMA', struct.pack('>I', 100000))))
    # What ImageMagick writes: gAMA 1/2.2 and the sRGB chromaticities.
    chrm = chunk(b'cHRM', struct.pack('>8I', 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000))
    write('gama-2.2-chrm-srgb-3x2.png', png(w, h, rows, extra_before=chunk(b'gAMA', struct.pack('>I', 45455)) + chrm))
    write('srgb-chunk-3x2.png', png(w, h, rows, extra_before=chunk(b'sRGB', bytes([0]))))
    actl = chunk(b'acTL', struct.pack('>II', 2, 0))
    fctl = lambda seq: chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, w, h, 0, 0, 1, 10, 0, 0))
    second = zlib.compress(b''.join(b'\0' + bytes(255 - v for v in r) for r in rows))
    write('apng-2-frames.png', png(w, h, rows, extra_before=actl + fctl(0),
                                   extra_after=fctl(1) + chunk(b'fdAT', struct.pack('>I', 2) + second)))
    write('actl-after-idat.png', png(w, h, rows, extra_after=actl))
    full = png(w, h, rows)
    write('truncated-idat.png', full[:full.index(b'IDAT') + 10])
    frame = [1, 0, 1, 0, 1, 0]
    write('gif-1-frame.gif', gif(w, h, [frame]))
    write('gif-2-frames.gif', gif(w, h, [frame, [1 - p for p in frame]]))
    write('radiance-3x2.hdr', hdr(w, h))
    with tempfile.TemporaryDirectory() as tmp:
        opaque = os.path.join(tmp, 'opaque.png')
        with open(opaque, 'wb') as f:
            f.write(png(w, h, rgba_rows(w, h, lambda x, y: sample(x, y)[:3] + (255,))))
        inverse = os.path.join(tmp, 'inverse.png')
        with open(inverse, 'wb') as f:
            f.write(png(w, h, [bytes(255 - v if i % 4 != 3 else v for i, v in enumerate(r)) for r in rows]))
        ppm = os.path.join(tmp, 'picture.ppm')
        with open(ppm, 'wb') as f:
            f.write(b'P6 8 4 255\n' + bytes(v for y in range(4) for x in range(8)
                                              for v in (30 * x, 60 * y, 255 - 30 * x)))
        write('baseline-8x4.jpg', cjpeg(ppm))
        write('progressive-8x4.jpg', cjpeg(ppm, '-progressive'))
        write('grey-8x4.jpg', cjpeg(ppm, '-grayscale'))
        for orientation in range(1, 9):
            write('exif-orientation-%d-8x4.jpg' % orientation, exif_orientation(cjpeg(ppm), orientation))
        source = os.path.join(HERE, 'rgba-3x2.png')
        subprocess.run(['cwebp', '-quiet', '-lossless', '-exact', source, '-o',
                        os.path.join(HERE, 'lossless-alpha-3x2.webp')], check=True)
        subprocess.run(['cwebp', '-quiet', '-q', '90', opaque, '-o', os.path.join(HERE, 'lossy-3x2.webp')], check=True)
        subprocess.run(['cwebp', '-quiet', '-lossless', '-exact', '-metadata', 'icc', os.path.join(HERE, 'iccp-linear-3x2.png'),
                        '-o', os.path.join(HERE, 'iccp-linear-3x2.webp')], check=True)
        subprocess.run(['img2webp', '-lossless', source, inverse, '-o',
                        os.path.join(HERE, 'animated-2-frames.webp')], check=True)
        bmps()
        icons()
        refused_formats(tmp)
        more_pngs()
        more_gifs()
        more_jpegs(tmp)
        webp_exif(tmp)

if __name__ == '__main__':
    main()
