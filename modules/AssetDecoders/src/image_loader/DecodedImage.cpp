// The stb_image half of the image loader, the dispatch between the two halves, the budgeted decode
// and the animation test.

#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

// A private copy, so no other user of stb_image in the process shares its settings; its failure
// reason and flip switch are thread-local (STBI_THREAD_LOCAL is on for C++11 and later).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tovarin::image_loader {

namespace {

constexpr std::size_t kStbInputLimit = 2147483647; // stb_image takes an int length

std::string stbFailure() {
    // Some truncations leave stb_image an empty reason: that counts as none.
    const char* reason = stbi_failure_reason();
    return reason != nullptr && *reason != '\0' ? std::string(reason) : std::string("STB image decode failed");
}

os::Expected<int, std::string> stbLength(std::span<const std::byte> bytes) {
    if (bytes.empty()) {
        return os::Unexpected(std::string("Encoded image is empty"));
    }
    if (bytes.size() > kStbInputLimit) {
        return os::Unexpected(std::string("Encoded image is too large for STB"));
    }
    return static_cast<int>(bytes.size());
}

const stbi_uc* stbData(std::span<const std::byte> bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

// width × height × 4, times 4 again for floats; false when it does not fit 64 bits.
bool texelBytes(int width, int height, bool isFloat, std::uint64_t& out) {
    const std::uint64_t rgba8 = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (isFloat && rgba8 > std::numeric_limits<std::uint64_t>::max() / 4) {
        return false;
    }
    out = isFloat ? rgba8 * 4 : rgba8;
    return true;
}

// The common last step of the stb paths: the finished buffer copied once into the result.
DecodeResult decodedImage(StbPixels pixels, bool isFloat, int width, int height) {
    if (!pixels) {
        return os::Unexpected(stbFailure());
    }
    if (width <= 0 || height <= 0) {
        return os::Unexpected(std::string("Decoded image dimensions must be positive"));
    }
    std::uint64_t size = 0;
    if (!texelBytes(width, height, isFloat, size) || size > std::numeric_limits<std::size_t>::max()) {
        return os::Unexpected(std::string("Decoded image byte size overflows the host address space"));
    }
    DecodedImage image;
    const auto* texels = static_cast<const std::byte*>(pixels.get());
    image.pixels.assign(texels, texels + size);
    pixels.reset();
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.format = isFloat ? DecodedPixelFormat::Rgba32Float : DecodedPixelFormat::Rgba8Unorm;
    image.premultipliedAlpha = false;
    image.srgb = !isFloat;
    image.revision = 0;
    return image;
}

// stb_image 2.27 writes past its 257-entry Huffman size table when a DHT segment's sixteen counts
// add up to more than 256; later versions refuse such a table with "bad DHT header". Walks the JPEG
// markers (past entropy-coded data, where later DHT segments of progressive files stand) as stb_image
// reads them, bytes past the end reading as 0.
bool jpegHuffmanTablesFit(std::span<const std::byte> b) {
    const auto at = [&](std::size_t i) { return i < b.size() ? std::to_integer<unsigned>(b[i]) : 0u; };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) {
        return true;
    }
    std::size_t p = 2;
    while (p + 1 < b.size()) {
        if (at(p) != 0xFF) {
            ++p; // entropy-coded data or padding
            continue;
        }
        const unsigned marker = at(p + 1);
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9) {
            return true;
        }
        const std::size_t length = (at(p + 2) << 8) | at(p + 3);
        if (marker == 0xC4) {
            const std::size_t end = p + 2 + length;
            for (std::size_t table = p + 4; table < end && table < b.size();) {
                std::size_t total = 0;
                for (std::size_t i = 1; i <= 16; ++i)
                    total += at(table + i);
                if (total > 256) {
                    return false;
                }
                table += 17 + total;
            }
        }
        p += 2 + std::max<std::size_t>(length, 2);
    }
    return true;
}

// The length stb_image is given, for input it may be handed at all.
os::Expected<int, std::string> stbInput(std::span<const std::byte> bytes) {
    auto length = stbLength(bytes);
    if (length && !jpegHuffmanTablesFit(bytes)) {
        return os::Unexpected(std::string("bad DHT header"));
    }
    return length;
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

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
    return animatedPng(bytes) || animatedGif(bytes) || isAnimatedWebP(bytes);
}

