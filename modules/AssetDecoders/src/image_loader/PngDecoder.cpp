// PNG through libpng: every colour type and depth expanded to straight RGBA8, 16-bit samples cut
// to their high byte, interlaced passes combined, the file's colour space converted to sRGB. A file that ends early keeps the rows it gave,
// the rest transparent.

#include "ColourProfiles.h"
#include "Decoders.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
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
    // As Chromium reads them: a wrong checksum on image data or a wrong zlib check does not lose
    // the picture; an ancillary chunk whose checksum is wrong is dropped (the header's own is
    // checked before libpng starts).
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_WARN_DISCARD);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_set_user_limits(png, kDimensionLimit, kDimensionLimit);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colourType, &header.interlace,
                 &compression, &filter);
    return true;
}

// A palette shorter than its bit depth allows, padded with its last colour as Chromium pads it, so
// an index past it shows that colour rather than black.
void padPalette(png_structp png, png_infop info, const PngHeader& header) {
    png_colorp palette = nullptr;
    int count = 0;
    if (header.colourType != PNG_COLOR_TYPE_PALETTE || png_get_PLTE(png, info, &palette, &count) == 0 ||
        count <= 0) {
        return;
    }
    const int full = 1 << std::min(header.bitDepth, 8);
    if (count >= full) {
        return;
    }
    std::array<png_color, 256> padded{};
    std::copy(palette, palette + count, padded.begin());
    std::fill(padded.begin() + count, padded.begin() + full, palette[count - 1]);
    png_set_PLTE(png, info, padded.data(), full);
}

// Decodes the rows into `pixels`; the number of the last pass reached, complete or not, comes
// back through `rowsSeen` (rows handed out, over all passes), and `rowsBegun` says whether the
// rows had begun. False on a libpng failure.
bool readRows(PngSession& session, const PngHeader& header, std::byte* pixels, const DecodeLimits& limits,
              std::uint64_t& rowsSeen, bool& rowsBegun) {
    png_structp png = session.png;
    png_infop info = session.info;
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    padPalette(png, info, header);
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
    rowsBegun = true;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            if ((y & 15) == 0 && limits.expired()) {
                png_error(png, kDecodeTooLong);
            }
            // As a display row: each pass's pixels stand for the block they begin until a later pass
            // fills it, so an interlaced file that ends early shows as Chromium shows one loading.
            png_read_row(png, nullptr,
                         reinterpret_cast<png_bytep>(pixels + std::size_t{y} * header.width * 4));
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

void appendChunk(std::vector<std::byte>& out, const char* kind, std::span<const std::byte> body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(length >> (24 - 8 * i)));
    const std::size_t start = out.size();
    out.insert(out.end(), reinterpret_cast<const std::byte*>(kind),
               reinterpret_cast<const std::byte*>(kind) + 4);
    out.insert(out.end(), body.begin(), body.end());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start)));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(crc >> (24 - 8 * i)));
}
bool chunkCrcHolds(std::span<const std::byte> b, std::size_t at, std::size_t length) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(b.data() + at + 4), static_cast<uInt>(length + 4)));
    return crc == bigEndian(b, at + 8 + length);
}

// Where the first image data chunk starts (the file's size when there is none).
std::size_t firstImageData(std::span<const std::byte> bytes) {
    for (std::size_t at = 8; bytes.size() - at >= 8;) {
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) {
            return at;
        }
        const std::uint64_t length = bigEndian(bytes, at);
        if (length + 12 > bytes.size() - at) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return bytes.size();
}

