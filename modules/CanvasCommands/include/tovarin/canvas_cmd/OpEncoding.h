#pragma once

// A self-contained binary form of one op (schema version 2: version 1 carried no pattern or filter), little-endian without padding, with
// every byte it refers to. decode checks every length, extent and value rule before it builds
// anything, so hostile bytes give a fixed error text and never an unbounded allocation.

#include "tovarin/canvas_cmd/Op.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tovarin::canvas_cmd {

inline constexpr std::uint32_t kOpSchemaVersion = 2;

[[nodiscard]] std::vector<std::uint8_t> encode(const Op& op);
// Throws std::runtime_error ("canvas2d: truncated op", "canvas2d: invalid op size", ...).
[[nodiscard]] Op decode(std::span<const std::uint8_t> bytes);

} // namespace tovarin::canvas_cmd
