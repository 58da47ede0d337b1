// The inlined-call estimate that refuses shader modules a driver's compiler would take gigabytes
// and minutes to inline.

#include "WgslInlining.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace tovarin::webgpu::testing {
namespace {

// Functions f0 .. f<depth> (named `prefix` and their level), each calling the one below twice, and a
// compute entry point calling the top one once: 2^(depth+1) - 1 calls once inlined (level k makes
// twice one plus what level k - 1 makes, 2^(k+1) - 2).
std::string doublingChain(int depth, const std::string& attributes = "@compute @workgroup_size(1)",
                          const std::string& prefix = "f", int wrappers = 0) {
    const auto f = [&](int i) { return prefix + std::to_string(i); };
    std::string source = "fn " + f(0) + "(x: u32) -> u32 { return x + 1u; }\n";
    for (int i = 1; i <= depth; ++i) {
        source += "fn " + f(i) + "(x: u32) -> u32 { return " + f(i - 1) + "(" + f(i - 1) + "(x)); }\n";
    }
    // One-call wrappers in front of the chain's top: w<k> calls w<k-1>, w0 calls the top.
    std::string top = f(depth);
    for (int k = 0; k < wrappers; ++k) {
        const std::string name = "w" + prefix + std::to_string(k);
        source += "fn " + name + "(x: u32) -> u32 { return " + top + "(x); }\n";
        top = name;
    }
    source += "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n";
    return source + attributes + " fn main() { data[0] = " + top + "(data[0]); }\n";
}

TEST(WgslInlining, CountsEveryCallSiteOfEachEntryPointWithItsCalleesInlined) {
    struct Case {
        const char* name;
        std::string source;
        std::uint64_t calls;
    };
    const Case cases[] = {
        {"no entry point", "fn a() {} fn b() { a(); a(); }", 0},
        {"entry point without calls", "@compute @workgroup_size(1) fn main() { let v = vec4f(1.0); }", 0},
        {"one level", "fn a() {} @fragment fn main() -> @location(0) vec4f { a(); a(); return vec4f(1); }",
         2},
        {"a loop body counts once",
         "fn a() {} @compute @workgroup_size(1) fn main() { for (var i = 0; i < 100; i++) { a(); } }", 1},
        {"calls in comments are not calls",
         "fn a() {} // a(); a();\n/* a(); /* nested a(); */ a(); */ @vertex fn main() -> @builtin(position) "
         "vec4f { a(); return vec4f(0); }",
         1},
        {"an unused heavy function does not count",
         doublingChain(20, "") + "@compute @workgroup_size(1) fn other() {}", 0},
        {"attribute arguments before fn", doublingChain(3, "@compute @workgroup_size(8, 8, 1)"), 15},
        {"doubling chain of 10", doublingChain(10), 2047},
        {"doubling chain of 24", doublingChain(24), (std::uint64_t{1} << 25) - 1},
        {"saturates", doublingChain(70), std::uint64_t{1} << 63},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wgslInlinedCallCount(c.source), c.calls) << c.name;
    }
    // The module of the hostile case is about 1.5 KB and far over the bound; a real shader's
    // few hundred calls are far under it.
    EXPECT_LT(doublingChain(24).size(), 1600u);
    EXPECT_GT(wgslInlinedCallCount(doublingChain(24)), kMaxInlinedShaderCalls);
    EXPECT_LT(wgslInlinedCallCount(doublingChain(10)), kMaxInlinedShaderCalls);
}

