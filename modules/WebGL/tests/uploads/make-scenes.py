#!/usr/bin/env python3
"""Writes upload-scenes.json: for every internal format, format and type WebGL 2 uploads, a 4 x 4
texture from an array view (and, for the pairs a texture source may use, from an ImageData) under
the unpack flags, drawn into the canvas texel for texel and read back. record.sh then records what
Chromium reads back (upload-recording.json); the realm tests replay the same scenes."""

import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

VERTEX = ("#version 300 es\nvoid main() { vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);"
          " gl_Position = vec4(p, 0.0, 1.0); }\n")
# How each kind of texture reaches 8-bit output: floats as they are, signed normalised and signed
# integers shifted into [0, 1], unsigned integers over 255.
FRAGMENT = {
    "float": "precision highp sampler2D; uniform sampler2D t; void main() { o = texelFetch(t, ivec2(gl_FragCoord.xy), 0); }",
    "snorm": "precision highp sampler2D; uniform sampler2D t; void main() { o = texelFetch(t, ivec2(gl_FragCoord.xy), 0) * 0.5 + 0.5; }",
    "uint": "uniform highp usampler2D t; void main() { o = vec4(texelFetch(t, ivec2(gl_FragCoord.xy), 0)) / 255.0; }",
    "int": "uniform highp isampler2D t; void main() { o = (vec4(texelFetch(t, ivec2(gl_FragCoord.xy), 0)) + 128.0) / 255.0; }",
}

N = 16  # texels


def unorm_bytes(channels, alpha_channel=None):
    out = []
    for i in range(N):
        for c in range(channels):
            if c == alpha_channel:
                out.append([255, 128, 0, 64, 200, 255, 17, 255][i % 8])
            else:
                out.append((i * 37 + c * 71 + 13) % 256)
    return out


def floats(channels, alpha_channel=None):
    out = []
    for i in range(N):
        for c in range(channels):
            if c == alpha_channel:
                out.append([1.0, 0.5, 0.0, 0.25][i % 4])
            else:
                out.append(((i * 5 + c * 3) % 16) / 15.0)
    return out


def half(value):
    return struct.unpack("<H", struct.pack("<e", value))[0]


def typed_source(kind, fmt_channels, alpha_channel):
    """The array view of 16 texels for (kind of type)."""
    if kind == "u8":
        return {"u8": unorm_bytes(fmt_channels, alpha_channel)}
    if kind == "i8":
        return {"i8": [((v * 3) % 256) - 128 for v in unorm_bytes(fmt_channels)]}
    if kind == "u16":
        return {"u16": [v * 257 for v in unorm_bytes(fmt_channels, alpha_channel)]}
    if kind == "u16int":
        return {"u16": unorm_bytes(fmt_channels)}
    if kind == "i16":
        return {"i16": [((v * 3) % 256) - 128 for v in unorm_bytes(fmt_channels)]}
    if kind == "u32int":
        return {"u32": unorm_bytes(fmt_channels)}
    if kind == "i32":
        return {"i32": [((v * 3) % 256) - 128 for v in unorm_bytes(fmt_channels)]}
    if kind == "f32":
        return {"f32": floats(fmt_channels, alpha_channel)}
    if kind == "half":
        return {"u16": [half(v) for v in floats(fmt_channels, alpha_channel)]}
    if kind == "p4444":
        return {"u16": [(i * 4099 + 0x1235) & 0xFFF0 | [15, 8, 0, 4][i % 4] for i in range(N)]}
    if kind == "p5551":
        return {"u16": [((i * 2731 + 0x3A5) & 0xFFFE) | (i % 2) for i in range(N)]}
    if kind == "p565":
        return {"u16": [(i * 4111 + 0x1357) & 0xFFFF for i in range(N)]}
    if kind == "p2101010":
        return {"u32": [((i * 67 + 5) % 1024) | (((i * 131 + 7) % 1024) << 10) | (((i * 29 + 901) % 1024) << 20) |
                        ((i % 4) << 30) for i in range(N)]}
    if kind == "p2101010int":
        return {"u32": [((i * 7) % 256) | (((i * 13) % 256) << 10) | (((i * 29) % 256) << 20) | ((i % 4) << 30)
                        for i in range(N)]}
    if kind == "p11f":
        # small floats k/16 in each channel: exact in 11- and 10-bit floats
        def f11(v):  # v = m/16, 0 < v < 1
            if v == 0:
                return 0
            e = 0
            while v < 1.0:
                v *= 2
                e -= 1
            return ((e + 15) << 6) | int(round((v - 1.0) * 64))

        def f10(v):
            return f11(v) >> 1
        return {"u32": [f11(((i * 3) % 16) / 16.0) | (f11(((i * 5 + 1) % 16) / 16.0) << 11) |
                        (f10(((i * 7 + 2) % 16) / 16.0) << 22) for i in range(N)]}
    if kind == "p999e5":
        # exponent 15 (scale 2^-9): mantissas m/511 ~ values below 1
        return {"u32": [((i * 31) % 512) | (((i * 57 + 3) % 512) << 9) | (((i * 11 + 300) % 512) << 18) | (15 << 27)
                        for i in range(N)]}
    raise ValueError(kind)


