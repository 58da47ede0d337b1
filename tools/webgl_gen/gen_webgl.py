#!/usr/bin/env python3
"""Writes the WebGL script bindings from the pinned interface descriptions in idl/.

Output (under --output, normally modules/WebGL/generated):
  include/tovarin/webgl/generated/GlesDispatch.h   the dispatch interface, slots in byte order of name
  include/tovarin/webgl/generated/InterfaceTable.h the interface ids and names
  include/tovarin/webgl/generated/GlesSlots.inc    the dispatch slots as a list each implementation
                                                   expands into its overrides
  src/Handlers<N>.cpp, src/Handlers.h              one handler per WebGL 2 member, in several units
  src/Stubs.cpp                                    the WebGL 1 and extension prototype members
  src/Registration.cpp                             the registration table that install runs
  surface.json                                     the same surface as data, for the checks
and, at --fake-output, the recording dispatch that the binding tests drive.

--check compares what would be written with the files present and exits 1 on any difference;
--list prints the paths it writes, one a line, and writes nothing.
"""

import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The interfaces in id order: (name, file, exposed-as-global override). Extension objects are only
# reached through getExtension.
OBJECT_INTERFACES = [
    "WebGLObject", "WebGLBuffer", "WebGLFramebuffer", "WebGLProgram", "WebGLRenderbuffer",
    "WebGLShader", "WebGLTexture", "WebGLUniformLocation", "WebGLActiveInfo",
    "WebGLShaderPrecisionFormat",
]
EXTENSIONS = [
    "EXT_clip_control", "EXT_color_buffer_float", "EXT_texture_compression_bptc",
    "EXT_texture_compression_rgtc", "EXT_texture_filter_anisotropic", "EXT_texture_norm16",
    "KHR_parallel_shader_compile", "WEBGL_compressed_texture_astc", "WEBGL_compressed_texture_etc",
    "WEBGL_compressed_texture_pvrtc", "WEBGL_compressed_texture_s3tc",
    "WEBGL_compressed_texture_s3tc_srgb", "WEBGL_lose_context", "WEBGL_multi_draw",
    "OES_texture_float_linear",
]
INTERFACE_ORDER = (["WebGL2RenderingContext"] + OBJECT_INTERFACES +
                   ["WebGLRenderingContext", "WebGLContextEvent", "WebGLQuery", "WebGLSampler",
                    "WebGLSync", "WebGLTransformFeedback", "WebGLVertexArrayObject"] + EXTENSIONS)
# The extensions whose operations have dispatch slots, in slot order.
SLOT_EXTENSIONS = ["EXT_clip_control", "WEBGL_compressed_texture_astc", "WEBGL_lose_context",
                   "WEBGL_multi_draw"]
# Every object interface carries its own label accessor, not only the common base.
LABELLED = {"WebGLObject", "WebGLBuffer", "WebGLFramebuffer", "WebGLProgram", "WebGLRenderbuffer",
            "WebGLShader", "WebGLTexture", "WebGLQuery", "WebGLSampler", "WebGLSync",
            "WebGLTransformFeedback", "WebGLVertexArrayObject"}
# Calls without a result and with only 32-bit scalars go through the batched wire, except the one
# that reallocates the drawing buffer: it waits for the GL thread.
NOT_BATCHED = {"drawingBufferStorage"}
HANDLER_UNITS = 6

EXPECTED_COUNTS = {"interfaces": 33, "operations": 370, "attributes": 31, "constants": 931,
                   "webglSlots": 247, "extensionSlots": 8}


# ---------------------------------------------------------------------------------------------
# Parsing

def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def split_top(text, sep):
    """Splits at `sep` outside brackets of any kind."""
    parts, depth, current = [], 0, []
    for ch in text:
        if ch in "([<{":
            depth += 1
        elif ch in ")]>}":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(ch)
    parts.append("".join(current))
    return [p.strip() for p in parts if p.strip()]


def strip_ext_attrs(text):
    text = text.strip()
    while text.startswith("["):
        depth = 0
        for i, ch in enumerate(text):
            if ch == "[":
                depth += 1
            elif ch == "]":
                depth -= 1
                if depth == 0:
                    text = text[i + 1:].strip()
                    break
    return text


def ext_attrs_of(text):
    text = text.strip()
    return text[1:text.index("]")] if text.startswith("[") else ""


class Argument:
    def __init__(self, text):
        text = strip_ext_attrs(text)
        self.optional = text.startswith("optional ")
        if self.optional:
            text = text[len("optional "):].strip()
        self.default = None
        if "=" in text:
            text, self.default = [t.strip() for t in text.split("=", 1)]
        m = re.match(r"^(.*\S)\s+(\w+)$", text, re.S)
        self.type = normalise_type(m.group(1))
        self.name = m.group(2)


def normalise_type(text):
    text = re.sub(r"\[AllowShared\]\s*", "", text)
    return re.sub(r"\s+", " ", text).strip()


