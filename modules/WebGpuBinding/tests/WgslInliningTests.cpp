// The inlined-call estimate that refuses shader modules a driver's compiler would take gigabytes
// and minutes to inline.

#include "WgslInlining.h"

#include <gtest/gtest.h>
#include <string>

namespace tovarin::webgpu::testing {
namespace {

// Functions f0 .. f<depth>, each calling the one below twice, and a compute entry point calling
// the top one once: 2^(depth+1) - 1 calls once inlined (level k makes twice one plus what level
// k - 1 makes, 2^(k+1) - 2).
std::string doublingChain(int depth, const std::string& attributes = "@compute @workgroup_size(1)") {
    std::string source = "fn f0(x: u32) -> u32 { return x + 1u; }\n";
    for (int i = 1; i <= depth; ++i) {
        source += "fn f" + std::to_string(i) + "(x: u32) -> u32 { return f" + std::to_string(i - 1) + "(f" +
                  std::to_string(i - 1) + "(x)); }\n";
    }
    source += "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n";
    return source + attributes + " fn main() { data[0] = f" + std::to_string(depth) + "(data[0]); }\n";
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

} // namespace
} // namespace tovarin::webgpu::testing
