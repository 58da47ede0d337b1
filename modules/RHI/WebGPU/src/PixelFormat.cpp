/*
 * Answers questions about pixel formats and image usages from two constant tables, and translates
 * both into their WebGPU values. Format queries go through row, which turns the enum value into a
 * table index and gives null for values out of range, so each caller chooses its own fallback. The
 * compression and capability tests compare enum values directly and so depend on the order of the
 * PixelFormat enumerators. Nothing here holds state that changes.
 */
#include "rhi/PixelFormat.h"

#include <array>

namespace rhi {

namespace {

struct FormatRow {
    const char* text;
    // Bytes per pixel, except for the ETC2 and BC formats, where it is the size of one 4x4 block.
    // The combined depth-stencil rows add up both parts: Depth32F_Stencil8 has 4 + 1 = 5.
    std::uint32_t bytes;
    WGPUTextureFormat webgpu;
    ImageAspect aspect;
};

constexpr ImageAspect C = ImageAspect::Color;
constexpr ImageAspect D = ImageAspect::Depth;

// The row's position is the enum value, so the rows must stand in the order of PixelFormat. A
// surplus row fails to compile, but a missing one would leave a zeroed row at the end with a null
// text. Depth16_Stencil8 has no WebGPU counterpart and maps to Undefined.
constexpr std::array<FormatRow, kPixelFormatCount> kFormats{{
    {"Undefined", 0, WGPUTextureFormat_Undefined, ImageAspect::None},
    {"R8_UNorm", 1, WGPUTextureFormat_R8Unorm, C},
    {"RG8_UNorm", 2, WGPUTextureFormat_RG8Unorm, C},
    {"RGBA8_UNorm", 4, WGPUTextureFormat_RGBA8Unorm, C},
    {"RGBA8_sRGB", 4, WGPUTextureFormat_RGBA8UnormSrgb, C},
    {"R8_SNorm", 1, WGPUTextureFormat_R8Snorm, C},
    {"RG8_SNorm", 2, WGPUTextureFormat_RG8Snorm, C},
    {"RGBA8_SNorm", 4, WGPUTextureFormat_RGBA8Snorm, C},
    {"BGRA8_UNorm", 4, WGPUTextureFormat_BGRA8Unorm, C},
    {"BGRA8_sRGB", 4, WGPUTextureFormat_BGRA8UnormSrgb, C},
    {"R8UI", 1, WGPUTextureFormat_R8Uint, C},
    {"RG8UI", 2, WGPUTextureFormat_RG8Uint, C},
    {"RGBA8UI", 4, WGPUTextureFormat_RGBA8Uint, C},
    {"R8I", 1, WGPUTextureFormat_R8Sint, C},
    {"RG8I", 2, WGPUTextureFormat_RG8Sint, C},
    {"RGBA8I", 4, WGPUTextureFormat_RGBA8Sint, C},
    {"R16_UNorm", 2, WGPUTextureFormat_R16Unorm, C},
    {"RG16_UNorm", 4, WGPUTextureFormat_RG16Unorm, C},
    {"RGBA16_UNorm", 8, WGPUTextureFormat_RGBA16Unorm, C},
    {"R16_SNorm", 2, WGPUTextureFormat_R16Snorm, C},
    {"RG16_SNorm", 4, WGPUTextureFormat_RG16Snorm, C},
    {"RGBA16_SNorm", 8, WGPUTextureFormat_RGBA16Snorm, C},
    {"R16F", 2, WGPUTextureFormat_R16Float, C},
    {"RG16F", 4, WGPUTextureFormat_RG16Float, C},
    {"RGBA16F", 8, WGPUTextureFormat_RGBA16Float, C},
    {"R16UI", 2, WGPUTextureFormat_R16Uint, C},
    {"RG16UI", 4, WGPUTextureFormat_RG16Uint, C},
    {"RGBA16UI", 8, WGPUTextureFormat_RGBA16Uint, C},
    {"R16I", 2, WGPUTextureFormat_R16Sint, C},
    {"RG16I", 4, WGPUTextureFormat_RG16Sint, C},
    {"RGBA16I", 8, WGPUTextureFormat_RGBA16Sint, C},
    {"R32F", 4, WGPUTextureFormat_R32Float, C},
    {"RG32F", 8, WGPUTextureFormat_RG32Float, C},
    {"RGBA32F", 16, WGPUTextureFormat_RGBA32Float, C},
    {"R32UI", 4, WGPUTextureFormat_R32Uint, C},
    {"RG32UI", 8, WGPUTextureFormat_RG32Uint, C},
    {"RGBA32UI", 16, WGPUTextureFormat_RGBA32Uint, C},
    {"R32I", 4, WGPUTextureFormat_R32Sint, C},
    {"RG32I", 8, WGPUTextureFormat_RG32Sint, C},
    {"RGBA32I", 16, WGPUTextureFormat_RGBA32Sint, C},
    {"ETC2_RGB8_UNorm", 8, WGPUTextureFormat_ETC2RGB8Unorm, C},
    {"ETC2_RGBA8_UNorm", 16, WGPUTextureFormat_ETC2RGBA8Unorm, C},
    {"ETC2_RGB8A1_UNorm", 8, WGPUTextureFormat_ETC2RGB8A1Unorm, C},
    {"ETC2_RGB8_sRGB", 8, WGPUTextureFormat_ETC2RGB8UnormSrgb, C},
    {"ETC2_RGBA8_sRGB", 16, WGPUTextureFormat_ETC2RGBA8UnormSrgb, C},
    {"ETC2_RGB8A1_sRGB", 8, WGPUTextureFormat_ETC2RGB8A1UnormSrgb, C},
    {"BC2_UNorm", 16, WGPUTextureFormat_BC2RGBAUnorm, C},
    {"BC2_sRGB", 16, WGPUTextureFormat_BC2RGBAUnormSrgb, C},
    {"BC3_UNorm", 16, WGPUTextureFormat_BC3RGBAUnorm, C},
    {"BC3_sRGB", 16, WGPUTextureFormat_BC3RGBAUnormSrgb, C},
    {"Depth16", 2, WGPUTextureFormat_Depth16Unorm, D},
    {"Depth32F", 4, WGPUTextureFormat_Depth32Float, D},
    {"Stencil8", 1, WGPUTextureFormat_Stencil8, ImageAspect::Stencil},
    {"Depth16_Stencil8", 3, WGPUTextureFormat_Undefined, D},
    {"Depth24_Stencil8", 4, WGPUTextureFormat_Depth24PlusStencil8, D},
    {"Depth32F_Stencil8", 5, WGPUTextureFormat_Depth32FloatStencil8, D},
}};

// The cast to unsigned lets one comparison catch negative values as well as those past the end.
const FormatRow* row(PixelFormat format) {
    const auto index = static_cast<std::uint32_t>(format);
    return index < kPixelFormatCount ? &kFormats[index] : nullptr;
}

struct UsageRow {
    ImageUsage bit;
    const char* name;
    WGPUTextureUsage webgpu;
};

// The order here also sets the order of the names in toString.
constexpr std::array<UsageRow, 5> kUsages{{
    {ImageUsage::TransferSrc, "TransferSrc", WGPUTextureUsage_CopySrc},
    {ImageUsage::TransferDst, "TransferDst", WGPUTextureUsage_CopyDst},
    {ImageUsage::Storage, "Storage", WGPUTextureUsage_StorageBinding},
    {ImageUsage::RenderTarget, "RenderTarget", WGPUTextureUsage_RenderAttachment},
    {ImageUsage::Sampled, "Sampled", WGPUTextureUsage_TextureBinding},
}};

} // namespace

const char* toString(ShaderType type) {
    switch (type) {
    case ShaderType::Vertex: return "Vertex";
    case ShaderType::Fragment: return "Fragment";
    case ShaderType::Compute: return "Compute";
    }
    // Reached by a value outside the enumerators, such as one cast from a number.
    return "Undefined";
}

const char* toString(PixelFormat format) {
    const FormatRow* found = row(format);
    return found ? found->text : "Undefined";
}

// Names follow the table, not the order in which the flags were combined: Sampled with TransferSrc
// gives "TransferSrc, Sampled". No known flag gives an empty string.
std::string toString(ImageUsage usage) {
    std::vector<std::string> names;
    for (const UsageRow& entry : kUsages) {
        if (hasUsage(usage, entry.bit)) {
            names.emplace_back(entry.name);
        }
    }
    return join(names, ", ");
}

// For compressed formats this is the block size, so multiplying it by width and height would count
// 16 times too much. Undefined and out-of-range values give 0, so check before dividing by it.
std::uint32_t getBytesPerPixel(PixelFormat format) {
    const FormatRow* found = row(format);
    return found ? found->bytes : 0;
}

ImageAspect getAspectMask(PixelFormat format) {
    const FormatRow* found = row(format);
    // An out-of-range value counts as colour, whereas Undefined has a row of its own and gives
    // None. Combined depth-stencil formats report Depth alone.
    return found ? found->aspect : ImageAspect::Color;
}

bool isCompressed(PixelFormat format) {
    // Holds while the ETC2 and BC formats stay in one unbroken run of the enum; a new compressed
    // format must go inside it.
    return format >= PixelFormat::ETC2_RGB8_UNorm && format <= PixelFormat::BC3_sRGB;
}

// The switch names the 8-bit normalized formats that qualify, and the two ranges at the end add
// the integer and float ones. Signed normalized, 16-bit normalized, compressed and depth formats
// fall outside both and give false.
bool isColorRenderable(PixelFormat format) {
    using F = PixelFormat;
    switch (format) {
    case F::R8_UNorm:
    case F::RG8_UNorm:
    case F::RGBA8_UNorm:
    case F::RGBA8_sRGB:
    case F::BGRA8_UNorm:
    case F::BGRA8_sRGB:
        return true;
    default:
        break;
    }
    // Every 8-, 16- and 32-bit integer and 16- and 32-bit float format.
    return (format >= F::R8UI && format <= F::RGBA8I) || (format >= F::R16F && format <= F::RGBA32I);
}

// Listed one by one because no range fits: the 8- and 16-bit formats qualify just with four
// channels, the 32-bit ones with one, two or four. sRGB and BGRA formats are left out.
bool isStorageCapable(PixelFormat format) {
    using F = PixelFormat;
    switch (format) {
    case F::RGBA8_UNorm:
    case F::RGBA8_SNorm:
    case F::RGBA8UI:
    case F::RGBA8I:
    case F::RGBA16F:
    case F::RGBA16UI:
    case F::RGBA16I:
    case F::R32F:
    case F::RG32F:
    case F::RGBA32F:
    case F::R32UI:
    case F::RG32UI:
    case F::RGBA32UI:
    case F::R32I:
    case F::RG32I:
    case F::RGBA32I:
        return true;
    default:
        return false;
    }
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before each text but the first, so none trails: "a" and "b" with ", "
        // give "a, b", and an empty list gives an empty string.
        if (i != 0) {
            result.append(separator);
        }
        result.append(texts[i]);
    }
    return result;
}

namespace detail {

WGPUTextureFormat toWebGPU(PixelFormat format) {
    const FormatRow* found = row(format);
    // Undefined can also come from a valid format without a WebGPU counterpart, so callers must
    // allow for it.
    return found ? found->webgpu : WGPUTextureFormat_Undefined;
}

WGPUTextureAspect toWebGPU(ImageAspect aspect) {
    switch (aspect) {
    case ImageAspect::Depth: return WGPUTextureAspect_DepthOnly;
    case ImageAspect::Stencil: return WGPUTextureAspect_StencilOnly;
    // Colour, None and combinations of aspects select the whole texture.
    default: return WGPUTextureAspect_All;
    }
}

// Usage bits without a row in kUsages are dropped silently, and no usage at all gives None.
WGPUTextureUsage toWebGPU(ImageUsage usage) {
    WGPUTextureUsage result = WGPUTextureUsage_None;
    for (const UsageRow& entry : kUsages) {
        if (hasUsage(usage, entry.bit)) {
            result |= entry.webgpu;
        }
    }
    return result;
}

} // namespace detail
} // namespace rhi
