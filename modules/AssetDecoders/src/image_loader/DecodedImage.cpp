// The image loader's dispatch by the file's leading bytes, the budgeted decode, the whole-file
// decode and the animation test.

#include "Decoders.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace tovarin::image_loader {

namespace {

std::uint32_t bigEndian32(const std::byte* p) {
    return (std::to_integer<std::uint32_t>(p[0]) << 24) | (std::to_integer<std::uint32_t>(p[1]) << 16) |
           (std::to_integer<std::uint32_t>(p[2]) << 8) | std::to_integer<std::uint32_t>(p[3]);
}

bool animatedPng(std::span<const std::byte> b) {
    static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (std::memcmp(b.data(), kSignature, 8) != 0) {
        return false;
    }
    std::size_t at = 8;
    while (b.size() - at >= 12) {
        const std::uint64_t length = bigEndian32(b.data() + at);
        if (length > b.size() - at - 12) {
            return false;
        }
        if (std::memcmp(b.data() + at + 4, "acTL", 4) == 0) {
            return true;
        }
        at += 12 + length;
    }
    return false;
}

// From a sub-block length byte at `at`: the position after the zero-length terminator, or 0 when
// a sub-block does not fit or the data ends first.
std::size_t skipGifSubBlocks(std::span<const std::byte> b, std::size_t at) {
    while (at < b.size()) {
        const std::size_t length = std::to_integer<std::size_t>(b[at]);
        if (length == 0) {
            return at + 1;
        }
        if (length > b.size() - at - 1) {
            return 0;
        }
        at += 1 + length;
    }
    return 0;
}

bool animatedGif(std::span<const std::byte> b) {
    if (b.size() < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0)) {
        return false;
    }
    std::size_t at = 13;
    const auto screenFlags = std::to_integer<unsigned>(b[10]);
    if ((screenFlags & 0x80) != 0) {
        const std::size_t table = 3u << ((screenFlags & 7) + 1);
        if (table > b.size() - at) {
            return false;
        }
        at += table;
    }
    int images = 0;
    while (at < b.size()) {
        const auto block = std::to_integer<unsigned>(b[at]);
        if (block == 0x21) {
            if (b.size() - at < 2) {
                return false;
            }
            at = skipGifSubBlocks(b, at + 2);
        } else if (block == 0x2C) {
            if (b.size() - at - 1 < 9) {
                return false;
            }
            const auto flags = std::to_integer<unsigned>(b[at + 9]);
            at += 10;
            if ((flags & 0x80) != 0) {
                const std::size_t table = 3u << ((flags & 7) + 1);
                if (table > b.size() - at) {
                    return false;
                }
                at += table;
            }
            if (at >= b.size()) {
                return false;
            }
            at = skipGifSubBlocks(b, at + 1); // past the minimum LZW code size
            if (at != 0 && ++images == 2) {
                return true;
            }
        } else {
            return false; // the trailer, or something that is no block
        }
        if (at == 0) {
            return false;
        }
    }
    return false;
}

} // namespace

bool isAnimatedImage(std::span<const std::byte> bytes) noexcept {
    if (bytes.size() <= 7) {
        return isAnimatedWebP(bytes);
    }
    return animatedPng(bytes) || animatedGif(bytes) || isAnimatedWebP(bytes) || detail::isAvifSequence(bytes);
}

ImageFileFormat sniffImageFormat(std::span<const std::byte> b) noexcept {
    const auto starts = [&](std::string_view magic) {
        return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return ImageFileFormat::Png;
    if (starts("\xFF\xD8\xFF")) return ImageFileFormat::Jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return ImageFileFormat::Gif;
    if (isWebP(b)) return ImageFileFormat::WebP;
    if (starts("BM")) return ImageFileFormat::Bmp;
    if (detail::avifSignature(b)) return ImageFileFormat::Avif;
    // An icon or cursor directory with at least one entry (a TGA file can start with 0 0 2 0 too).
    if ((starts(std::string_view("\0\0\1\0", 4)) || starts(std::string_view("\0\0\2\0", 4))) && b.size() >= 6 &&
        (b[4] != std::byte{0} || b[5] != std::byte{0}))
        return ImageFileFormat::Ico;
    return ImageFileFormat::Unknown;
}

namespace {

DecodeResult decodeWithin(std::span<const std::byte> bytes, const detail::DecodeLimits& limits) {
    if (bytes.empty()) {
        return os::Unexpected(std::string("Encoded image is empty"));
    }
    // An animation's still image is its first frame; a GIF or PNG whose animation cannot play
    // (an APNG control chunk after the image data) shows as a still image.
    const ImageFileFormat format = sniffImageFormat(bytes);
    if (isAnimatedImage(bytes)) {
        auto animation = AnimatedImage::open(std::make_shared<const std::vector<std::byte>>(bytes.begin(), bytes.end()),
                                             limits.byteBudget);
        if (animation) {
            return (*animation)->frame(0);
        }
        if (format == ImageFileFormat::WebP) {
            return os::Unexpected(std::move(animation.error()));
        }
    }
    switch (format) {
    case ImageFileFormat::Png:
        return detail::decodePng(bytes, limits);
    case ImageFileFormat::Jpeg:
        return detail::decodeJpeg(bytes, limits);
    case ImageFileFormat::Gif:
        return detail::decodeGif(bytes, limits);
    case ImageFileFormat::Bmp:
        return detail::decodeBmp(bytes, limits);
    case ImageFileFormat::Ico:
        return detail::decodeIco(bytes, limits);
    case ImageFileFormat::Avif:
        return detail::decodeAvif(bytes, limits);
    case ImageFileFormat::WebP:
        return detail::decodeWebP(bytes, limits);
    case ImageFileFormat::Unknown:
        break;
    }
    return os::Unexpected(std::string(kUnsupportedImageFormat));
}

} // namespace

InspectResult inspectImage(std::span<const std::byte> bytes) {
    if (bytes.empty()) {
        return os::Unexpected(std::string("Encoded image is empty"));
    }
    switch (sniffImageFormat(bytes)) {
    case ImageFileFormat::Png:
        return detail::inspectPng(bytes);
    case ImageFileFormat::Jpeg:
        return detail::inspectJpeg(bytes);
    case ImageFileFormat::Gif:
        return detail::inspectGif(bytes);
    case ImageFileFormat::Bmp:
        return detail::inspectBmp(bytes);
    case ImageFileFormat::Ico:
        return detail::inspectIco(bytes);
    case ImageFileFormat::Avif:
        return detail::inspectAvif(bytes);
    case ImageFileFormat::WebP:
        return isAnimatedWebP(bytes) ? detail::inspectAnimatedWebP(bytes) : inspectImageWebP(bytes);
    case ImageFileFormat::Unknown:
        break;
    }
    return os::Unexpected(std::string(kUnsupportedImageFormat));
}

DecodeResult decodeImage(std::span<const std::byte> bytes) { return decodeWithin(bytes, detail::DecodeLimits{}); }

DecodeResult decodeImage(std::span<const std::byte> bytes, std::uint64_t byteBudget) {
    detail::DecodeLimits limits;
    limits.byteBudget = byteBudget;
    return decodeWithin(bytes, limits);
}

DecodeResult decodeImageFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return os::Unexpected(std::string("Could not open the file."));
    }
    const std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodeImage(std::as_bytes(std::span(text)));
}

} // namespace tovarin::image_loader
