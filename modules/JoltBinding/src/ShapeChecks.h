#pragma once

// Members that build or grow shapes, checked before the engine sees their input: the engine trusts
// its settings (a height field's block size divides, its arrays are read as long as its sample
// count says) and recurses through compound and decorated shapes with no bound, so settings that
// contain themselves, or nest too deep, would overflow the stack.

#include "Binding.h"

#include <functional>
#include <string_view>

namespace tovarin::jolt_binding::detail {

// How deep shapes nest (the engine recurses once a level, on every thread that reads a shape).
inline constexpr int kMaxShapeNesting = 1024;

// The check of a member of `className` (registered as `classId`); empty for a member that needs
// none: Create of every shape settings class, and the members of MutableCompoundShape that take a
// part.
[[nodiscard]] std::function<void(const CallFrame&)>
shapeCheck(GeneratedState& state, std::string_view className, std::string_view member, std::uint32_t classId);

} // namespace tovarin::jolt_binding::detail