InspectResult inspectImageSTB(std::span<const std::byte> bytes) {
    const auto length = stbInput(bytes);
    if (!length) {
        return os::Unexpected(length.error());
    }
    int width = 0, height = 0, components = 0;
    if (stbi_info_from_memory(stbData(bytes), *length, &width, &height, &components) == 0) {
        return os::Unexpected(stbFailure());
    }
    const bool hdr = stbi_is_hdr_from_memory(stbData(bytes), *length) != 0;
    if (width < 1 || height < 1) {
        return os::Unexpected(std::string("Decoded image dimensions must be positive"));
    }
    std::uint64_t size = 0;
    if (!texelBytes(width, height, hdr, size)) {
        return os::Unexpected(std::string("Decoded image byte size overflows the host address space"));
    }
    return ImageMetadata{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         hdr ? DecodedPixelFormat::Rgba32Float : DecodedPixelFormat::Rgba8Unorm, size};
}

InspectResult inspectImage(std::span<const std::byte> bytes) {
    return isWebP(bytes) ? inspectImageWebP(bytes) : inspectImageSTB(bytes);
}

DecodeResult decodeImageSTB(std::span<const std::byte> bytes) {
    const auto length = stbInput(bytes);
    if (!length) {
        return os::Unexpected(length.error());
    }
    stbi_set_flip_vertically_on_load_thread(0);
    int width = 0, height = 0, components = 0;
    if (stbi_is_hdr_from_memory(stbData(bytes), *length) != 0) {
        StbPixels pixels(stbi_loadf_from_memory(stbData(bytes), *length, &width, &height, &components, 4));
        return decodedImage(std::move(pixels), true, width, height);
    }
    StbPixels pixels(stbi_load_from_memory(stbData(bytes), *length, &width, &height, &components, 4));
    return decodedImage(std::move(pixels), false, width, height);
}

namespace {

// The Huffman table check of a JPEG file, read whole; the file is left at its start.
bool fileHuffmanTablesFit(std::FILE* file) {
    std::vector<std::byte> bytes;
    std::byte block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
        if (bytes.empty() && (got < 2 || block[0] != std::byte{0xFF} || block[1] != std::byte{0xD8})) {
            break; // not a JPEG: nothing to check
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    std::rewind(file);
    return jpegHuffmanTablesFit(bytes);
}

} // namespace

DecodeResult decodeImageSTB(const std::filesystem::path& path) {
    stbi_set_flip_vertically_on_load_thread(0);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return os::Unexpected(std::string("Could not open the file."));
    }
    if (!fileHuffmanTablesFit(file.get())) {
        return os::Unexpected(std::string("bad DHT header"));
    }
    int width = 0, height = 0, components = 0;
    if (stbi_is_hdr_from_file(file.get()) != 0) {
        StbPixels pixels(stbi_loadf_from_file(file.get(), &width, &height, &components, 4));
        return decodedImage(std::move(pixels), true, width, height);
    }
    StbPixels pixels(stbi_load_from_file(file.get(), &width, &height, &components, 4));
    return decodedImage(std::move(pixels), false, width, height);
}

DecodeResult decodeImage(std::span<const std::byte> bytes) {
    return isWebP(bytes) ? decodeImageWebP(bytes) : decodeImageSTB(bytes);
}

DecodeResult decodeImage(std::span<const std::byte> bytes, std::uint64_t byteBudget) {
    const bool webp = isWebP(bytes);
    auto metadata = webp ? inspectImageWebP(bytes) : inspectImageSTB(bytes);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (byteBudget < metadata->decodedByteSize) {
        return os::Unexpected("Decoded image requires " + std::to_string(metadata->decodedByteSize) +
                              " bytes, exceeding the " + std::to_string(byteBudget) + "-byte limit");
    }
    auto image = webp ? decodeImageWebP(bytes) : decodeImageSTB(bytes);
    if (!image) {
        return image;
    }
    if (image->width != metadata->width || image->height != metadata->height || image->format != metadata->format ||
        image->pixels.size() != metadata->decodedByteSize) {
        return os::Unexpected(std::string("Decoded image metadata disagrees with its encoded header"));
    }
    return image;
}

} // namespace tovarin::image_loader
