#!/usr/bin/env python3
"""Writes shader-rule-scenes.json: shaders that each express one quantity of a shader rule (the
bytes of one private variable, the private bytes in all, the depth of an expression, how deep
structures nest) in many forms: constants, expressions, macros, declarator lists, structures,
parameters, globals, unused declarations, calls, long names, comments in other scripts, functions
named as built-ins of extensions WebGL does not have; and shading language 1.00 loops and index
expressions, each limit kept or broken in many forms (the index written through assignments,
parameters, macros and commas, conditions and steps in other forms, headers over several lines).
Every form of one quantity must get the same answer; record.sh records Chromium's."""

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


ES1_HEAD = "precision mediump float;\nuniform int n;\nuniform float u;\nuniform vec4 a[4];\n"


def loop_index_forms():
    """Shading language 1.00 fragment shaders whose loops and index expressions break WebGL's limits,
    or keep to them, each in many forms: the index written through an assignment, a compound
    assignment, an increment, an out or inout parameter, a macro, a comma expression, in a nested
    loop; conditions and steps written in other forms; index expressions of constants, loop indices,
    uniforms and locals."""
    loop = "void main() {\n  vec4 s = vec4(0.0);\n  for (int i = 0; i < 4; i++) {\n    %s\n  }\n  gl_FragColor = s;\n}\n"
    header = "void main() {\n  vec4 s = vec4(0.0);\n  %s {\n    s += vec4(1.0);\n  }\n  gl_FragColor = s;\n}\n"
    written = {
        "Assigned": "i = 2;",
        "AddAssigned": "i += 1;",
        "SubtractAssigned": "i -= 1;",
        "MultiplyAssigned": "i *= 2;",
        "DivideAssigned": "i /= 2;",
        "PostIncremented": "i++;",
        "PreIncremented": "++i;",
        "PostDecremented": "i--;",
        "PreDecremented": "--i;",
        "InExpression": "s += vec4(float(i++));",
        "InComma": "s += vec4(1.0), i += 1;",
        "InCondition": "if (s.x > 2.0) { i = 3; }",
        "InNestedBlock": "{ { i = 3; } }",
        "InNestedLoop": "for (int j = 0; j < 2; j++) { i = j; }",
        "InTernary": "s += vec4(s.x > 1.0 ? float(i = 1) : 0.0);",
    }
    forms = {f"loopIndex{name}": ES1_HEAD + loop % body for name, body in written.items()}
    forms["loopIndexAsOutParameter"] = ES1_HEAD + "void set(out int k) { k = 1; }\n" + loop % "set(i);"
    forms["loopIndexAsInoutParameter"] = ES1_HEAD + "void bump(inout int k) { k += 1; }\n" + loop % "bump(i);"
    forms["loopIndexAsSecondOutParameter"] = ES1_HEAD + "void set(float v, out int k) { k = int(v); }\n" + \
        loop % "set(s.x, i);"
    forms["loopIndexAsOutParameterInCall"] = ES1_HEAD + "int set(out int k) { k = 1; return k; }\n" + \
        loop % "s += vec4(float(set(i)));"
    forms["loopIndexThroughMacro"] = ES1_HEAD + "#define BUMP(x) x += 1\n" + loop % "BUMP(i);"
    forms["loopIndexThroughObjectMacro"] = ES1_HEAD + "#define RESET i = 0\n" + loop % "RESET;"
    forms["loopIndexOuterInInnerLoopOut"] = ES1_HEAD + "void set(out int k) { k = 1; }\n" + \
        loop % "for (int j = 0; j < 2; j++) { set(i); }"
    # Forms that read the index, or write something else: accepted.
    read = {
        "Read": "s += vec4(float(i));",
        "AsInParameter": "s += vec4(twice(i));",
        "CopiedAndWritten": "int k = i; k = 3; s += vec4(float(k));",
        "InStructCopy": "S t = S(i); t.v = 3; s += vec4(float(t.v));",
        "ShadowedInNestedBlock": "{ int i = 5; i = 2; s += vec4(float(i)); }",
        "InnerIndexWrittenElsewhere": "for (int j = 0; j < 2; j++) { s += vec4(float(i + j)); }",
        "ThroughMacroRead": "READ(i);",
    }
    for name, body in read.items():
        pre = ""
        if name == "AsInParameter":
            pre = "float twice(int k) { return float(k) * 2.0; }\n"
        if name == "InStructCopy":
            pre = "struct S { int v; };\n"
        if name == "ThroughMacroRead":
            pre = "#define READ(x) s += vec4(float(x))\n"
        forms[f"loopIndex{name}"] = ES1_HEAD + pre + loop % body
    headers = {
        # Conditions.
        "ConditionConstant": "for (int i = 0; i < 4; i++)",
        "ConditionConstantVariable": "for (int i = 0; i < K; i++)",
        "ConditionConstantExpression": "for (int i = 0; i < K * 2 - 1; i++)",
        "ConditionMacro": "for (int i = 0; i < COUNT; i++)",
        "ConditionLessEqual": "for (int i = 0; i <= 3; i++)",
        "ConditionNotEqual": "for (int i = 0; i != 4; i++)",
        "ConditionGreater": "for (int i = 4; i > 0; i--)",
        "ConditionEqual": "for (int i = 0; i == 0; i++)",
        "ConditionParenthesised": "for (int i = 0; (i < 4); i++)",
        "ConditionConstantFirst": "for (int i = 0; 4 > i; i++)",
        "ConditionUniform": "for (int i = 0; i < n; i++)",
        "ConditionUniformExpression": "for (int i = 0; i < n + 1; i++)",
        "ConditionLocal": "int m = 4; for (int i = 0; i < m; i++)",
        "ConditionLogicalAnd": "for (int i = 0; i < 4 && s.x < 2.0; i++)",
        "ConditionNegated": "for (int i = 0; !(i >= 4); i++)",
        "ConditionMissing": "for (int i = 0; ; i++)",
        "ConditionOtherVariable": "int k = 0; for (int i = 0; k < 4; i++)",
        "ConditionFloat": "for (float f = 0.0; f < 1.0; f += 0.25)",
        "ConditionTernary": "for (int i = 0; i < (K > 1 ? 4 : 2); i++)",
        "ConditionConstructor": "for (int i = 0; i < int(4.5); i++)",
        "ConditionBuiltInConstant": "for (int i = 0; i < gl_MaxDrawBuffers; i++)",
        "ConditionTernaryUniform": "for (int i = 0; i < (n > 1 ? 4 : 2); i++)",
        # Steps.
        "StepPreIncrement": "for (int i = 0; i < 4; ++i)",
        "StepDecrement": "for (int i = 4; i > 0; --i)",
        "StepAddConstant": "for (int i = 0; i < 8; i += K)",
        "StepSubtractExpression": "for (int i = 8; i > 0; i -= K + 1)",
        "StepAddUniform": "for (int i = 0; i < 8; i += n)",
        "StepAssign": "for (int i = 0; i < 8; i = i + 2)",
        "StepMultiply": "for (int i = 1; i < 8; i *= 2)",
        "StepMissing": "for (int i = 0; i < 4;)",
        "StepOtherVariable": "int k = 0; for (int i = 0; i < 4; k++)",
        "StepComma": "for (int i = 0; i < 4; i++, s.x += 1.0)",
        "StepMacro": "for (int i = 0; i < 4; STEP(i))",
        # Initialisers.
        "InitFloat": "for (float f = 0.5; f < 4.0; f++)",
        "InitNegative": "for (int i = -4; i < 4; i++)",
        "InitStruct": "for (S t = S(0); t.v < 4; t.v++)",
        "InitPrecision": "for (highp int i = 0; i < 4; i++)",
        "InitUniform": "for (int i = n; i < 4; i++)",
        "InitExpression": "for (int i = K - 4; i < 4; i++)",
        "InitTwoDeclarators": "for (int i = 0, j = 0; i < 4; i++)",
        "InitBool": "for (bool b = true; b != false; b = false)",
        "InitVector": "for (ivec2 v = ivec2(0); v.x < 4; v.x++)",
        "InitAssignment": "int i; for (i = 0; i < 4; i++)",
        "InitMissing": "int i = 0; for (; i < 4; i++)",
        "InitOnlyCondition": "int i = 0; for (; i < 4;)",
        "InitConst": "for (const int i = 0; i < 4;)",
        "InitMacro": "for (LOOP_INT i = 0; i < 4; i++)",
        # Loops of other kinds.
        "While": "int i = 0; while (i < 4)",
        "WhileThroughMacro": "int i = 0; REPEAT (i < 4)",
        "WhileAlone": "int i = 0; { while (i < 4) { i++; } } if (true)",
        "DoWhile": "int i = 0; do { i++; } while (i < 4); if (true)",
        # Headers over several lines: each refusal names the line of what it refuses.
        "LinesConditionUniform": "for (int i = 0;\n    i < n;\n    i++)",
        "LinesConditionInvalid": "for (int i = 0;\n    4 > i;\n    i++)",
        "LinesConditionOther": "int k = 0; for (int i = 0;\n    k < 4;\n    i++)",
        "LinesConditionMissing": "for (int i = 0;\n    ;\n    i++)",
        "LinesStepAssign": "for (int i = 0;\n    i < 4;\n    i = i + 1)",
        "LinesStepUniform": "for (int i = 0;\n    i < 4;\n    i += n)",
        "LinesStepComma": "for (int i = 0;\n    i < 4;\n    i++, s.x += 1.0)",
        "LinesStepMissing": "for (int i = 0;\n    i < 4\n    ;)",
        "LinesInitUniform": "for (\n    int i = n;\n    i < 4; i++)",
        "LinesInitBool": "for (\n    bool b = true;\n    b; b = false)",
        "LinesInitMissing": "int i = 0; for (\n    ;\n    i < 4; i++)",
        "LinesWhile": "int i = 0; while (\n    i < 4)",
        "LinesEachConditionMissing": "for\n    (\n    int i = 0;\n    ;\n    i++\n    )",
        "LinesEachStepMissing": "for\n    (\n    int i = 0;\n    i < 4\n    ;\n    )",
        "LinesEachInitMissing": "int i = 0; for\n    (\n    ;\n    i < 4;\n    i++\n    )",
        "LinesEachInitUniform": "for (\n    int\n    i\n    =\n    n;\n    i < 4; i++)",
        "LinesEachInitVector": "for (\n    ivec2\n    v\n    =\n    ivec2(0);\n    v.x < 4; v.x++)",
        "LinesEachConditionUniform": "for (int i = 0;\n    i\n    <\n    n;\n    i++)",
        "LinesEachConditionOther": "int k = 0; for (int i = 0;\n    k\n    <\n    4;\n    i++)",
        "LinesEachConditionInvalid": "for (int i = 0;\n    4\n    >\n    i;\n    i++)",
        "LinesEachStepUniform": "for (int i = 0; i < 4;\n    i\n    +=\n    n)",
        "LinesEachStepAssign": "for (int i = 0; i < 4;\n    i\n    =\n    i + 1)",
        "LinesEachStepOther": "int k = 0; for (int i = 0; i < 4;\n    k\n    ++)",
        "LinesEachStepComma": "for (int i = 0; i < 4;\n    i++\n    ,\n    s.x += 1.0)",
        "LinesEachWhile": "int i = 0; while\n    (\n    i < 4\n    )",
        "WhileAloneAfterTabs": "int i = 0;\t{\t\twhile\t(i < 4)\t{ i++; } } if (true)",
        "ForAloneAfterTabs": "int i = 0;\t{\t\tfor\t(; i < 4;)\t{ i++; } } if (true)",
        "WhileAloneAfterLineDirective": "int i = 0;\n#line 40\n  { while (i < 4) { i++; } } if (true)",
        "LinesInitAfterLineDirective": "int i = 0;\n#line 40\n  for (\n    ;\n    i < 4; i++)",
        "ThroughFunctionMacro": "FOR_ALL(i)",
        "LinesThroughFunctionMacro": "FOR_ALL(\n    i\n    )",
        "LinesEachDo": "int i = 0; do\n    { i++; }\n    while\n    (i < 4); if (true)",
    }
    macros = "struct S { int v; };\nconst int K = 2;\n#define COUNT 4\n#define STEP(x) ++x\n#define LOOP_INT int\n#define REPEAT while\n#define FOR_ALL(x) for (int x = 0; x < n; x++)\n"
    for name, text in headers.items():
        forms[f"loop{name}"] = ES1_HEAD + macros + header % text
    index = {
        "Constant": "s += a[2];",
        "ConstantVariable": "s += a[K];",
        "ConstantExpression": "s += a[K * 2 - 1];",
        "LoopIndex": "s += a[i];",
        "OverLines": "s += a[\n      n\n    ];",
        "CallOverLines": "s += a[\n      pick(i)];",
        "LoopIndexExpression": "s += a[i * 2 - i];",
        "Macro": "s += a[INDEX];",
        "Uniform": "s += a[n];",
        "UniformConverted": "s += a[int(u)];",
        "Local": "int k = 1; s += a[k];",
        "LocalFromIndex": "int k = i; s += a[k];",
        "LocalArray": "vec4 b[4]; b[0] = a[0]; b[1] = a[1]; b[2] = a[2]; b[3] = a[3]; s += b[n];",
        "Vector": "vec4 v = a[0]; s.x += v[n];",
        "VectorByIndex": "vec4 v = a[0]; s.x += v[i];",
        "Matrix": "mat4 m = mat4(1.0); s += m[n];",
        "MatrixByIndex": "mat4 m = mat4(1.0); s += m[i];",
        "BuiltInConstant": "s += a[gl_MaxDrawBuffers / gl_MaxDrawBuffers];",
        "NestedIndex": "int c[2]; c[0] = 1; c[1] = 0; s += a[c[1]];",
        "InnerLoopIndex": "for (int j = 0; j < 2; j++) { s += a[i + j]; }",
        "Call": "s += a[pick(i)];",
        "Ternary": "s += a[K > 1 ? 1 : 2];",
        "LoopIndexTernary": "s += a[i > 1 ? i : 0];",
        "UniformTernary": "s += a[n > 1 ? 1 : 2];",
        "BuiltInCall": "s += a[int(abs(float(i)))];",
    }
    for name, body in index.items():
        pre = "int pick(int k) { return k; }\n" if name.startswith("Call") else ""
        forms[f"index{name}"] = ES1_HEAD + "const int K = 2;\n#define INDEX 3\n" + pre + loop % body
    # Indices within indices, past the deepest tree and below it.
    for levels in (100, 3000):
        forms[f"indexNested{levels}Deep"] = ES1_HEAD + loop % (
            "int c[2]; c[0] = 0; c[1] = 0; s += a[" + "c[" * levels + "0" + "]" * levels + "];")
    # A limit broken beside a private array too large and an expression too deep: which comes first.
    forms["indexBesideLargeArray"] = ES1_HEAD + loop % "float big[16384]; big[0] = 1.0; s += a[n] * big[0];"
    forms["indexBesideDeepExpression"] = ES1_HEAD + loop % (
        "s.x += " + "(u+" * 300 + "u" + ")" * 300 + "; s += a[n];")
    forms["largeArrayBesideIndex"] = ES1_HEAD + "float big[16384];\n" + loop % "big[0] = 1.0; s += a[n] * big[0];"
    forms["indexParameterInFunction"] = ES1_HEAD + "vec4 at(int k) { return a[k]; }\n" + loop % "s += at(i);"
    forms["indexUniformInUncalledFunction"] = ES1_HEAD + "vec4 at() { return a[n]; }\n" + loop % "s += a[i];"
    forms["loopWhileInUncalledFunction"] = ES1_HEAD + "float f() { float x = 0.0; while (x < 1.0) { x += 1.0; } return x; }\n" + \
        loop % "s += a[i];"
    return forms