// One call count in many forms of name and call: every form counts the same.
TEST(WgslInlining, CountsTheSameWhateverTheNamesAndTheirScripts) {
    const std::pair<const char*, std::string> prefixes[] = {
        {"ASCII", "f"},
        {"Latin with an accent", "f\u00e9"},
        {"Cyrillic", "\u0444"},
        {"Greek", "\u03c6_"},
        {"CJK", "\u51fd\u6570"},
        {"Devanagari with a combining sign", "\u092b\u093c"},
        {"accent after ASCII", "fe\u0301"},
    };
    for (const int depth : {3, 12, 23}) {
        const std::uint64_t calls = (std::uint64_t{2} << depth) - 1;
        for (const auto& [script, prefix] : prefixes) {
            EXPECT_EQ(wgslInlinedCallCount(doublingChain(depth, "@compute @workgroup_size(1)", prefix)),
                      calls)
                << script << ", depth " << depth;
            EXPECT_EQ(wgslInlinedCallCount(doublingChain(depth, "@compute @workgroup_size(1)", prefix, 40)),
                      calls + 40)
                << script << " behind wrappers, depth " << depth;
        }
    }
    // A call written with comments and line breaks between the name and its arguments.
    EXPECT_EQ(
        wgslInlinedCallCount("fn \u0444() {}\n@compute @workgroup_size(1) fn main() { \u0444 /* ( */\n(); "
                             "\u0444\t(); }"),
        2U);
}

// Chains of one-call wrappers deeper than any stack in front of a heavy chain: the count walks
// them all and the module is refused.
TEST(WgslInlining, ReadsThroughLongWrapperChains) {
    const std::string source = doublingChain(21, "@compute @workgroup_size(1)", "\u0444", 4200);
    EXPECT_EQ(wgslInlinedCallCount(source), (std::uint64_t{2} << 21) - 1 + 4200);
    EXPECT_GT(wgslInlinedCallCount(source), kMaxInlinedShaderCalls);
    EXPECT_EQ(wgslInlinedCallCount(doublingChain(2, "@compute @workgroup_size(1)", "f", 200000)),
              7U + 200000);
    // An `else if` chain of 200,000 links, one call in each condition, is read and walked in a loop.
    std::string chain = "fn g() -> bool { return true; }\n@compute @workgroup_size(1) fn main() { if g() {}";
    for (int k = 1; k < 200000; ++k) {
        chain += " else if g() {}";
    }
    EXPECT_EQ(wgslInlinedCallCount(chain + " else {} }"), 200000U);
}

// One call count in many forms (make-forms.py): names in other scripts, calls in every kind of
// expression and statement, declarators, aliases, structures, overrides, shadowing locals, comments
// and line breaks in odd places, template lists beside comparisons. Each form at depth 3 is a valid
// module for Chromium and Dawn for Node, or refused by both; the count of every form read equals
// the one it was built with, at depth 3 and at depth 19.
TEST(WgslInlining, EveryFormOfOneCallCountCountsTheSame) {
    const auto read = [](const std::string& name) {
        std::ifstream in(std::string(TOVARIN_WEBGPU_ORACLE) + "/wgsl-forms/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    };
    const nlohmann::json forms = read("forms.json");
    const nlohmann::json node = read("node.json");
    const nlohmann::json chromium = read("chromium.json");
    ASSERT_GT(forms.size(), 150u);
    std::size_t over = 0;
    for (const auto& [name, form] : forms.items()) {
        const std::string shallow = name.substr(0, name.rfind('.')) + ".3";
        ASSERT_TRUE(node.contains(shallow) && chromium.contains(shallow)) << shallow;
        const std::string answer = chromium.at(shallow);
        EXPECT_EQ(node.at(shallow).get<std::string>(), answer) << shallow;
        const WgslCallCount counted = wgslInlinedCalls(form.at("source").get<std::string>());
        if (answer != "ok") {
            EXPECT_TRUE(counted.error) << name << " is read, but refused as " << answer;
            continue;
        }
        EXPECT_FALSE(counted.error) << name << ": " << counted.error->at.line << ":"
                                    << counted.error->at.column << " " << counted.error->message;
        EXPECT_EQ(counted.calls, form.at("calls").get<std::uint64_t>()) << name;
        over += counted.calls > kMaxInlinedShaderCalls ? 1 : 0;
    }
    EXPECT_GT(over, 50u); // the doubling forms at depth 19 are all over the bound
}

} // namespace
} // namespace tovarin::webgpu::testing
