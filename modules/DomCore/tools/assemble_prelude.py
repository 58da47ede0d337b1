#!/usr/bin/env python3
"""Assembles the DOM script from the ordered modules of a manifest into one strict classic-script
closure and writes it out as C++ (text, source URL, SHA-256, line map), as plain JavaScript and as
a JSON line map.

The manifest lists one module path per line (relative to the manifest), in order; blank lines and
lines starting with '#' are skipped. Each module is plain script code in the one shared closure
scope: `import`, `export` and top-level `await` are refused, and so is a top-level name declared
by two modules.

Usage: assemble_prelude.py MANIFEST OUT_CPP OUT_JS OUT_LINEMAP_JSON
"""
import hashlib
import json
import os
import re
import sys

SOURCE_URL = "tovarin://dom-core/prelude.js"
HEADER = '(function () {\n"use strict";\n'
FOOTER = "})()\n"
DELIMITER = "tovarin_dom"

KEYWORDS_BEFORE_REGEX = {
    "return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case", "do",
    "else", "yield", "await",
}


class AssemblyError(Exception):
    pass


def tokens(text):
    """Yields (kind, value, line, depth) for the code of one module, skipping comments, strings,
    template literals and regular expressions. Depth counts (), [] and {} nesting, template
    substitutions included."""
    i = 0
    n = len(text)
    line = 1
    depth = 0
    stack = []  # for template literals: depth at which a ${ opened
    last = None  # last significant token, to tell a regex from a division

    def regex_allowed():
        if last is None:
            return True
        kind, value = last
        if kind == "name":
            return value in KEYWORDS_BEFORE_REGEX
        if kind in ("num", "str"):
            return False
        return value not in (")", "]", "}")

    def scan_template(i, line):
        # i is just past the opening backtick or a closing } of a substitution
        while i < n:
            c = text[i]
            if c == "\\":
                i += 2
                continue
            if c == "\n":
                line += 1
            if c == "`":
                return i + 1, line, False
            if c == "$" and i + 1 < n and text[i + 1] == "{":
                return i + 2, line, True
            i += 1
        raise AssemblyError(f"unterminated template literal near line {line}")

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            continue
        if c in " \t\r":
            i += 1
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise AssemblyError(f"unterminated comment at line {line}")
            line += text.count("\n", i, j)
            i = j + 2
            continue
        if c in "'\"":
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    raise AssemblyError(f"unterminated string at line {line}")
                j += 1
            i = j + 1
            last = ("str", c)
            continue
        if c == "`":
            i, line2, opened = scan_template(i + 1, line)
            line = line2
            if opened:
                stack.append(depth)
                depth += 1
            last = ("str", c)
            continue
        if c == "/" and regex_allowed():
            j = i + 1
            in_class = False
            while j < n:
                d = text[j]
                if d == "\\":
                    j += 2
                    continue
                if d == "\n":
                    raise AssemblyError(f"unterminated regular expression at line {line}")
                if d == "[":
                    in_class = True
                elif d == "]":
                    in_class = False
                elif d == "/" and not in_class:
                    break
                j += 1
            j += 1
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            i = j
            last = ("str", "/")
            continue
        if c.isalpha() or c in "_$":
            j = i
            while j < n and (text[j].isalnum() or text[j] in "_$"):
                j += 1
            word = text[i:j]
            yield ("name", word, line, depth)
            last = ("name", word)
            i = j
            continue
        if c.isdigit():
            j = i
            while j < n and (text[j].isalnum() or text[j] in "._"):
                j += 1
            last = ("num", text[i:j])
            i = j
            continue
        if c in "([{":
            yield ("punct", c, line, depth)
            depth += 1
            last = ("punct", c)
            i += 1
            continue
        if c in ")]}":
            depth -= 1
            if depth < 0:
                raise AssemblyError(f"unbalanced '{c}' at line {line}")
            if c == "}" and stack and stack[-1] == depth:
                stack.pop()
                i, line2, opened = scan_template(i + 1, line)
                line = line2
                if opened:
                    stack.append(depth)
                    depth += 1
                last = ("str", "`")
                continue
            yield ("punct", c, line, depth)
            last = ("punct", c)
            i += 1
            continue
        yield ("punct", c, line, depth)
        last = ("punct", c)
        i += 1
    if depth != 0:
        raise AssemblyError("unbalanced brackets at the end of the module")


