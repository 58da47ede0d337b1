#!/usr/bin/env python3
"""Writes shader-rule-scenes.json: shaders that each express one quantity of a shader rule (the
bytes of one private variable, the private bytes in all, the depth of an expression, how deep
structures nest) in many forms: constants, expressions, macros, declarator lists, structures,
parameters, globals, unused declarations, calls, long names, comments in other scripts, functions
named as built-ins of extensions WebGL does not have. Every form of one quantity must get the same
answer; record.sh records Chromium's."""

import json
import os

HEAD = "#version 300 es\nprecision mediump float;\nout vec4 o;\n"


def variable_forms(floats):
    """Fragment shaders whose one private variable `a` holds `floats` floats (4 bytes each)."""
    n = floats
    forms = {
        "plain": f"void main() {{ float a[{n}]; a[0] = 1.0; o = vec4(a[0]); }}\n",
        "constant": f"const int K = {n};\nvoid main() {{ float a[K]; a[0] = 1.0; o = vec4(a[0]); }}\n",
        "expression": f"void main() {{ float a[({n} - 1) * 2 / 2 + 1]; a[0] = 1.0; o = vec4(a[0]); }}\n",
        "constantExpression": f"const int H = {n // 2};\nconst int R = {n - n // 2};\n"
                              "void main() { float a[H + R]; a[0] = 1.0; o = vec4(a[0]); }\n",
        "macro": f"#define SIZE {n}\nvoid main() {{ float a[SIZE]; a[0] = 1.0; o = vec4(a[0]); }}\n",
        "functionMacro": f"#define ARRAY(t, name, k) t name[k]\n"
                         f"void main() {{ ARRAY(float, a, {n}); a[0] = 1.0; o = vec4(a[0]); }}\n",
        "secondDeclarator": f"void main() {{ float x = 0.0, a[{n}]; a[0] = x; o = vec4(a[0]); }}\n",
        "structMember": f"struct S {{ float v[{n}]; }};\nvoid main() {{ S a; a.v[0] = 1.0; o = vec4(a.v[0]); }}\n",
        "global": f"float a[{n}];\nvoid main() {{ a[0] = 1.0; o = vec4(a[0]); }}\n",
        "parameter": f"float first(float a[{n}]) {{ return a[0]; }}\nvoid main() {{ o = vec4(1.0); }}\n",
        "unused": f"void main() {{ float a[{n}]; o = vec4(1.0); }}\n",
        "ownFunctionNames": "float average(float v) { return v; }\nint addSaturate(int v) { return v; }\n"
                            f"void main() {{ float a[{n}]; a[0] = average(1.0); o = vec4(a[addSaturate(0)]); }}\n",
        "commentInOtherScripts": f"// \u0444\u0443\u043d\u043a\u0446\u0438\u044f f\u00e9 \u6570\u7ec4\n"
                                 f"void main() {{ float a[{n}]; a[0] = 1.0; o = vec4(a[0]); }}\n",
    }
    if n % 4 == 0:
        forms["vectors"] = f"void main() {{ vec4 a[{n // 4}]; a[0] = vec4(1.0); o = a[0]; }}\n"
        forms["nestedStructs"] = (f"struct T {{ vec2 v[{n // 4}]; }};\nstruct S {{ T t[2]; }};\n"
                                  "void main() { S a; a.t[0].v[0] = vec2(1.0); o = vec4(a.t[0].v[0], 0.0, 0.0); }\n")
    if n % 16 == 0:
        forms["matrices"] = f"void main() {{ mat4 a[{n // 16}]; a[0] = mat4(1.0); o = a[0][0]; }}\n"
    if n % 3 == 0:
        forms["vec3s"] = f"void main() {{ vec3 a[{n // 3}]; a[0] = vec3(1.0); o = vec4(a[0], 1.0); }}\n"
    forms["longName"] = forms["plain"].replace(" a[", " " + "a" * 200 + "[").replace("(a[", "(" + "a" * 200 + "[") \
        .replace(" a[0] =", " " + "a" * 200 + "[0] =")
    return {name: HEAD + body for name, body in forms.items()}


