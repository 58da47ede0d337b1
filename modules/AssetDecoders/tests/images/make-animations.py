#!/usr/bin/env python3
"""Writes the animated images of animated/ and the AVIF files of avif/: GIFs through ImageMagick's
convert, WebPs through img2webp and gif2webp, APNGs through ffmpeg and, for the chunk cases no tool
writes, by hand from zlib streams, AVIFs through avifenc. Run once; the files are committed."""
import os, runpy, struct, subprocess, tempfile, types, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The still-image corpus script's encoders, loaded without running it.
corpus = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, 'make-corpus.py'), run_name='corpus'))
chunk = corpus.chunk
ANIMATED = os.path.join(HERE, 'animated')
AVIF = HERE

W, H = 8, 6
COLOURS = [(200, 30, 40, 255), (30, 160, 60, 255), (40, 60, 220, 255), (240, 200, 20, 255), (120, 20, 160, 128)]

def picture(width, height, f):
    return corpus.png(width, height, corpus.rgba_rows(width, height, f))

def solid(width, height, colour):
    return picture(width, height, lambda x, y: colour)

def save(tmp, name, data):
    path = os.path.join(tmp, name)
    with open(path, 'wb') as f:
        f.write(data)
    return path

def run(*command):
    subprocess.run(list(command), check=True)

def avifenc(*options):
    subprocess.run(['avifenc', *options], check=True, stdout=subprocess.DEVNULL)

def gifs(tmp):
    base = save(tmp, 'base.png', solid(W, H, COLOURS[0][:3] + (255,)))
    b = save(tmp, 'b.png', solid(4, 3, COLOURS[1]))
    c = save(tmp, 'c.png', solid(2, 2, COLOURS[2]))
    d = save(tmp, 'd.png', picture(3, 2, lambda x, y: COLOURS[3] if x != 1 else (0, 0, 0, 0)))
    # Delays 0, 2, 50 and 1 hundredths; disposals none, background, previous, none.
    run('convert', '-dispose', 'None', '-delay', '0', '-page', '%dx%d+0+0' % (W, H), base,
        '-dispose', 'Background', '-delay', '2', '-page', '+2+1', b,
        '-dispose', 'Previous', '-delay', '50', '-page', '+0+0', c,
        '-dispose', 'None', '-delay', '1', '-page', '+5+4', d,
        '-loop', '0', os.path.join(ANIMATED, 'gif-disposal-8x6.gif'))
    frames = [save(tmp, 'g%d.png' % i, solid(W, H, COLOURS[i][:3] + (255,))) for i in range(3)]
    run('convert', '-delay', '20', *frames, '-loop', '2', os.path.join(ANIMATED, 'gif-loop-2-8x6.gif'))
    # ImageMagick always writes a loop extension; the corpus's own writer leaves it out.
    with open(os.path.join(ANIMATED, 'gif-no-loop-extension-3x2.gif'), 'wb') as f:
        f.write(corpus.gif(3, 2, [[1, 0, 1, 0, 1, 0], [0, 1, 0, 1, 0, 1], [1, 1, 0, 0, 1, 1]]))
    return frames

def webps(tmp, frames):
    translucent = save(tmp, 't.png', picture(W, H, lambda x, y: COLOURS[4] if x < 4 else (0, 0, 0, 0)))
    run('img2webp', '-loop', '0', '-lossless', '-d', '80', frames[0], '-d', '300', translucent, '-lossy', '-q', '90',
        '-d', '5', frames[2], '-o', os.path.join(ANIMATED, 'webp-mixed-8x6.webp'))
    run('img2webp', '-loop', '3', '-lossless', '-d', '100', frames[1], '-d', '100', frames[2],
        '-o', os.path.join(ANIMATED, 'webp-loop-3-8x6.webp'))
    run('gif2webp', '-quiet', '-lossy', '-q', '100', os.path.join(ANIMATED, 'gif-disposal-8x6.gif'), '-o',
        os.path.join(ANIMATED, 'webp-from-gif-disposal-8x6.webp'))

def apng(frames_chunks, plays, default=None):
    ihdr = struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'acTL', struct.pack('>II', len(frames_chunks), plays))
    seq = 0
    if default is not None:
        out += chunk(b'IDAT', zlib.compress(b''.join(b'\0' + r for r in default)))
    for index, (x, y, w, h, delay, dispose, blend, rows) in enumerate(frames_chunks):
        out += chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, w, h, x, y, delay[0], delay[1], dispose, blend))
        seq += 1
        data = zlib.compress(b''.join(b'\0' + r for r in rows))
        if index == 0 and default is None:
            out += chunk(b'IDAT', data)
        else:
            out += chunk(b'fdAT', struct.pack('>I', seq) + data)
            seq += 1
    return out + chunk(b'IEND', b'')

def apngs(tmp, frames):
    rows = lambda w, h, f: corpus.rgba_rows(w, h, f)
    full = lambda colour: rows(W, H, lambda x, y: colour)
    half = (30, 160, 60, 128)
    # Dispose ops none, background, previous; blend ops source and over; delays with a zero denominator.
    with open(os.path.join(ANIMATED, 'apng-ops-8x6.png'), 'wb') as f:
        f.write(apng([(0, 0, W, H, (1, 10), 0, 0, full(COLOURS[0])),
                      (2, 1, 4, 3, (30, 0), 1, 1, rows(4, 3, lambda x, y: half)),
                      (0, 0, 2, 2, (25, 100), 2, 0, rows(2, 2, lambda x, y: COLOURS[2])),
                      (5, 3, 3, 3, (0, 0), 0, 1, rows(3, 3, lambda x, y: half if x else (0, 0, 0, 0))),
                      (1, 1, 3, 2, (40, 100), 0, 0, rows(3, 2, lambda x, y: COLOURS[4]))], 0))
    # The default image is not a frame: the animation starts at the first fcTL after it.
    with open(os.path.join(ANIMATED, 'apng-hidden-default-8x6.png'), 'wb') as f:
        f.write(apng([(0, 0, W, H, (20, 100), 0, 0, full(COLOURS[1])),
                      (0, 0, W, H, (20, 100), 0, 0, full(COLOURS[2]))], 2, default=full(COLOURS[3])))
    run('ffmpeg', '-loglevel', 'error', '-y', '-framerate', '5', '-i', os.path.join(tmp, 'g%d.png'), '-plays', '0',
        '-f', 'apng', os.path.join(ANIMATED, 'apng-ffmpeg-8x6.png'))

