// The loop guard against the front end's tree: every loop of a source, however its header is
// written, is found in the tree of the guarded source testing the abort word first.

#include "ShaderLocals.h"
#include "ShaderTree.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::webgl {
namespace {

// GLSL ES wants `#version` on the first line, so this head goes in front of each form's code, and
// its closing newline lets a form begin with a `#define`. `u` and `n` are uniforms: conditions on
// them have no value at compile time.
const std::string kHead =
    "#version 300 es\nprecision highp float;\nuniform float u;\nuniform int n;\nout vec4 o;\n";

// One source to guard; `name` only labels the failure messages.
struct LoopForm {
    const char* name;
    std::string code; // after the head; `o` is set in every body
};

// One endless loop in many forms of header, condition and macro.
std::vector<LoopForm> loopForms() {
    // Shared by the forms whose loop stands in `main`; `inHelper` and `macroUsedTwice` spell the
    // same body out, as theirs sits in another function or inside the `#define` itself.
    const std::string body = "{ o += vec4(0.1); }";
    return {
        {"while", "void main() { o = vec4(0.0); while (u >= 0.0) " + body + " }\n"},
        {"whileDeclaring", "void main() { o = vec4(0.0); while (bool go = (u >= 0.0)) " + body + " }\n"},
        {"whileDeclaringTight", "void main() { o = vec4(0.0); while(bool go=(u>=0.0))" + body + " }\n"},
        {"forDeclaring", "void main() { o = vec4(0.0); for (; bool go = u >= 0.0;) " + body + " }\n"},
        {"forEmpty", "void main() { o = vec4(0.0); for (;;) " + body + " }\n"},
        {"forIndex", "void main() { o = vec4(0.0); for (int i = 0; i >= 0; i += 0) " + body + " }\n"},
        {"forDeclaratorList",
         "void main() { o = vec4(0.0); for (int i = 0, j = 1; i < j; i += 0) " + body + " }\n"},
        {"doWhile", "void main() { o = vec4(0.0); do " + body + " while (u >= 0.0); }\n"},
        {"nested",
         "void main() { o = vec4(0.0); for (int i = 0; i < n; ++i) { while (u >= 0.0) " + body + " } }\n"},
        {"inHelper",
         "void spin() { while (u >= 0.0) { o += vec4(0.1); } }\nvoid main() { o = vec4(0.0); spin(); }\n"},
        {"macroCondition", "#define GO (u >= 0.0)\nvoid main() { o = vec4(0.0); while (GO) " + body + " }\n"},
        {"macroHeader",
         "#define FOREVER while (u >= 0.0)\nvoid main() { o = vec4(0.0); FOREVER " + body + " }\n"},
        {"macroDeclaring",
         "#define KEEP(c) while (bool go = (c))\nvoid main() { o = vec4(0.0); KEEP(u >= 0.0) " + body +
             " }\n"},
        {"macroFunction",
         "#define UNTIL(c) while (!(c))\nvoid main() { o = vec4(0.0); UNTIL(u < 0.0) " + body + " }\n"},
        {"macroUsedTwice",
         "#define SPIN while (u >= 0.0) { o += vec4(0.1); }\nvoid main() { o = vec4(0.0); SPIN SPIN }\n"},
        {"constantCondition",
         "const bool kAlways = true;\nvoid main() { o = vec4(0.0); while (kAlways) " + body + " }\n"},
        {"splitOverLines",
         "void main() { o = vec4(0.0); while\n(\nbool\ngo\n=\nu >= 0.0\n)\n" + body + " }\n"},
        {"commentInOtherScripts",
         "void main() { o = vec4(0.0); while (/* \u0444\u00e9 */ u >= 0.0) " + body + " }\n"},
        {"functionNamedAsALaterBuiltIn", "float average(vec3 c) { return (c.x + c.y + c.z) / 3.0; }\n"
                                         "void main() { o = vec4(0.0); while (average(o.xyz) < u) " +
                                             body + " }\n"},
        {"uninitialisedLocalArray",
         "void main() { float a[4]; o = vec4(a[0]); while (u >= 0.0) " + body + " }\n"},
    };
}

// Each form is read three times: as written, with its locals zeroed, and guarded. The loop counts
// of these trees are compared with each other rather than with fixed numbers, since forms such as
// `nested` and `macroUsedTwice` hold two loops.
TEST(ShaderLoopGuard, EveryLoopInTheTreeTestsTheAbortWordFirst) {
    for (const LoopForm& form : loopForms()) {
        const std::string source = kHead + form.code;
        const ShaderTree written = readShaderTree(source, true);
        EXPECT_TRUE(written.parsed) << form.name << ": " << written.log;
        // Without at least one loop here the equalities below could hold as 0 == 0 and prove
        // nothing.
        EXPECT_GE(written.loops, 1U) << form.name;
        // No loop counts as guarded beforehand, so the guards found later come from `guardLoops`.
        EXPECT_EQ(written.guardedLoops, 0U) << form.name;
        // As the dispatch compiles it: its locals get their zero first, which may add loops.
        const std::string zeroed = zeroUninitialisedLocals(source);
        const LoopGuard guarded = guardLoops(zeroed);
        EXPECT_EQ(guarded.outcome, LoopGuard::Outcome::Guarded) << form.name;
        const ShaderTree tree = readShaderTree(guarded.source, true);
        EXPECT_TRUE(tree.parsed) << form.name << ": " << tree.log << "\n" << guarded.source;
        // Compared with the zeroed source, not the written one, so loops added by the zeroing are
        // expected too; guarding itself must neither add nor drop a loop.
        EXPECT_EQ(tree.loops, readShaderTree(zeroed, true).loops) << form.name;
        EXPECT_EQ(tree.guardedLoops, tree.loops) << form.name << "\n" << guarded.source;
        // The yes-or-no answer must agree with the counts just checked.
        EXPECT_TRUE(everyLoopGuarded(guarded.source, true)) << form.name;
    }
}

// Calls `everyLoopGuarded` on hand-written guards, without `guardLoops`, to show that it can also
// answer false.
TEST(ShaderLoopGuard, ATreeWithALoopThatDoesNotTestTheWordFirstIsNotGuarded) {
    const std::string declaration =
        "layout(std430, binding = 0) coherent volatile readonly buffer webgl_LoopAbort "
        "{ highp uint webgl_loopAbort; };\n";
    // Version 310 because GLSL ES has `buffer` blocks only from there on.
    const std::string head =
        "#version 310 es\n" + declaration + "precision highp float;\nuniform float u;\nout vec4 o;\n";
    // The word must be compared with 0u as the left operand of `&&`, or be the whole condition.
    // With `||` the loop outlives an abort: for a word of 1 and u = 0.5 the condition is false ||
    // true. In the nested case the outer guard does not cover the inner loop, so the whole source
    // fails.
    const std::pair<const char*, bool> cases[] = {
        {"void main() { while (webgl_loopAbort == 0u && (u >= 0.0)) { o = vec4(1.0); } }\n", true},
        {"void main() { while (bool go = webgl_loopAbort == 0u && (u >= 0.0)) { o = vec4(1.0); } }\n", true},
        {"void main() { for (;webgl_loopAbort == 0u;) { o = vec4(1.0); } }\n", true},
        {"void main() { while (u >= 0.0) { o = vec4(1.0); } }\n", false},
        {"void main() { for (;;) { o = vec4(1.0); } }\n", false},
        {"void main() { while (u >= 0.0 && webgl_loopAbort == 0u) { o = vec4(1.0); } }\n", false},
        {"void main() { while (webgl_loopAbort == 1u && (u >= 0.0)) { o = vec4(1.0); } }\n", false},
        {"void main() { while (webgl_loopAbort == 0u || (u >= 0.0)) { o = vec4(1.0); } }\n", false},
        {"void main() { while (webgl_loopAbort == 0u && (u >= 0.0)) { while (u >= 0.0) { o = vec4(1.0); } } "
         "}\n",
         false},
        {"void main() { while (u >= 0.0) { o = vec4(1.0); }\n", false}, // does not parse
    };
    for (const auto& [code, guarded] : cases) {
        EXPECT_EQ(everyLoopGuarded(head + code, true), guarded) << code;
    }
    // A block of another name with the same member guards nothing.
    std::string other = head;
    // `find` is case-sensitive, so it hits the block's name and not the member `webgl_loopAbort`;
    // 15 is the length of that name. The member stays declared, so the loop below still refers to
    // a known word and only the block's name differs.
    other.replace(other.find("webgl_LoopAbort"), 15, "webgl_LoopOther");
    EXPECT_FALSE(
        everyLoopGuarded(other + "void main() { while (webgl_loopAbort == 0u && (u >= 0.0)) {} }\n", true));
}

} // namespace
} // namespace tovarin::webgl
