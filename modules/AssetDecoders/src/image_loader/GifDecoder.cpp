// GIF through giflib's records and a decoder of its own for the image data: the first image on its
// logical screen (transparent around it), its graphic control's transparent index applied,
// interlaced rows put in place. As Chromium does, the screen grows to hold the first image, and an
// image whose data ends early or breaks shows the pixels it gave.

#include "Decoders.h"

#include <gif_lib.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

struct GifSource {
    const GifByteType* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    // The bytes of a read the file ended in the middle of: the start of a data block that was cut.
    std::span<const GifByteType> tail;
};

int readGif(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t given = std::min(wanted, source->size - source->at);
    std::memcpy(out, source->data + source->at, given);
    if (given < wanted) {
        source->tail = std::span(source->data + source->at, given);
    }
    source->at += given;
    return static_cast<int>(given);
}

struct GifFile {
    GifFileType* gif = nullptr;
    GifSource source;
    int error = 0;

    explicit GifFile(std::span<const std::byte> bytes) {
        source.data = reinterpret_cast<const GifByteType*>(bytes.data());
        source.size = bytes.size();
        gif = DGifOpen(&source, readGif, &error);
    }
    ~GifFile() {
        if (gif != nullptr) {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;

    [[nodiscard]] std::string failure() const {
        const int code = gif != nullptr ? gif->Error : error;
        const char* text = GifErrorString(code);
        return std::string("GIF decode failed: ") + (text != nullptr ? text : "unknown error");
    }
};

bool gifSignature(std::span<const std::byte> bytes) {
    return bytes.size() >= 6 && (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

struct FirstImage {
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
    int transparentIndex = -1;
    // False for a file whose first image is missing, empty or cut inside its descriptor: it shows
    // as its transparent screen.
    bool hasImage = false;
};

// The screen grown to hold the first image where it reaches past it, as browsers size the picture.
void growScreenTo(const GifImageDesc& frame, std::uint32_t& width, std::uint32_t& height) {
    const auto reach = [](int at, int size) {
        return static_cast<std::uint32_t>(std::min<std::int64_t>(
            std::int64_t{std::max(at, 0)} + std::max(size, 0), std::numeric_limits<std::uint32_t>::max()));
    };
    width = std::max(width, reach(frame.Left, frame.Width));
    height = std::max(height, reach(frame.Top, frame.Height));
}

// Reads records up to the first image's descriptor: its screen, and the transparent index of the
// graphic control extension before it. A file that breaks inside an extension is refused; one that
// ends or breaks at or inside the first image still shows its screen, as Chromium's do.
os::Expected<FirstImage, std::string> readToFirstImage(GifFile& file) {
    if (file.gif == nullptr) {
        return os::Unexpected(file.failure());
    }
    GifFileType* gif = file.gif;
    FirstImage first;
    first.screenWidth = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    first.screenHeight = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            if (gif->Error == D_GIF_ERR_WRONG_RECORD) {
                return os::Unexpected(std::string("GIF file holds an unknown record"));
            }
            return first;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            return first;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                return os::Unexpected(file.failure());
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                first.transparentIndex = (block[1] & 1) != 0 ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                    return os::Unexpected(file.failure());
                }
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            const bool read = DGifGetImageDesc(gif) == GIF_OK;
            if (read && gif->Image.Width > 0 && gif->Image.Height > 0) {
                growScreenTo(gif->Image, first.screenWidth, first.screenHeight);
                first.hasImage = true;
            }
            return first;
        }
        return os::Unexpected(std::string("GIF file holds an unknown record"));
    }
}

// GIF's variable-width LZW, fed the image's data blocks as they come: it yields colour indices
// until the end code, a code that names no entry, or the data running out.
class GifLzw {
public:
    explicit GifLzw(int literalWidth)
        : literalWidth_(literalWidth), clear_(1 << literalWidth), end_(clear_ + 1) {
        reset();
    }

