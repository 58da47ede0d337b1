// AVIF through libavif (AV1 by dav1d or libaom): the primary image, converted to straight RGBA8,
// its ICC profile converted to sRGB. An image sequence shows its first frame.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <avif/avif.h>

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

// A parsed file: its header read, nothing decoded.
os::Expected<AvifDecoderPtr, std::string> parsed(std::span<const std::byte> bytes) {
    AvifDecoderPtr decoder(avifDecoderCreate());
    if (!decoder) {
        return os::Unexpected(std::string("AVIF decoder could not start"));
    }
    decoder->maxThreads = 1;
    decoder->imageDimensionLimit = kDimensionLimit;
    decoder->imageCountLimit = 1;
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
    auto metadata = checkedMetadata(d->image->width, d->image->height);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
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
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, d->image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.alphaPremultiplied = AVIF_FALSE;
    rgb.pixels = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    rgb.rowBytes = metadata->width * 4;
    if (const avifResult result = avifImageYUVToRGB(d->image, &rgb); result != AVIF_RESULT_OK) {
        return os::Unexpected(failure("colour conversion", result));
    }
    if (d->image->icc.size != 0) {
        applyIccProfile(std::span<const std::uint8_t>(d->image->icc.data, d->image->icc.size), image);
    }
    return image;
}

} // namespace tovarin::image_loader::detail
