// The WebP half of the image loader: libwebp's feature query for inspection and animation, a
// decode straight into the final pixel array, and its ICC profile applied.

#include "tovarin/image_loader/ImageLoader.h"

#include "ColourProfiles.h"
#include "Decoders.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace tovarin::image_loader {

namespace {

// At this width the stride is 0x1FFFFFFF * 4 = 0x7FFFFFFC; one pixel more gives 0x80000000, which
// no longer fits a signed 32-bit int.
constexpr std::uint32_t kWebPWidthLimit = 0x1FFFFFFF; // the widest row whose 4-byte stride fits an int

// The words are string literals, so the pointer stays good and can be joined to a message.
// VP8_STATUS_OK has no word of its own and would fall to the default; stillFeatures asks only
// after a failure.
const char* statusWord(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "corrupt bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
        return "suspended";
    case VP8_STATUS_USER_ABORT:
        return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "truncated";
    default:
        return "unknown error";
    }
}

// A view of the same memory for libwebp, which takes unsigned bytes. Nothing is copied, so the
// result lives only as long as the caller's bytes.
const std::uint8_t* data(std::span<const std::byte> bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// Steps shared by inspection and decoding: container, features, animation, size.
os::Expected<WebPBitstreamFeatures, std::string> stillFeatures(std::span<const std::byte> bytes) {
    // Tested first because libwebp's feature query also accepts bare VP8 data with no RIFF
    // container around it.
    if (!isWebP(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a WebP container"));
    }
    WebPBitstreamFeatures features;
    std::memset(&features, 0, sizeof features);
    const VP8StatusCode status = WebPGetFeatures(data(bytes), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        return os::Unexpected(std::string("WebP header is unreadable: ") + statusWord(status));
    }
    // Stills and animations take separate paths: an animated file is refused here and has to go
    // through openAnimatedWebP.
    if (features.has_animation) {
        return os::Unexpected(std::string("Animated WebP images are unsupported"));
    }
    // libwebp gives signed sizes. Refusing zero and negatives here is what lets inspectImageWebP
    // cast them to unsigned; a -1 would otherwise turn into 4294967295.
    if (features.width <= 0 || features.height <= 0) {
        return os::Unexpected(std::string("Decoded image dimensions must be positive"));
    }
    return features;
}

} // namespace

// A RIFF file holds its tag in bytes 0 to 3, a length in 4 to 7 and the form type in 8 to 11. The
// size test comes first so that neither compare reads past a short input. The length field is not
// looked at.
bool isWebP(std::span<const std::byte> bytes) noexcept {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// False covers three cases: not WebP, a header libwebp cannot read, and a still image. A caller
// that needs the reason for a failure gets it from inspectImageWebP.
bool isAnimatedWebP(std::span<const std::byte> bytes) noexcept {
    if (!isWebP(bytes)) {
        return false;
    }
    WebPBitstreamFeatures features;
    std::memset(&features, 0, sizeof features);
    return WebPGetFeatures(data(bytes), bytes.size(), &features) == VP8_STATUS_OK && features.has_animation != 0;
}

InspectResult inspectImageWebP(std::span<const std::byte> bytes) {
    auto features = stillFeatures(bytes);
    if (!features) {
        return os::Unexpected(std::move(features.error()));
    }
    const auto width = static_cast<std::uint32_t>(features->width);
    const auto height = static_cast<std::uint32_t>(features->height);
    // Widening the width first makes the whole product 64-bit: 40000x40000 needs 6,400,000,000
    // bytes, which 32 bits cannot hold.
    return ImageMetadata{width, height, DecodedPixelFormat::Rgba8Unorm, std::uint64_t{width} * height * 4};
}

// Decodes under default-constructed limits; callers with a budget of their own use
// detail::decodeWebP.
DecodeResult decodeImageWebP(std::span<const std::byte> bytes) {
    return detail::decodeWebP(bytes, {});
}

} // namespace tovarin::image_loader

namespace tovarin::image_loader::detail {

// The order matters: the header is read, the size is held against the limits, and only then are
// pixels allocated and decoded. The colour profile comes last because it works on finished pixels.
DecodeResult decodeWebP(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    auto metadata = inspectImageWebP(bytes);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
    }
    const std::uint32_t width = metadata->width;
    const std::uint32_t height = metadata->height;
    // Keeps width * 4 from wrapping in 32 bits and the cast to int below from turning negative.
    if (width > kWebPWidthLimit) {
        return os::Unexpected(std::string("Decoded image byte size overflows the host address space"));
    }
    DecodedImage image;
    // Rows are packed with no padding: a 3x2 image takes 24 bytes with a stride of 12.
    image.pixels.assign(std::size_t{width} * height * 4, std::byte{0});
    const int stride = static_cast<int>(width * 4);
    // libwebp writes straight into image.pixels and checks the size and stride it is given. On
    // success it returns that same buffer, so there is nothing to free; null means the decode
    // failed.
    if (WebPDecodeRGBAInto(data(bytes), bytes.size(), reinterpret_cast<std::uint8_t*>(image.pixels.data()),
                           image.pixels.size(), stride) == nullptr) {
        return os::Unexpected(std::string("WebP image decode failed"));
    }
    image.width = width;
    image.height = height;
    image.format = DecodedPixelFormat::Rgba8Unorm;
    // The plain RGBA output of libwebp leaves the colours unmultiplied by alpha.
    image.premultipliedAlpha = false;
    image.srgb = true;
    image.revision = 0;
    // An embedded ICC profile (the extended format's ICCP chunk) is converted to sRGB.
    const WebPData whole{data(bytes), bytes.size()};
    // The demuxer only points into the caller's bytes. If it cannot be made, the profile step is
    // skipped and the decoded pixels are returned as they are.
    if (WebPDemuxer* demux = WebPDemux(&whole)) {
        WebPChunkIterator chunk;
        // The flag is tested before the chunk is looked up, and chunk numbers start at 1. The
        // iterator is filled only when the lookup succeeds, so it is released only inside this
        // branch.
        if ((WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0 && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
            detail::applyIccProfile(std::span<const std::uint8_t>(chunk.chunk.bytes, chunk.chunk.size), image);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        WebPDemuxDelete(demux);
    }
    return image;
}

namespace {

// libwebp's animation decoder composites the frames (blending and disposal) on its own canvas,
// which is copied out frame by frame.
class AnimatedWebP final : public AnimatedImage {
public:
    // Builds the animation in stages, each able to fail: check the canvas, check the budget,
    // create the decoder, then read the frame durations. The object exists from the start, so an
    // early return destroys it and with it any decoder made so far.
    static AnimationResult open(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
        std::unique_ptr<AnimatedWebP> animation(new AnimatedWebP(std::move(bytes)));
        // libwebp keeps this pointer rather than a copy, so it must refer to the bytes the object
        // itself shares, not to anything local.
        const WebPData whole{reinterpret_cast<const std::uint8_t*>(animation->bytes_->data()), animation->bytes_->size()};
        WebPAnimDecoderOptions options;
        // Fails when the libwebp headers and the linked library disagree on their interface
        // version.
        if (!WebPAnimDecoderOptionsInit(&options)) {
            return os::Unexpected(std::string("WebP animation decoder could not start"));
        }
        // Four bytes a pixel with unmultiplied alpha, so advance can copy the canvas without
        // converting it.
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        // The container's canvas size first, so a huge claim is refused before libwebp allocates it.
        WebPDemuxer* demux = WebPDemux(&whole);
        if (demux == nullptr) {
            return os::Unexpected(std::string("WebP animation is unreadable"));
        }
        auto metadata = checkedMetadata(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        // Deleted before the result is tested, so one call serves both success and failure.
        WebPDemuxDelete(demux);
        if (!metadata) {
            return os::Unexpected(std::move(metadata.error()));
        }
        if (auto fits = withinBudget(*metadata, limits); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        // libwebp keeps two canvases of its own (the frame being built and the one disposal
        // restores) beside ours and the frame on show.
        animation->heldCanvases_ = 4;
        if (auto fits = animationWithinBudget(*metadata, animation->heldCanvases_, limits); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        animation->decoder_ = WebPAnimDecoderNew(&whole, &options);
        if (animation->decoder_ == nullptr) {
            return os::Unexpected(std::string("WebP animation is unreadable"));
        }
        WebPAnimInfo info;
        // An animation without frames is refused, as there would be nothing for advance to
        // produce.
        if (!WebPAnimDecoderGetInfo(animation->decoder_, &info) || info.frame_count == 0) {
            return os::Unexpected(std::string("WebP animation is unreadable"));
        }
        animation->width_ = info.canvas_width;
        animation->height_ = info.canvas_height;
        // The file's count of plays; 0 loops for ever.
        animation->repetitions_ = info.loop_count == 0 ? kRepeatForever : info.loop_count - 1;
        // This demuxer belongs to the decoder and goes with it, so it must not be deleted here.
        const WebPDemuxer* frames = WebPAnimDecoderGetDemuxer(animation->decoder_);
        // Frame numbers start at 1, and libwebp takes 0 to mean the last frame. Frame i therefore
        // lands at index i - 1 of durationsMs_.
        for (std::uint32_t i = 1; i <= info.frame_count; ++i) {
            WebPIterator iterator;
            if (!WebPDemuxGetFrame(frames, static_cast<int>(i), &iterator)) {
                return os::Unexpected(std::string("WebP animation is unreadable"));
            }
            // The duration is a signed int; a negative one is stored as 0 so that the cast cannot
            // make it huge.
            animation->durationsMs_.push_back(static_cast<std::uint32_t>(std::max(iterator.duration, 0)));
            WebPDemuxReleaseIterator(&iterator);
        }
        return std::unique_ptr<AnimatedImage>(std::move(animation));
    }
    // The body runs before the members are destroyed, so the decoder goes while the file bytes it
    // points into still exist. The pointer is still null if open failed early, which libwebp's
    // delete accepts.
    ~AnimatedWebP() override { WebPAnimDecoderDelete(decoder_); }

protected:
    // The next advance starts again from the first frame. The caller's canvas is left untouched.
    os::Expected<void, std::string> rewind() override {
        WebPAnimDecoderReset(decoder_);
        return {};
    }

    // Each call yields the next composited frame in order; asking past the last one is an error
    // until rewind. The timestamp is not used, since open has already stored the durations.
    os::Expected<void, std::string> advance(DecodedImage& canvas) override {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderHasMoreFrames(decoder_) || !WebPAnimDecoderGetNext(decoder_, &pixels, &timestamp)) {
            return os::Unexpected(std::string("WebP animation frame decode failed"));
        }
        // The pixels belong to the decoder and are overwritten by later calls, hence the copy. Its
        // length comes from the caller's canvas, which must already be sized, and to no more than
        // width * height * 4 bytes.
        std::memcpy(canvas.pixels.data(), pixels, canvas.pixels.size());
        return {};
    }

private:
    explicit AnimatedWebP(std::shared_ptr<const std::vector<std::byte>> bytes) : bytes_(std::move(bytes)) {}

    // Shared ownership keeps the encoded file in place for as long as the decoder reads from it.
    std::shared_ptr<const std::vector<std::byte>> bytes_;
    WebPAnimDecoder* decoder_ = nullptr;
};

} // namespace

// Reads only the canvas size from the container, without decoding a frame, and applies the same
// checkedMetadata test as open.
InspectResult inspectAnimatedWebP(std::span<const std::byte> bytes) {
    const WebPData whole{data(bytes), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (demux == nullptr) {
        return os::Unexpected(std::string("WebP animation is unreadable"));
    }
    auto metadata = checkedMetadata(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    WebPDemuxDelete(demux);
    return metadata;
}

AnimationResult openAnimatedWebP(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
    return AnimatedWebP::open(std::move(bytes), limits);
}

} // namespace tovarin::image_loader::detail
