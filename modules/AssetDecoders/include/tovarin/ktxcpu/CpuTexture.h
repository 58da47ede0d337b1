#pragma once

// The KTX-to-CPU transcoder's vocabulary: the formats a CPU texture carries, the texture and its
// images, the byte-size rule of every format, the consumer's block-format flags, and the names of
// the KTX error codes and transcode targets used in messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ktxcpu {

// A value or a one-line error text.
template <typename T> class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }
    [[nodiscard]] bool ok() const noexcept { return m_value.index() == 0; }
    [[nodiscard]] T& value() { return std::get<0>(m_value); }
    [[nodiscard]] const T& value() const { return std::get<0>(m_value); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(m_value).message; }

private:
    struct Error {
        std::string message;
    };
    explicit Result(Error error) : m_value(std::move(error)) {}
    std::variant<T, Error> m_value;
};

struct Nothing {};
using Status = Result<Nothing>;

enum class CpuTextureFormat : std::uint8_t {
    Undefined = 0,
    RGBA8_UNorm = 1,
    RGBA16F = 2,
    BC3_RGBA_UNorm = 3,
    BC7_RGBA_UNorm = 4,
    ETC2_RGB8_UNorm = 5,
    ETC2_RGBA8_UNorm = 6,
};

struct CpuImage {
    std::uint32_t level = 0;
    std::uint32_t face = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

struct CpuTexture {
    CpuTextureFormat format = CpuTextureFormat::Undefined;
    std::uint32_t baseWidth = 0;
    std::uint32_t baseHeight = 0;
    std::uint32_t numLevels = 0;
    std::uint32_t numFaces = 0;
    bool isCubemap = false;
    bool isHdr = false;
    // The colour space and alpha mode the container's descriptor states; the format alone names
    // neither, and an sRGB texture sampled as linear renders dark.
    bool isSrgb = false;
    bool isPremultiplied = false;
    std::vector<CpuImage> images;
    std::int64_t transcodeNanoseconds = 0;
    std::uint32_t astcCalls = 0;

    [[nodiscard]] const CpuImage* find(unsigned level, unsigned face) const;
    [[nodiscard]] std::uint64_t totalByteLength() const;
};

struct FormatSupport {
    bool bc7 = false;
    bool bc3 = false;
    bool etc2 = false;
};

// The KTX library's error codes and Basis transcode targets, by value.
enum ktx_error_code_e : std::int32_t {
    KTX_SUCCESS = 0,
    KTX_FILE_DATA_ERROR = 1,
    KTX_FILE_OVERFLOW = 4,
    KTX_INVALID_OPERATION = 10,
    KTX_INVALID_VALUE = 11,
    KTX_OUT_OF_MEMORY = 13,
    KTX_TRANSCODE_FAILED = 14,
    KTX_UNKNOWN_FILE_FORMAT = 15,
    KTX_UNSUPPORTED_TEXTURE_TYPE = 16,
    KTX_UNSUPPORTED_FEATURE = 17,
    KTX_LIBRARY_NOT_LINKED = 18,
    KTX_DECOMPRESS_LENGTH_ERROR = 19,
};

enum ktx_transcode_fmt_e : std::int32_t {
    KTX_TTF_BC3_RGBA = 3,
    KTX_TTF_BC7_RGBA = 6,
    KTX_TTF_RGBA32 = 13,
    KTX_TTF_ETC = 22,
    KTX_TTF_NOSELECTION = 0x7fffffff,
};

[[nodiscard]] std::string_view toString(CpuTextureFormat format);
[[nodiscard]] bool isBlockCompressed(CpuTextureFormat format);
[[nodiscard]] std::uint64_t imageByteLength(CpuTextureFormat format, std::uint32_t width, std::uint32_t height);
[[nodiscard]] std::string_view toString(ktx_error_code_e code);
[[nodiscard]] std::string_view toString(ktx_transcode_fmt_e target);

} // namespace ktxcpu