// Two chunk faults libpng would not read as browsers do, mended in a copy (false: none found):
// - a file cut inside an image data chunk: the chunk's length is cut to the bytes there are, so
//   libpng inflates them all before it finds the data at an end;
// - a palette's transparency chunk with more entries than the palette (which libpng drops
//   whole): its first palette-size entries are kept.
bool repairedChunks(std::span<const std::byte> bytes, std::vector<std::byte>& patched) {
    const bool palette = bytes.size() > 25 && std::to_integer<int>(bytes[25]) == PNG_COLOR_TYPE_PALETTE;
    std::size_t paletteEntries = 0;
    for (std::size_t at = 8; bytes.size() - at >= 8;) {
        const std::uint64_t length = bigEndian(bytes, at);
        const std::string_view kind(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        if (length > bytes.size() - at - 8) {
            if (kind == "IDAT") {
                patched.assign(bytes.begin(), bytes.end());
                const auto there = static_cast<std::uint32_t>(bytes.size() - at - 8);
                for (int i = 0; i < 4; ++i)
                    patched[at + i] = static_cast<std::byte>(there >> (24 - 8 * i));
                return true;
            }
            return false;
        }
        if (length + 12 > bytes.size() - at) {
            return false;
        }
        const auto size = static_cast<std::size_t>(length);
        if (kind == "PLTE") {
            paletteEntries = size / 3;
        } else if (kind == "tRNS" && palette && paletteEntries != 0 && size > paletteEntries &&
                   chunkCrcHolds(bytes, at, size)) {
            patched.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            appendChunk(patched, "tRNS", bytes.subspan(at + 8, paletteEntries));
            patched.insert(patched.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + size),
                           bytes.end());
            return true;
        } else if (kind == "IDAT" || kind == "IEND") {
            return false;
        }
        at += 12 + size;
    }
    return false;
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
    std::vector<std::byte> patched;
    const std::span<const std::byte> input =
        repairedChunks(bytes, patched) ? std::span<const std::byte>(patched) : bytes;
    PngSession session(input);
    if (session.info == nullptr) {
        return os::Unexpected(std::string("PNG decoder could not start"));
    }
    if (bytes.size() < 33 || !chunkCrcHolds(bytes, 8, 13)) {
        return os::Unexpected(std::string("PNG header checksum is wrong"));
    }
    PngHeader header;
    DecodedImage image = blankImage(*metadata);
    if (!readHeader(session, header)) {
        // Chromium refuses a file whose chunks break before the image data, and shows one that
        // breaks there (a palette image with no palette before its data) as transparent.
        if (session.source.at <= firstImageData(input)) {
            return os::Unexpected(std::string(session.source.message));
        }
        return image;
    }
    if (header.width != metadata->width || header.height != metadata->height) {
        return os::Unexpected(std::string("PNG header read twice disagrees"));
    }
    std::uint64_t rowsSeen = 0;
    bool rowsBegun = false;
    if (!readRows(session, header, image.pixels.data(), limits, rowsSeen, rowsBegun)) {
        // Once the rows have begun, data that ends early or breaks (a filter type that is none, too
        // little data) shows the rows it gave, the rest transparent.
        if (!rowsBegun || std::strcmp(session.source.message, kDecodeTooLong) == 0) {
            return os::Unexpected(std::string(session.source.message));
        }
    }
    applyColourSpace(session, image);
    return image;
}