def vertex_loop_index_forms():
    """The same rules in vertex shaders, where uniforms may be indexed by any expression."""
    head = "attribute float p;\nuniform int n;\nuniform vec4 a[4];\n"
    body = "void main() {\n  vec4 s = vec4(0.0);\n  for (int i = 0; i < 4; i++) {\n    %s\n  }\n  gl_Position = s;\n}\n"
    forms = {
        "vertexIndexUniformByUniform": head + body % "s += a[n];",
        "vertexIndexUniformByAttribute": head + body % "s += a[int(p)];",
        "vertexIndexLocalByUniform": head + body % "vec4 b[2]; b[0] = a[0]; b[1] = a[1]; s += b[n];",
        "vertexIndexVectorByUniform": head + body % "vec4 v = a[0]; s.x += v[n];",
        "vertexLoopIndexAssigned": head + body % "i = 1;",
        "vertexLoopIndexAssignedOverLines": head + body % "s.x += 1.0; i\n      =\n      1;",
        "vertexLoopIndexOutOverLines": "void set(out int k) { k = 1; }\n" + head + body % "set(\n      i);",
        "vertexLoopIndexOutEachLine": "void set(out int k) { k = 1; }\n" + head + body % "set\n      (\n      i\n      );",
        "vertexLoopIndexIncrementedEachLine": head + body % "s.x += 1.0;\n      ++\n      i;",
        "vertexLoopConditionUniform": head + body.replace("i < 4", "i < n") % "s += a[i];",
        "vertexLoopWhile": head + "void main() {\n  float x = 0.0;\n  while (x < p) { x += 1.0; }\n  gl_Position = vec4(x);\n}\n",
    }
    return forms


def compiled(source, kind="FRAGMENT_SHADER"):
    return [
        {"op": "createShader", "args": [kind], "as": "s"},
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
    # WebGL's limits on shading language 1.00 loops and index expressions, each in many forms.
    for kind, forms in (("FRAGMENT_SHADER", loop_index_forms()), ("VERTEX_SHADER", vertex_loop_index_forms())):
        for form, source in forms.items():
            name = f"es100{form[0].upper()}{form[1:]}"
            sources[name] = source
            scenes.append({"name": name, "calls": compiled(name, kind)})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "shader-rule-scenes.json"), "w") as f:
        json.dump({"sources": sources, "scenes": scenes}, f, indent=1, ensure_ascii=False)
        f.write("\n")


main()
