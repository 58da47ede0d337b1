#!/usr/bin/env python3
"""Packs gltfpack's output (GLTF, its .bin beside it) and the two KTX2 textures into one GLB whose
textures are KHR_texture_basisu images in buffer views: pack-glb.py GLTF COLOUR.ktx2 NORMAL.ktx2 OUT."""
import json, os, struct, sys

source, colour, normal, out = sys.argv[1:5]
gltf = json.load(open(source))
here = os.path.dirname(source)
# gltfpack's uri buffer holds the compressed streams; its other buffer is the decoded fallback size.
binary = bytearray(open(os.path.join(here, gltf['buffers'][0].pop('uri')), 'rb').read())
for path in (colour, normal):
    while len(binary) % 4:
        binary += b'\0'
    data = open(path, 'rb').read()
    gltf['bufferViews'].append({'buffer': 0, 'byteOffset': len(binary), 'byteLength': len(data)})
    binary += data
while len(binary) % 4:
    binary += b'\0'
gltf['buffers'][0]['byteLength'] = len(binary)
first = len(gltf['bufferViews']) - 2
gltf['images'] = [{'bufferView': first, 'mimeType': 'image/ktx2'}, {'bufferView': first + 1, 'mimeType': 'image/ktx2'}]
for i, texture in enumerate(gltf['textures']):
    texture['extensions'] = {'KHR_texture_basisu': {'source': texture.pop('source')}}
for key in ('extensionsUsed', 'extensionsRequired'):
    gltf[key] = gltf.get(key, []) + ['KHR_texture_basisu']
text = json.dumps(gltf, separators=(',', ':')).encode()
text += b' ' * (-len(text) % 4)
with open(out, 'wb') as f:
    f.write(struct.pack('<III', 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(binary)))
    f.write(struct.pack('<II', len(text), 0x4E4F534A) + text)
    f.write(struct.pack('<II', len(binary), 0x004E4942) + bytes(binary))