    // Appends the indices `block` gives to `out`, at most `room` of them; false once the stream
    // has ended (end code or a broken code).
    bool feed(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out, std::size_t room) {
        for (const std::uint8_t byte : block) {
            bits_ |= std::uint32_t{byte} << count_;
            count_ += 8;
            while (count_ >= width_) {
                const int code = static_cast<int>(bits_ & ((1u << width_) - 1));
                bits_ >>= width_;
                count_ -= width_;
                if (!step(code, out, room)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    void reset() {
        width_ = literalWidth_ + 1;
        next_ = end_ + 1;
        previous_ = -1;
    }

    // One code: its string appended, the table grown by the string before it plus its first index.
    bool step(int code, std::vector<std::uint8_t>& out, std::size_t room) {
        if (code == clear_) {
            reset();
            return true;
        }
        if (code == end_) {
            return false;
        }
        if (previous_ < 0) {
            if (code >= clear_) {
                return false;
            }
            emit(code, out, room);
            previous_ = code;
            widen();
            return true;
        }
        if (code > next_ || (code == next_ && next_ >= kTable)) {
            return false;
        }
        const int first = firstOf(code == next_ ? previous_ : code);
        if (next_ < kTable) {
            prefix_[next_] = static_cast<std::int16_t>(previous_);
            suffix_[next_] = static_cast<std::uint8_t>(first);
            ++next_;
            widen();
        }
        emit(code, out, room);
        previous_ = code;
        return true;
    }

    // Codes widen once the next entry no longer fits, checked after every code as Chromium's
    // decoder does (the same as the usual rule for literal widths of 2 and more).
    void widen() {
        if (width_ < 12 && next_ >= (1 << width_)) {
            ++width_;
        }
    }

    [[nodiscard]] int firstOf(int code) const {
        while (code > end_) {
            code = prefix_[code];
        }
        return code;
    }

    void emit(int code, std::vector<std::uint8_t>& out, std::size_t room) {
        std::size_t length = 0;
        int c = code;
        for (; c > end_; c = prefix_[c]) {
            stack_[length++] = suffix_[c];
        }
        stack_[length++] = static_cast<std::uint8_t>(c);
        while (length > 0 && out.size() < room) {
            out.push_back(stack_[--length]);
        }
    }

    static constexpr int kTable = 4096;
    int literalWidth_;
    int clear_;
    int end_;
    int width_ = 0;
    int next_ = 0;
    int previous_ = -1;
    std::uint32_t bits_ = 0;
    int count_ = 0;
    std::array<std::int16_t, kTable> prefix_{};
    std::array<std::uint8_t, kTable> suffix_{};
    std::array<std::uint8_t, kTable + 1> stack_{};
};

// The image's colour indices in stored order, as far as its data decodes (Chromium shows what came
// before the data ended or broke).
std::vector<std::uint8_t> decodeIndices(GifFileType* gif, std::size_t pixels, const DecodeLimits& limits) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    std::vector<std::uint8_t> indices;
    int literalWidth = -1;
    GifByteType* block = nullptr;
    // giflib gives the literal width before it reads the first block, so a first block that was
    // cut still decodes as far as it goes.
    const bool first = DGifGetCode(gif, &literalWidth, &block) == GIF_OK;
    if (literalWidth < 0 || literalWidth > 8) {
        return indices;
    }
    indices.reserve(pixels);
    GifLzw lzw(literalWidth);
    if (!first) {
        (void)lzw.feed(source->tail, indices, pixels);
        return indices;
    }
    bool decoding = true;
    // Every block is read, past the end of the pixels too, so that the next record starts where it
    // should.
    for (std::size_t blocks = 0; block != nullptr; ++blocks) {
        if ((blocks & 255) == 0 && limits.expired()) {
            break;
        }
        if (decoding) {
            decoding = lzw.feed(std::span<const std::uint8_t>(block + 1, block[0]), indices, pixels) &&
                       indices.size() < pixels;
        }
        if (DGifGetCodeNext(gif, &block) != GIF_OK) {
            if (decoding && !source->tail.empty()) {
                (void)lzw.feed(source->tail, indices, pixels);
            }
            break;
        }
    }
    return indices;
}

// An interlaced image whose data ended shows, where a row's own pixels never came, the row an
// earlier pass put above it (each pass's rows stand for the rows below them until a later pass
// fills those), as Chromium draws one still loading. `order` maps stored rows to image rows.
void fillUndecodedInterlacedRows(DecodedImage& canvas, std::uint32_t left, std::uint32_t top,
                                 std::uint32_t width, const std::vector<std::uint32_t>& order,
                                 std::size_t decoded) {
    const auto height = static_cast<std::uint32_t>(order.size());
    std::vector<std::uint32_t> given(height, 0);
    for (std::size_t stored = 0; stored < height; ++stored) {
        const std::size_t start = stored * width;
        given[order[stored]] =
            start >= decoded ? 0 : static_cast<std::uint32_t>(std::min<std::size_t>(width, decoded - start));
    }
    auto* pixels = reinterpret_cast<std::uint8_t*>(canvas.pixels.data());
    for (std::uint32_t y = 1; y < height; ++y) {
        // The row above that stands for this one: its lowest set bit cleared, within its group of 8.
        const std::uint32_t above = (y % 8 == 0) ? y : (y & (y - 1));
        if (above == y || given[y] >= width || top + y >= canvas.height || top + above >= canvas.height) {
            continue;
        }
        const std::uint32_t from = left + given[y];
        if (from >= canvas.width) {
            continue;
        }
        const std::uint32_t count = std::min(width - given[y], canvas.width - from);
        std::memcpy(pixels + (std::size_t{top + y} * canvas.width + from) * 4,
                    pixels + (std::size_t{top + above} * canvas.width + from) * 4, std::size_t{count} * 4);
    }
}

// Draws the image whose descriptor was just read onto `canvas` at its place, clipped to the canvas:
// colours of its own or the screen's table, the transparent index left as it was, an index past
// the table (or with no table) opaque black as in Chromium. Pixels the data never reached stay.
os::Expected<void, std::string> drawGifImage(GifFileType* gif, int transparentIndex, DecodedImage& canvas,
                                             const DecodeLimits& limits) {
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0) {
        return {};
    }
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    const int colourCount =
        colours != nullptr && colours->Colors != nullptr ? std::max(colours->ColorCount, 0) : 0;
    const auto frameWidth = static_cast<std::uint32_t>(frame.Width);
    const auto frameHeight = static_cast<std::uint32_t>(frame.Height);
    const auto left = static_cast<std::uint32_t>(std::max(frame.Left, 0));
    const auto top = static_cast<std::uint32_t>(std::max(frame.Top, 0));
    const std::vector<std::uint8_t> indices =
        decodeIndices(gif, std::size_t{frameWidth} * frameHeight, limits);
    if (limits.expired()) {
        return os::Unexpected(std::string(kDecodeTooLong));
    }
    // Stored row n to its place: in order, or by the four interlace passes.
    std::vector<std::uint32_t> order;
    order.reserve(frameHeight);
    if (frame.Interlace) {
        static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
        static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (std::uint32_t y = kStart[pass]; y < frameHeight; y += kStep[pass]) order.push_back(y);
    } else {
        for (std::uint32_t y = 0; y < frameHeight; ++y) order.push_back(y);
    }
    for (std::size_t at = 0; at < indices.size(); at += frameWidth) {
        const std::uint32_t row = top + order[at / frameWidth];
        if (row >= canvas.height) {
            continue;
        }
        auto* out = reinterpret_cast<std::uint8_t*>(canvas.pixels.data()) + std::size_t{row} * canvas.width * 4;
        const std::size_t count = std::min<std::size_t>(frameWidth, indices.size() - at);
        for (std::uint32_t x = 0; x < count && left + x < canvas.width; ++x) {
            const int index = indices[at + x];
            if (index == transparentIndex) {
                continue;
            }
            std::uint8_t* texel = out + std::size_t{left + x} * 4;
            if (index < colourCount) {
                const GifColorType& colour = colours->Colors[index];
                texel[0] = colour.Red;
                texel[1] = colour.Green;
                texel[2] = colour.Blue;
            } else {
                texel[0] = texel[1] = texel[2] = 0;
            }
            texel[3] = 255;
        }
    }
    if (frame.Interlace && indices.size() < std::size_t{frameWidth} * frameHeight) {
        fillUndecodedInterlacedRows(canvas, left, top, frameWidth, order, indices.size());
    }
    return {};
}

} // namespace

InspectResult inspectGif(std::span<const std::byte> bytes) {
    if (!gifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a GIF file"));
    }
    GifFile file(bytes);
    auto first = readToFirstImage(file);
    if (!first) {
        return os::Unexpected(std::move(first.error()));
    }
    return checkedMetadata(first->screenWidth, first->screenHeight);
}

DecodeResult decodeGif(std::span<const std::byte> bytes, const DecodeLimits& limits) {
    if (!gifSignature(bytes)) {
        return os::Unexpected(std::string("Encoded image is not a GIF file"));
    }
    GifFile file(bytes);
    auto first = readToFirstImage(file);
    if (!first) {
        return os::Unexpected(std::move(first.error()));
    }
    auto metadata = checkedMetadata(first->screenWidth, first->screenHeight);
    if (!metadata) {
        return os::Unexpected(std::move(metadata.error()));
    }
    if (auto fits = withinBudget(*metadata, limits); !fits) {
        return os::Unexpected(std::move(fits.error()));
    }
    DecodedImage image = blankImage(*metadata);
    if (!first->hasImage) {
        return image;
    }
    if (auto drawn = drawGifImage(file.gif, first->transparentIndex, image, limits); !drawn) {
        return os::Unexpected(std::move(drawn.error()));
    }
    return image;
}

namespace {

struct GifFrame {
    FrameRect rect;
    int transparentIndex = -1;
    int disposal = DISPOSAL_UNSPECIFIED;
};

// Frames play from one giflib reader that walks forward; a rewind opens the file again.
class AnimatedGif final : public AnimatedImage {
public:
    static AnimationResult open(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
        std::unique_ptr<AnimatedGif> animation(new AnimatedGif(std::move(bytes), limits));
        if (auto scanned = animation->scan(); !scanned) {
            return os::Unexpected(std::move(scanned.error()));
        }
        return std::unique_ptr<AnimatedImage>(std::move(animation));
    }

protected:
    os::Expected<void, std::string> rewind() override {
        file_ = std::make_unique<GifFile>(std::span<const std::byte>(*bytes_));
        if (file_->gif == nullptr) {
            return os::Unexpected(file_->failure());
        }
        next_ = 0;
        ended_ = false;
        saved_.reset();
        return {};
    }

