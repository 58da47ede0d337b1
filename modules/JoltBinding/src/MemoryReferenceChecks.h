#pragma once

// Members that take memory references (typed pointers script makes from any address): the engine
// reads or writes as many elements as other arguments say, unchecked, so each reference is
// checked to hold them before the call.

#include "Binding.h"

#include <functional>
#include <string_view>

namespace tovarin::jolt_binding::detail {

// The check of a member of `className` (registered as `classId`); empty for a member without
// memory references.
[[nodiscard]] std::function<void(const CallFrame&)> memoryReferenceCheck(GeneratedState& state,
                                                                         std::string_view className,
                                                                         std::string_view member, std::uint32_t classId);

} // namespace tovarin::jolt_binding::detail
