#pragma once

// A CPU drawing of an opaque RGBA8 canvas scaled onto a BGRA8 frame, for frames composed on a CPU
// render device, where the driver's sampler would otherwise filter every pixel of the window. Its
// output is the render device's: texel coordinates in 1/256 of a texel taken from the pixel
// centre, texel pairs blended by that weight in 8 bits, across each row and then down (linear), or
// the texel under the centre (nearest); texels past an edge repeat the edge texel.
//
// The canvas covers the device pixels [x, x + width) × [y, y + height) of the frame (integer edges,
// so every pixel it touches is covered whole); only the frame pixels inside `area` are written.
// A canvas texel the drawing reads with alpha below 255 ends it (the frame's pixels are then
// partly written): only canvases opaque where they are seen are drawn this way.

#include <cstddef>
#include <cstdint>

namespace tovarin::dom_compositor::detail {

enum class CanvasScaleFilter : std::uint8_t { Nearest, Linear };

struct CanvasBlitSource {
    const std::uint8_t* rgba = nullptr; // rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0; // bytes per row
};

struct CanvasBlitFrame {
    std::uint8_t* bgra = nullptr; // rows top first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// Device pixels [x0, x1) × [y0, y1).
struct CanvasBlitRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct CanvasBlitPlacement {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws the canvas into the frame inside `area` (cut to the frame and the placement), its rows
// split over the raster pool when `parallel`. False, with nothing or part written, when a texel
// read is not opaque or the inputs are unusable (no pixels, a zero size).
[[nodiscard]] bool blitScaledCanvas(const CanvasBlitFrame& frame, const CanvasBlitSource& source,
                                    const CanvasBlitPlacement& placement, CanvasBlitRect area,
                                    CanvasScaleFilter filter, bool parallel);

// Whether the wide (AVX2) kernels run where the processor has them; they give the same bytes.
void setCanvasScaleWideKernelsForTesting(bool on);

} // namespace tovarin::dom_compositor::detail
