#!/usr/bin/env python3
"""Writes the C declarations of the WebGPU interface from Dawn's dawn.json.

The header describes the interface exactly as the linked Dawn build implements it: only items a
native Dawn build carries (tagged compat, dawn, native or deprecated, or untagged), enumeration
values with Dawn's per-tag prefixes, 64-bit bitmasks, and the struct layouts of that revision.

    gen_webgpu.py --json dawn.json --output webgpu.h
    gen_webgpu.py --json dawn.json --list-functions     (one exported function name a line)

Standard library only: the build runs it on a fresh machine.
"""

import argparse
import json
import os
import sys

INCLUDED_TAGS = {"compat", "dawn", "native", "deprecated"}
BANNER = "generated from dawn.json by tools/webgpu_gen/gen_webgpu.py; do not edit"

# Native type names of dawn.json and their C spelling.
NATIVE_C_NAMES = {
    "bool": "WGPUBool",
    "void *": "void *",
    "void const *": "void const *",
}

ANNOTATIONS = {
    None: "",
    "value": "",
    "*": " *",
    "const*": " const *",
    "const*const*": " const * const *",
}


class GenError(Exception):
    pass


def included(item):
    tags = item.get("tags")
    return not tags or bool(INCLUDED_TAGS.intersection(tags))


def chunks(name):
    return name.split(" ")


def camel_chunk(chunk):
    return chunk[0].upper() + chunk[1:]


def CamelCase(name):
    return "".join(camel_chunk(c) for c in chunks(name))


def camelCase(name):
    parts = chunks(name)
    return parts[0] + "".join(camel_chunk(c) for c in parts[1:])


def SNAKE_CASE(name):
    return "_".join(c.upper() for c in chunks(name))


def enum_value_number(value):
    """The number of an enumeration value: its value plus the prefix of its tags."""
    tags = set(value.get("tags") or [])
    prefix = 0
    if "compat" in tags:
        prefix = 0x00020000
    elif "upstream" not in tags:
        if "dawn" in tags:
            prefix = 0x00050000
        elif "emscripten" in tags:
            prefix = 0x00040000
        elif "native" in tags:
            prefix = 0x00010000
    return prefix + int(value["value"])


class Api:
    """The included part of dawn.json, indexed by category."""

    def __init__(self, data):
        self.data = data
        self.items = {}
        self.excluded = set()
        for name, item in data.items():
            if name.startswith("_") or not isinstance(item, dict):
                continue
            if included(item):
                self.items[name] = item
            else:
                self.excluded.add(name)
        self.copyright = data.get("_comment") or []

    def of(self, category):
        return [(n, i) for n, i in self.items.items() if i.get("category") == category]

    def category(self, type_name, where):
        if type_name in self.items:
            return self.items[type_name]["category"]
        if type_name in self.excluded:
            raise GenError(f"{where} uses '{type_name}', which a native Dawn build leaves out")
        raise GenError(f"{where} uses '{type_name}', which dawn.json does not describe")

    def c_type(self, type_name, where):
        cat = self.category(type_name, where)
        if cat == "native":
            return NATIVE_C_NAMES.get(type_name, type_name)
        return "WGPU" + CamelCase(type_name)


def declaration(api, record, where):
    """`type name` for a member or argument, pointer annotations included."""
    annotation = record.get("annotation")
    if annotation not in ANNOTATIONS:
        raise GenError(f"{where}: unknown annotation '{annotation}'")
    c_type = api.c_type(record["type"], where)
    nullable = "WGPU_NULLABLE " if record.get("optional") and annotation not in (None, "value") else ""
    return f"{nullable}{c_type}{ANNOTATIONS[annotation]} {camelCase(record['name'])}"


def callback_args(api, callback_name, item):
    args = [declaration(api, a, f"callback '{callback_name}'") for a in item.get("args", [])]
    args += ["WGPU_NULLABLE void* userdata1", "WGPU_NULLABLE void* userdata2"]
    return args


