#pragma once

// What one command may touch on its canvas, counted as the CPU road counts its draws, so that a
// present can say which texels changed since the one before.

#include "Canvas2d/CanvasDamage.h"
#include "tovarin/canvas_cmd/Op.h"

#include <array>
#include <optional>

namespace tovarin::canvas_cmd {

// `sourceExtent` is the extent of the canvas an unscaled canvas draw reads (none when unknown).
// Acquisitions and resizes touch the whole canvas.
[[nodiscard]] dom_core::detail::CanvasDamage opDamage(const Op& op,
                                                      std::optional<std::array<std::uint32_t, 2>> sourceExtent);

} // namespace tovarin::canvas_cmd
