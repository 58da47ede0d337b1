#!/usr/bin/env python3
"""Writes bounds-scenes.json: every integer argument of the sized WebGL 2 entry points swept over
boundary values (the rest at a working baseline), names in many forms for the name lookups, pixel
store lengths below, at and past the image, index values past the arrays, and uniform blocks at
and one past the block-size limit in several shapes. record.sh records Chromium's answers."""

import json
import os

from scene_ops import call

BOUNDS = [0, 1, -1, 2147483647, 2147483648, 4294967295, 4294967296, 9007199254740991, -2147483648]

SOURCES = {
    "quadVs": "#version 300 es\nin vec2 position;\nvoid main() { gl_Position = vec4(position, 0.0, 1.0); gl_PointSize = 1.0; }\n",
    "whiteFs": "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
    "instancedVs": "#version 300 es\nin vec2 position;\nin vec2 shift;\n"
                   "void main() { gl_Position = vec4(position + shift, 0.0, 1.0); gl_PointSize = 1.0; }\n",
    "namedFs": "#version 300 es\nprecision mediump float;\nuniform vec4 u2[4];\nuniform S { vec4 a; } s;\n"
               "struct T { vec4 c[2]; float f; };\nuniform T t[2];\nout vec4 o;\n"
               "void main() { o = u2[0] + u2[3] + s.a + t[1].c[1] + vec4(t[0].f); }\n",
}


def program(vs="quadVs", fs="whiteFs", attributes=("position",)):
    calls = [
        call("createShader", "VERTEX_SHADER", **{"as": "vs"}),
        call("shaderSource", "$vs", {"src": vs}),
        call("compileShader", "$vs"),
        call("createShader", "FRAGMENT_SHADER", **{"as": "fs"}),
        call("shaderSource", "$fs", {"src": fs}),
        call("compileShader", "$fs"),
        call("getShaderParameter", "$fs", "COMPILE_STATUS"),
        call("createProgram", **{"as": "p"}),
        call("attachShader", "$p", "$vs"),
        call("attachShader", "$p", "$fs"),
    ]
    for i, name in enumerate(attributes):
        calls.append(call("bindAttribLocation", "$p", i, {"str": name}))
    calls += [call("linkProgram", "$p"), call("getProgramParameter", "$p", "LINK_STATUS"), call("useProgram", "$p")]
    return calls


def triangle():
    return [
        call("createBuffer", **{"as": "b"}),
        call("bindBuffer", "ARRAY_BUFFER", "$b"),
        call("bufferData", "ARRAY_BUFFER", {"f32": [-1, -1, 3, -1, -1, 3]}, "STATIC_DRAW"),
        call("enableVertexAttribArray", 0),
        call("vertexAttribPointer", 0, 2, "FLOAT", False, 0, 0),
    ]


def per_instance(elements=4):
    """A per-instance attribute of `elements` entries at location 1."""
    return [
        call("createBuffer", **{"as": "ib"}),
        call("bindBuffer", "ARRAY_BUFFER", "$ib"),
        call("bufferData", "ARRAY_BUFFER", {"f32": [0] * (2 * elements)}, "STATIC_DRAW"),
        call("enableVertexAttribArray", 1),
        call("vertexAttribPointer", 1, 2, "FLOAT", False, 0, 0),
        call("vertexAttribDivisor", 1, 1),
    ]


def elements(kind="u16", values=(0, 1, 2)):
    return [
        call("createBuffer", **{"as": "e"}),
        call("bindBuffer", "ELEMENT_ARRAY_BUFFER", "$e"),
        call("bufferData", "ELEMENT_ARRAY_BUFFER", {kind: list(values)}, "STATIC_DRAW"),
    ]


def sweep(op, baseline, positions, leave=()):
    """`op` with each of `positions` of `baseline` set to each boundary value (but `leave`) in turn."""
    calls = []
    for position in positions:
        for value in BOUNDS:
            if value in leave:
                continue
            args = list(baseline)
            args[position] = value
            calls.append(call(op, *args, check="error"))
    calls.append(call(op, *baseline))
    return calls


def texture(target, storage):
    return [call("createTexture", **{"as": "t"}), call("bindTexture", target, "$t"), storage]


