#pragma once

// The runtime's strict JSON reader: exactly one value, no comments, nothing
// after it, no object naming a member twice, and a bounded nesting depth.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tovarin::bundle_loader {

// Deeper documents are refused: everything downstream (schema validation,
// comparison, serialisation) walks values recursively.
inline constexpr std::size_t kStrictJsonMaxDepth = 256;

// The value, or nothing for any bad input. Throws only when memory runs out.
[[nodiscard]] std::optional<nlohmann::json> parseStrictJson(std::string_view text);

} // namespace tovarin::bundle_loader