    os::Expected<void, std::string> advance(DecodedImage& canvas) override {
        // What the frame before asked to leave behind.
        if (next_ > 0) {
            const GifFrame& before = frames_[next_ - 1];
            if (before.disposal == DISPOSE_BACKGROUND) {
                clearRect(canvas, before.rect);
            } else if (before.disposal == DISPOSE_PREVIOUS && saved_) {
                restoreRect(canvas, *saved_, before.rect);
            }
        }
        const GifFrame& frame = frames_.at(next_++);
        if (frame.disposal == DISPOSE_PREVIOUS) {
            saved_ = std::make_unique<DecodedImage>(canvas);
        }
        if (ended_ || !toNextImage()) {
            ended_ = true; // a frame whose data is gone shows what is under it
            return {};
        }
        GifFileType* gif = file_->gif;
        gif->Image.Left = static_cast<int>(frame.rect.left);
        gif->Image.Top = static_cast<int>(frame.rect.top);
        return drawGifImage(gif, frame.transparentIndex, canvas, DecodeLimits{});
    }

private:
    AnimatedGif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits)
        : bytes_(std::move(bytes)), limits_(limits) {}

    // Reads the records up to the next image's descriptor.
    bool toNextImage() {
        GifFileType* gif = file_->gif;
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &record) != GIF_OK) {
                return false;
            }
            if (record == IMAGE_DESC_RECORD_TYPE) {
                return DGifGetImageDesc(gif) == GIF_OK;
            }
            if (record != EXTENSION_RECORD_TYPE) {
                return false;
            }
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                return false;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                    return false;
                }
            }
        }
    }

    // One pass over the file: the screen, the loop count, every image's place, timing and disposal
    // (image data is skipped, not decoded). Images after data that breaks are not frames.
    os::Expected<void, std::string> scan() {
        if (!gifSignature(*bytes_)) {
            return os::Unexpected(std::string("Encoded image is not a GIF file"));
        }
        GifFile file(*bytes_);
        if (file.gif == nullptr) {
            return os::Unexpected(file.failure());
        }
        GifFileType* gif = file.gif;
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        bool loopExtension = false;
        std::uint32_t loops = 0;
        std::uint32_t screenWidth = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
        std::uint32_t screenHeight = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
        for (bool more = true; more;) {
            if (limits_.expired()) {
                return os::Unexpected(std::string(kDecodeTooLong));
            }
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &record) != GIF_OK) {
                break;
            }
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                    break;
                }
                bool application = false;
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                    DGifExtensionToGCB(block[0], block + 1, &control);
                } else if (code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
                           (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
                            std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0)) {
                    application = true;
                }
                while (block != nullptr && more) {
                    if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
                        more = false;
                    } else if (application && block != nullptr && block[0] >= 3 && block[1] == 1) {
                        loopExtension = true;
                        loops = std::uint32_t{block[2]} | (std::uint32_t{block[3]} << 8);
                        application = false;
                    }
                }
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) {
                break;
            }
            const GifImageDesc& image = gif->Image;
            if (image.Width <= 0 || image.Height <= 0) {
                break;
            }
            GifFrame frame;
            frame.rect = FrameRect{static_cast<std::uint32_t>(std::max(image.Left, 0)),
                                   static_cast<std::uint32_t>(std::max(image.Top, 0)),
                                   static_cast<std::uint32_t>(image.Width), static_cast<std::uint32_t>(image.Height)};
            // As for the still image: the screen grows to hold the first image.
            if (frames_.empty()) {
                growScreenTo(image, screenWidth, screenHeight);
            }
            frame.transparentIndex = control.TransparentColor;
            frame.disposal = control.DisposalMode;
            frames_.push_back(frame);
            durationsMs_.push_back(static_cast<std::uint32_t>(std::max(control.DelayTime, 0)) * 10);
            control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            int codeSize = 0;
            GifByteType* code = nullptr;
            if (DGifGetCode(gif, &codeSize, &code) != GIF_OK) {
                break;
            }
            while (code != nullptr) {
                if (DGifGetCodeNext(gif, &code) != GIF_OK) {
                    more = false;
                    break;
                }
            }
        }
        if (frames_.empty()) {
            return os::Unexpected(std::string("GIF file holds no image"));
        }
        auto metadata = checkedMetadata(screenWidth, screenHeight);
        if (!metadata) {
            return os::Unexpected(std::move(metadata.error()));
        }
        if (auto fits = withinBudget(*metadata, limits_); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        if (auto fits = animationWithinBudget(*metadata, heldCanvases_, limits_); !fits) {
            return os::Unexpected(std::move(fits.error()));
        }
        width_ = metadata->width;
        height_ = metadata->height;
        // A loop count of 0 loops for ever; without the extension the animation plays once.
        repetitions_ = !loopExtension ? 0 : loops == 0 ? kRepeatForever : loops;
        return {};
    }

    std::shared_ptr<const std::vector<std::byte>> bytes_;
    DecodeLimits limits_;
    std::vector<GifFrame> frames_;
    std::unique_ptr<GifFile> file_;
    std::unique_ptr<DecodedImage> saved_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

} // namespace

AnimationResult openAnimatedGif(std::shared_ptr<const std::vector<std::byte>> bytes, const DecodeLimits& limits) {
    return AnimatedGif::open(std::move(bytes), limits);
}

} // namespace tovarin::image_loader::detail