# (internal format, format, type, source kind, sampler kind, channels, alpha channel, from sources)
PAIRS = [
    ("RGBA", "RGBA", "UNSIGNED_BYTE", "u8", "float", 4, 3, True),
    ("RGBA", "RGBA", "UNSIGNED_SHORT_4_4_4_4", "p4444", "float", 4, None, True),
    ("RGBA", "RGBA", "UNSIGNED_SHORT_5_5_5_1", "p5551", "float", 4, None, True),
    ("RGB", "RGB", "UNSIGNED_BYTE", "u8", "float", 3, None, True),
    ("RGB", "RGB", "UNSIGNED_SHORT_5_6_5", "p565", "float", 3, None, True),
    ("LUMINANCE_ALPHA", "LUMINANCE_ALPHA", "UNSIGNED_BYTE", "u8", "float", 2, 1, True),
    ("LUMINANCE", "LUMINANCE", "UNSIGNED_BYTE", "u8", "float", 1, None, True),
    ("ALPHA", "ALPHA", "UNSIGNED_BYTE", "u8", "float", 1, 0, True),
    ("R8", "RED", "UNSIGNED_BYTE", "u8", "float", 1, None, True),
    ("R8_SNORM", "RED", "BYTE", "i8", "snorm", 1, None, False),
    ("R16F", "RED", "HALF_FLOAT", "half", "float", 1, None, True),
    ("R16F", "RED", "FLOAT", "f32", "float", 1, None, True),
    ("R32F", "RED", "FLOAT", "f32", "float", 1, None, True),
    ("R8UI", "RED_INTEGER", "UNSIGNED_BYTE", "u8", "uint", 1, None, True),
    ("R8I", "RED_INTEGER", "BYTE", "i8", "int", 1, None, False),
    ("R16UI", "RED_INTEGER", "UNSIGNED_SHORT", "u16int", "uint", 1, None, False),
    ("R16I", "RED_INTEGER", "SHORT", "i16", "int", 1, None, False),
    ("R32UI", "RED_INTEGER", "UNSIGNED_INT", "u32int", "uint", 1, None, False),
    ("R32I", "RED_INTEGER", "INT", "i32", "int", 1, None, False),
    ("RG8", "RG", "UNSIGNED_BYTE", "u8", "float", 2, None, True),
    ("RG8_SNORM", "RG", "BYTE", "i8", "snorm", 2, None, False),
    ("RG16F", "RG", "HALF_FLOAT", "half", "float", 2, None, True),
    ("RG16F", "RG", "FLOAT", "f32", "float", 2, None, True),
    ("RG32F", "RG", "FLOAT", "f32", "float", 2, None, True),
    ("RG8UI", "RG_INTEGER", "UNSIGNED_BYTE", "u8", "uint", 2, None, True),
    ("RG8I", "RG_INTEGER", "BYTE", "i8", "int", 2, None, False),
    ("RG16UI", "RG_INTEGER", "UNSIGNED_SHORT", "u16int", "uint", 2, None, False),
    ("RG16I", "RG_INTEGER", "SHORT", "i16", "int", 2, None, False),
    ("RG32UI", "RG_INTEGER", "UNSIGNED_INT", "u32int", "uint", 2, None, False),
    ("RG32I", "RG_INTEGER", "INT", "i32", "int", 2, None, False),
    ("RGB8", "RGB", "UNSIGNED_BYTE", "u8", "float", 3, None, True),
    ("SRGB8", "RGB", "UNSIGNED_BYTE", "u8", "float", 3, None, True),
    ("RGB565", "RGB", "UNSIGNED_BYTE", "u8", "float", 3, None, True),
    ("RGB565", "RGB", "UNSIGNED_SHORT_5_6_5", "p565", "float", 3, None, True),
    ("RGB8_SNORM", "RGB", "BYTE", "i8", "snorm", 3, None, False),
    ("R11F_G11F_B10F", "RGB", "UNSIGNED_INT_10F_11F_11F_REV", "p11f", "float", 3, None, True),
    ("R11F_G11F_B10F", "RGB", "HALF_FLOAT", "half", "float", 3, None, True),
    ("R11F_G11F_B10F", "RGB", "FLOAT", "f32", "float", 3, None, True),
    ("RGB9_E5", "RGB", "UNSIGNED_INT_5_9_9_9_REV", "p999e5", "float", 3, None, True),
    ("RGB9_E5", "RGB", "HALF_FLOAT", "half", "float", 3, None, True),
    ("RGB9_E5", "RGB", "FLOAT", "f32", "float", 3, None, True),
    ("RGB16F", "RGB", "HALF_FLOAT", "half", "float", 3, None, True),
    ("RGB16F", "RGB", "FLOAT", "f32", "float", 3, None, True),
    ("RGB32F", "RGB", "FLOAT", "f32", "float", 3, None, True),
    ("RGB8UI", "RGB_INTEGER", "UNSIGNED_BYTE", "u8", "uint", 3, None, True),
    ("RGB8I", "RGB_INTEGER", "BYTE", "i8", "int", 3, None, False),
    ("RGB16UI", "RGB_INTEGER", "UNSIGNED_SHORT", "u16int", "uint", 3, None, False),
    ("RGB16I", "RGB_INTEGER", "SHORT", "i16", "int", 3, None, False),
    ("RGB32UI", "RGB_INTEGER", "UNSIGNED_INT", "u32int", "uint", 3, None, False),
    ("RGB32I", "RGB_INTEGER", "INT", "i32", "int", 3, None, False),
    ("RGBA8", "RGBA", "UNSIGNED_BYTE", "u8", "float", 4, 3, True),
    ("SRGB8_ALPHA8", "RGBA", "UNSIGNED_BYTE", "u8", "float", 4, 3, True),
    ("RGBA8_SNORM", "RGBA", "BYTE", "i8", "snorm", 4, None, False),
    ("RGB5_A1", "RGBA", "UNSIGNED_BYTE", "u8", "float", 4, 3, True),
    ("RGB5_A1", "RGBA", "UNSIGNED_SHORT_5_5_5_1", "p5551", "float", 4, None, True),
    ("RGB5_A1", "RGBA", "UNSIGNED_INT_2_10_10_10_REV", "p2101010", "float", 4, None, False),
    ("RGBA4", "RGBA", "UNSIGNED_BYTE", "u8", "float", 4, 3, True),
    ("RGBA4", "RGBA", "UNSIGNED_SHORT_4_4_4_4", "p4444", "float", 4, None, True),
    ("RGB10_A2", "RGBA", "UNSIGNED_INT_2_10_10_10_REV", "p2101010", "float", 4, None, False),
    ("RGBA16F", "RGBA", "HALF_FLOAT", "half", "float", 4, 3, True),
    ("RGBA16F", "RGBA", "FLOAT", "f32", "float", 4, 3, True),
    ("RGBA32F", "RGBA", "FLOAT", "f32", "float", 4, 3, True),
    ("RGBA8UI", "RGBA_INTEGER", "UNSIGNED_BYTE", "u8", "uint", 4, 3, True),
    ("RGBA8I", "RGBA_INTEGER", "BYTE", "i8", "int", 4, None, False),
    ("RGB10_A2UI", "RGBA_INTEGER", "UNSIGNED_INT_2_10_10_10_REV", "p2101010int", "uint", 4, None, False),
    ("RGBA16UI", "RGBA_INTEGER", "UNSIGNED_SHORT", "u16int", "uint", 4, None, False),
    ("RGBA16I", "RGBA_INTEGER", "SHORT", "i16", "int", 4, None, False),
    ("RGBA32UI", "RGBA_INTEGER", "UNSIGNED_INT", "u32int", "uint", 4, None, False),
    ("RGBA32I", "RGBA_INTEGER", "INT", "i32", "int", 4, None, False),
]

