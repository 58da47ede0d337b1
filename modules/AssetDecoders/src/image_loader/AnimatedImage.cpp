// The format-independent half of animated images: the schedule of frames over time and the
// decode position on the one canvas.

#include "tovarin/image_loader/AnimatedImage.h"

#include "Decoders.h"

namespace tovarin::image_loader {

namespace {

// Delays of 0 to 10 ms are shown for 100 ms, while 11 ms is kept as it is. No frame has length
// zero, so a cycle is never zero either.
std::uint64_t shownMs(std::uint32_t durationMs) { return durationMs <= 10 ? 100 : durationMs; }

} // namespace

os::Expected<std::unique_ptr<AnimatedImage>, std::string>
AnimatedImage::open(std::shared_ptr<const std::vector<std::byte>> bytes, std::uint64_t byteBudget) {
    // The null test comes first because the second test dereferences the pointer.
    if (!bytes || !isAnimatedImage(*bytes)) {
        return os::Unexpected(std::string("Encoded image is not animated"));
    }
    detail::DecodeLimits limits;
    limits.byteBudget = byteBudget;
    switch (sniffImageFormat(*bytes)) {
    case ImageFileFormat::Gif:
        return detail::openAnimatedGif(std::move(bytes), limits);
    case ImageFileFormat::Png:
        return detail::openAnimatedPng(std::move(bytes), limits);
    case ImageFileFormat::WebP:
        return detail::openAnimatedWebP(std::move(bytes), limits);
    case ImageFileFormat::Avif:
        return detail::openAnimatedAvif(std::move(bytes), limits);
    default:
        return os::Unexpected(std::string(kUnsupportedImageFormat));
    }
}

std::size_t AnimatedImage::frameAt(std::uint64_t elapsedMs) const noexcept {
    // Besides the shortcut for a single frame, this keeps an empty list from reaching the division
    // by a zero cycle below.
    if (durationsMs_.size() < 2) {
        return 0;
    }
    std::uint64_t cycle = 0;
    for (const std::uint32_t duration : durationsMs_) cycle += shownMs(duration);
    // `repetitions_` counts the replays after the first run, so 1 means two plays. Zero plays
    // stands for endless here.
    const std::uint64_t plays = repetitions_ == kRepeatForever ? 0 : std::uint64_t{repetitions_} + 1;
    // After the last play the final frame stays up. With durations of 50 and 5 the cycle is 150
    // ms, so with two plays this holds from 300 ms on.
    if (plays != 0 && elapsedMs / cycle >= plays) {
        return durationsMs_.size() - 1;
    }
    // In the same example 210 ms leaves 60; taking off the first 50 leaves 10, which lies within
    // the second frame's 100, so the answer is 1.
    std::uint64_t at = elapsedMs % cycle;
    for (std::size_t i = 0; i < durationsMs_.size(); ++i) {
        const std::uint64_t length = shownMs(durationsMs_[i]);
        if (at < length) {
            return i;
        }
        at -= length;
    }
    return durationsMs_.size() - 1;
}

DecodeResult AnimatedImage::frame(std::size_t index) {
    if (index >= durationsMs_.size()) {
        return os::Unexpected(std::string("Animation frame index is out of range"));
    }
    // `decoded_` counts the frames already drawn onto the canvas. With 4 drawn, index 3 returns
    // the canvas as it stands, index 5 advances twice, and index 2 has to start over, since frames
    // build on one another and cannot be undone.
    if (index + 1 < decoded_ || decoded_ == 0) {
        if (auto restarted = rewind(); !restarted) {
            decoded_ = 0;
            return os::Unexpected(std::move(restarted.error()));
        }
        canvas_ = detail::blankImage(ImageMetadata{width_, height_, DecodedPixelFormat::Rgba8Unorm,
                                                   std::uint64_t{width_} * height_ * 4});
        decoded_ = 0;
    }
    while (decoded_ <= index) {
        if (auto advanced = advance(canvas_); !advanced) {
            // A failed step may leave the canvas half drawn, so the count is reset and the next
            // call starts from a blank one.
            decoded_ = 0;
            return os::Unexpected(std::move(advanced.error()));
        }
        ++decoded_;
    }
    return canvas_;
}

} // namespace tovarin::image_loader

namespace tovarin::image_loader::detail {

namespace {

// Calls `row(byte offset, byte count)` for each row of the part of `rect` inside the canvas.
template <typename Row>
void eachRowInside(const DecodedImage& canvas, const FrameRect& rect, Row row) {
    // Without this test the subtraction in the width below would wrap around. A rect that starts
    // below the canvas needs no test, as its loop does not run.
    if (rect.left >= canvas.width) {
        return;
    }
    // On a canvas 10 pixels wide, a rect at left 8 with width 5 is cut to 2 pixels, or 8 bytes.
    const std::size_t count = std::size_t{std::min(rect.width, canvas.width - rect.left)} * 4;
    // The sum is made in 64 bits, so a large top plus height cannot wrap and slip under the canvas
    // height.
    const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{rect.top} + rect.height, canvas.height);
    for (std::uint64_t y = rect.top; y < bottom; ++y) {
        row(static_cast<std::size_t>((y * canvas.width + rect.left) * 4), count);
    }
}

} // namespace

// Zero in all four bytes is transparent black, so the area is erased rather than painted.
void clearRect(DecodedImage& canvas, const FrameRect& rect) {
    eachRowInside(canvas, rect, [&](std::size_t at, std::size_t count) { std::memset(canvas.pixels.data() + at, 0, count); });
}

// The offsets are computed from `canvas` and used for both images, so `saved` must have the same
// dimensions.
void restoreRect(DecodedImage& canvas, const DecodedImage& saved, const FrameRect& rect) {
    eachRowInside(canvas, rect, [&](std::size_t at, std::size_t count) {
        std::memcpy(canvas.pixels.data() + at, saved.pixels.data() + at, count);
    });
}

} // namespace tovarin::image_loader::detail
