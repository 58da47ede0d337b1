#pragma once

// Local variables that a shader declares without a value read as zero, as in the reference
// browser, whose shading-language translator gives them one; the GL below leaves them undefined.

#include <optional>
#include <string>
#include <string_view>

namespace tovarin::webgl {

// `source` with every local variable of a basic type, an array or a structure that is declared
// without an initialiser set to zero where it is declared: `T x;` becomes `T x = T(0);`, arrays and
// structures get assignments after their declaration. Line breaks stay where they were, so the
// compiler's log names the same lines. Declarations it cannot read (a type behind a macro, a
// structure it has not seen) stay as they are.
[[nodiscard]] std::string zeroUninitialisedLocals(std::string_view source);

// Whether `source` has a `for` or `while` loop, in its code or in a macro's body.
[[nodiscard]] bool shaderHasLoops(std::string_view source);

struct LoopGuard {
    enum class Outcome {
        NotRaised,   // not a `#version 300 es` source
        Guarded,     // `source` is the guarded text
        Unguardable, // a loop the preprocessor makes whose condition cannot be reached
    };
    Outcome outcome = Outcome::NotRaised;
    std::string source;
};

// A `#version 300 es` source raised to `#version 310 es`, with a read-only storage block at binding
// 0 holding one word, and every loop condition testing that word first: a context whose GL work
// does not end sets the word, and the loops end, so the rasteriser's threads that every context
// shares are free again. Loops are found as the preprocessor expands the source, so a loop written
// in a macro, or put together by one, is guarded in the macro's body or where its condition is
// written. Line numbers stay.
[[nodiscard]] LoopGuard guardLoops(std::string_view source);

} // namespace tovarin::webgl
