// PNG through libpng: every colour type and depth expanded to straight RGBA8, 16-bit samples cut
// to their high byte, interlaced passes combined, the file's colour space converted to sRGB. A file that ends early keeps the rows it gave,
// the rest transparent.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

struct PngSource {
    const png_byte* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool ranOut = false;
    char message[128] = {};
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at) {
        source->ranOut = true;
        png_error(png, "PNG data ends early");
    }
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

void failWith(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::strncpy(source->message, message != nullptr ? message : "PNG decode failed", sizeof source->message - 1);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Header fields read by the session below, kept plain so nothing needs unwinding past setjmp.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    int bitDepth = 0;
    int interlace = 0;
};

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source;

    explicit PngSession(std::span<const std::byte> bytes) {
        source.data = reinterpret_cast<const png_byte*>(bytes.data());
        source.size = bytes.size();
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, failWith, ignoreWarning);
        if (png != nullptr) {
            info = png_create_info_struct(png);
        }
    }
    ~PngSession() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
};

bool pngSignature(std::span<const std::byte> bytes) {
    static constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// Reads the header; false with the session's message on failure.
bool readHeader(PngSession& session, PngHeader& header) {
    png_structp png = session.png;
    png_infop info = session.info;
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, &session.source, readBytes);
    png_set_user_limits(png, kDimensionLimit, kDimensionLimit);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colourType, &header.interlace,
                 &compression, &filter);
    return true;
}

// Decodes the rows into `pixels`; the number of the last pass reached, complete or not, comes
// back through `rowsSeen` (rows handed out, over all passes). False on a libpng failure.
bool readRows(PngSession& session, const PngHeader& header, std::byte* pixels, const DecodeLimits& limits,
              std::uint64_t& rowsSeen) {
    png_structp png = session.png;
    png_infop info = session.info;
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    if (header.colourType == PNG_COLOR_TYPE_GRAY || header.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{header.width} * 4) {
        png_error(png, "PNG row layout is unexpected");
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            if ((y & 15) == 0 && limits.expired()) {
                png_error(png, kDecodeTooLong);
            }
            png_read_row(png, reinterpret_cast<png_bytep>(pixels + std::size_t{y} * header.width * 4), nullptr);
            ++rowsSeen;
        }
    }
    png_read_end(png, nullptr);
    return true;
}

std::uint32_t bigEndian(std::span<const std::byte> b, std::size_t at) {
    return (std::to_integer<std::uint32_t>(b[at]) << 24) | (std::to_integer<std::uint32_t>(b[at + 1]) << 16) |
           (std::to_integer<std::uint32_t>(b[at + 2]) << 8) | std::to_integer<std::uint32_t>(b[at + 3]);
}

// The file's colour space applied: its ICC profile, else its gAMA (and cHRM) unless it says sRGB.
void applyColourSpace(const PngSession& session, DecodedImage& image) {
    png_structp png = session.png;
    png_infop info = session.info;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0 && png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) {
        applyIccProfile(std::span<const std::uint8_t>(profile, length), image);
        return;
    }
    if (png_get_valid(png, info, PNG_INFO_sRGB) != 0) {
        return;
    }
    double gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) == 0 || png_get_gAMA(png, info, &gamma) == 0) {
        return;
    }
    Chromaticities c{};
    const bool chromaticities = png_get_valid(png, info, PNG_INFO_cHRM) != 0 &&
                                png_get_cHRM(png, info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY,
                                             &c.blueX, &c.blueY) != 0;
    applyGamma(gamma, chromaticities ? &c : nullptr, image);
}

} // namespace

// From the IHDR chunk alone, so a budget refuses a huge claim before libpng reads further.
InspectResult inspectPng(std::span<const std::byte> bytes) {
    if (!pngSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a PNG file"));
    }
    if (bytes.size() < 24 || bigEndian(bytes, 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
        return os::Unexpected(std::string("PNG file does not start with its header"));
    }
    return checkedMetadata(bigEndian(bytes, 16), bigEndian(bytes, 20));
}

DecodeResult decodePng(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    auto metadata = inspectPng(bytes);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
    }
    // A file cut inside an image data chunk: the chunk's length is cut to the bytes there are, so
    // libpng inflates them all before it finds the data at an end.
    std::vector<std::byte> patched;
    std::span<const std::byte> input = bytes;
    for (std::size_t at = 8; bytes.size() - at >= 8;) {
        const std::uint64_t length = bigEndian(bytes, at);
        if (length > bytes.size() - at - 8) {
            if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) {
                patched.assign(bytes.begin(), bytes.end());
                const auto there = static_cast<std::uint32_t>(bytes.size() - at - 8);
                for (int i = 0; i < 4; ++i) patched[at + i] = static_cast<std::byte>(there >> (24 - 8 * i));
                input = patched;
            }
            break;
        }
        at += 12 + length;
        if (at > bytes.size()) break;
    }
    PngSession session(input);
    if (session.info == nullptr) {
        return os::Unexpected(std::string("PNG decoder could not start"));
    }
    PngHeader header;
    if (!readHeader(session, header)) {
        return os::Unexpected(std::string(session.source.message));
    }
    if (header.width != metadata->width || header.height != metadata->height) {
        return os::Unexpected(std::string("PNG header read twice disagrees"));
    }
    DecodedImage image = blankImage(*metadata);
    std::uint64_t rowsSeen = 0;
    if (!readRows(session, header, image.pixels.data(), limits, rowsSeen)) {
        // A file that ends early shows what decoded; any other failure fails the image.
        if (!session.source.ranOut || std::strcmp(session.source.message, kDecodeTooLong) == 0) {
            return os::Unexpected(std::string(session.source.message));
        }
    }
    applyColourSpace(session, image);
    return image;
}

} // namespace tovarin::image_loader::detail
