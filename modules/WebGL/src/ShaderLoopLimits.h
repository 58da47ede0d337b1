#pragma once

// WebGL's limits on shading language 1.00 loops and index expressions, read from the reference
// GLSL front end's tree: only `for` loops, each with one loop index of type int or float declared
// and given a constant in its header, compared with a constant and stepped by ++, --, += or -= a
// constant, and never written in its body; arrays, vectors and matrices indexed only by constants
// and loop indices (uniforms of vertex shaders by any expression).

#include <string>
#include <string_view>

class TIntermNode;

namespace tovarin::webgl {

// The reference browser's first line for the first limit the tree of `text` breaks, or empty.
// `text` is what the front end read, with every macro expanded: the tree says where each loop's
// keyword stands in it, and the tree cannot tell `for (; c;)` from `{ while (c) }` otherwise.
[[nodiscard]] std::string loopAndIndexRefusal(TIntermNode* root, std::string_view text, bool fragment);

} // namespace tovarin::webgl
