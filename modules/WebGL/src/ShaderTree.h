#pragma once

// What WebGL's shader rules read from a shader, taken from the tree of the reference GLSL front end
// after its preprocessor has expanded every macro, so that a quantity counts the same however it is
// written: a size through constants, expressions, macros, declarator lists or structures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgl {

struct PrivateVariable {
    std::string name;
    int line = 0; // 0 when the tree does not say where it is declared
    std::uint64_t bytes = 0;
};

struct ShaderTree {
    bool parsed = false;
    std::string log; // the front end's own, when it did not parse
    // Every variable of private memory the tree holds, once: globals and locals of a basic type, a
    // structure or an array of them, and function parameters, in the order they are met.
    std::vector<PrivateVariable> privates;
    std::uint64_t privateBytes = 0; // saturates at the largest value
    // The first member (by line) whose structure type is nested as deep as WebGL allows already.
    struct TooDeep {
        std::string member;
        std::string type;
        int line = 0;
    };
    std::optional<TooDeep> tooDeep;
    // The most nodes on one path from the root, leaves not counted; past the limit when the source
    // nests too deeply for the front end to hold it.
    std::size_t depth = 0;
    std::size_t loops = 0;
    // Loops whose condition is false once the loop-abort word the guard declares is set.
    std::size_t guardedLoops = 0;
    // For shading language 1.00: the reference browser's first line for the first of WebGL's
    // limits on loops and index expressions the tree breaks, or empty.
    std::string loopLimitRefusal;
};

// `source` parsed as the GLSL ES version it names (1.00 without a `#version`), as a fragment or a
// vertex shader. Sources the guard raised to 3.10 parse as 3.10.
[[nodiscard]] ShaderTree readShaderTree(std::string_view source, bool fragment);

// Whether every loop in the tree of `guarded`, a source the loop guard raised, tests the abort word
// first. A source the front end cannot read has none that can be trusted.
[[nodiscard]] bool everyLoopGuarded(std::string_view guarded, bool fragment);

// The largest private variable and the most private memory in all that the reference browser lets
// a shader declare.
inline constexpr std::uint64_t kLargestPrivateVariable = 65535;
inline constexpr std::uint64_t kMostPrivateMemory = 16777216;

// The deepest tree the reference browser compiles.
inline constexpr std::size_t kDeepestTree = 256;

// How deep structures may nest: a structure with no structure members is 1 deep.
inline constexpr int kDeepestStructure = 4;

// The reference browser's refusal of the depth of `tree`, or empty.
[[nodiscard]] std::string depthRefusal(const ShaderTree& tree);

// The reference browser's refusal of the structures and private memory of `tree`, or empty.
[[nodiscard]] std::string privateMemoryRefusal(const ShaderTree& tree);

} // namespace tovarin::webgl