def total_forms(extra_floats):
    """Fragment shaders with 256 private arrays of 65,520 bytes and `extra_floats` floats more."""
    uses = " ".join(f"o += a{i}[{i % 7}];" for i in range(256))
    arrays = "".join(f"vec4 a{i}[4095];\n" for i in range(256))
    extra = f"float z[{extra_floats}]; z[0] = 1.0; o = vec4(z[0]);"
    forms = {
        "globals": arrays + f"void main() {{ {extra} {uses} }}\n",
        "locals": "void main() { " + arrays.replace("\n", " ") + f"{extra} {uses} }}\n",
        "declaratorList": "void main() { vec4 " + ", ".join(f"a{i}[4095]" for i in range(256)) +
                          f"; {extra} {uses} }}\n",
        "macros": "#define ARRAY(name) vec4 name[4095];\n" +
                  "".join(f"ARRAY(a{i})\n" for i in range(256)) + f"void main() {{ {extra} {uses} }}\n",
        "constants": "const int N = 4095;\n" + arrays.replace("[4095]", "[N]") +
                     f"void main() {{ {extra} {uses} }}\n",
        "structs": "struct S { vec4 v[4095]; };\n" + "".join(f"S s{i};\n" for i in range(256)) +
                   f"void main() {{ {extra} " + " ".join(f"o += s{i}.v[{i % 7}];" for i in range(256)) + " }\n",
        "unusedArrays": arrays + f"void main() {{ {extra} }}\n",
        "ownFunctionNames": "vec4 average(vec4 v) { return v; }\n" + arrays +
                            f"void main() {{ {extra} {uses} o = average(o); }}\n",
    }
    return {name: HEAD + body for name, body in forms.items()}


DEPTH_HEAD = "#version 300 es\nprecision mediump float;\nuniform float u;\nout vec4 o;\n"


