#pragma once

// Pattern paints of fills, strokes and text: the pattern's source (a canvas identity, or an image
// with its identity) and its block (repeat x, repeat y, smoothing, quality, then the matrix from
// the image's pixels to the canvas), read from a native call's arguments.
#include "Canvas2d/CanvasNativeNames.h"
#include "DomCoreRealmControl.h"
#include "tovarin/canvas_cmd/Op.h"
#include "tovarin/dom_core/PathRaster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovarin::dom_core::detail {

inline constexpr std::size_t CanvasPatternArity = 10;

struct PatternArguments {
    bool present = false;
    std::uint64_t canvas = 0;                  // a canvas source
    std::shared_ptr<const DecodedImage> image; // an image source, resolved before the mutex
    std::uint64_t imageIdentity = 0;           // the image source's identity (0 for a bitmap or canvas)
    std::vector<double> block;                 // as received
    PathPattern pattern;
    bool drawable = true; // false for a singular matrix or an image not decoded yet

    // The pattern to draw with under the global alpha, or null when there is none.
    const PathPattern* use(double alpha) {
        if (!present)
            return nullptr;
        pattern.image = image.get();
        pattern.opacity = alpha;
        return &pattern;
    }
};

// Arguments at, at + 1 and at + 2: the source, the image identity and the block. Without the mutex.
PatternArguments patternArguments(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame,
                                  std::size_t at);
// Under the mutex: a canvas source's pixels as they are now.
void resolvePatternCanvas(RealmControl& control, PatternArguments& pattern);
// Under the mutex, for a command of a GPU-bound canvas: the pattern paint, naming a canvas source
// that is bound to the same client, else carrying its pixels. Empty without a pattern.
std::optional<canvas_cmd::PatternPaint> patternCommandPaint(RealmControl& control, PatternArguments& pattern);
// The filter a GPU-bound canvas's next command carries (empty: none).
std::vector<double> canvasCommandFilter(RealmControl& control, std::uint64_t identity);

} // namespace tovarin::dom_core::detail