class Operation:
    def __init__(self, ret, name, args):
        self.ret = normalise_type(ret)
        self.name = name
        self.args = args

    @property
    def required(self):
        return sum(1 for a in self.args if not a.optional)


class Interface:
    def __init__(self, name, parent, mixin, no_object):
        self.name, self.parent, self.mixin, self.no_object = name, parent, mixin, no_object
        self.constants, self.attributes, self.operations = [], [], []
        self.constructor = False
        self.includes = []


def parse_value(text):
    text = text.strip()
    if text.startswith("0x") or text.startswith("0X"):
        return float(int(text, 16))
    if text.startswith("-0x"):
        return float(-int(text[1:], 16))
    return float(text)


def parse_files(paths):
    interfaces, typedefs = {}, {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        for definition in split_top(text, ";"):
            head_attrs = ext_attrs_of(definition)
            body = strip_ext_attrs(definition)
            m = re.match(r"^typedef\s+(.*\S)\s+(\w+)$", body, re.S)
            if m:
                typedefs[m.group(2)] = normalise_type(m.group(1))
                continue
            m = re.match(r"^(\w+)\s+includes\s+(\w+)$", body)
            if m:
                interfaces[m.group(1)].includes.append(m.group(2))
                continue
            m = re.match(r"^(partial\s+)?interface\s+(mixin\s+)?(\w+)\s*(?::\s*(\w+))?\s*\{(.*)\}$", body, re.S)
            if not m:
                continue  # dictionaries and enums are not script interfaces
            name = m.group(3)
            iface = interfaces.get(name)
            if iface is None:
                iface = Interface(name, m.group(4) or "", bool(m.group(2)),
                                  "LegacyNoInterfaceObject" in head_attrs)
                interfaces[name] = iface
            for member in split_top(m.group(5), ";"):
                parse_member(iface, strip_ext_attrs(member))
    return interfaces, typedefs


def parse_member(iface, text):
    m = re.match(r"^const\s+(.*\S)\s+(\w+)\s*=\s*(\S+)$", text, re.S)
    if m:
        iface.constants.append((m.group(2), parse_value(m.group(3))))
        return
    m = re.match(r"^(readonly\s+)?attribute\s+(.*\S)\s+(\w+)$", text, re.S)
    if m:
        iface.attributes.append((m.group(3), bool(m.group(1))))
        return
    if text.startswith("constructor"):
        iface.constructor = True
        return
    m = re.match(r"^(.*\S)\s+(\w+)\s*\((.*)\)$", text, re.S)
    if m:
        args = [Argument(a) for a in split_top(m.group(3), ",")]
        iface.operations.append(Operation(m.group(1), m.group(2), args))
        return
    raise SystemExit("unparsed member: " + text)


# ---------------------------------------------------------------------------------------------
# Types

def resolve(t, typedefs):
    nullable = t.endswith("?")
    if nullable:
        t = t[:-1].strip()
    while t in typedefs and t not in ("Float32List", "Int32List", "Uint32List", "TexImageSource"):
        t = typedefs[t]
        if t.endswith("?"):
            nullable, t = True, t[:-1].strip()
    return t, nullable


INT_KINDS = {
    "unsigned long": "u32", "long": "i32", "long long": "i64", "unsigned long long": "u64",
    "unrestricted float": "f32", "boolean": "bool", "octet": "u32", "short": "i32",
    "unsigned short": "u32", "byte": "i32",
}
CPP_OF_KIND = {"u32": "std::uint32_t", "i32": "std::int32_t", "i64": "std::int64_t",
               "u64": "std::uint64_t", "f32": "float", "bool8": "std::uint8_t"}


def arg_kind(arg, typedefs):
    """The conversion kind of one argument and its dispatch type."""
    raw = arg.type
    t, nullable = resolve(raw, typedefs)
    base = raw.rstrip("?").strip()
    if base == "GLboolean":
        return {"kind": "bool8", "cpp": "std::uint8_t"}
    if base in ("Float32List", "Int32List", "Uint32List") or t.startswith("(Int32Array or sequence"):
        elem = {"Float32List": "float", "Int32List": "std::int32_t", "Uint32List": "std::uint32_t"}.get(base, "std::int32_t")
        return {"kind": "list", "elem": elem, "cpp": "std::span<const %s>" % elem}
    if base == "TexImageSource":
        return {"kind": "source", "cpp": "TexImageSource"}
    if t in ("ArrayBufferView", "AllowSharedBufferSource", "BufferSource"):
        return {"kind": "view", "nullable": nullable, "allowBuffer": t != "ArrayBufferView",
                "cpp": "BufferView"}
    if t == "DOMString":
        return {"kind": "string", "cpp": "std::string"}
    if t.startswith("sequence<"):
        inner = t[len("sequence<"):-1]
        inner_t, _ = resolve(inner, typedefs)
        if inner_t == "DOMString":
            return {"kind": "stringList", "cpp": "std::vector<std::string>"}
        return {"kind": "enumList", "cpp": "std::vector<std::uint32_t>"}
    if t == "WebGLUniformLocation":
        return {"kind": "location", "nullable": nullable, "cpp": "std::int32_t"}
    if t == "WebGLSync":
        return {"kind": "sync", "nullable": nullable, "cpp": "GLsync"}
    if t.startswith("WebGL"):
        return {"kind": "object", "interface": t, "nullable": nullable, "cpp": "std::uint32_t"}
    if t in INT_KINDS:
        k = INT_KINDS[t]
        if k == "bool":
            k = "bool8"
        return {"kind": k, "cpp": CPP_OF_KIND[k]}
    raise SystemExit("no conversion for argument type " + raw)


def result_kind(op, typedefs):
    raw = op.ret
    t, nullable = resolve(raw, typedefs)
    base = raw.rstrip("?").strip()
    if t == "undefined":
        return {"kind": "none", "cpp": "void"}
    if t == "any":
        return {"kind": "value", "cpp": "GlesValue"}
    if t == "object":
        return {"kind": "optValue", "cpp": "std::optional<GlesValue>"}
    if base == "GLboolean":
        return {"kind": "bool8", "cpp": "std::uint8_t"}
    if t == "boolean":
        return {"kind": "bool", "cpp": "bool"}
    if t == "WebGLUniformLocation":
        return {"kind": "location", "cpp": "std::int32_t"}
    if t == "WebGLSync":
        return {"kind": "sync", "cpp": "GLsync"}
    if t in ("WebGLActiveInfo", "WebGLShaderPrecisionFormat", "WebGLContextAttributes"):
        return {"kind": "record", "record": t, "cpp": "std::optional<%s>" % t}
    if t.startswith("WebGL"):
        return {"kind": "object", "interface": t, "cpp": "std::uint32_t"}
    if t == "DOMString":
        return {"kind": "optString", "cpp": "std::optional<std::string>"}
    if t.startswith("sequence<"):
        inner, _ = resolve(t[len("sequence<"):-1], typedefs)
        if inner == "DOMString":
            cpp = "std::vector<std::string>"
            kind = "stringList"
        elif inner.startswith("WebGL"):
            cpp, kind = "std::vector<std::uint32_t>", "objectList"
        else:
            cpp, kind = "std::vector<std::uint32_t>", "numberList"
        return {"kind": kind, "optional": nullable, "interface": inner,
                "cpp": "std::optional<%s>" % cpp if nullable else cpp}
    if t in INT_KINDS:
        k = INT_KINDS[t]
        return {"kind": k, "cpp": CPP_OF_KIND[k]}
    raise SystemExit("no conversion for result type " + raw)


# ---------------------------------------------------------------------------------------------
# The model

def members_of(interfaces, name):
    iface = interfaces[name]
    consts, attrs, ops = list(iface.constants), list(iface.attributes), list(iface.operations)
    for mixin in iface.includes:
        c, a, o = members_of(interfaces, mixin)
        consts += c
        attrs += a
        ops += o
    return consts, attrs, ops


def op_groups(ops):
    groups = {}
    for op in ops:
        groups.setdefault(op.name, []).append(op)
    return groups


def build_model():
    paths = sorted(os.path.join(HERE, "idl", f) for f in os.listdir(os.path.join(HERE, "idl")) if f.endswith(".idl"))
    interfaces, typedefs = parse_files(paths)
    model = {"interfaces": [], "typedefs": typedefs}
    for name in INTERFACE_ORDER:
        iface = interfaces[name]
        consts, attrs, ops = members_of(interfaces, name)
        if name in LABELLED and not any(a[0] == "label" for a in attrs):
            attrs = [("label", False)] + attrs
        groups = op_groups(ops)
        entries = []
        for opname in sorted(groups):
            overloads = groups[opname]
            entries.append({"name": opname, "length": min(o.required for o in overloads),
                            "overloads": overloads})
        model["interfaces"].append({
            "name": name, "parent": iface.parent, "exposed": not iface.no_object,
            "constructible": iface.constructor, "operations": entries,
            "attributes": attrs, "constants": consts})
    return model


def slots_of(model):
    """The dispatch slots: the WebGL 2 ones in byte order of name, then the extensions'."""
    typedefs = model["typedefs"]
    ctx = model["interfaces"][0]
    slots = []
    for entry in ctx["operations"]:
        overloads = entry["overloads"]
        for i, op in enumerate(overloads):
            slot = entry["name"] if len(overloads) == 1 else "%s_%d" % (entry["name"], i)
            slots.append(make_slot(slot, entry["name"], op, typedefs, "WebGL2RenderingContext"))
    slots.sort(key=lambda s: s["name"].encode())
    ext_slots = []
    for ext in SLOT_EXTENSIONS:
        iface = next(i for i in model["interfaces"] if i["name"] == ext)
        for entry in iface["operations"]:
            ext_slots.append(make_slot(entry["name"], entry["name"], entry["overloads"][0], typedefs, ext))
    return slots, ext_slots


def make_slot(slot, member, op, typedefs, interface):
    args = [dict(arg_kind(a, typedefs), name=a.name, optional=a.optional, idl=a.type) for a in op.args]
    return {"name": slot, "member": member, "interface": interface, "args": args,
            "result": result_kind(op, typedefs)}


SCALAR32 = {"u32", "i32", "f32", "bool8", "object", "location"}


def batched(slot):
    return (slot["result"]["kind"] == "none" and slot["name"] not in NOT_BATCHED and
            all(a["kind"] in SCALAR32 for a in slot["args"]))


# Overload resolution by WebIDL's algorithm: the effective overload set per argument count, the
# distinguishing argument and the order of its tests.

def category(arg):
    k = arg["kind"]
    if k == "view":
        return "view"
    if k == "source":
        return "source"
    return "numeric"


def overload_table(member, slots):
    entries = []  # (count, slot, type list)
    max_len = max(len(s["args"]) for s in slots)
    for s in slots:
        n = len(s["args"])
        entries.append((n, s))
        while n > 0 and s["args"][n - 1]["optional"]:
            n -= 1
            entries.append((n, s))
    rows = []
    counts = sorted({n for n, _ in entries})
    # Counts from which on one overload takes every call are one open-ended row.
    while len(counts) > 1:
        last = [s["name"] for m, s in entries if m == counts[-1]]
        before = [s["name"] for m, s in entries if m == counts[-2]]
        if len(last) == 1 and before == last and counts[-2] + 1 == counts[-1]:
            entries = [(m, s) for m, s in entries if m != counts[-1]]
            counts.pop()
            max_len = counts[-1]
        else:
            break
    for n in counts:
        cands = [s for m, s in entries if m == n]
        open_ended = n == max_len
        if len(cands) == 1:
            rows.append({"count": n, "orMore": open_ended, "index": None, "test": "none",
                         "slot": cands[0]["name"]})
            continue
        index = next((i for i in range(n) if len({category(s["args"][i]) for s in cands}) > 1), None)
        if index is None:
            raise SystemExit("overloads of %s with %d arguments are not distinguishable" % (member, n))
        by_cat = {category(s["args"][index]): s for s in cands}
        if len(by_cat) != len(cands):
            raise SystemExit("overloads of %s are not distinguishable at %d" % (member, index))
        # WebIDL: a nullable entry takes null and undefined, platform objects go to the source entry,
        # buffers and views to the view entry, anything else to the numeric entry.
        for cat in ("view", "source", "numeric"):
            if cat in by_cat:
                s = by_cat[cat]
                row = {"count": n, "orMore": open_ended, "index": index, "test": cat, "slot": s["name"]}
                if cat == "view":
                    row["nullAnswer"] = s["args"][index]["nullable"]
                    row["allowBuffer"] = s["args"][index]["allowBuffer"]
                rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------------
# Emitting C++

HEADER_NOTE = "// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.\n"


def cpp_params(slot):
    return ", ".join("%s %s" % (a["cpp"], ident(a["name"])) for a in slot["args"])


def ident(name):
    return name + "_" if name in ("type", "index", "texture", "buffer", "program", "shader") else name


def emit_dispatch(slots, ext_slots):
    out = [HEADER_NOTE, "#pragma once\n\n",
           "// The one interface through which the script bindings reach a WebGL context. Slots keep this\n",
           "// order in every implementation: the management calls, the WebGL calls in byte order of their\n",
           "// names (an overload carries its number), then the extension calls.\n\n",
           '#include "tovarin/webgl/generated/GlesTypes.h"\n\n',
           "#include <cstdint>\n#include <optional>\n#include <span>\n#include <string>\n#include <vector>\n\n",
           "namespace tovarin::webgl::generated {\n\n",
           "class GlesDispatch {\npublic:\n",
           "    virtual ~GlesDispatch() = default;\n",
           "    // Records a GL error that the realm side raised, in call order with the others.\n",
           "    virtual void injectError(std::uint32_t code) = 0;\n",
           "    // True when buffer-view range faults are to be GL errors instead of RangeErrors.\n",
           "    virtual bool usesWebGlValidation() const { return false; }\n",
           "    // Known lost without waiting for another thread.\n",
           "    virtual bool contextLostKnown() { return isContextLost(); }\n",
           "    // The objects the GL side has finally deleted since the last call.\n",
           "    virtual std::vector<ObjectHandle> takeRetiredObjects() { return {}; }\n",
           "    virtual std::uint64_t retainedObjectCount() const = 0;\n\n"]
    for s in slots + ext_slots:
        out.append("    virtual %s %s(%s) = 0;\n" % (s["result"]["cpp"], s["name"], cpp_params(s)))
    out.append("};\n\n")
    out.append("// Slot names, in slot order, without the management calls.\n")
    out.append("inline constexpr const char* kDispatchSlotNames[] = {\n")
    for s in slots + ext_slots:
        out.append('    "%s",\n' % s["name"])
    out.append("};\n\n} // namespace tovarin::webgl::generated\n")
    return "".join(out)


def emit_slot_list(slots, ext_slots):
    out = [HEADER_NOTE,
           "// The dispatch slots in slot order, without the management calls. An implementation declares\n",
           "// its overrides from this one list:\n",
           "//   #define TOVARIN_GLES_SLOT(name, parameters, ...) __VA_ARGS__ name parameters override;\n",
           "// (the result type comes last, as it may hold commas).\n\n"]
    for s in slots + ext_slots:
        out.append("TOVARIN_GLES_SLOT(%s, (%s), %s)\n" % (s["name"], cpp_params(s), s["result"]["cpp"]))
    return "".join(out)


def emit_interface_table(model):
    out = [HEADER_NOTE, "#pragma once\n\n#include <array>\n#include <cstdint>\n#include <string_view>\n\n",
           "namespace tovarin::webgl::generated {\n\n",
           "// The position of an interface in the table is its id; object tokens carry it.\n",
           "enum class InterfaceId : std::int32_t {\n"]
    for i, iface in enumerate(model["interfaces"]):
        out.append("    %s = %d,\n" % (iface["name"], i))
    out.append("};\n\n")
    out.append("inline constexpr std::array<std::string_view, %d> interfaceNames = {\n" % len(model["interfaces"]))
    for iface in model["interfaces"]:
        out.append('    "%s",\n' % iface["name"])
    out.append("};\n\n} // namespace tovarin::webgl::generated\n")
    return "".join(out)


def emit_reads(slot, member):
    """Statements converting the script arguments of one slot, and the call's argument list."""
    lines, names, deferred = [], [], []
    args = slot["args"]
    pixel = member.startswith(("texImage", "texSubImage", "readPixels"))
    view_first = member == "getBufferSubData"
    order = list(range(len(args)))
    view_positions = [i for i, a in enumerate(args) if a["kind"] in ("view", "source")]
    if view_positions and (slot.get("overloaded") or view_first):
        order = [i for i in order if i not in view_positions] + view_positions
    for i in order:
        a = args[i]
        v = "a%d" % i
        k = a["kind"]
        get = "f.argument(%d)" % i
        if a["optional"] and k in ("u32", "u64", "i32"):
            lines.append("    const %s %s = present(f, %d) ? to_%s(%s) : 0;\n" % (a["cpp"], v, i, k, get))
        elif k in ("u32", "i32", "i64", "u64", "f32", "bool8"):
            lines.append("    const %s %s = to_%s(%s);\n" % (a["cpp"], v, k, get))
        elif k == "string":
            lines.append("    std::string %s = to_string(%s);\n" % (v, get))
        elif k == "object":
            lines.append("    const auto %s = static_cast<std::uint32_t>(s.handle(c, %s, InterfaceId::%s, %s));\n"
                         % (v, get, a["interface"], "true" if a["nullable"] else "false"))
        elif k == "location":
            lines.append("    const auto %s = s.location(c, %s, %s);\n" % (v, get, "true" if a["nullable"] else "false"))
        elif k == "sync":
            lines.append("    const GLsync %s{s.handle(c, %s, InterfaceId::WebGLSync, %s)};\n"
                         % (v, get, "true" if a["nullable"] else "false"))
        elif k == "enumList":
            lines.append("    std::vector<std::uint32_t> %s = s.list<std::uint32_t>(%s);\n" % (v, get))
        elif k == "stringList":
            lines.append("    std::vector<std::string> %s = s.list<std::string>(%s);\n" % (v, get))
        elif k == "list":
            lines.append("    ListArgument<%s> %sList = s.prepareList<%s>(%s);\n" % (a["elem"], v, a["elem"], get))
            deferred.append("    const std::span<const %s> %s = s.borrowList(%sList, %s);\n" % (a["elem"], v, v, get))
        elif k == "view":
            lines.append("    const BufferView %s = s.buffer(%s, %s, %s);\n"
                         % (v, get, "true" if a["nullable"] else "false", "true" if a["allowBuffer"] else "false"))
        elif k == "source":
            lines.append("    TexImageSource %s = s.imageSource(%s);\n" % (v, get))
        else:
            raise SystemExit("no reader for " + k)
        names.append(v)
    lines += deferred
    # Range and pixel-type checks of views and lists.
    view_idx = next((i for i, a in enumerate(args) if a["kind"] == "view"), None)
    if view_idx is not None:
        if pixel:
            type_idx = next(i for i, a in enumerate(args) if a["name"] == "type")
            lines.append("    s.validatePixelType(c, f.argument(%d), a%d, a%d);\n" % (view_idx, view_idx, type_idx))
        offset_idx = next((i for i in range(view_idx + 1, len(args)) if args[i]["kind"] == "u64"), None)
        if offset_idx is not None:
            length_idx = offset_idx + 1 if offset_idx + 1 < len(args) else None
            code = "0x0502" if pixel else ("0x0501")
            lines.append("    s.validateViewRange(c, a%d, a%d, %s, %s);\n"
                         % (view_idx, offset_idx, "a%d" % length_idx if length_idx is not None else "0", code))
    list_idx = next((i for i, a in enumerate(args) if a["kind"] == "list"), None)
    if list_idx is not None and list_idx + 1 < len(args) and args[list_idx + 1]["kind"] == "u64":
        length = "a%d" % (list_idx + 2) if list_idx + 2 < len(args) else "0"
        lines.append("    s.validateListRange(c, a%d.size(), a%d, %s);\n" % (list_idx, list_idx + 1, length))
    call_args = []
    for i, a in enumerate(args):
        if a["kind"] in ("enumList", "stringList", "string", "source"):
            call_args.append("std::move(a%d)" % i)
        else:
            call_args.append("a%d" % i)
    return lines, ", ".join(call_args)


RESULT_CODE = {
    "none": "    d.{call};\n    return {{}};\n",
    "bool": "    return NativeValue(d.{call});\n",
    "bool8": "    return NativeValue(d.{call} != 0);\n",
    "u32": "    return NativeValue(static_cast<double>(d.{call}));\n",
    "i32": "    return NativeValue(static_cast<double>(d.{call}));\n",
    "i64": "    return NativeValue(static_cast<double>(d.{call}));\n",
    "value": "    return s.result(c, d.{call});\n",
    "optValue": "    auto value = d.{call};\n    return value ? s.result(c, *value) : NativeValue(nullptr);\n",
    "location": "    return s.wrap(c, \"WebGLUniformLocation\", static_cast<std::uint64_t>(static_cast<std::int64_t>(d.{call})));\n",
    "sync": "    return s.wrap(c, \"WebGLSync\", d.{call}.id);\n",
    "optString": "    auto value = d.{call};\n    return value ? NativeValue(std::move(*value)) : NativeValue(nullptr);\n",
}


def emit_result(slot, call):
    r = slot["result"]
    k = r["kind"]
    if slot["member"] == "getActiveUniforms":
        return "    return s.arrayResult(c, d.%s);\n" % call
    if k in RESULT_CODE:
        return RESULT_CODE[k].format(call=call)
    if k == "object":
        return "    return s.wrap(c, \"%s\", d.%s);\n" % (r["interface"], call)
    if k == "record":
        return "    return s.record(c, d.%s);\n" % call
    if k in ("stringList", "numberList"):
        return "    return s.plainList(d.%s);\n" % call
    if k == "objectList":
        return "    return s.objectList(c, \"%s\", d.%s);\n" % (r["interface"], call)
    raise SystemExit("no result conversion for " + k)


def emit_body(slot, member):
    lines, call_args = emit_reads(slot, member)
    out = lines + ["    s.checkRealm();\n", "    GlesDispatch& d = s.dispatch(c);\n"]
    out.append(emit_result(slot, "%s(%s)" % (slot["name"], call_args)))
    return "".join(out)


def handler_name(member):
    return "handle_" + member


def emit_handler(entry, slots_by_name):
    member = entry["name"]
    overloads = entry["overloads"]
    out = []
    if len(overloads) == 1:
        slot = slots_by_name[member]
        out.append("NativeValue %s(BindingState& s, const CallFrame& f, std::uint32_t c) {\n" % handler_name(member))
        if entry["length"] > 0:
            out.append('    requireArguments(f, %d, "%s");\n' % (entry["length"], member))
        out.append(emit_body(slot, member))
        out.append("}\n\n")
        return "".join(out), None
    slots = [slots_by_name["%s_%d" % (member, i)] for i in range(len(overloads))]
    for slot in slots:
        slot["overloaded"] = True
        out.append("static NativeValue %s(BindingState& s, const CallFrame& f, std::uint32_t c) {\n" % slot["name"])
        out.append(emit_body(slot, member))
        out.append("}\n\n")
    table = overload_table(member, slots)
    out.append("NativeValue %s(BindingState& s, const CallFrame& f, std::uint32_t c) {\n" % handler_name(member))
    out.append("    const std::size_t n = f.size();\n")
    by_count = {}
    for row in table:
        by_count.setdefault((row["count"], row["orMore"]), []).append(row)
    for (count, more), rows in by_count.items():
        out.append("    if (n %s %d) {\n" % (">=" if more else "==", count))
        if rows[0]["index"] is not None:
            out.append("        const ValueView v = f.argument(%d);\n" % rows[0]["index"])
        for row in rows:
            if row["test"] == "view":
                out.append("        if (s.isBuffer(v, %s, %s)) return %s(s, f, c);\n"
                           % ("true" if row["nullAnswer"] else "false", "true" if row["allowBuffer"] else "false", row["slot"]))
            elif row["test"] == "source":
                out.append("        if (s.isImageSource(v)) return %s(s, f, c);\n" % row["slot"])
            else:
                out.append("        return %s(s, f, c);\n" % row["slot"])
        if rows[-1]["test"] not in ("numeric", "none"):
            out.append("        noMatchingOverload(\"%s\");\n" % member)
        out.append("    }\n")
    out.append('    noMatchingOverload("%s");\n}\n\n' % member)
    return "".join(out), table


def emit_handlers(model, slots):
    ctx = model["interfaces"][0]
    by_name = {s["name"]: s for s in slots}
    units = [[] for _ in range(HANDLER_UNITS)]
    tables = {}
    for i, entry in enumerate(ctx["operations"]):
        code, table = emit_handler(entry, by_name)
        units[i * HANDLER_UNITS // len(ctx["operations"])].append(code)
        if table:
            tables[entry["name"]] = table
    files = {}
    for n, unit in enumerate(units):
        files["src/Handlers%d.cpp" % n] = (HEADER_NOTE + '#include "Handlers.h"\n\n'
                                           '#include "tovarin/webgl/generated/HandlerSupport.h"\n\n'
                                           "namespace tovarin::webgl::generated::handlers {\n\n" + "".join(unit) +
                                           "} // namespace tovarin::webgl::generated::handlers\n")
    decls = [HEADER_NOTE, "#pragma once\n\n", '#include "tovarin/webgl/generated/BindingState.h"\n\n',
             "namespace tovarin::webgl::generated::handlers {\n\n",
             "using js_runtime::CallFrame;\nusing js_runtime::NativeValue;\n\n"]
    for entry in ctx["operations"]:
        decls.append("NativeValue %s(BindingState& s, const CallFrame& f, std::uint32_t c);\n" % handler_name(entry["name"]))
    decls.append("\n} // namespace tovarin::webgl::generated::handlers\n")
    files["src/Handlers.h"] = "".join(decls)
    return files, tables


def stub_name(iface, member):
    return "stub_%s_%s" % (iface, member)


def emit_stubs(model):
    out = [HEADER_NOTE, '#include "Handlers.h"\n\n#include "tovarin/webgl/generated/HandlerSupport.h"\n\n',
           "namespace tovarin::webgl::generated::handlers {\n\n"]
    for iface in model["interfaces"][1:]:
        for entry in iface["operations"]:
            out.append("NativeValue %s(BindingState&, const CallFrame&, std::uint32_t) {\n"
                       '    unsupported("%s.%s");\n}\n\n' % (stub_name(iface["name"], entry["name"]), iface["name"], entry["name"]))
    out.append("} // namespace tovarin::webgl::generated::handlers\n")
    return "".join(out)


def number_literal(v):
    return repr(v) if v != int(v) else "%d.0" % int(v)


def emit_registration(model):
    out = [HEADER_NOTE, '#include "Handlers.h"\n\n',
           "namespace tovarin::webgl::generated::handlers {\n\n"]
    for iface in model["interfaces"][1:]:
        for entry in iface["operations"]:
            out.append("NativeValue %s(BindingState&, const CallFrame&, std::uint32_t);\n" % stub_name(iface["name"], entry["name"]))
    out.append("\n} // namespace tovarin::webgl::generated::handlers\n\n")
    out.append("namespace tovarin::webgl::generated {\n\n")
    out.append("// Interfaces in id order, each followed by its operations, attributes and constants.\n")
    out.append("void BindingState::registerInterfaces() {\n")
    for i, iface in enumerate(model["interfaces"]):
        name = iface["name"]
        out.append('    addInterface("%s", "%s", %s, %s);\n' % (name, iface["parent"], "true" if iface["exposed"] else "false",
                                                            "true" if iface["constructible"] else "false"))
        for entry in iface["operations"]:
            h = "handlers::" + (handler_name(entry["name"]) if i == 0 else stub_name(name, entry["name"]))
            out.append('    addOperation("%s", "%s", %d, &%s);\n' % (name, entry["name"], entry["length"], h))
        for attr, readonly in iface["attributes"]:
            out.append('    addAttribute("%s", "%s", %s);\n' % (name, attr, "true" if readonly else "false"))
        for const, value in iface["constants"]:
            out.append('    addConstant("%s", "%s", %s);\n' % (name, const, number_literal(value)))
    out.append("}\n\n} // namespace tovarin::webgl::generated\n")
    return "".join(out)


def surface_json(model, slots, ext_slots, tables):
    ifaces = []
    for iface in model["interfaces"]:
        ifaces.append({
            "name": iface["name"], "parent": iface["parent"], "exposed": iface["exposed"],
            "constructible": iface["constructible"],
            "operations": [{"name": e["name"], "length": e["length"]} for e in iface["operations"]],
            "attributes": [{"name": a, "readonly": r} for a, r in iface["attributes"]],
            "constants": [{"name": c, "value": v} for c, v in iface["constants"]],
        })
    counts = {
        "interfaces": len(ifaces),
        "operations": sum(len(i["operations"]) for i in ifaces),
        "attributes": sum(len(i["attributes"]) for i in ifaces),
        "constants": sum(len(i["constants"]) for i in ifaces),
        "webglSlots": len(slots), "extensionSlots": len(ext_slots),
    }
    return {
        "counts": counts,
        "interfaces": ifaces,
        "slots": [{"name": s["name"], "args": [a["kind"] + (":" + a["interface"] if a["kind"] == "object" else "")
                                                for a in s["args"]], "result": s["result"]["kind"]}
                  for s in slots + ext_slots],
        "batched": [s["name"] for s in slots if batched(s)],
        "overloads": tables,
    }



# ---------------------------------------------------------------------------------------------
# The recording dispatch of the binding tests: every slot overridden, each call logged as text,
# answers taken from tables the test fills.

FAKE_RESULT = {
    "void": "",
    "bool": "    return number(\"{name}\") != 0;\n",
    "std::uint8_t": "    return static_cast<std::uint8_t>(number(\"{name}\") != 0);\n",
    "std::uint32_t": "    return static_cast<std::uint32_t>(number(\"{name}\"));\n",
    "std::int32_t": "    return static_cast<std::int32_t>(number(\"{name}\"));\n",
    "std::int64_t": "    return static_cast<std::int64_t>(number(\"{name}\"));\n",
    "GLsync": "    return GLsync{{static_cast<std::uint64_t>(number(\"{name}\"))}};\n",
    "GlesValue": "    return value(\"{name}\");\n",
    "std::optional<GlesValue>": "    return optionalValue(\"{name}\");\n",
    "std::optional<std::string>": "    return optionalString(\"{name}\");\n",
    "std::optional<std::vector<std::string>>": "    return optionalStrings(\"{name}\");\n",
    "std::vector<std::string>": "    return optionalStrings(\"{name}\").value_or(std::vector<std::string>{{}});\n",
    "std::optional<std::vector<std::uint32_t>>": "    return optionalIds(\"{name}\");\n",
    "std::optional<WebGLActiveInfo>": "    return activeInfo;\n",
    "std::optional<WebGLShaderPrecisionFormat>": "    return precisionFormat;\n",
    "std::optional<WebGLContextAttributes>": "    return contextAttributes;\n",
}


def emit_fake(slots, ext_slots):
    out = [HEADER_NOTE, "#pragma once\n\n",
           '#include "RecordingDispatchBase.h"\n\n',
           "namespace tovarin::webgl::generated::test {\n\n",
           "class RecordingDispatch final : public RecordingDispatchBase {\npublic:\n"]
    for s in slots + ext_slots:
        params = ", ".join("%s %s" % (a["cpp"], "p%d" % i) for i, a in enumerate(s["args"]))
        out.append("    %s %s(%s) override {\n" % (s["result"]["cpp"], s["name"], params))
        fmt = " << \", \" << ".join("show(p%d)" % i for i in range(len(s["args"]))) or '""'
        out.append('        record("%s", [&](std::ostream& o) { o << %s; });\n' % (s["name"], fmt))
        code = FAKE_RESULT[s["result"]["cpp"]].format(name=s["name"])
        out.append("".join("    " + line + "\n" for line in code.splitlines()))
        out.append("    }\n")
    out.append("};\n\n")
    out.append("static_assert(!std::is_abstract_v<RecordingDispatch>, \"every dispatch slot is overridden\");\n\n")
    out.append("// Does nothing and answers defaults: the peer-free dispatch of the binding benchmark.\n")
    out.append("class NullDispatch final : public GlesDispatch {\npublic:\n")
    out.append("    void injectError(std::uint32_t) override {}\n")
    out.append("    std::uint64_t retainedObjectCount() const override { return 0; }\n")
    for s in slots + ext_slots:
        params = ", ".join(a["cpp"] for a in s["args"])
        r = s["result"]["cpp"]
        body = "" if r == "void" else " return {}; "
        out.append("    %s %s(%s) override {%s}\n" % (r, s["name"], params, body))
    out.append("};\n\n")
    out.append("} // namespace tovarin::webgl::generated::test\n")
    return "".join(out)


def generate():
    model = build_model()
    slots, ext_slots = slots_of(model)
    files = {
        "include/tovarin/webgl/generated/GlesDispatch.h": emit_dispatch(slots, ext_slots),
        "include/tovarin/webgl/generated/InterfaceTable.h": emit_interface_table(model),
        "include/tovarin/webgl/generated/GlesSlots.inc": emit_slot_list(slots, ext_slots),
    }
    handler_files, tables = emit_handlers(model, slots)
    files.update(handler_files)
    files["src/Stubs.cpp"] = emit_stubs(model)
    files["src/Registration.cpp"] = emit_registration(model)
    surface = surface_json(model, slots, ext_slots, tables)
    if surface["counts"] != EXPECTED_COUNTS:
        raise SystemExit("surface counts %s differ from %s" % (surface["counts"], EXPECTED_COUNTS))
    files["surface.json"] = json.dumps(surface, indent=1, sort_keys=True) + "\n"
    fake = emit_fake(slots, ext_slots)
    return files, fake


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--fake-output", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    files, fake = generate()
    files = {os.path.join(options.output, rel): text for rel, text in files.items()}
    files[options.fake_output] = fake
    if options.list:
        print("\n".join(sorted(files)))
        return 0
    stale = []
    for path, text in sorted(files.items()):
        rel = os.path.relpath(path)
        current = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if current == text:
            continue
        if options.check:
            stale.append(rel)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    if stale:
        print("stale generated files: " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
