// GIF through giflib: the first image on its logical screen (transparent around it), its graphic
// control's transparent index applied, interlaced rows put in place. As browsers do, a first image
// larger than the screen makes the screen its own size. Rows of an
// image whose data ends early or breaks stay as far as they decoded.

#include "Decoders.h"

#include <gif_lib.h>

#include <string>
#include <vector>

namespace tovarin::image_loader::detail {

namespace {

struct GifSource {
    const GifByteType* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t given = std::min(wanted, source->size - source->at);
    std::memcpy(out, source->data + source->at, given);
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
};

// Reads records up to the first image's descriptor: its screen, and the transparent index of the
// graphic control extension before it.
os::Expected<FirstImage, std::string> readToFirstImage(GifFile& file) {
    if (file.gif == nullptr) {
        return os::Unexpected(file.failure());
    }
    GifFileType* gif = file.gif;
    FirstImage first;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            return os::Unexpected(file.failure());
        }
        if (record == TERMINATE_RECORD_TYPE) {
            return os::Unexpected(std::string("GIF file holds no image"));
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
            if (DGifGetImageDesc(gif) != GIF_OK) {
                return os::Unexpected(file.failure());
            }
            const GifImageDesc& frame = gif->Image;
            if (frame.Width <= 0 || frame.Height <= 0) {
                return os::Unexpected(std::string("Decoded image dimensions must be positive"));
            }
            std::uint32_t width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
            std::uint32_t height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
            if (width < static_cast<std::uint32_t>(frame.Width) || height < static_cast<std::uint32_t>(frame.Height)) {
                width = static_cast<std::uint32_t>(frame.Width);
                height = static_cast<std::uint32_t>(frame.Height);
                gif->Image.Left = 0;
                gif->Image.Top = 0;
            }
            first.screenWidth = width;
            first.screenHeight = height;
            return first;
        }
        return os::Unexpected(std::string("GIF file holds an unknown record"));
    }
}

// Draws the image whose descriptor was just read onto `canvas` at its place, clipped to the canvas:
// colours of its own or the screen's table, the transparent index and out-of-table indices left as
// they were. Rows of data that ends early or breaks stay as far as they decoded.
os::Expected<void, std::string> drawGifImage(GifFileType* gif, int transparentIndex, DecodedImage& canvas,
                                             const DecodeLimits& limits) {
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || colours->ColorCount <= 0) {
        return os::Unexpected(std::string("GIF image has no colour table"));
    }
    if (frame.Width <= 0 || frame.Height <= 0) {
        return os::Unexpected(std::string("Decoded image dimensions must be positive"));
    }
    const auto frameWidth = static_cast<std::uint32_t>(frame.Width);
    const auto frameHeight = static_cast<std::uint32_t>(frame.Height);
    const auto left = static_cast<std::uint32_t>(std::max(frame.Left, 0));
    const auto top = static_cast<std::uint32_t>(std::max(frame.Top, 0));
    std::vector<GifPixelType> line(frameWidth);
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
    for (std::uint32_t stored = 0; stored < frameHeight; ++stored) {
        const std::uint32_t y = order[stored];
        if ((stored & 15) == 0 && limits.expired()) {
            return os::Unexpected(std::string(kDecodeTooLong));
        }
        if (DGifGetLine(gif, line.data(), static_cast<int>(frameWidth)) != GIF_OK) {
            break; // the rows so far stay
        }
        const std::uint32_t row = top + y;
        if (row >= canvas.height) {
            continue;
        }
        auto* out = reinterpret_cast<std::uint8_t*>(canvas.pixels.data()) + std::size_t{row} * canvas.width * 4;
        for (std::uint32_t x = 0; x < frameWidth && left + x < canvas.width; ++x) {
            const int index = line[x];
            if (index == transparentIndex || index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            std::uint8_t* texel = out + std::size_t{left + x} * 4;
            texel[0] = colour.Red;
            texel[1] = colour.Green;
            texel[2] = colour.Blue;
            texel[3] = 255;
        }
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
            // As for the still image: a first image larger than the screen makes the screen its size.
            if (frames_.empty() && (screenWidth < frame.rect.width || screenHeight < frame.rect.height)) {
                screenWidth = frame.rect.width;
                screenHeight = frame.rect.height;
                frame.rect.left = 0;
                frame.rect.top = 0;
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
