/*
 * Answers whether a viewport is hidden and rejects viewport states with unusable numbers.
 * validateViewport checks the shell UI regions, then the pixel ratio, raster scale, safe-area
 * insets and keyboard insets, and throws std::invalid_argument at the first failure without
 * changing the state.
 */
#include "tovarin/dom_core/ViewportState.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core {

bool ViewportState::hidden() const { return visibility == ViewportVisibility::Hidden; }

namespace {
// Infinity passes the >= test, so isfinite is what keeps it out; NaN fails either way, and
// negative zero is accepted.
bool finiteNonNegative(double value) { return std::isfinite(value) && value >= 0.0; }
bool insetsValid(const ViewportInsets& insets) {
    return finiteNonNegative(insets.top) && finiteNonNegative(insets.right) && finiteNonNegative(insets.bottom) &&
           finiteNonNegative(insets.left);
}
} // namespace

void validateViewport(const ViewportState& state) {
    if (state.shellUiRegions.size() > 16) {
        throw std::invalid_argument("Too many shell UI regions");
    }
    for (const ShellUiRegion& region : state.shellUiRegions) {
        // Edges may touch: in a viewport 100 wide, x 60 with width 40 passes and width 41 throws.
        if (!finiteNonNegative(region.x) || !finiteNonNegative(region.y) || !finiteNonNegative(region.width) ||
            !finiteNonNegative(region.height) || region.x + region.width > static_cast<double>(state.width) ||
            region.y + region.height > static_cast<double>(state.height)) {
            throw std::invalid_argument("Shell UI region must fit the viewport");
        }
    }
    // Zero is refused here, although insets may be zero.
    if (!std::isfinite(state.devicePixelRatio) || state.devicePixelRatio <= 0.0) {
        throw std::invalid_argument("Viewport devicePixelRatio must be finite and positive");
    }
    if (!std::isfinite(state.rasterScale) || state.rasterScale <= 0.0) {
        throw std::invalid_argument("Viewport rasterScale must be finite and positive");
    }
    if (!insetsValid(state.safeAreaInsets)) {
        throw std::invalid_argument("Viewport safe-area insets must be finite and non-negative");
    }
    if (!insetsValid(state.keyboardInsets)) {
        throw std::invalid_argument("Viewport keyboard insets must be finite and non-negative");
    }
}

} // namespace tovarin::dom_core