def top_level_names(path, text):
    """Names a module declares at its top level; refuses import, export and top-level await."""
    names = []
    toks = list(tokens(text))
    for index, (kind, value, line, depth) in enumerate(toks):
        if kind != "name" or depth != 0:
            continue
        prev = toks[index - 1] if index > 0 else None
        member = prev is not None and prev[1] == "." and prev[0] == "punct"
        if member:
            continue
        if value in ("import", "export"):
            nxt = toks[index + 1] if index + 1 < len(toks) else None
            # import(...) and import.meta are expressions; only the declaration forms are refused
            if value == "import" and nxt is not None and nxt[1] in ("(",):
                continue
            raise AssemblyError(f"{path}:{line}: '{value}' is not allowed in a DOM script module")
        if value == "await":
            raise AssemblyError(f"{path}:{line}: top-level 'await' is not allowed in a DOM script module")
        if value in ("function", "class"):
            j = index + 1
            if j < len(toks) and toks[j][1] == "*":
                j += 1
            if j < len(toks) and toks[j][0] == "name":
                names.append((toks[j][1], line))
        elif value in ("const", "let", "var"):
            # simple declarator lists: NAME [= expr] (, NAME [= expr])* ; destructuring is refused
            j = index + 1
            while j < len(toks):
                k, v, l, d = toks[j]
                if d != 0:
                    j += 1
                    continue
                if k == "punct" and v in "{[" and toks[j - 1][1] in ("const", "let", "var", ","):
                    raise AssemblyError(f"{path}:{l}: top-level destructuring declarations are not allowed")
                if k == "name" and toks[j - 1][1] in ("const", "let", "var", ",") and toks[j - 1][3] == 0:
                    names.append((v, l))
                if k == "punct" and v == ";":
                    break
                if k == "name" and v in ("const", "let", "var", "function", "class") and j != index:
                    break
                j += 1
    return names


def assemble(manifest_path):
    base = os.path.dirname(os.path.abspath(manifest_path))
    with open(manifest_path, encoding="utf-8") as handle:
        entries = [l.strip() for l in handle.read().splitlines()]
    modules = [e for e in entries if e and not e.startswith("#")]
    if not modules:
        raise AssemblyError(f"{manifest_path}: the manifest lists no modules")
    seen_modules = set()
    declared = {}
    parts = [HEADER]
    line_map = []  # [first line in the output, module, lines]
    out_line = HEADER.count("\n") + 1
    for module in modules:
        if module in seen_modules:
            raise AssemblyError(f"{manifest_path}: module {module} is listed twice")
        seen_modules.add(module)
        with open(os.path.join(base, module), encoding="utf-8") as handle:
            text = handle.read()
        if not text.endswith("\n"):
            text += "\n"
        if ")" + DELIMITER + '"' in text:
            raise AssemblyError(f"{module}: contains the raw-string delimiter")
        for name, line in top_level_names(module, text):
            if name in declared:
                other, other_line = declared[name]
                raise AssemblyError(
                    f"{module}:{line}: top-level name '{name}' is already declared at {other}:{other_line}")
            declared[name] = (module, line)
        lines = text.count("\n")
        line_map.append([out_line, module, lines])
        parts.append(text)
        out_line += lines
    parts.append(FOOTER)
    return "".join(parts), line_map


def cpp_text(script, line_map, sha):
    # Raw-string pieces stay well under compiler limits for one literal.
    chunks = []
    data = script.encode("utf-8")
    piece = 60000
    text_chunks = []
    start = 0
    while start < len(script):
        end = min(len(script), start + piece)
        # never split a surrogate pair or a multi-byte character: slicing str is by code point
        text_chunks.append(script[start:end])
        start = end
    for chunk in text_chunks:
        chunks.append(f'    R"{DELIMITER}({chunk}){DELIMITER}"\n')
    entries = ",\n".join(f'    {{{first}, "{module}", {count}}}' for first, module, count in line_map)
    return f"""// Generated by modules/DomCore/tools/assemble_prelude.py from script/manifest.txt. Do not edit.
#include "DomCorePrelude.h"

namespace tovarin::dom_core::detail {{
namespace {{
constexpr char kPrelude[] =
{''.join(chunks)};
constexpr PreludeModuleLines kLineMap[] = {{
{entries}
}};
}} // namespace

std::string_view domCorePrelude() noexcept {{ return {{kPrelude, sizeof(kPrelude) - 1}}; }}
std::string_view domCorePreludeSourceUrl() noexcept {{ return "{SOURCE_URL}"; }}
std::string_view domCorePreludeSourceSha256() noexcept {{ return "{sha}"; }}
std::span<const PreludeModuleLines> domCorePreludeLineMap() noexcept {{ return kLineMap; }}
static_assert(sizeof(kPrelude) - 1 == {len(data)}, "prelude length changed in translation");

}} // namespace tovarin::dom_core::detail
"""


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    manifest, out_cpp, out_js, out_map = argv[1:]
    try:
        script, line_map = assemble(manifest)
    except (AssemblyError, OSError) as error:
        print(f"assemble_prelude: {error}", file=sys.stderr)
        return 1
    sha = hashlib.sha256(script.encode("utf-8")).hexdigest()
    outputs = {
        out_cpp: cpp_text(script, line_map, sha),
        out_js: script,
        out_map: json.dumps({"sourceUrl": SOURCE_URL, "sha256": sha,
                             "modules": [{"firstLine": f, "module": m, "lines": c} for f, m, c in line_map]},
                            indent=1) + "\n",
    }
    for path, content in outputs.items():
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as handle:
                old = handle.read()
        if old != content:
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
