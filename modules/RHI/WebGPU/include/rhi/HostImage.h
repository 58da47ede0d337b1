#pragma once

// Host memory that stands for a swapchain image where the presenter shows host memory (the X11
// shared-memory path: a segment the X server reads). A frame drawn on the CPU can be written there
// whole, skipping the image, its copy back from the device and the copy into the segment. Owner
// thread of the swapchain.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rhi {

class Texture;

// BGRX words, rows top first.
struct HostImagePixels {
    std::uint8_t* bgra = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // This write's frame, as a later write sees it in `shown` once it was put.
    std::uint64_t frame = 0;
    // The frame the pixels hold as it was put into the window (a whole write with at most its
    // overlay's rectangle read back over it, no other device work); 0: none.
    std::uint64_t shown = 0;
};

// The pixels to write the whole of the image's next frame into, when `image` is the current image
// of a swapchain that presents host memory and the server has read the last frame; none otherwise.
// Once written, endHostImageWrite says whether every pixel was.
[[nodiscard]] std::optional<HostImagePixels> beginHostImageWrite(const Texture& image);
// `whole`: the next present of the image shows the written pixels, not the image's. Otherwise the
// image stays the frame (the written pixels are discarded).
void endHostImageWrite(const Texture& image, bool whole);
// After a whole write, device work draws the rectangle [x, x + width) × [y, y + height) of the
// frame into the image over the written pixels (which the image then needs there too): the present
// reads that rectangle back into host memory and shows the rest as written.
void setHostFrameOverlay(const Texture& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height);
// Whether the image's frame is in host memory (written whole and not yet presented).
[[nodiscard]] bool holdsHostFrame(const Texture& image);

namespace detail {

// Device work is about to draw into `image`: a frame written in host memory is copied into the
// image first (but for an overlay's rectangle, which the image already holds), so the work draws
// over it and the present reads the image back as usual.
void moveHostFrameToImage(const Texture& image);

} // namespace detail
} // namespace rhi
