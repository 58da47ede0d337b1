#!/usr/bin/env python3
"""Writes lost-scenes.json: every method of WebGL2RenderingContext, read from the binding's pinned
IDL, called once with plausible arguments after the context was lost through WEBGL_lose_context
(objects made before the loss, small arrays, short strings). record.sh records Chromium's answers."""

import json
import os
import re

from scene_ops import call

# The mixins WebGL2RenderingContext includes; a name's first declaration here is the one called.
MIXINS = ["WebGL2RenderingContextOverloads", "WebGL2RenderingContextBase", "WebGLRenderingContextBase"]

SOURCES = {
    "vs": "#version 300 es\nin vec4 p;\nuniform vec4 u;\nvoid main() { gl_Position = p + u; }\n",
    "fs": "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
}

OBJECTS = {
    "WebGLProgram": "$program", "WebGLShader": "$shader", "WebGLBuffer": "$buffer",
    "WebGLTexture": "$texture", "WebGLFramebuffer": "$framebuffer", "WebGLRenderbuffer": "$renderbuffer",
    "WebGLQuery": "$query", "WebGLSampler": "$sampler", "WebGLSync": "$sync",
    "WebGLTransformFeedback": "$feedback", "WebGLVertexArrayObject": "$vertexArray",
    "WebGLUniformLocation": "$location",
}


def plausible(kind):
    kind = re.sub(r"\[[^\]]*\]\s*", "", kind).replace("?", "").strip()
    if kind in OBJECTS:
        return OBJECTS[kind]
    if kind == "GLboolean":
        return False
    if kind in ("GLfloat", "GLclampf"):
        return 0.5
    if kind.startswith("GL") or kind in ("unsigned long long", "long long", "long", "unsigned long"):
        return 1
    if kind == "DOMString":
        return {"str": "u"}
    if kind == "Float32List":
        return {"f32": [0.0] * 16}
    if kind == "Int32List":
        return {"i32": [0] * 4}
    if kind == "Uint32List":
        return {"u32": [0] * 4}
    if kind == "sequence<GLuint>":
        return {"u32list": [0]}
    if kind == "sequence<GLenum>":
        return {"u32list": ["COLOR_ATTACHMENT0"]}
    if kind == "sequence<DOMString>":
        return {"strlist": ["u"]}
    if kind in ("ArrayBufferView", "AllowSharedBufferSource", "BufferSource"):
        return {"u8": [0] * 64}
    if kind == "TexImageSource":
        return {"imageData": {"data": [0, 0, 0, 255], "width": 1, "height": 1}}
    raise SystemExit("no plausible argument for " + kind)


def operations(idl):
    found = {}
    for mixin in MIXINS:
        body = re.search(r"interface mixin " + mixin + r"\s*\{(.*?)\n\};", idl, re.S).group(1)
        body = re.sub(r"//[^\n]*|/\*.*?\*/", "", body, flags=re.S)
        for declaration in body.split(";"):
            declaration = " ".join(declaration.split())
            match = re.match(r"^(?:\[[^\]]*\] )?[\w<>? ]+? (\w+)\((.*)\)$", declaration)
            if match is None or declaration.startswith(("const ", "readonly ", "attribute ")):
                continue
            name, params = match.groups()
            if name in found:
                continue
            required = []
            for param in filter(None, (p.strip() for p in params.split(","))):
                if param.startswith("optional "):
                    break
                required.append(plausible(param.rsplit(" ", 1)[0]))
            found[name] = required
    return found


def scenes(idl):
    setup = [
        call("createProgram", **{"as": "program"}),
        call("createShader", "VERTEX_SHADER", **{"as": "shader"}),
        call("shaderSource", "$shader", {"src": "vs"}),
        call("compileShader", "$shader"),
        call("createShader", "FRAGMENT_SHADER", **{"as": "fragment"}),
        call("shaderSource", "$fragment", {"src": "fs"}),
        call("compileShader", "$fragment"),
        call("attachShader", "$program", "$shader"),
        call("attachShader", "$program", "$fragment"),
        call("linkProgram", "$program"),
        call("getUniformLocation", "$program", {"str": "u"}, **{"as": "location"}),
        call("createBuffer", **{"as": "buffer"}),
        call("createTexture", **{"as": "texture"}),
        call("createFramebuffer", **{"as": "framebuffer"}),
        call("createRenderbuffer", **{"as": "renderbuffer"}),
        call("createQuery", **{"as": "query"}),
        call("createSampler", **{"as": "sampler"}),
        call("fenceSync", "SYNC_GPU_COMMANDS_COMPLETE", 0, **{"as": "sync"}),
        call("createTransformFeedback", **{"as": "feedback"}),
        call("createVertexArray", **{"as": "vertexArray"}),
        call("getExtension", {"str": "WEBGL_lose_context"}, **{"as": "loss"}),
        call("loseContext", on="$loss"),
    ]
    lost = [call(name, *args) for name, args in sorted(operations(idl).items())]
    return [{"name": "everyMethodOfALostContext", "calls": setup + lost}]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    idl_dir = os.path.join(here, "..", "..", "..", "..", "tools", "webgl_gen", "idl")
    idl = "".join(open(os.path.join(idl_dir, name), encoding="utf-8").read() for name in ("webgl1.idl", "webgl2.idl"))
    result = {"sources": SOURCES, "scenes": scenes(idl)}
    with open(os.path.join(here, "lost-scenes.json"), "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
