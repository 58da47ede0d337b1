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
    GifFileType* gif = file.gif;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || colours->ColorCount <= 0) {
        return os::Unexpected(std::string("GIF image has no colour table"));
    }
    DecodedImage image = blankImage(*metadata);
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
        if (row < metadata->height) {
            auto* out = reinterpret_cast<std::uint8_t*>(image.pixels.data()) + std::size_t{row} * metadata->width * 4;
            for (std::uint32_t x = 0; x < frameWidth && left + x < metadata->width; ++x) {
                const int index = line[x];
                if (index == first->transparentIndex || index >= colours->ColorCount) {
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
    }
    return image;
}

} // namespace tovarin::image_loader::detail
