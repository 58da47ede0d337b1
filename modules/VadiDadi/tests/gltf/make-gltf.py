#!/usr/bin/env python3
"""Writes textured.glb: two unlit-looking quads side by side, the left one textured with the PNG
fixture of the texture-source uploads and the right one with its JPEG, every buffer and image
embedded; the glTF the sample viewer acceptance renders."""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.join(HERE, "..", "sources")


def pad(data, fill=b"\0"):
    return data + fill * (-len(data) % 4)


png = open(os.path.join(SOURCES, "alpha-4x4.png"), "rb").read()
jpeg = open(os.path.join(SOURCES, "photo-5x4.jpg"), "rb").read()
positions = [-1.05, -0.5, 0, -0.05, -0.5, 0, -0.05, 0.5, 0, -1.05, 0.5, 0,
             0.05, -0.5, 0, 1.05, -0.5, 0, 1.05, 0.5, 0, 0.05, 0.5, 0]
normals = [0, 0, 1] * 8
uvs = [0, 1, 1, 1, 1, 0, 0, 0] * 2
indices = [0, 1, 2, 0, 2, 3]
blobs = [struct.pack("<%df" % len(positions), *positions), struct.pack("<%df" % len(normals), *normals),
         struct.pack("<%df" % len(uvs), *uvs), struct.pack("<%dH" % len(indices), *indices), png, jpeg]
views, binary = [], b""
for blob in blobs:
    views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(blob)})
    binary += pad(blob)
for i, target in enumerate([34962, 34962, 34962, 34963]):
    views[i]["target"] = target
accessors = [
    {"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3", "min": [-1.05, -0.5, 0], "max": [-0.05, 0.5, 0]},
    {"bufferView": 0, "byteOffset": 48, "componentType": 5126, "count": 4, "type": "VEC3", "min": [0.05, -0.5, 0], "max": [1.05, 0.5, 0]},
    {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC3"},
    {"bufferView": 2, "componentType": 5126, "count": 4, "type": "VEC2"},
    {"bufferView": 3, "componentType": 5123, "count": 6, "type": "SCALAR"},
]
material = lambda texture: {"pbrMetallicRoughness": {"baseColorTexture": {"index": texture}, "metallicFactor": 0.0,
                                                     "roughnessFactor": 1.0},
                            "emissiveTexture": {"index": texture}, "emissiveFactor": [1, 1, 1]}
gltf = {
    "asset": {"version": "2.0", "generator": "tovarin tests"},
    "scene": 0, "scenes": [{"nodes": [0, 1]}],
    "nodes": [{"mesh": 0}, {"mesh": 1}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": p, "NORMAL": 2, "TEXCOORD_0": 3}, "indices": 4, "material": m}]}
               for p, m in ((0, 0), (1, 1))],
    "materials": [material(0), material(1)],
    "samplers": [{"magFilter": 9728, "minFilter": 9728}],
    "images": [{"bufferView": 4, "mimeType": "image/png"}, {"bufferView": 5, "mimeType": "image/jpeg"}],
    "textures": [{"source": 0, "sampler": 0}, {"source": 1, "sampler": 0}],
    "accessors": accessors, "bufferViews": views, "buffers": [{"byteLength": len(binary)}],
}
text = pad(json.dumps(gltf, separators=(",", ":")).encode(), b" ")
glb = struct.pack("<III", 0x46546C67, 2, 12 + 8 + len(text) + 8 + len(binary)) + \
    struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + binary
with open(os.path.join(HERE, "textured.glb"), "wb") as f:
    f.write(glb)