def scenes():
    out = []
    add = lambda name, calls: out.append({"name": name, "calls": calls + [call("isContextLost")]})
    data16 = {"u8": [0] * 16}

    tex2d = texture("TEXTURE_2D", call("texStorage2D", "TEXTURE_2D", 1, "RGBA8", 4, 4))
    tex3d = texture("TEXTURE_3D", call("texStorage3D", "TEXTURE_3D", 1, "RGBA8", 4, 4, 4))
    add("boundsTexSubImage2D", tex2d + sweep("texSubImage2D", ["TEXTURE_2D", 0, 0, 0, 2, 2, "RGBA", "UNSIGNED_BYTE", data16], range(2, 6)))
    add("boundsTexSubImage3D", tex3d + sweep("texSubImage3D", ["TEXTURE_3D", 0, 0, 0, 0, 2, 2, 1, "RGBA", "UNSIGNED_BYTE", data16], range(2, 8)))
    add("boundsCopyTexSubImage2D", tex2d + sweep("copyTexSubImage2D", ["TEXTURE_2D", 0, 0, 0, 0, 0, 2, 2], range(2, 8)))
    add("boundsCopyTexSubImage3D", tex3d + sweep("copyTexSubImage3D", ["TEXTURE_3D", 0, 0, 0, 0, 0, 0, 2, 2], range(2, 9)))
    add("boundsTexImage2D", [call("createTexture", **{"as": "t"}), call("bindTexture", "TEXTURE_2D", "$t")] +
        sweep("texImage2D", ["TEXTURE_2D", 0, "RGBA", 2, 2, 0, "RGBA", "UNSIGNED_BYTE", None], [1, 3, 4, 5]))
    add("boundsReadPixels", sweep("readPixels", [0, 0, 2, 2, "RGBA", "UNSIGNED_BYTE", {"out": "u8", "length": 16}], range(0, 4)))
    buffers = [
        call("createBuffer", **{"as": "r"}), call("bindBuffer", "COPY_READ_BUFFER", "$r"),
        call("bufferData", "COPY_READ_BUFFER", {"u8": list(range(16))}, "STATIC_DRAW"),
        call("createBuffer", **{"as": "w"}), call("bindBuffer", "COPY_WRITE_BUFFER", "$w"),
        call("bufferData", "COPY_WRITE_BUFFER", {"u8": [0] * 16}, "STATIC_DRAW"),
    ]
    add("boundsBufferRanges", buffers +
        sweep("bufferSubData", ["COPY_WRITE_BUFFER", 4, {"u8": [1, 2, 3, 4]}], [1]) +
        # Not -1 as a view offset: Chromium declares it 32 bits wide (-1 is past the view), the
        # interface descriptions here 64 (where -1 rounds to 0 as Chromium's other 64-bit ones do).
        sweep("bufferSubData", ["COPY_WRITE_BUFFER", 4, {"u8": [1, 2, 3, 4]}, 1, 2], [3, 4], leave=(-1,)) +
        sweep("copyBufferSubData", ["COPY_READ_BUFFER", "COPY_WRITE_BUFFER", 0, 4, 4], [2, 3, 4]) +
        sweep("getBufferSubData", ["COPY_WRITE_BUFFER", 0, {"out": "u8", "length": 8}, 0, 4], [1, 3, 4], leave=(-1,)) +
        [call("createBuffer", **{"as": "u"}), call("bindBuffer", "UNIFORM_BUFFER", "$u"),
         call("bufferData", "UNIFORM_BUFFER", {"u8": [0] * 512}, "STATIC_DRAW")] +
        sweep("bindBufferRange", ["UNIFORM_BUFFER", 0, "$u", 256, 16], [1, 3, 4]))
    add("boundsVertexAttribPointer", triangle() + sweep("vertexAttribPointer", [0, 2, "FLOAT", False, 8, 0], [0, 1, 4, 5]))
    add("boundsDrawArrays", program() + triangle() +
        sweep("drawArrays", ["TRIANGLES", 0, 3], [1, 2]) +
        [call("drawArrays", "TRIANGLES", 2147483647, 2), call("drawArrays", "TRIANGLES", 2147483646, 2),
         call("drawArrays", "TRIANGLES", 2, 2147483647), call("drawArrays", "POINTS", 2147483647, 1)])
    instanced = program("instancedVs", "whiteFs", ("position", "shift")) + triangle() + per_instance(4)
    add("boundsDrawArraysInstanced", instanced +
        sweep("drawArraysInstanced", ["TRIANGLES", 0, 3, 4], [1, 3]) +
        [call("drawArraysInstanced", "TRIANGLES", 0, 3, 5), call("drawArraysInstanced", "TRIANGLES", 0, 3, 1073741824)])
    add("boundsDrawElementsInstanced", instanced + elements() +
        sweep("drawElementsInstanced", ["TRIANGLES", 3, "UNSIGNED_SHORT", 0, 4], [1, 3, 4]) +
        [call("drawElementsInstanced", "TRIANGLES", 3, "UNSIGNED_SHORT", 0, 5),
         call("drawElementsInstanced", "TRIANGLES", 3, "UNSIGNED_SHORT", 0, 1073741824)])
    add("boundsDrawElements", program() + triangle() + elements() +
        sweep("drawElements", ["TRIANGLES", 3, "UNSIGNED_SHORT", 0], [1, 3]) +
        sweep("drawRangeElements", ["TRIANGLES", 0, 2, 3, "UNSIGNED_SHORT", 0], [1, 2, 3, 5]))
    for name, values in [("boundsIndexValuesPastTheArrays", [0, 1, 2, 3, 2147483648, 4294967294, 4294967295, 65535])]:
        calls = program() + triangle() + elements("u32", values)
        for i in range(len(values)):
            calls.append(call("drawElements", "POINTS", 1, "UNSIGNED_INT", 4 * i))
        calls.append(call("drawElements", "TRIANGLES", 3, "UNSIGNED_INT", 0))
        calls.append(call("drawRangeElements", "POINTS", 0, 2, 1, "UNSIGNED_INT", 16))
        u16 = [0, 1, 2, 3, 65534, 65535]
        calls += [call("bufferData", "ELEMENT_ARRAY_BUFFER", {"u16": u16}, "STATIC_DRAW")]
        for i in range(len(u16)):
            calls.append(call("drawElements", "POINTS", 1, "UNSIGNED_SHORT", 2 * i))
        calls += [call("disableVertexAttribArray", 0), call("drawElements", "POINTS", 1, "UNSIGNED_SHORT", 8)]
        add(name, calls)
    instanced_index = program("instancedVs", "whiteFs", ("position", "shift")) + triangle() + per_instance(4) + \
        elements("u32", [0, 1, 2, 2147483648])
    add("boundsIndexValuesWithInstances", instanced_index + [
        call("drawElementsInstanced", "TRIANGLES", 3, "UNSIGNED_INT", 0, 4),
        call("drawElementsInstanced", "POINTS", 1, "UNSIGNED_INT", 12, 1),
        call("drawElementsInstanced", "POINTS", 1, "UNSIGNED_INT", 12, 1073741824)])

    # Pixel store lengths against the image they describe.
    pack = []
    for value in [0, 1, 3, 4, 5]:
        pack += [call("pixelStorei", "PACK_ROW_LENGTH", value),
                 call("readPixels", 0, 0, 4, 4, "RGBA", "UNSIGNED_BYTE", {"out": "u8", "length": 320}, check="error")]
    for value in [0, 1, 3, 4, 5]:
        pack += [call("pixelStorei", "PACK_ROW_LENGTH", value), call("pixelStorei", "PACK_SKIP_PIXELS", 1),
                 call("readPixels", 0, 0, 4, 4, "RGBA", "UNSIGNED_BYTE", {"out": "u8", "length": 320}, check="error"),
                 call("pixelStorei", "PACK_SKIP_PIXELS", 0)]
    add("boundsPackRowLength", pack)
    unpack = texture("TEXTURE_3D", call("texStorage3D", "TEXTURE_3D", 1, "RGBA8", 4, 4, 4))
    for pname in ["UNPACK_IMAGE_HEIGHT", "UNPACK_ROW_LENGTH"]:
        for value in [0, 1, 3, 4, 5]:
            unpack += [call("pixelStorei", pname, value),
                       call("texSubImage3D", "TEXTURE_3D", 0, 0, 0, 0, 4, 4, 2, "RGBA", "UNSIGNED_BYTE", {"u8": [0] * 640}),
                       call("texSubImage3D", "TEXTURE_3D", 0, 0, 0, 0, 4, 4, 1, "RGBA", "UNSIGNED_BYTE", {"u8": [0] * 640})]
        unpack.append(call("pixelStorei", pname, 0))
    unpack += texture("TEXTURE_2D", call("texStorage2D", "TEXTURE_2D", 1, "RGBA8", 4, 4))
    for value in [0, 1, 3, 4, 5]:
        unpack += [call("pixelStorei", "UNPACK_ROW_LENGTH", value),
                   call("texSubImage2D", "TEXTURE_2D", 0, 0, 0, 4, 4, "RGBA", "UNSIGNED_BYTE", {"u8": [0] * 320})]
    for row, skip in [(5, 1), (5, 2), (6, 2), (0, 2)]:
        unpack += [call("pixelStorei", "UNPACK_ROW_LENGTH", row), call("pixelStorei", "UNPACK_SKIP_PIXELS", skip),
                   call("texSubImage2D", "TEXTURE_2D", 0, 0, 0, 4, 2, "RGBA", "UNSIGNED_BYTE", {"u8": [0] * 320})]
    unpack += [call("pixelStorei", "UNPACK_ROW_LENGTH", 0), call("pixelStorei", "UNPACK_SKIP_PIXELS", 0)]
    add("boundsUnpackLengths", unpack)

    # Names: the GLSL name grammar, with indices at and past 32 and 64 bits.
    forms = ["u2", "u2[0]", "u2[3]", "u2[4]", "u2[1]", "u2[01]", "u2[+1]", "u2[ 1]", "u2[1 ]", "u2[-1]", "u2[1]]",
             "u2[1", "u2 [1]", "u2[0x1]", "u2[1e0]", "u2[]", "u2[1][0]", "u2[1]\u0000junk", "u2\u0000", "\u0000u2",
             "u2[4294967295]", "u2[4294967296]", "u2[4294967297]", "u2[2147483648]", "u2[2147483649]",
             "u2[18446744073709551616]", "u2[18446744073709551617]", "u2[99999999999999999999999]",
             "u2[00000000000000000001]", "u2[1]x", "U2", "u2\u00e9", "u\u00e92", "u2[\u0661]",
             "t[1].c[1]", "t[1].c[2]", "t[4294967297].c[1]", "t[1].c[4294967297]", "t[1].f", "t[1]..f", "t.f",
             "t[1].f\u0000", "s.a", "a", "S.a", "gl_FragCoord", "webgl_u2", "_webgl_u2", ""]
    names = program("quadVs", "namedFs")
    for form in forms:
        names.append(call("getUniformLocation", "$p", {"str": form}))
    for form in ["position", "position[0]", "position\u0000junk", "position\u0000", "position[4294967296]", "positio",
                 "gl_VertexID", "webgl_position", "positi\u00f3n", ""]:
        names.append(call("getAttribLocation", "$p", {"str": form}))
    # Not "o[0]" of a single output: Chromium answers -1, and the GL here, with no output reflection
    # in ES 3.0, cannot tell a single output from an array of one.
    for form in ["o", "o\u0000junk", "o[4294967296]", "o[1]", "\u00f3"]:
        names.append(call("getFragDataLocation", "$p", {"str": form}))
    for form in ["S", "S\u0000junk", "S[0]", "S[4294967296]", "s", ""]:
        names.append(call("getUniformBlockIndex", "$p", {"str": form}))
    # Which index a real uniform gets is the GL's own order; only the refused ones are compared.
    names.append(call("getUniformIndices", "$p", {"strlist": ["u2[0]", "u2[4294967296]", "u2\u0000", "t[1].f", "s.a", "S.a"]},
                      check="error"))
    names.append(call("getUniformIndices", "$p", {"strlist": ["u2[4294967296]", "u2[4294967297]", "u2[]", "t[4294967297].f", "s.a"]}))
    add("boundsNames", names)

    # Uniform blocks of exactly the block-size limit (65,536 bytes here and in the recording) and one
    # row past it, written in several shapes.
    shapes = {
        "Vec4Array": ("vec4 v[4096];", "vec4 v[4097];", "b.v[k]"),
        "Mat4Array": ("mat4 m[1024];", "mat4 m[1024]; vec4 x;", "b.m[k][0]"),
        "FloatArray": ("float f[4096];", "float f[4097];", "vec4(b.f[k])"),
        "TwoMembers": ("vec4 a[2048]; vec4 c[2048];", "vec4 a[2048]; vec4 c[2049];", "b.a[k] + b.c[k]"),
        "Struct": ("P p[2048];", "P p[2048]; float tail;", "b.p[k].a + b.p[k].c"),
        "Std140Explicit": ("layout(std140) vec4 v[4096];", "layout(std140) vec4 v[4097];", "b.v[k]"),
        "BlockArray": ("vec4 v[2048];", "vec4 v[2049];", "b[0].v[k] + b[1].v[k]"),
    }
    for shape, (at, past, use) in shapes.items():
        for label, members in [("AtTheLimit", at), ("PastTheLimit", past)]:
            key = "block" + shape + label
            instance = "b[2]" if shape == "BlockArray" else "b"
            SOURCES[key] = ("#version 300 es\nprecision mediump float;\nstruct P { vec4 a; vec4 c; };\n"
                            "layout(std140) uniform B { " + members + " } " + instance + ";\nuniform int k;\n"
                            "out vec4 o;\nvoid main() { o = " + use + "; }\n")
            calls = program("quadVs", key) + [
                call("getParameter", "MAX_UNIFORM_BLOCK_SIZE"),
                call("getShaderInfoLog", "$fs", check="error"),
                call("getUniformBlockIndex", "$p", {"str": "B"}),
                call("getProgramInfoLog", "$p", check="error"),
            ]
            if label == "AtTheLimit":
                calls.append(call("getActiveUniformBlockParameter", "$p", 0, "UNIFORM_BLOCK_DATA_SIZE"))
            add("uniformBlock" + shape + label, calls)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    result = {"sources": SOURCES, "scenes": scenes()}
    with open(os.path.join(here, "bounds-scenes.json"), "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