def avifs(tmp):
    gradient = save(tmp, 'gradient.png', picture(16, 8, lambda x, y: (16 * x, 32 * y, 255 - 16 * x, 255)))
    alpha = save(tmp, 'alpha.png', picture(16, 8, lambda x, y: (16 * x, 200, 32 * y, 255 if x < 8 else 17 * y)))
    avifenc('--lossless', gradient, os.path.join(AVIF, 'lossless-16x8.avif'))
    avifenc('--min', '10', '--max', '10', '-y', '420', gradient, os.path.join(AVIF, 'lossy-420-16x8.avif'))
    avifenc('--min', '10', '--max', '10', '-y', '444', '-d', '10', gradient,
        os.path.join(AVIF, 'lossy-444-10bit-16x8.avif'))
    avifenc('--lossless', alpha, os.path.join(AVIF, 'alpha-16x8.avif'))
    # An image sequence: 200, 500 and 50 ms.
    frames = [save(tmp, 's%d.png' % i, solid(W, H, COLOURS[i][:3] + (255,))) for i in range(3)]
    avifenc('--lossless', '--timescale', '100', '--duration', '20', frames[0], '--duration', '50', frames[1],
            '--duration', '5', frames[2], os.path.join(ANIMATED, 'avif-sequence-8x6.avif'))
    avif_grids(tmp)
    oriented_avifs(tmp)
    oriented_sequence(tmp)
    with open(os.path.join(AVIF, 'lossless-16x8.avif'), 'rb') as f:
        whole = f.read()
    with open(os.path.join(AVIF, 'truncated-16x8.avif'), 'wb') as f:
        f.write(whole[:len(whole) // 2])

def oriented_avifs(tmp):
    # Rotation (irot, quarter turns anticlockwise) and mirror (imir) properties on a picture whose
    # corners all differ, alone and together; and a 2 x 1 grid turned a quarter.
    corners = save(tmp, 'corners.png', picture(8, 6, lambda x, y: (30 * x, 40 * y, 250 if x < 4 else 20, 255)))
    for name, options in [('irot-1', ['--irot', '1']), ('irot-2', ['--irot', '2']), ('irot-3', ['--irot', '3']),
                          ('imir-0', ['--imir', '0']), ('imir-1', ['--imir', '1']),
                          ('irot-1-imir-0', ['--irot', '1', '--imir', '0']),
                          ('irot-3-imir-1', ['--irot', '3', '--imir', '1'])]:
        avifenc('--lossless', *options, corners, os.path.join(AVIF, 'avif-%s-8x6.avif' % name))
    wide = save(tmp, 'grid-wide.png', picture(128, 64, lambda x, y: (2 * x, 4 * y, 255 - 2 * x, 255)))
    avifenc('--lossless', '-g', '2x1', '--irot', '1', wide, os.path.join(AVIF, 'grids', 'grid-2x1-irot-1-128x64.avif'))

def oriented_sequence(tmp):
    # A sequence turned a quarter and mirrored: its track carries the irot and imir of each frame.
    frames = [save(tmp, 'o%d.png' % i, picture(W, H, lambda x, y, i=i: (30 * x, 40 * y, 250 if x < 4 else 20 + 100 * i, 255)))
              for i in range(2)]
    # Limited range: Chromium reads a sequence's full-range samples as limited (the other sequence's
    # departure), which would hide the turn.
    avifenc('--min', '0', '--max', '0', '-y', '444', '-r', 'limited', '--irot', '1', '--imir', '0', '--timescale', '100',
            '--duration', '30', frames[0],
            '--duration', '30', frames[1], os.path.join(ANIMATED, 'avif-sequence-irot-1-imir-0-8x6.avif'))

def avif_grids(tmp):
    # Still images stored as a 2 x 2 grid of 64 x 64 tiles (the least a grid tile may be), in
    # grids/: lossless, subsampled (the chroma meets at the tile seams) and with an alpha grid.
    grids = os.path.join(AVIF, 'grids')
    os.makedirs(grids, exist_ok=True)
    opaque = save(tmp, 'grid.png', picture(128, 128, lambda x, y: (2 * x, 2 * y, 255 - 2 * x, 255)))
    alpha = save(tmp, 'grid-alpha.png', picture(128, 128, lambda x, y: (2 * x, 200, 2 * y, 255 if x < 64 else 2 * y)))
    avifenc('--lossless', '-g', '2x2', opaque, os.path.join(grids, 'grid-2x2-lossless-128x128.avif'))
    avifenc('--min', '20', '--max', '20', '-y', '420', '-g', '2x2', opaque, os.path.join(grids, 'grid-2x2-420-128x128.avif'))
    avifenc('--lossless', '-g', '2x2', alpha, os.path.join(grids, 'grid-2x2-alpha-128x128.avif'))

def main():
    os.makedirs(ANIMATED, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        frames = gifs(tmp)
        webps(tmp, frames)
        apngs(tmp, frames)
        avifs(tmp)

if __name__ == '__main__':
    main()
