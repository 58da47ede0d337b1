// AVIF through libavif (AV1 by dav1d or libaom): the primary image, converted to straight RGBA8,
// its ICC profile converted to sRGB; an image sequence plays through AnimatedImage.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace tovarin::image_loader::detail {

namespace {

struct AvifDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using AvifDecoderPtr = std::unique_ptr<avifDecoder, AvifDecoderDeleter>;

std::string failure(const char* step, avifResult result) {
    return std::string("AVIF ") + step + " failed: " + avifResultToString(result);
}

// Frames past this many make an image sequence unreadable.
constexpr std::uint32_t kSequenceFrameLimit = 65536;

// A parsed file: its header read, nothing decoded. The still image is the primary item; a
// sequence is its track.
os::Expected<AvifDecoderPtr, std::string> parsed(std::span<const std::byte> bytes, bool sequence = false) {
    AvifDecoderPtr decoder(avifDecoderCreate());
    if (!decoder) {
        return os::Unexpected(std::string("AVIF decoder could not start"));
    }
    decoder->maxThreads = 1;
    decoder->imageDimensionLimit = kDimensionLimit;
    decoder->imageCountLimit = sequence ? kSequenceFrameLimit : 1;
    decoder->requestedSource = sequence ? AVIF_DECODER_SOURCE_TRACKS : AVIF_DECODER_SOURCE_PRIMARY_ITEM;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
    if (result == AVIF_RESULT_OK) {
        result = avifDecoderParse(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("header read", result));
    }
    return decoder;
}

// The decoded YUV planes as straight RGBA8 into `image` (of the same size), its ICC profile applied.
os::Expected<void, std::string> toRgba(const avifImage& source, DecodedImage& image) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &source);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.pixels = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    rgb.rowBytes = image.width * 4;
    if (const avifResult result = avifImageYUVToRGB(&source, &rgb); result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("colour conversion", result));
    }
    if (source.icc.size != 0) {
        applyIccProfile(std::span<const std::uint8_t>(source.icc.data, source.icc.size), image);
    }
    return {};
}

} // namespace

bool avifSignature(std::span<const std::byte> b) noexcept {
    // An ISO-BMFF file type box naming "avif" or "avis" as its major or a compatible brand.
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) {
        return false;
    }
    const std::size_t box = (std::to_integer<std::size_t>(b[0]) << 24) | (std::to_integer<std::size_t>(b[1]) << 16) |
                            (std::to_integer<std::size_t>(b[2]) << 8) | std::to_integer<std::size_t>(b[3]);
    const std::size_t end = std::min(box, b.size());
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        if (std::memcmp(b.data() + at, "avif", 4) == 0 || std::memcmp(b.data() + at, "avis", 4) == 0) {
            return true;
        }
    }
    return false;
}

InspectResult inspectAvif(std::span<const std::byte> bytes) {
    if (!avifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an AVIF file"));
    }
    auto decoder = parsed(bytes);
    if (!decoder) {
        return os::Unexpected(std::move(decoder.error()));
    }
    return checkedMetadata((*decoder)->image->width, (*decoder)->image->height);
}

DecodeResult decodeAvif(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!avifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not an AVIF file"));
    }
    auto decoder = parsed(bytes);
    if (!decoder) {
        return os::Unexpected(std::move(decoder.error()));
    }
    avifDecoder* d = decoder->get();
    auto metadata = checkedMetadataWithin(d->image->width, d->image->height, limits);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (const avifResult result = avifDecoderNextImage(d); result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("decode", result));
    }
    if (limits.expired()) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    if (d->image->width != metadata->width || d->image->height != metadata->height) {
        return os::Unexpected(std::string("AVIF image size differs from its header"));
    }
    DecodedImage image = blankImage(*metadata);
    if (auto converted = toRgba(*d->image, image); !converted) {
        return os::Unexpected(std::move(converted.error()));
    }
    return image;
}

namespace {

// An image sequence through libavif's track decoder, frame after frame onto the canvas (each frame
// is a whole picture). libavif reads no repetition count: the sequence loops for ever, as Chromium
// plays one without an edit list.
class AnimatedAvif final : public AnimatedImage {
public:
    static AnimationResult open(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
        std::unique_ptr<AnimatedAvif> animation(new AnimatedAvif(std::move(bytes)));
        auto decoder = parsed(*animation->bytes_, true);
        if (!decoder) {
            return os::Unexpected(std::move(decoder.error()));
        }
        avifDecoder* d = decoder->get();
        auto metadata = checkedMetadataWithin(d->image->width, d->image->height, limits);
        if (!metadata) {
            return os::Unexpected(std::move(metadata.error()));
        }
        if (d->imageCount < 1) {
            return os::Unexpected(std::string("AVIF sequence holds no frame"));
        }
        for (int i = 0; i < d->imageCount; ++i) {
            avifImageTiming timing;
            if (avifDecoderNthImageTiming(d, static_cast<std::uint32_t>(i), &timing) != AVIF_RESULT_OK) {
                return os::Unexpected(std::string("AVIF sequence timing is unreadable"));
            }
            const double ms = std::clamp(timing.duration * 1000.0, 0.0, 4294967295.0);
            animation->durationsMs_.push_back(static_cast<std::uint32_t>(std::llround(ms)));
        }
        animation->width_ = metadata->width;
        animation->height_ = metadata->height;
        animation->repetitions_ = kRepeatForever;
        animation->decoder_ = std::move(*decoder);
        return std::unique_ptr<AnimatedImage>(std::move(animation));
    }

protected:
    os::Expected<void, std::string> rewind() override {
        if (const avifResult result = avifDecoderReset(decoder_.get()); result != AVIF_RESULT_OK) {
            return os::Unexpected(failure("rewind", result));
        }
        return {};
    }

    os::Expected<void, std::string> advance(DecodedImage& canvas) override {
        if (const avifResult result = avifDecoderNextImage(decoder_.get()); result != AVIF_RESULT_OK) {
            return os::Unexpected(failure("decode", result));
        }
        const avifImage& frame = *decoder_->image;
        if (frame.width != canvas.width || frame.height != canvas.height) {
            return os::Unexpected(std::string("AVIF sequence frame size differs from the first"));
        }
        return toRgba(frame, canvas);
    }

private:
    explicit AnimatedAvif(std::shared_ptr<const std::vector<std::byte>> bytes) : bytes_(std::move(bytes)) {}

    std::shared_ptr<const std::vector<std::byte>> bytes_;
    AvifDecoderPtr decoder_;
};

} // namespace

bool isAvifSequence(std::span<const std::byte> bytes) noexcept {
    if (!avifSignature(bytes)) {
        return false;
    }
    auto decoder = parsed(bytes, true);
    return decoder && (*decoder)->imageCount > 1;
}

AnimationResult openAnimatedAvif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
    return AnimatedAvif::open(std::move(bytes), limits);
}

} // namespace tovarin::image_loader::detail
