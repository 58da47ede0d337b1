#!/usr/bin/env python3
"""Writes the WebGPU binding's interface table from the pinned webgpu.idl.

Emits every interface (mixins folded in), its operations and attributes with their WebIDL lengths
and promise flags, the flag namespaces with their constants, and the enumeration rows matched by
name to the library's enumerators in dawn.json. Every member must be named in the coverage list,
with its kind and length, as implemented or omitted with a reason; anything else fails the build.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_webgpu  # noqa: E402  (the names of the library's enumerators)


class GenError(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def strip_ext_attrs(text):
    # Extended attributes nest brackets only one level deep in this file.
    out, depth = [], 0
    for ch in text:
        if ch == "[":
            depth += 1
        elif ch == "]":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def split_top(text, sep=","):
    parts, depth, cur = [], 0, []
    for ch in text:
        if ch in "<({":
            depth += 1
        elif ch in ">)}":
            depth -= 1
        if ch == sep and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip():
        parts.append("".join(cur))
    return [p.strip() for p in parts if p.strip()]


def operation_length(args):
    length = 0
    for arg in split_top(args):
        if arg.startswith("optional ") or "..." in arg:
            break
        length += 1
    return length


class Interface:
    def __init__(self, name, parent, kind):
        self.name, self.parent, self.kind = name, parent, kind
        self.members = []  # (name, kind, length, promise)
        self.constants = []  # (name, value)
        self.constructor_length = None  # None: not constructible


def parse(text):
    text = strip_ext_attrs(strip_comments(text))
    interfaces, mixins, includes, enums = {}, {}, [], {}
    order = []
    pos = 0
    block = re.compile(r"\s*(partial\s+)?(interface\s+mixin|interface|namespace|dictionary|enum|typedef|callback)\b")
    while True:
        m = block.match(text, pos)
        if not m:
            inc = re.match(r"\s*(\w+)\s+includes\s+(\w+)\s*;", text[pos:])
            if inc:
                includes.append((inc.group(1), inc.group(2)))
                pos += inc.end()
                continue
            if text[pos:].strip():
                raise GenError("cannot read the description near: " + text[pos:pos + 60].strip())
            break
        kind = m.group(2).split()[0] if m.group(2) != "interface mixin" else "mixin"
        if kind in ("typedef", "callback"):
            end = text.index(";", m.end())
            pos = end + 1
            continue
        head_end = text.index("{", m.end())
        head = text[m.end():head_end].strip()
        close, depth = head_end, 0
        while True:
            depth += {"{": 1, "}": -1}.get(text[close], 0)
            if depth == 0:
                break
            close += 1
        body = text[head_end + 1:close]
        pos = text.index(";", close) + 1
        name, _, parent = head.partition(":")
        name, parent = name.strip(), parent.strip() or None
        if kind == "dictionary":
            continue
        if kind == "enum":
            enums[name] = re.findall(r'"([^"]*)"', body)
            continue
        table = mixins if kind == "mixin" else interfaces
        if name not in table:
            table[name] = Interface(name, parent, kind)
            if kind != "mixin":
                order.append(name)
        target = table[name]
        for statement in split_top(body, ";"):
            read_member(target, " ".join(statement.split()))
    for owner, mixin in includes:
        if owner in interfaces and mixin in mixins:
            interfaces[owner].members.extend(mixins[mixin].members)
    return [interfaces[n] for n in order], enums


def read_member(target, s):
    if s.startswith("const "):
        m = re.match(r"const\s+[\w\s]+?\s+(\w+)\s*=\s*(\S+)$", s)
        target.constants.append((m.group(1), int(m.group(2), 0)))
        return
    if s.startswith("constructor"):
        length = operation_length(s[s.index("(") + 1:s.rindex(")")])
        target.constructor_length = length if target.constructor_length is None else min(target.constructor_length, length)
        return
    if "setlike<" in s:
        for member, length in (("size", None), ("has", 1), ("values", 0), ("entries", 0), ("keys", 0),
                               ("forEach", 1)):
            target.members.append((member, "readonly" if length is None else "method", length or 0, False, True))
        return
    m = re.match(r"(readonly\s+)?attribute\s+.+?\s+(\w+)$", s)
    if m:
        target.members.append((m.group(2), "readonly" if m.group(1) else "attribute", 0, False, False))
        return
    m = re.match(r"(static\s+)?(.+?)\s+(\w+)\s*\((.*)\)$", s)
    if not m:
        raise GenError(f"{target.name}: cannot read member '{s}'")
    name, length = m.group(3), operation_length(m.group(4))
    promise = m.group(2).startswith("Promise<")
    for i, (existing, kind, old, p, native) in enumerate(target.members):
        if existing == name and kind == "method":
            target.members[i] = (name, kind, min(old, length), p, native)
            return
    target.members.append((name, "method", length, promise, False))


def idl_enum_to_dawn(name):
    words = re.findall(r"[A-Z]+(?![a-z])|[A-Z][a-z0-9]*", name[3:] if name.startswith("GPU") else name)
    return " ".join(w.lower() for w in words)


def normal(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def enum_rows(enums, dawn):
    api = gen_webgpu.Api(dawn)
    rows = {}
    for idl_name, values in enums.items():
        key = idl_enum_to_dawn(idl_name)
        item = dawn.get(key)
        if item is None or item.get("category") not in ("enum",):
            continue
        library = gen_webgpu.Enum(api, key, item)
        by_name = {}
        for raw in item["values"]:
            if not gen_webgpu.included(raw):
                continue
            c_value = f"{library.c_name}_{gen_webgpu.CamelCase(raw['name'])}"
            by_name.setdefault(normal(raw.get("jsrepr", raw["name"]).strip("'")), c_value)
        rows[idl_name] = [(v, by_name.get(normal(v))) for v in values]
    return rows


def limit_rows(interfaces, dawn):
    """Each GPUSupportedLimits attribute with the library structure and field that holds it."""
    fields = {}
    for struct, flag in (("limits", "false"), ("compatibility mode limits", "true")):
        for member in dawn[struct]["members"]:
            fields[normal(member["name"])] = (gen_webgpu.camelCase(member["name"]), flag)
    rows = []
    for iface in interfaces:
        if iface.name != "GPUSupportedLimits":
            continue
        for name, *_ in iface.members:
            if normal(name) not in fields:
                raise GenError(f"GPUSupportedLimits.{name}: the library has no such limit")
            rows.append((name,) + fields[normal(name)])
    return rows


def read_coverage(path):
    entries = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"(\w+\.\w+)\s+(method|promise|attribute|readonly)/(\d+)\s+(implemented|omitted: .+)$", line)
            if not m:
                raise GenError(f"{path}:{number}: cannot read '{line}'")
            entries[m.group(1)] = (m.group(2), int(m.group(3)), m.group(4) == "implemented", number)
    return entries


def check_coverage(interfaces, coverage):
    seen = set()
    errors = []
    for iface in interfaces:
        for name, kind, length, promise, _ in iface.members:
            key = f"{iface.name}.{name}"
            seen.add(key)
            want = "promise" if promise else kind
            entry = coverage.get(key)
            if entry is None:
                errors.append(f"{key}: not in the coverage list (expected '{key} {want}/{length} ...')")
            elif entry[0] != want or entry[1] != length:
                errors.append(f"{key}: listed as {entry[0]}/{entry[1]}, the description says {want}/{length}")
    for key in coverage:
        if key not in seen:
            errors.append(f"{key}: listed but not in the description")
    if errors:
        raise GenError("coverage list does not match the description:\n  " + "\n  ".join(errors))


def read_operations(path, coverage):
    """The counted surfaces in their numbered order, each an implemented member of the coverage list
    or marked "uncounted: <reason>" (its number is kept; no handler of the binding counts it)."""
    surfaces, errors = [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            line, _, reason = line.partition(" uncounted: ")
            line = line.strip()
            member, _, accessor = line.partition(":")
            entry = coverage.get(member)
            if reason:
                if entry is not None and entry[2]:
                    errors.append(f"{path}:{number}: {line} is implemented; it cannot be uncounted")
            elif entry is None or not entry[2]:
                errors.append(f"{path}:{number}: {line} is not an implemented member")
            elif accessor and (entry[0] not in ("attribute", "readonly") or
                               (accessor == "set" and entry[0] != "attribute") or accessor not in ("get", "set")):
                errors.append(f"{path}:{number}: {line} names no accessor of {member}")
            elif not accessor and entry[0] not in ("method", "promise"):
                errors.append(f"{path}:{number}: {line} is an attribute; name its :get or :set")
            elif line in surfaces:
                errors.append(f"{path}:{number}: {line} is listed twice")
            surfaces.append(line)
    if errors:
        raise GenError("operation list does not match the coverage list:\n  " + "\n  ".join(errors))
    return surfaces


def cpp_string(text):
    return json.dumps(text)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


KINDS = {"method": "Method", "attribute": "Attribute", "readonly": "ReadonlyAttribute"}


def generate(interfaces, rows, coverage, limits, operations):
    out = ['// Generated by tools/webgpu_gen/gen_bindings.py from the pinned webgpu.idl; do not edit.',
           '#include "tovarin/webgpu/WebGpuGenerated.h"', "", "#include <webgpu/webgpu.h>", "", "#include <cstddef>", "#include <iterator>", "",
           "namespace tovarin::webgpu::generated {", "", "namespace {",
           "constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }",
           "constexpr bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }",
           "// The script name and the enumerator's name agree letter for letter, case and separators aside.",
           "constexpr bool sameName(const char* a, const char* b) {",
           "    for (;;) {",
           "        while (*a != 0 && !alnum(*a)) ++a;",
           "        while (*b != 0 && !alnum(*b)) ++b;",
           "        if (*a == 0 || *b == 0) return *a == *b;",
           "        if (lower(*a++) != lower(*b++)) return false;",
           "    }",
           "}",
           "} // namespace", ""]
    members, ifaces, namespaces, consts = [], [], [], []
    for iface in interfaces:
        if iface.kind == "namespace":
            first = len(consts)
            for name, value in iface.constants:
                consts.append(f"    {{{cpp_string(name)}, {value}u}},")
            namespaces.append(f"    {{{cpp_string(iface.name)}, {first}, {len(iface.constants)}}},")
            continue
        first = len(members)
        for name, kind, length, promise, native in iface.members:
            implemented = coverage[f"{iface.name}.{name}"][2]
            members.append(f"    {{{cpp_string(name)}, MemberKind::{KINDS[kind]}, {length}, {str(promise).lower()}, "
                           f"{str(implemented).lower()}, {str(native).lower()}}},")
        parent = cpp_string(iface.parent) if iface.parent else "nullptr"
        ifaces.append(f"    {{{cpp_string(iface.name)}, {parent}, {first}, {len(iface.members)}, "
                      f"{iface.constructor_length or 0}}},")
    out += ["constinit const MemberEntry kMembers[] = {"] + members + ["};", ""]
    out += ["constinit const InterfaceEntry kInterfaces[] = {"] + ifaces + ["};", ""]
    out += ["constinit const ConstantEntry kConstants[] = {"] + consts + ["};", ""]
    out += ["constinit const NamespaceEntry kNamespaces[] = {"] + namespaces + ["};", ""]
    enum_lines, entries, asserts = [], [], []
    for idl_name in sorted(rows):
        first = len(entries)
        for value, c_value in rows[idl_name]:
            if c_value is None:
                entries.append(f"    {{{cpp_string(value)}, 0u, false}},")
            else:
                entries.append(f"    {{{cpp_string(value)}, static_cast<std::uint32_t>({c_value}), true}},")
                suffix = c_value.split("_", 1)[1]
                asserts.append(f"static_assert(sameName({cpp_string(value)}, {cpp_string(suffix)}));")
        enum_lines.append(f"    {{{cpp_string(idl_name)}, {first}, {len(rows[idl_name])}}},")
    out += ["constinit const EnumValueEntry kEnumValues[] = {"] + entries + ["};", ""]
    out += ["constinit const EnumEntries kEnums[] = {"] + enum_lines + ["};", ""]
    out += asserts + [""]
    out += ["constinit const LimitEntry kLimits[] = {"]
    for name, field, compat in limits:
        struct = "WGPUCompatibilityModeLimits" if compat == "true" else "WGPULimits"
        out.append(f"    {{{cpp_string(name)}, {compat}, offsetof({struct}, {field}), "
                   f"sizeof({struct}::{field})}},")
        asserts.append(f"static_assert(sameName({cpp_string(name)}, {cpp_string(field)}));")
    out += ["};", ""] + asserts[-len(limits):] + [""]
    out += ["constinit const char* const kOperationSurfaces[] = {"]
    out += [f"    {cpp_string(name)}," for name in operations] + ["};", ""]
    out += [f"static_assert(std::size(kOperationSurfaces) == kOperationCount);", ""]
    out += ["std::span<const InterfaceEntry> interfaces() { return kInterfaces; }",
            "std::span<const MemberEntry> members() { return kMembers; }",
            "std::span<const NamespaceEntry> namespaces() { return kNamespaces; }",
            "std::span<const ConstantEntry> constants() { return kConstants; }",
            "std::span<const EnumEntries> enumerations() { return kEnums; }",
            "std::span<const EnumValueEntry> enumValues() { return kEnumValues; }",
            "std::span<const LimitEntry> limits() { return kLimits; }",
            "std::span<const char* const> operationSurfaces() { return kOperationSurfaces; }", "",
            "} // namespace tovarin::webgpu::generated", ""]
    return "\n".join(out)


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--idl", required=True)
    p.add_argument("--json", required=True)
    p.add_argument("--coverage", required=True)
    p.add_argument("--operations", required=True)
    p.add_argument("--output", required=True)
    a = p.parse_args(argv)
    try:
        with open(a.idl, encoding="utf-8") as f:
            interfaces, enums = parse(f.read())
        with open(a.json, encoding="utf-8") as f:
            dawn = json.load(f)
        coverage = read_coverage(a.coverage)
        check_coverage(interfaces, coverage)
        operations = read_operations(a.operations, coverage)
        write(a.output, generate(interfaces, enum_rows(enums, dawn), coverage, limit_rows(interfaces, dawn), operations))
    except GenError as e:
        print(f"gen_bindings.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