def struct_members(api, name, item):
    """(C declaration, member record or a marker) in layout order."""
    members = []
    category = item["category"]
    if category == "callback info":
        members.append(("WGPUChainedStruct * nextInChain", {"_next": True}))
        for m in item["members"]:
            members.append((declaration(api, m, f"structure '{name}'"), m))
        members.append(("WGPU_NULLABLE void* userdata1", {"_userdata": True}))
        members.append(("WGPU_NULLABLE void* userdata2", {"_userdata": True}))
        return members
    if item.get("chained"):
        if item.get("extensible"):
            raise GenError(f"structure '{name}' is both chained and extensible")
        members.append(("WGPUChainedStruct chain", {"_chain": name}))
    elif item.get("extensible"):
        members.append(("WGPUChainedStruct * nextInChain", {"_next": True}))
    for m in item["members"]:
        members.append((declaration(api, m, f"structure '{name}'"), m))
    return members


def value_dependencies(api, item):
    """Structures a structure holds by value (they must be defined before it)."""
    deps = []
    for m in item.get("members", []):
        if m.get("annotation") in (None, "value"):
            if api.items.get(m["type"], {}).get("category") in ("structure", "callback info"):
                deps.append(m["type"])
    return deps


def ordered_structures(api):
    records = {n: i for n, i in api.items.items() if i["category"] in ("structure", "callback info")}
    done, visiting, order = set(), set(), []

    def visit(name):
        if name in done:
            return
        if name in visiting:
            raise GenError(f"structure '{name}' contains itself by value")
        visiting.add(name)
        for dep in value_dependencies(api, records[name]):
            visit(dep)
        visiting.discard(name)
        done.add(name)
        order.append(name)

    for name in records:
        visit(name)
    return [(n, records[n]) for n in order]


class Enum:
    def __init__(self, api, name, item):
        self.c_name = "WGPU" + CamelCase(name)
        self.values = []
        seen = {}
        for v in item["values"]:
            if not included(v):
                continue
            number = enum_value_number(v)
            c_value = f"{self.c_name}_{CamelCase(v['name'])}"
            if number in seen:
                raise GenError(f"enumeration '{name}': {c_value} and {seen[number]} share 0x{number:08X}")
            seen[number] = c_value
            self.values.append((v["name"], c_value, number))

    def value(self, words):
        for name, c_value, _ in self.values:
            if name == words:
                return c_value
        return None