namespace {

struct PngFrame {
    FrameRect rect;
    std::uint8_t dispose = 0; // 0 none, 1 background, 2 previous
    std::uint8_t blend = 0;   // 0 source, 1 over
    std::vector<std::span<const std::byte>> data; // the frame's zlib stream, in pieces
};


// Each frame is decoded by libpng as a PNG file of its own: the header with the frame's size, the
// chunks before the image data (palette, transparency, colour space) and the frame's data.
class AnimatedPng final : public AnimatedImage {
public:
    static AnimationResult open(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
        auto metadata = inspectPng(*bytes);
        if (!metadata) {
            return os::Unexpected(std::move(metadata.error()));
        }
        if (auto fits = withinBudget(*metadata, limits); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        std::unique_ptr<AnimatedPng> animation(new AnimatedPng(std::move(bytes)));
        if (auto fits = animationWithinBudget(*metadata, animation->heldCanvases_, limits); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        animation->width_ = metadata->width;
        animation->height_ = metadata->height;
        if (auto read = animation->readChunks(); !read) {
            return os::Unexpected(std::move(read.error()));
        }
        return std::unique_ptr<AnimatedImage>(std::move(animation));
    }

protected:
    os::Expected<void, std::string> rewind() override {
        next_ = 0;
        saved_.reset();
        return {};
    }

    os::Expected<void, std::string> advance(DecodedImage& canvas) override {
        if (next_ > 0) {
            const PngFrame& before = frames_[next_ - 1];
            // A first frame's "previous" is the empty canvas.
            if (before.dispose == 1 || (before.dispose == 2 && next_ == 1)) {
                clearRect(canvas, before.rect);
            } else if (before.dispose == 2 && saved_) {
                restoreRect(canvas, *saved_, before.rect);
            }
        }
        const PngFrame& frame = frames_.at(next_++);
        if (frame.dispose == 2) {
            saved_ = std::make_unique<DecodedImage>(canvas);
        }
        std::vector<std::byte> file(bytes_->begin(), bytes_->begin() + 8);
        std::array<std::byte, 13> header{};
        std::memcpy(header.data(), bytes_->data() + 16, 13);
        for (int i = 0; i < 4; ++i) {
            header[i] = static_cast<std::byte>(frame.rect.width >> (24 - 8 * i));
            header[4 + i] = static_cast<std::byte>(frame.rect.height >> (24 - 8 * i));
        }
        appendChunk(file, "IHDR", header);
        file.insert(file.end(), shared_.begin(), shared_.end());
        std::vector<std::byte> stream;
        for (const auto piece : frame.data) stream.insert(stream.end(), piece.begin(), piece.end());
        appendChunk(file, "IDAT", stream);
        appendChunk(file, "IEND", {});
        auto decoded = decodePng(file, DecodeLimits{});
        if (!decoded) {
            return os::Unexpected(std::move(decoded.error()));
        }
        if (decoded->width != frame.rect.width || decoded->height != frame.rect.height) {
            return os::Unexpected(std::string("PNG animation frame size is unexpected"));
        }
        const auto* source = reinterpret_cast<const std::uint8_t*>(decoded->pixels.data());
        auto* target = reinterpret_cast<std::uint8_t*>(canvas.pixels.data());
        for (std::uint32_t y = 0; y < frame.rect.height; ++y) {
            for (std::uint32_t x = 0; x < frame.rect.width; ++x) {
                const std::uint8_t* s = source + (std::size_t{y} * frame.rect.width + x) * 4;
                std::uint8_t* d = target + ((std::size_t{frame.rect.top} + y) * canvas.width + frame.rect.left + x) * 4;
                if (frame.blend == 0 || s[3] == 255) {
                    std::memcpy(d, s, 4);
                } else if (s[3] != 0) {
                    // Straight alpha over straight alpha.
                    const unsigned sa = s[3];
                    const unsigned da = d[3] * (255 - sa);
                    const unsigned outA = sa * 255 + da; // alpha × 255
                    for (int c = 0; c < 3; ++c) {
                        d[c] = static_cast<std::uint8_t>((s[c] * sa * 255 + d[c] * da + outA / 2) / outA);
                    }
                    d[3] = static_cast<std::uint8_t>((outA + 127) / 255);
                }
            }
        }
        return {};
    }

private:
    explicit AnimatedPng(std::shared_ptr<const std::vector<std::byte>> bytes) : bytes_(std::move(bytes)) {}

    // The control chunks and data of every frame; the chunks before the first image data that a
    // frame's own file needs. A frame control chunk that does not fit the canvas ends the frames.
    os::Expected<void, std::string> readChunks() {
        const std::span<const std::byte> b(*bytes_);
        std::uint32_t plays = 0;
        bool sawData = false;
        bool framesEnded = false;
        bool animationControl = false; // only before the image data
        bool firstFrameIsDefault = false; // a frame control chunk before the image data
        PngFrame* current = nullptr;
        for (std::size_t at = 8; b.size() - at >= 12;) {
            const std::uint64_t length = bigEndian(b, at);
            if (length > b.size() - at - 12) {
                break;
            }
            const std::span<const std::byte> body = b.subspan(at + 8, static_cast<std::size_t>(length));
            const std::string_view kind(reinterpret_cast<const char*>(b.data() + at + 4), 4);
            at += 12 + static_cast<std::size_t>(length);
            if (kind == "IEND") {
                break;
            }
            if (kind == "acTL" && length == 8 && !sawData) {
                plays = bigEndian(body, 4);
                animationControl = true;
            } else if (kind == "fcTL" && length == 26 && !framesEnded) {
                PngFrame frame;
                frame.rect = FrameRect{bigEndian(body, 12), bigEndian(body, 16), bigEndian(body, 4), bigEndian(body, 8)};
                const std::uint64_t right = std::uint64_t{frame.rect.left} + frame.rect.width;
                const std::uint64_t bottom = std::uint64_t{frame.rect.top} + frame.rect.height;
                if (frame.rect.width == 0 || frame.rect.height == 0 || right > width_ || bottom > height_) {
                    framesEnded = true;
                    current = nullptr;
                    continue;
                }
                const auto numerator = (std::to_integer<std::uint32_t>(body[20]) << 8) | std::to_integer<std::uint32_t>(body[21]);
                auto denominator = (std::to_integer<std::uint32_t>(body[22]) << 8) | std::to_integer<std::uint32_t>(body[23]);
                if (denominator == 0) {
                    denominator = 100;
                }
                const auto dispose = std::to_integer<std::uint8_t>(body[24]);
                frame.dispose = dispose <= 2 ? dispose : 0;
                frame.blend = std::to_integer<std::uint8_t>(body[25]) == 1 ? 1 : 0;
                // The first frame shows its whole rectangle as it is.
                if (frames_.empty()) {
                    frame.blend = 0;
                }
                frames_.push_back(std::move(frame));
                durationsMs_.push_back(numerator * 1000 / denominator);
                current = &frames_.back();
                firstFrameIsDefault = firstFrameIsDefault || (frames_.size() == 1 && !sawData);
            } else if (kind == "IDAT") {
                // The image data is the first frame's when a frame control chunk came before it;
                // otherwise it is a default image that is no frame.
                if (firstFrameIsDefault && frames_.size() == 1) {
                    frames_.front().data.push_back(body);
                }
                sawData = true;
            } else if (kind == "fdAT" && length > 4 && current != nullptr && sawData) {
                current->data.push_back(body.subspan(4));
            } else if (!sawData && kind != "IHDR" && kind != "acTL" && kind != "fcTL") {
                shared_.insert(shared_.end(), b.begin() + static_cast<std::ptrdiff_t>(at - 12 - length),
                               b.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        while (!frames_.empty() && frames_.back().data.empty()) {
            frames_.pop_back();
            durationsMs_.pop_back();
        }
        if (frames_.empty() || !animationControl) {
            return os::Unexpected(std::string("PNG animation holds no frame"));
        }
        repetitions_ = plays == 0 ? kRepeatForever : plays - 1;
        return {};
    }

    std::shared_ptr<const std::vector<std::byte>> bytes_;
    std::vector<std::byte> shared_;
    std::vector<PngFrame> frames_;
    std::unique_ptr<DecodedImage> saved_;
    std::size_t next_ = 0;
};

} // namespace

AnimationResult openAnimatedPng(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
    return AnimatedPng::open(std::move(bytes), limits);
}

} // namespace tovarin::image_loader::detail
