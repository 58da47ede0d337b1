#pragma once

// A digest of everything a composed frame's pixels follow from in its inputs: the display list
// (items, clip, transform and effect nodes, viewport), the shell items over it and the canvases
// it presents. Equal digests and a frame with no content that changes on its own draw the same
// pixels again, so such a frame need not be drawn or presented at all.

#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/dom_core/DisplayList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace tovarin::dom_compositor::detail {

struct PaintDigest {
    std::uint64_t value = 0;
    // A canvas whose content changes with no revision (a GPU version): no frame is the same.
    bool live = false;
};

// What a CPU canvas binding shows when that is known apart from its place in the canvas's
// history: publications of the same texels answer the same value.
using HeldCanvasContent = std::function<std::optional<std::uint64_t>(const dom_core::CanvasFrameBinding&)>;

[[nodiscard]] PaintDigest paintDigest(const dom_core::DisplayList& list,
                                      std::span<const dom_core::DisplayItem> shellItems, double shellWidth,
                                      double shellHeight, bool transparent, const HeldCanvasContent& held = {});

} // namespace tovarin::dom_compositor::detail
