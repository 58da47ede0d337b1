/*
 * Decodes image bytes to RGBA pixels through stb_image, and detects animation by walking the
 * container without decoding pixels. File reads and both `decodeImage` overloads end in
 * `decodeImageBytes`, which picks float or 8-bit output; the overload with a limit first checks
 * the size the header states. Decode failures come back as error text. The animation checks bound
 * their reads by the span's size and answer false for data they cannot follow.
 */
#include "tovarin/image_loader/ImageLoader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

// Private to this file, so other users of stb_image in the process keep their own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO // files are read here, so paths need not be narrow strings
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

// stb allocates the pixels, so they must go back through its own free function.
struct StbFree {
    void operator()(void* p) const noexcept { stbi_image_free(p); }
};

// stb keeps only the latest reason, so call this straight after the stb call that failed.
std::string decodeFailure() {
    const char* reason = stbi_failure_reason();
    return std::string("Could not decode the image (") + (reason ? reason : "unknown reason") + ").";
}

} // namespace

os::Expected<DecodedImage, std::string> decodeImageSTB(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return os::Unexpected(std::string("Could not open the file."));
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return os::Unexpected(std::string("Could not read the file."));
    return decodeImageBytes(std::as_bytes(std::span(bytes)));
}

os::Expected<DecodedImage, std::string> decodeImageBytes(std::span<const std::byte> encoded) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.data());
    // stb takes the length as an int; this must come before the cast below.
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return os::Unexpected(std::string("Could not decode the image (file too large)."));
    const auto size = static_cast<int>(encoded.size());

    int w = 0, h = 0, channels = 0;
    DecodedImage image;
    if (stbi_is_hdr_from_memory(bytes, size)) {
        // The final 4 makes stb return four channels whatever the file has; `channels` receives
        // the file's own count and must not be used to size the copy.
        std::unique_ptr<float, StbFree> data(stbi_loadf_from_memory(bytes, size, &w, &h, &channels, 4));
        if (!data) return os::Unexpected(decodeFailure());
        const std::size_t count = std::size_t(w) * std::size_t(h) * 4 * sizeof(float);
        image.pixels.resize(count);
        std::memcpy(image.pixels.data(), data.get(), count);
        image.format = DecodedPixelFormat::Rgba32Float;
        // stb returns HDR data as linear floats, so the default sRGB flag must be cleared.
        image.srgb = false;
    } else {
        std::unique_ptr<stbi_uc, StbFree> data(stbi_load_from_memory(bytes, size, &w, &h, &channels, 4));
        if (!data) return os::Unexpected(decodeFailure());
        const std::size_t count = std::size_t(w) * std::size_t(h) * 4;
        const auto* texels = reinterpret_cast<const std::byte*>(data.get());
        image.pixels.assign(texels, texels + count);
    }
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    return image;
}

os::Expected<DecodedImage, std::string> decodeImage(std::span<const std::byte> encoded) {
    return decodeImageBytes(encoded);
}

os::Expected<DecodedImage, std::string> decodeImage(std::span<const std::byte> encoded, std::uint64_t limitBytes) {
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return os::Unexpected(std::string("Could not decode the image (file too large)."));
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.data());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(encoded.size()), &w, &h, &channels))
        return os::Unexpected(decodeFailure());
    // Must match the format `decodeImageBytes` will choose: four floats take 16 bytes, four 8-bit
    // channels take 4.
    const std::uint64_t texel = stbi_is_hdr_from_memory(bytes, static_cast<int>(encoded.size())) ? 16 : 4;
    const std::uint64_t area = std::uint64_t(w) * std::uint64_t(h);
    // Dividing the limit avoids overflow in area × texel. With a limit of 1000 and 4 bytes per
    // texel, 250 texels pass and 16 × 16 = 256 are refused.
    if (area > limitBytes / texel)
        return os::Unexpected(std::string("Decoded image exceeds the byte limit"));
    return decodeImageBytes(encoded);
}

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Walks chunk by chunk up to the first IDAT, since acTL has to come before the image data to
// count.
bool animatedPng(std::span<const unsigned char> b) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
    std::size_t at = 8;
    while (b.size() - at >= 8) {
        const std::uint64_t length = bigEndian32(b.data() + at);
        const unsigned char* type = b.data() + at + 4;
        if (std::memcmp(type, "acTL", 4) == 0) return true;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        // Tests the length before subtracting it, so the unsigned remainder cannot wrap. Passing
        // both tests keeps `at` within the data, which the loop condition relies on.
        if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) return false;
        // 12 is the length, type and CRC fields: an IHDR of 13 bytes at 8 moves `at` to 33.
        at += 12 + length;
    }
    return false;
}

// Skips GIF data sub-blocks from `at`; the position after the terminator, or npos when cut short.
std::size_t skipGifSubBlocks(std::span<const unsigned char> b, std::size_t at) {
    // Each sub-block is a size byte and that many bytes; size 0 ends the run. From 20, a size of 3
    // leads to 24, and a 0 there returns 25.
    while (at < b.size()) {
        const std::size_t size = b[at];
        if (size == 0) return at + 1;
        at += 1 + size;
    }
    return std::string::npos;
}

// Answers true on reaching a second image descriptor, which requires the first image's data to
// have been walked to its terminator.
bool animatedGif(std::span<const unsigned char> b) {
    if (b.size() < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0))
        return false;
    std::size_t at = 13;
    // The low three bits give the colour table's size: 7 means 256 entries of 3 bytes, so `at`
    // becomes 13 + 768 = 781.
    if (b[10] & 0x80) at += 3u * (1u << ((b[10] & 0x07) + 1));
    int frames = 0;
    while (at < b.size()) {
        const unsigned char block = b[at];
        if (block == 0x3B) return false;
        if (block == 0x21) {
            if (at + 2 > b.size()) return false;
            // Steps over the introducer and label; what follows in an extension is ordinary
            // sub-blocks.
            at = skipGifSubBlocks(b, at + 2);
        } else if (block == 0x2C) {
            if (++frames > 1) return true;
            if (at + 10 > b.size()) return false;
            const unsigned char flags = b[at + 9];
            at += 10;
            // A table running past the end needs no check here, as `skipGifSubBlocks` returns npos
            // for a start beyond the data.
            if (flags & 0x80) at += 3u * (1u << ((flags & 0x07) + 1));
            at = skipGifSubBlocks(b, at + 1); // past the LZW code size
        } else {
            return false;
        }
        if (at == std::string::npos) return false;
    }
    return false;
}

bool animatedWebp(std::span<const unsigned char> b) {
    // 21 bytes cover the 12-byte RIFF header, the 8-byte chunk header and the VP8X flags byte at
    // 20, whose 0x02 bit marks animation.
    if (b.size() < 21 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0)
        return false;
    return std::memcmp(b.data() + 12, "VP8X", 4) == 0 && (b[20] & 0x02) != 0;
}

} // namespace

// The three signatures exclude one another, so the order does not matter. An empty span fails each
// size test before a byte is read.
bool isAnimatedImage(std::span<const std::byte> encoded) noexcept {
    const std::span<const unsigned char> b(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
    return animatedPng(b) || animatedGif(b) || animatedWebp(b);
}

} // namespace tovarin::image_loader