def depth_forms(levels):
    """Fragment shaders with an expression `levels` operators deep, in many forms."""
    n = levels
    forms = {
        "nestedParentheses": "void main() { float x = " + "(u+" * n + "u" + ")" * n + "; o = vec4(x); }\n",
        "flatSum": "void main() { float x = u" + "+u" * n + "; o = vec4(x); }\n",
        "negations": "void main() { float x = " + "-(" * n + "u" + ")" * n + "; o = vec4(x); }\n",
        "calls": "float f(float v) { return v; }\nvoid main() { float x = " + "f(" * n + "u" + ")" * n + "; o = vec4(x); }\n",
        "ternaries": "void main() { float x = " + "u > 0.0 ? (" * n + "u" + ") : u" * n + "; o = vec4(x); }\n",
        "indices": "void main() { int a[4] = int[4](0, 1, 2, 3); int x = " + "a[" * n + "0" + "]" * n +
                   "; o = vec4(float(x) * u); }\n",
        "macros": "#define TEN(x) " + "(u+" * 10 + "(x)" + ")" * 10 + "\nvoid main() { float x = " + "TEN(" * (n // 10) +
                  "u" + ")" * (n // 10) + "; o = vec4(x); }\n",
        "ownFunctionNames": "float average(float v) { return v; }\nvoid main() { float x = " + "(u+" * n + "u" + ")" * n +
                            "; o = vec4(average(x)); }\n",
        "inALoop": "void main() { o = vec4(0.0); for (int i = 0; i < 2; ++i) { if (u > 0.0) { float x = " +
                   "(u+" * n + "u" + ")" * n + "; o += vec4(x); } } }\n",
        "commentInOtherScripts": "// \u0433\u043b\u0443\u0431\u0438\u043d\u0430 \u6df1\u3055 profond\u00e9ur\n"
                                 "void main() { float x = " + "(u+" * n + "u" + ")" * n + "; o = vec4(x); }\n",
    }
    return {name: DEPTH_HEAD + body for name, body in forms.items()}


def wide_forms(count):
    """Fragment shaders with `count` of something side by side, which makes no tree deeper."""
    n = count
    forms = {
        "declarators": "void main() { float " + ", ".join(f"x{i} = u" for i in range(n)) + "; o = vec4(x0 + x" +
                       str(n - 1) + "); }\n",
        "constructorArguments": f"void main() {{ float a[{n}] = float[{n}](" + ", ".join(["u"] * n) +
                                f"); o = vec4(a[{n - 1}]); }}\n",
        "statements": "void main() { float x = 0.0; " + "x += u; " * n + "o = vec4(x); }\n",
        "sums": "void main() { float x = 0.0; " + " ".join(f"x = (x + u) * 0.5;" for _ in range(n)) +
                " o = vec4(x); }\n",
    }
    return {name: DEPTH_HEAD + body for name, body in forms.items()}


def nesting_forms(levels):
    """Fragment shaders whose structures nest `levels` deep (a structure of scalars is 1 deep)."""
    chain = "struct S1 { float f; };\n" + "".join(f"struct S{k} {{ S{k - 1} m; }};\n" for k in range(2, levels + 1))
    top = f"S{levels}"
    path = "".join(".m" for _ in range(levels - 1)) + ".f"
    forms = {
        "local": chain + f"void main() {{ {top} x; x{path} = 1.0; o = vec4(x{path}); }}\n",
        "global": chain + f"{top} x;\nvoid main() {{ x{path} = 1.0; o = vec4(x{path}); }}\n",
        "array": chain + f"void main() {{ {top} x[2]; x[1]{path} = 1.0; o = vec4(x[1]{path}); }}\n",
        "uniform": chain + f"uniform {top} x;\nvoid main() {{ o = vec4(x{path}); }}\n",
        "parameter": chain + f"float read({top} x) {{ return x{path}; }}\nvoid main() {{ o = vec4(1.0); }}\n",
        "arrayMembers": "struct S1 { float f; };\n" +
                        "".join(f"struct S{k} {{ S{k - 1} m[2]; }};\n" for k in range(2, levels + 1)) +
                        f"void main() {{ {top} x; o = vec4(x" + "".join(".m[0]" for _ in range(levels - 1)) +
                        ".f); }\n",
        "macros": "#define NEST(inner, outer) struct outer { inner m; };\nstruct S1 { float f; };\n" +
                  "".join(f"NEST(S{k - 1}, S{k})\n" for k in range(2, levels + 1)) +
                  f"void main() {{ {top} x; x{path} = 1.0; o = vec4(x{path}); }}\n",
    }
    return {name: HEAD + body for name, body in forms.items()}


def compiled(source):
    return [
        {"op": "createShader", "args": ["FRAGMENT_SHADER"], "as": "s"},
        {"op": "shaderSource", "args": ["$s", {"src": source}]},
        {"op": "compileShader", "args": ["$s"]},
        {"op": "getShaderParameter", "args": ["$s", "COMPILE_STATUS"]},
        {"op": "getShaderInfoLog", "args": ["$s"], "check": "firstLine"},
    ]


def main():
    sources = {}
    scenes = []
    # The largest private variable: 65,532 bytes are let by, 65,536 are not.
    for floats in (16383, 16384):
        for form, source in variable_forms(floats).items():
            name = f"privateVariable{floats * 4}{form[0].upper()}{form[1:]}"
            sources[name] = source
            scenes.append({"name": name, "calls": compiled(name)})
    # All private memory: 64 bytes below 2^24 and 64 past it.
    for extra in (1008, 1040):
        for form, source in total_forms(extra).items():
            name = f"privateTotal{256 * 65520 + 4 * extra}{form[0].upper()}{form[1:]}"
            sources[name] = source
            scenes.append({"name": name, "calls": compiled(name)})
    # Structures nest 4 deep, not 5, however they are declared and used.
    for levels in (4, 5):
        for form, source in nesting_forms(levels).items():
            name = f"nesting{levels}{form[0].upper()}{form[1:]}"
            sources[name] = source
            scenes.append({"name": name, "calls": compiled(name)})
    # Expression depth: 100 levels compile, 300 do not, however they nest; width is no depth.
    for levels in (100, 300):
        for form, source in depth_forms(levels).items():
            name = f"depth{levels}{form[0].upper()}{form[1:]}"
            sources[name] = source
            scenes.append({"name": name, "calls": compiled(name)})
    for form, source in wide_forms(300).items():
        name = f"wide300{form[0].upper()}{form[1:]}"
        sources[name] = source
        scenes.append({"name": name, "calls": compiled(name)})
    # A sum too long for a recursive walk of its tree on an ordinary stack.
    sources["depthLongestSum"] = DEPTH_HEAD + "void main() { float x = u" + "+u" * 200000 + "; o = vec4(x); }\n"
    scenes.append({"name": "depthLongestSum", "calls": compiled("depthLongestSum")})
    # A thousand arrays of 65,520 bytes.
    thousand = HEAD + "".join(f"vec4 a{i}[4095];\n" for i in range(1000)) + \
        "void main() { o = vec4(0.0); " + " ".join(f"o += a{i}[{i % 7}];" for i in range(1000)) + " }\n"
    sources["privateThousandArrays"] = thousand
    scenes.append({"name": "privateThousandArrays", "calls": compiled("privateThousandArrays")})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "shader-rule-scenes.json"), "w") as f:
        json.dump({"sources": sources, "scenes": scenes}, f, indent=1, ensure_ascii=False)
        f.write("\n")


main()