# ImageData pixels: 16 RGBA texels with a spread of alphas, straight alpha as ImageData holds them.
IMAGE_DATA = {"imageData": {"width": 4, "height": 4, "data": unorm_bytes(4, 3)}}
# (flip-Y, premultiply-alpha, colour-space conversion NONE)
FLAGS = [(False, False, False), (True, False, False), (False, True, False), (True, True, True)]


def program_calls(sampler):
    src = "#version 300 es\nprecision highp float;\nout vec4 o;\n" + FRAGMENT[sampler] + "\n"
    return [
        {"op": "createShader", "args": ["VERTEX_SHADER"], "as": "vs"},
        {"op": "shaderSource", "args": ["$vs", {"str": VERTEX}]},
        {"op": "compileShader", "args": ["$vs"]},
        {"op": "createShader", "args": ["FRAGMENT_SHADER"], "as": "fs"},
        {"op": "shaderSource", "args": ["$fs", {"str": src}]},
        {"op": "compileShader", "args": ["$fs"]},
        {"op": "createProgram", "as": "program"},
        {"op": "attachShader", "args": ["$program", "$vs"]},
        {"op": "attachShader", "args": ["$program", "$fs"]},
        {"op": "linkProgram", "args": ["$program"]},
        {"op": "getProgramParameter", "args": ["$program", "LINK_STATUS"]},
        {"op": "useProgram", "args": ["$program"]},
        {"op": "disable", "args": ["DITHER"]},
        {"op": "pixelStorei", "args": ["UNPACK_ALIGNMENT", 1]},
        {"op": "createTexture", "as": "texture"},
        {"op": "bindTexture", "args": ["TEXTURE_2D", "$texture"]},
        {"op": "texParameteri", "args": ["TEXTURE_2D", "TEXTURE_MIN_FILTER", "NEAREST"]},
        {"op": "texParameteri", "args": ["TEXTURE_2D", "TEXTURE_MAG_FILTER", "NEAREST"]},
    ]


