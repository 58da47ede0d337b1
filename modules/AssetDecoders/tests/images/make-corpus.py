#!/usr/bin/env python3
"""Writes the image loader's corpus: small PNG, GIF, Radiance HDR and WebP files with the features
the tests name. Run once; the files are committed. WebP and JPEG files need libwebp's cwebp and
img2webp and libjpeg-turbo's cjpeg (tools/setup.sh installs them)."""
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
        write('exif-orientation-6-8x4.jpg', exif_orientation(cjpeg(ppm), 6))
        source = os.path.join(HERE, 'rgba-3x2.png')
        subprocess.run(['cwebp', '-quiet', '-lossless', '-exact', source, '-o',
                        os.path.join(HERE, 'lossless-alpha-3x2.webp')], check=True)
        subprocess.run(['cwebp', '-quiet', '-q', '90', opaque, '-o', os.path.join(HERE, 'lossy-3x2.webp')], check=True)
        subprocess.run(['img2webp', '-lossless', source, inverse, '-o',
                        os.path.join(HERE, 'animated-2-frames.webp')], check=True)

if __name__ == '__main__':
    main()
