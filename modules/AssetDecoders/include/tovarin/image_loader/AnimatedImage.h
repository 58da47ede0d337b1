#pragma once

// An animated GIF, WebP or PNG played frame by frame: its timing and loop count read up front, each
// frame composited on the canvas (disposal and blending as the format says) only when asked for.
// The decoder keeps one canvas and, where a frame restores what was under it, one saved copy: a
// frame before the last one decoded restarts the decode from the first frame. Not thread-safe;
// one thread at a time may use an instance.

#include "tovarin/image_loader/ImageLoader.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tovarin::image_loader {

class AnimatedImage {
public:
    static constexpr std::uint32_t kRepeatForever = std::numeric_limits<std::uint32_t>::max();

    // The file must be an animated image (`isAnimatedImage`); its canvas must fit `byteBudget`.
    [[nodiscard]] static os::Expected<std::unique_ptr<AnimatedImage>, std::string>
    open(std::shared_ptr<const std::vector<std::byte>> bytes, std::uint64_t byteBudget);
    virtual ~AnimatedImage() = default;

    [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
    [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
    [[nodiscard]] std::size_t frameCount() const noexcept { return durationsMs_.size(); }
    // Plays after the first one; kRepeatForever for a looping animation.
    [[nodiscard]] std::uint32_t repetitionCount() const noexcept { return repetitions_; }
    // As the file gives it.
    [[nodiscard]] std::uint32_t frameDurationMs(std::size_t index) const { return durationsMs_.at(index); }
    // The frame shown `elapsedMs` after the animation began. A frame of 10 ms or less shows for
    // 100 ms, as browsers show it; after the last play the last frame stays.
    [[nodiscard]] std::size_t frameAt(std::uint64_t elapsedMs) const noexcept;
    // The composited canvas after frame `index`, straight RGBA8.
    [[nodiscard]] DecodeResult frame(std::size_t index);
    // The bytes the animation holds while it plays: its decoder's own canvases, the composited one
    // and the frame on show. `open` refuses an animation whose holding passes the budget before
    // its decoder takes any of it.
    [[nodiscard]] std::uint64_t heldBytes() const noexcept {
        return std::uint64_t{width_} * height_ * 4 * heldCanvases_;
    }

protected:
    AnimatedImage() = default;
    // Starts again before the first frame: the canvas transparent.
    virtual os::Expected<void, std::string> rewind() = 0;
    // Composites the next frame onto `canvas`.
    virtual os::Expected<void, std::string> advance(DecodedImage& canvas) = 0;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t repetitions_ = 0;
    std::uint32_t heldCanvases_ = 3; // the canvas, the copy a frame restores, the frame on show
    std::vector<std::uint32_t> durationsMs_;

private:
    DecodedImage canvas_;
    std::size_t decoded_ = 0; // frames composited on the canvas
};

} // namespace tovarin::image_loader
