#!/usr/bin/env python3
"""Writes the acceptance scene's source glTF into DIR: a UV sphere and a ground quad sharing one
material, with a colour texture (sRGB) and a normal map (linear) as PNG files gltfpack compresses."""
import base64, json, math, struct, sys, zlib

out = sys.argv[1]
SIZE = 128


def png(path, pixel):
    rows = b''.join(b'\0' + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def colour(x, y):
    # Bands of saturated colour over a gradient: sRGB decoding errors show as brightness shifts.
    cell = (x // 16 + y // 16) % 4
    base = [(220, 60, 40), (40, 160, 220), (240, 200, 50), (60, 190, 90)][cell]
    shade = 0.55 + 0.45 * (y / (SIZE - 1))
    return tuple(int(c * shade) for c in base)


def normal(x, y):
    # Round bumps: tangent-space normals from a height field of cosines.
    k = 2 * math.pi * 4 / SIZE
    dx = -0.6 * math.sin(k * x) * math.cos(k * y)
    dy = -0.6 * math.cos(k * x) * math.sin(k * y)
    n = (dx, dy, 1.0)
    length = math.sqrt(sum(c * c for c in n))
    return tuple(int(round((c / length * 0.5 + 0.5) * 255)) for c in n)


png(out + '/colour.png', colour)
png(out + '/normal.png', normal)

positions, normals, uvs, indices = [], [], [], []
rings, segments = 16, 32
for r in range(rings + 1):
    v = r / rings
    phi = v * math.pi
    for s in range(segments + 1):
        u = s / segments
        theta = u * 2 * math.pi
        n = (math.sin(phi) * math.cos(theta), math.cos(phi), math.sin(phi) * math.sin(theta))
        positions += [c * 1.2 for c in n]
        normals += n
        uvs += [u * 2, v]
for r in range(rings):
    for s in range(segments):
        a = r * (segments + 1) + s
        b = a + segments + 1
        indices += [a, a + 1, b, b, a + 1, b + 1]
sphere_vertices = len(positions) // 3
ground = [(-4, -1.2, -4), (4, -1.2, -4), (-4, -1.2, 4), (4, -1.2, 4)]
for i, p in enumerate(ground):
    positions += p
    normals += (0, 1, 0)
    uvs += [(i % 2) * 4, (i // 2) * 4]
ground_indices = [sphere_vertices + i for i in (0, 2, 1, 1, 2, 3)]

blob = b''
views = []
def view(data, target):
    global blob
    while len(blob) % 4:
        blob += b'\0'
    views.append({'buffer': 0, 'byteOffset': len(blob), 'byteLength': len(data), 'target': target})
    blob += data
    return len(views) - 1

count = len(positions) // 3
pv = view(struct.pack('<%df' % len(positions), *positions), 34962)
nv = view(struct.pack('<%df' % len(normals), *normals), 34962)
tv = view(struct.pack('<%df' % len(uvs), *uvs), 34962)
iv = view(struct.pack('<%dH' % len(indices), *indices), 34963)
gv = view(struct.pack('<%dH' % len(ground_indices), *ground_indices), 34963)
lo = [min(positions[i::3]) for i in range(3)]
hi = [max(positions[i::3]) for i in range(3)]
accessors = [
    {'bufferView': pv, 'componentType': 5126, 'count': count, 'type': 'VEC3', 'min': lo, 'max': hi},
    {'bufferView': nv, 'componentType': 5126, 'count': count, 'type': 'VEC3'},
    {'bufferView': tv, 'componentType': 5126, 'count': count, 'type': 'VEC2'},
    {'bufferView': iv, 'componentType': 5123, 'count': len(indices), 'type': 'SCALAR'},
    {'bufferView': gv, 'componentType': 5123, 'count': len(ground_indices), 'type': 'SCALAR'},
]
attributes = {'POSITION': 0, 'NORMAL': 1, 'TEXCOORD_0': 2}
gltf = {
    'asset': {'version': '2.0', 'generator': 'make-source.py'},
    'scene': 0,
    'scenes': [{'nodes': [0, 1]}],
    'nodes': [{'mesh': 0, 'name': 'sphere'}, {'mesh': 1, 'name': 'ground'}],
    'meshes': [{'primitives': [{'attributes': attributes, 'indices': 3, 'material': 0}]},
               {'primitives': [{'attributes': attributes, 'indices': 4, 'material': 0}]}],
    'materials': [{'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}, 'metallicFactor': 0.0,
                                            'roughnessFactor': 0.6},
                   'normalTexture': {'index': 1}}],
    'textures': [{'source': 0, 'sampler': 0}, {'source': 1, 'sampler': 0}],
    'samplers': [{'magFilter': 9729, 'minFilter': 9987, 'wrapS': 10497, 'wrapT': 10497}],
    'images': [{'uri': 'colour.png'}, {'uri': 'normal.png'}],
    'buffers': [{'byteLength': len(blob), 'uri': 'data:application/octet-stream;base64,' + base64.b64encode(blob).decode()}],
    'bufferViews': views,
    'accessors': accessors,
}
with open(out + '/source.gltf', 'w') as f:
    json.dump(gltf, f)