def flags_calls(flip, premultiply, no_conversion):
    return [
        {"op": "pixelStorei", "args": ["UNPACK_FLIP_Y_WEBGL", flip]},
        {"op": "pixelStorei", "args": ["UNPACK_PREMULTIPLY_ALPHA_WEBGL", premultiply]},
        {"op": "pixelStorei", "args": ["UNPACK_COLORSPACE_CONVERSION_WEBGL", "NONE" if no_conversion else "BROWSER_DEFAULT_WEBGL"]},
    ]


def draw_and_read():
    read = {"op": "readPixels", "args": [0, 0, 4, 4, "RGBA", "UNSIGNED_BYTE", {"out": "u8", "length": 64}]}
    return [
        {"op": "clearColor", "args": [0, 0, 0, 0]},
        {"op": "clear", "args": ["COLOR_BUFFER_BIT"]},
        {"op": "drawArrays", "args": ["TRIANGLES", 0, 3]},
        read,
    ]


def scenes():
    out = []
    for internal, fmt, typ, kind, sampler, channels, alpha, from_sources in PAIRS:
        calls = program_calls(sampler)
        view = typed_source(kind, channels, alpha)
        for flip, premultiply, no_conversion in FLAGS:
            # Chromium 156 never returns from premultiplying four-channel signed or 32-bit
            # integer client pixels (the page hangs), so those pairs are recorded unpremultiplied.
            if premultiply and channels == 4 and kind in ("i8", "i16", "i32", "u32int"):
                continue
            calls += flags_calls(flip, premultiply, no_conversion)
            calls.append({"op": "texImage2D", "args": ["TEXTURE_2D", 0, internal, 4, 4, 0, fmt, typ, view]})
            calls += draw_and_read()
        if from_sources:
            for flip, premultiply, no_conversion in FLAGS:
                calls += flags_calls(flip, premultiply, no_conversion)
                calls.append({"op": "texImage2D", "args": ["TEXTURE_2D", 0, internal, fmt, typ, IMAGE_DATA]})
                calls += draw_and_read()
                # the sub-image form over the level just defined, from the same pixels
                calls.append({"op": "texSubImage2D", "args": ["TEXTURE_2D", 0, 0, 0, fmt, typ, IMAGE_DATA]})
                calls += draw_and_read()
        out.append({"name": "upload_%s_%s_%s" % (internal, fmt, typ), "calls": calls})
    # What the unpack flags refuse, and client pixels with skips under flip-Y.
    refusals = program_calls("float") + [
        {"op": "pixelStorei", "args": ["UNPACK_FLIP_Y_WEBGL", True]},
        {"op": "texImage3D", "args": ["TEXTURE_3D", 0, "RGBA8", 2, 2, 2, 0, "RGBA", "UNSIGNED_BYTE", {"u8": list(range(32))}]},
        {"op": "createBuffer", "as": "pbo"},
        {"op": "bindBuffer", "args": ["PIXEL_UNPACK_BUFFER", "$pbo"]},
        {"op": "bufferData", "args": ["PIXEL_UNPACK_BUFFER", {"u8": list(range(64))}, "STATIC_DRAW"]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", 0]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", -1]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", "RGBA", "UNSIGNED_BYTE", IMAGE_DATA]},
        {"op": "pixelStorei", "args": ["UNPACK_FLIP_Y_WEBGL", False]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", 0]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", -1]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", {"u8": list(range(64))}]},
        {"op": "bindBuffer", "args": ["PIXEL_UNPACK_BUFFER", None]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 4, 0, "RGBA", "UNSIGNED_BYTE", {"u8": list(range(63))}]},
        # 4 x 2 pixels, alignment 8, row length 5, skipped rows and pixels, flipped
        {"op": "pixelStorei", "args": ["UNPACK_ALIGNMENT", 8]},
        {"op": "pixelStorei", "args": ["UNPACK_ROW_LENGTH", 5]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 2, 0, "RGBA", "UNSIGNED_BYTE", {"u8": list(range(39))}]},
        {"op": "pixelStorei", "args": ["UNPACK_SKIP_ROWS", 1]},
        {"op": "pixelStorei", "args": ["UNPACK_SKIP_PIXELS", 1]},
        {"op": "pixelStorei", "args": ["UNPACK_FLIP_Y_WEBGL", True]},
        {"op": "texImage2D", "args": ["TEXTURE_2D", 0, "RGBA8", 4, 2, 0, "RGBA", "UNSIGNED_BYTE", {"u8": [(i * 7) % 256 for i in range(68)]}]},
        {"op": "pixelStorei", "args": ["UNPACK_ALIGNMENT", 1]},
        {"op": "pixelStorei", "args": ["UNPACK_ROW_LENGTH", 0]},
        {"op": "pixelStorei", "args": ["UNPACK_SKIP_ROWS", 0]},
        {"op": "pixelStorei", "args": ["UNPACK_SKIP_PIXELS", 0]},
    ] + draw_and_read()
    out.append({"name": "uploadRefusalsAndLayout", "calls": refusals})
    # Compressed data the driver may offer: one ETC2 block (core in OpenGL ES 3.0) through the
    # WebGL extension, and the sizes GL refuses.
    etc2 = [0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78]
    compressed = program_calls("float") + [
        {"op": "getExtension", "args": [{"str": "WEBGL_compressed_texture_etc"}], "as": "etc"},
        {"op": "compressedTexImage2D", "args": ["TEXTURE_2D", 0, "0x9274", 4, 4, 0, {"u8": [0xFF, 0x00, 0x80, 0x02] + etc2[4:]}]},
        {"op": "compressedTexImage2D", "args": ["TEXTURE_2D", 0, "0x9274", 4, 4, 0, {"u8": etc2[:7]}]},
        {"op": "compressedTexImage2D", "args": ["TEXTURE_2D", 0, "0x9274", 4, 4, 0, {"u8": [0, 0] + etc2}, 2, 8]},
        {"op": "compressedTexImage2D", "args": ["TEXTURE_2D", 0, "0x9274", 4, 4, 0, {"u8": [0x40, 0x80, 0xC0, 0x02] + etc2[4:]}]},
        {"op": "compressedTexSubImage2D", "args": ["TEXTURE_2D", 0, 0, 0, 4, 4, "0x9274", {"u8": [0x10, 0xF0, 0x30, 0x00, 0xFF, 0x00, 0xFF, 0x00]}]},
    ] + draw_and_read() + [
        {"op": "compressedTexImage2D", "args": ["TEXTURE_2D", 0, "0x83F0", 4, 4, 0, {"u8": etc2}]},
    ]
    out.append({"name": "uploadCompressedEtc2", "calls": compressed})
    return out


def main():
    # One scene a line, so that a change shows as the scenes it touches.
    lines = [json.dumps(scene, separators=(",", ":")) for scene in scenes()]
    with open(os.path.join(HERE, "upload-scenes.json"), "w") as f:
        f.write('{"sources": {}, "scenes": [\n' + ",\n".join(lines) + "\n]}\n")


if __name__ == "__main__":
    main()