class Generator:
    def __init__(self, api):
        self.api = api
        self.enums = {n: Enum(api, n, i) for n, i in api.of("enum")}
        self.bitmasks = {n: i for n, i in api.of("bitmask")}
        self.constants = {n: i for n, i in api.of("constant")}
        self.out = []

    def line(self, text=""):
        self.out.append(text)

    # -- default values for the *_INIT macros ------------------------------------------------------

    def constant_name(self, words):
        return f"WGPU_{SNAKE_CASE(words)}" if words in self.constants else None

    def default_of(self, record, where):
        if record.get("_next") or record.get("_userdata"):
            return "NULL"
        if "_chain" in record:
            stype = self.enums["s type"].value(record["_chain"])
            if stype is None:
                raise GenError(f"chained structure '{record['_chain']}' has no s type value")
            return f"_wgpu_MAKE_INIT_STRUCT(WGPUChainedStruct, {{ /*.next=*/NULL _wgpu_COMMA /*.sType=*/{stype} }})"

        type_name = record["type"]
        category = self.api.category(type_name, where)
        default = record.get("default")
        default = None if default is None else str(default)
        if record.get("annotation") not in (None, "value"):
            if default not in (None, "nullptr"):
                raise GenError(f"{where}: pointer member '{record['name']}' has default '{default}'")
            return "NULL"
        if default == "nullptr" or category in ("object", "function pointer", "callback function"):
            if default not in (None, "nullptr"):
                raise GenError(f"{where}: member '{record['name']}' has default '{default}'")
            return "NULL"
        if category == "enum":
            enum = self.enums[type_name]
            if default is None:
                return f"_wgpu_ENUM_ZERO_INIT({enum.c_name})"
            value = enum.value(default)
            if value is None:
                raise GenError(f"{where}: '{default}' is no value of '{type_name}'")
            return value
        if category == "bitmask":
            c_name = "WGPU" + CamelCase(type_name)
            words = default if default is not None else "none"
            if not any(v["name"] == words for v in self.bitmasks[type_name]["values"] if included(v)):
                raise GenError(f"{where}: '{words}' is no value of '{type_name}'")
            return f"{c_name}_{CamelCase(words)}"
        if category in ("structure", "callback info"):
            if default == "zero":
                return "_wgpu_STRUCT_ZERO_INIT"
            if default is not None:
                raise GenError(f"{where}: structure member '{record['name']}' has default '{default}'")
            return f"WGPU_{SNAKE_CASE(type_name)}_INIT"
        if category == "typedef":
            raise GenError(f"{where}: member '{record['name']}' has a typedef type")
        # Native scalars.
        if type_name == "bool":
            if default in (None, "false"):
                return "WGPU_FALSE"
            if default == "true":
                return "WGPU_TRUE"
            raise GenError(f"{where}: boolean member '{record['name']}' has default '{default}'")
        if default is None:
            return {"float": "0.f", "double": "0."}.get(type_name, "0")
        constant = self.constant_name(default)
        if constant:
            return constant
        return default

    # -- sections ----------------------------------------------------------------------------------

    def prologue(self):
        self.line(f"// {BANNER}")
        self.line("//")
        self.line("// The declarations describe data from Dawn (dawn.json), distributed under this licence:")
        self.line("//")
        for text in self.api.copyright:
            self.line(f"// {text}".rstrip())
        self.line()
        self.line("#ifndef WEBGPU_H_")
        self.line("#define WEBGPU_H_")
        self.line()
        self.line("#include <math.h>")
        self.line("#include <stddef.h>")
        self.line("#include <stdint.h>")
        self.line()
        self.line("#if !defined(WGPU_EXPORT)")
        self.line("#define WGPU_EXPORT")
        self.line("#endif")
        self.line("#if !defined(WGPU_NULLABLE)")
        self.line("#define WGPU_NULLABLE")
        self.line("#endif")
        self.line()
        self.line("#define _wgpu_COMMA ,")
        self.line("#if defined(__cplusplus)")
        self.line("#define _wgpu_ENUM_ZERO_INIT(type) type(0)")
        self.line("#define _wgpu_STRUCT_ZERO_INIT {}")
        self.line("#define _wgpu_MAKE_INIT_STRUCT(type, value) (type value)")
        self.line("#else")
        self.line("#define _wgpu_ENUM_ZERO_INIT(type) (type)0")
        self.line("#define _wgpu_STRUCT_ZERO_INIT {0}")
        self.line("#define _wgpu_MAKE_INIT_STRUCT(type, value) value")
        self.line("#endif")
        self.line()
        self.line("#define WGPU_TRUE (UINT32_C(1))")
        self.line("#define WGPU_FALSE (UINT32_C(0))")
        for name, item in self.constants.items():
            self.line(f"#define WGPU_{SNAKE_CASE(name)} ({item['value']})")
        self.line()
        self.line("typedef uint64_t WGPUFlags;")
        self.line("typedef uint32_t WGPUBool;")
        self.line()

    def objects(self):
        for name, _ in self.api.of("object"):
            c_name = "WGPU" + CamelCase(name)
            self.line(f"typedef struct {c_name}Impl* {c_name};")
        self.line()

    def forward_structs(self):
        for name, _ in ordered_structures(self.api):
            c_name = "WGPU" + CamelCase(name)
            self.line(f"typedef struct {c_name} {c_name};")
        self.line()

    def enumerations(self):
        for name, enum in self.enums.items():
            self.line(f"typedef enum {enum.c_name} {{")
            for _, c_value, number in enum.values:
                self.line(f"    {c_value} = 0x{number:08X},")
            self.line(f"    {enum.c_name}_Force32 = 0x7FFFFFFF")
            self.line(f"}} {enum.c_name};")
            self.line()

    def bitmask_constants(self):
        for name, item in self.bitmasks.items():
            c_name = "WGPU" + CamelCase(name)
            self.line(f"typedef WGPUFlags {c_name};")
            for v in item["values"]:
                if included(v):
                    self.line(f"static const {c_name} {c_name}_{CamelCase(v['name'])} = 0x{int(v['value']):016X};")
            self.line()

    def function_pointers(self):
        for name, item in self.api.of("function pointer"):
            returns = self.api.c_type(item.get("returns", "void"), f"function pointer '{name}'")
            args = [declaration(self.api, a, f"function pointer '{name}'") for a in item.get("args", [])]
            self.line(f"typedef {returns} (*WGPU{CamelCase(name)})({', '.join(args) or 'void'});")
        self.line()
        for name, item in self.api.of("callback function"):
            args = callback_args(self.api, name, item)
            self.line(f"typedef void (*WGPU{CamelCase(name)})({', '.join(args)});")
        self.line()

    def structures(self):
        self.line("typedef struct WGPUChainedStruct {")
        self.line("    struct WGPUChainedStruct * next;")
        self.line("    WGPUSType sType;")
        self.line("} WGPUChainedStruct;")
        self.line()
        for name, item in ordered_structures(self.api):
            c_name = "WGPU" + CamelCase(name)
            members = struct_members(self.api, name, item)
            self.line(f"typedef struct {c_name} {{")
            for decl, _ in members:
                self.line(f"    {decl};")
            self.line(f"}} {c_name};")
            self.line()
            inits = []
            for decl, record in members:
                field = decl.split(" ")[-1]
                inits.append(f"/*.{field}=*/{self.default_of(record, f'structure {name!r}')}")
            body = " _wgpu_COMMA \\\n    ".join(inits)
            self.line(f"#define WGPU_{SNAKE_CASE(name)}_INIT _wgpu_MAKE_INIT_STRUCT({c_name}, {{ \\")
            self.line(f"    {body} \\")
            self.line("})")
            self.line()

    def typedefs(self):
        for name, item in self.api.of("typedef"):
            target = self.api.c_type(item["type"], f"typedef '{name}'")
            self.line(f"typedef {target} WGPU{CamelCase(name)};")
        self.line()

    def functions(self):
        """(C name, return type, argument declarations) of every exported function."""
        result = []
        for name, item in self.api.of("function"):
            returns = self.api.c_type(item.get("returns", "void"), f"function '{name}'")
            args = [declaration(self.api, a, f"function '{name}'") for a in item.get("args", [])]
            result.append((CamelCase(name), returns, args))

        for name, item in self.api.of("object"):
            obj = "WGPU" + CamelCase(name)
            this = f"{obj} {camelCase(name)}"
            for method in item["methods"]:
                if not included(method):
                    continue
                where = f"method '{name}.{method['name']}'"
                returns = self.api.c_type(method.get("returns", "void"), where)
                args = [this] + [declaration(self.api, a, where) for a in method.get("args", [])]
                result.append((CamelCase(name) + CamelCase(method["name"]), returns, args))
            result.append((CamelCase(name) + "AddRef", "void", [this]))
            result.append((CamelCase(name) + "Release", "void", [this]))

        # Output structures that hand out memory have a function that frees it; the structure is
        # passed by value.
        for name, item in self.api.of("structure"):
            methods = {m["name"] for m in item.get("methods", [])}
            if "free members" in methods or self.frees_members(item):
                c_name = "WGPU" + CamelCase(name)
                result.append((CamelCase(name) + "FreeMembers", "void", [f"{c_name} {camelCase(name)}"]))
            unknown = methods - {"free members"}
            if unknown:
                raise GenError(f"structure '{name}' has methods this generator does not know: {sorted(unknown)}")
        return result

    def frees_members(self, item):
        output = item.get("extensible") == "out" or item.get("chained") == "out" or item.get("out")
        if not output:
            return False
        return any(m.get("annotation") not in (None, "value") or m["type"] == "string view"
                   for m in item["members"])

    def declarations(self):
        functions = self.functions()
        self.line("#if !defined(WGPU_SKIP_PROCS)")
        for name, returns, args in functions:
            self.line(f"typedef {returns} (*WGPUProc{name})({', '.join(args) or 'void'});")
        self.line("#endif  // !defined(WGPU_SKIP_PROCS)")
        self.line()
        self.line("#if !defined(WGPU_SKIP_DECLARATIONS)")
        for name, returns, args in functions:
            self.line(f"WGPU_EXPORT {returns} wgpu{name}({', '.join(args) or 'void'});")
        self.line("#endif  // !defined(WGPU_SKIP_DECLARATIONS)")
        self.line()

    def header(self):
        self.prologue()
        self.line("#if defined(__cplusplus)")
        self.line('extern "C" {')
        self.line("#endif")
        self.line()
        self.objects()
        self.forward_structs()
        self.enumerations()
        self.bitmask_constants()
        self.function_pointers()
        self.structures()
        self.typedefs()
        self.declarations()
        self.line("#if defined(__cplusplus)")
        self.line('}  // extern "C"')
        self.line("#endif")
        self.line()
        self.line("#endif  // WEBGPU_H_")
        return "\n".join(self.out) + "\n"


def check_source(generator):
    """A translation unit that uses every initialiser and pins the sizes of the scalar types; the
    build compiles it as C and as C++ with warnings as errors."""
    out = [f"// {BANNER}", "", "#include <webgpu/webgpu.h>", "",
           "#if defined(__cplusplus)",
           "#define WGPU_CHECK_ASSERT(expr) static_assert(expr, #expr)",
           "#else",
           "#define WGPU_CHECK_ASSERT(expr) _Static_assert(expr, #expr)",
           "#endif",
           "WGPU_CHECK_ASSERT(sizeof(WGPUFlags) == 8);",
           "WGPU_CHECK_ASSERT(sizeof(WGPUBool) == 4);"]
    for enum in generator.enums.values():
        out.append(f"WGPU_CHECK_ASSERT(sizeof({enum.c_name}) == 4);")
    out += ["", "void tovarin_webgpu_header_check(void);", "void tovarin_webgpu_header_check(void) {"]
    for i, (name, _) in enumerate(ordered_structures(generator.api)):
        out.append(f"    WGPU{CamelCase(name)} v{i} = WGPU_{SNAKE_CASE(name)}_INIT;")
        out.append(f"    (void)v{i};")
    out.append("}")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    """Writes through a temporary file and a rename, so a failed run never leaves half a header."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                # Still touch it: the build compares its time with the generator's inputs.
                os.utime(path)
                return
    except FileNotFoundError:
        pass
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--json", required=True, help="path of dawn.json")
    parser.add_argument("--output", help="header to write")
    parser.add_argument("--check-source", help="also write a source that uses every initialiser")
    parser.add_argument("--list-functions", action="store_true",
                        help="print the names of the declared functions instead")
    args = parser.parse_args(argv)
    if not args.output and not args.list_functions:
        parser.error("give --output or --list-functions")

    try:
        with open(args.json, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        print(f"gen_webgpu.py: cannot read {args.json}: {e}", file=sys.stderr)
        return 1

    try:
        generator = Generator(Api(data))
        if args.list_functions:
            for name, _, _ in generator.functions():
                print(f"wgpu{name}")
            return 0
        text = generator.header()
        check = check_source(generator) if args.check_source else None
    except (GenError, KeyError, TypeError, ValueError) as e:
        print(f"gen_webgpu.py: {args.json}: {e}", file=sys.stderr)
        return 1
    write_if_changed(args.output, text)
    if check is not None:
        write_if_changed(args.check_source, check)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
