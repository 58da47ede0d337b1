/*
 * Checks the translation tables between the engine's enums and WebGPU's, then the path from WGSL
 * text to a shader module. The first two tests are pure lookups and need no device. The
 * ShaderModules tests use the device of the shared fixture: validateWgsl hands the compiler's
 * message back, while createShaderModule logs it and returns an empty module. When a reflection is
 * requested, the source is scanned first, and a refusal there ends the work before the compiler
 * runs. Log captures are set up before the calls they watch, so the counts show which step failed.
 */
#include "ResourceTestSupport.h"
#include "rhi/PixelFormat.h"
#include "rhi/ShaderModule.h"
#include "rhi/WgslReflection.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

// One row of the expected table: a format with its name, byte size, WebGPU counterpart and aspect.
struct FormatCase {
    PixelFormat format;
    const char* text;
    std::uint32_t bytes;
    WGPUTextureFormat webgpu;
    ImageAspect aspect;
};

TEST(PixelFormats, TranslateByTheTable) {
    // For block-compressed formats the byte count is that of a 4x4 block: 8 for ETC2_RGB8A1_sRGB
    // and 16 for BC3_sRGB. Depth16_Stencil8 is 2 + 1 = 3 bytes and has a name, yet maps to
    // WGPUTextureFormat_Undefined. Combined depth-stencil formats report Depth alone as their
    // aspect. The cast value 56 shares name, size and WebGPU format with Undefined, but its aspect
    // is Color where Undefined has None.
    const FormatCase cases[] = {
        {PixelFormat::Undefined, "Undefined", 0, WGPUTextureFormat_Undefined, ImageAspect::None},
        {PixelFormat::R8_UNorm, "R8_UNorm", 1, WGPUTextureFormat_R8Unorm, ImageAspect::Color},
        {PixelFormat::RGBA8_sRGB, "RGBA8_sRGB", 4, WGPUTextureFormat_RGBA8UnormSrgb, ImageAspect::Color},
        {PixelFormat::BGRA8_UNorm, "BGRA8_UNorm", 4, WGPUTextureFormat_BGRA8Unorm, ImageAspect::Color},
        {PixelFormat::RG8I, "RG8I", 2, WGPUTextureFormat_RG8Sint, ImageAspect::Color},
        {PixelFormat::RGBA16_SNorm, "RGBA16_SNorm", 8, WGPUTextureFormat_RGBA16Snorm, ImageAspect::Color},
        {PixelFormat::RGBA16F, "RGBA16F", 8, WGPUTextureFormat_RGBA16Float, ImageAspect::Color},
        {PixelFormat::RGBA32I, "RGBA32I", 16, WGPUTextureFormat_RGBA32Sint, ImageAspect::Color},
        {PixelFormat::ETC2_RGB8A1_sRGB, "ETC2_RGB8A1_sRGB", 8, WGPUTextureFormat_ETC2RGB8A1UnormSrgb,
         ImageAspect::Color},
        {PixelFormat::BC3_sRGB, "BC3_sRGB", 16, WGPUTextureFormat_BC3RGBAUnormSrgb, ImageAspect::Color},
        {PixelFormat::Depth16, "Depth16", 2, WGPUTextureFormat_Depth16Unorm, ImageAspect::Depth},
        {PixelFormat::Stencil8, "Stencil8", 1, WGPUTextureFormat_Stencil8, ImageAspect::Stencil},
        {PixelFormat::Depth16_Stencil8, "Depth16_Stencil8", 3, WGPUTextureFormat_Undefined, ImageAspect::Depth},
        {PixelFormat::Depth24_Stencil8, "Depth24_Stencil8", 4, WGPUTextureFormat_Depth24PlusStencil8,
         ImageAspect::Depth},
        {PixelFormat::Depth32F_Stencil8, "Depth32F_Stencil8", 5, WGPUTextureFormat_Depth32FloatStencil8,
         ImageAspect::Depth},
        {static_cast<PixelFormat>(56), "Undefined", 0, WGPUTextureFormat_Undefined, ImageAspect::Color},
    };
    for (const FormatCase& c : cases) {
        // The trace adds the row's name to a failure, since the expectations below share their
        // lines across all rows.
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(toString(c.format), c.text);
        EXPECT_EQ(getBytesPerPixel(c.format), c.bytes);
        EXPECT_EQ(detail::toWebGPU(c.format), c.webgpu);
        EXPECT_EQ(getAspectMask(c.format), c.aspect);
    }
    // Every enumerator has its own distinct name.
    for (std::uint32_t a = 1; a < kPixelFormatCount; ++a) {
        // Starting at a + 1 compares each pair once. Two enumerators lacking a name of their own
        // would both read "Undefined" and collide here.
        for (std::uint32_t b = a + 1; b < kPixelFormatCount; ++b) {
            EXPECT_STRNE(toString(static_cast<PixelFormat>(a)), toString(static_cast<PixelFormat>(b)));
        }
    }
}

TEST(PixelFormats, UsagesAspectsAndStagesTranslate) {
    // Usages are bit flags: 5 is 1 + 4, which gives TransferSrc and Storage. The five named bits
    // add up to 31, so 32 is the first bit without a name and adds nothing to the text or to the
    // WebGPU flags.
    EXPECT_EQ(toString(static_cast<ImageUsage>(5)), "TransferSrc, Storage");
    EXPECT_EQ(toString(ImageUsage::None), "");
    EXPECT_EQ(toString(static_cast<ImageUsage>(32)), "");
    EXPECT_EQ(toString(static_cast<ImageUsage>(31)), "TransferSrc, TransferDst, Storage, RenderTarget, Sampled");
    EXPECT_EQ(detail::toWebGPU(static_cast<ImageUsage>(31)),
              WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_StorageBinding |
                  WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
    EXPECT_EQ(detail::toWebGPU(static_cast<ImageUsage>(32)), WGPUTextureUsage_None);

    EXPECT_EQ(detail::toWebGPU(ImageAspect::Depth), WGPUTextureAspect_DepthOnly);
    EXPECT_EQ(detail::toWebGPU(ImageAspect::Stencil), WGPUTextureAspect_StencilOnly);
    EXPECT_EQ(detail::toWebGPU(ImageAspect::Color), WGPUTextureAspect_All);
    // An aspect value without a name falls back to the whole texture, just as Color does.
    EXPECT_EQ(detail::toWebGPU(static_cast<ImageAspect>(9)), WGPUTextureAspect_All);

    EXPECT_STREQ(toString(ShaderType::Fragment), "Fragment");
    EXPECT_STREQ(toString(static_cast<ShaderType>(7)), "Undefined");
    EXPECT_EQ(getStage(ShaderType::Compute), ShaderStages::Compute);
    // An unknown shader type belongs to no stage, so it adds no bit to a stage mask.
    EXPECT_EQ(getStage(static_cast<ShaderType>(7)), ShaderStages::None);
    EXPECT_EQ(countStages(ShaderStages::Vertex | ShaderStages::Compute), 2u);

    // The separator goes between parts only, so one part comes back unchanged and no parts give no
    // text.
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a"}, ", "), "a");
    EXPECT_EQ(join({"a", "b", "c"}, "+"), "a+b+c");
}

constexpr const char* kValidFragment = R"(
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";
// The undeclared identifier is the search key: finding it in a message proves that the text came
// from the compiler.
constexpr const char* kBrokenFragment = R"(
@fragment fn main() -> @location(0) vec4f { return undefinedThing; }
)";

using ShaderModules = test::ResourceTest;

TEST_F(ShaderModules, ValidateWgslReturnsTheCompilerMessage) {
    EXPECT_EQ(device_->validateWgsl(""), std::optional<std::string>("shader composition failed"));
    // No value means the source is valid; callers tell success from failure by whether the
    // optional holds a message.
    EXPECT_EQ(device_->validateWgsl(kValidFragment), std::nullopt);

    test::LogCapture log;
    const std::optional<std::string> message = device_->validateWgsl(kBrokenFragment);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("undefinedThing"), std::string::npos) << *message;
    // Validation leaves reporting to its caller, so the rejection that createShaderModule would
    // log must be absent here.
    EXPECT_EQ(log.count("WGSL module rejected"), 0u);
}

TEST_F(ShaderModules, RejectedModulesAreEmptyAndLogged) {
    test::LogCapture log;
    ShaderModule good = device_->createShaderModule(ShaderType::Fragment, kValidFragment);
    EXPECT_TRUE(good);
    EXPECT_NE(good.getHandle(), nullptr);

    ShaderModule bad = device_->createShaderModule(ShaderType::Fragment, kBrokenFragment);
    EXPECT_FALSE(bad);
    // The shader type serves as the label in brackets, and one rejected module gives exactly one
    // error line.
    EXPECT_EQ(log.count(spdlog::level::err, "[Fragment] WGSL module rejected: "), 1u);
    EXPECT_EQ(log.count("undefinedThing"), 1u);

    // Unlabelled modules name themselves "?".
    EXPECT_FALSE(detail::createShaderModule(context(), kBrokenFragment, nullptr));
    EXPECT_EQ(log.count("[?] WGSL module rejected: "), 1u);

    ShaderModule moved = std::move(good);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(good); // NOLINT(bugprone-use-after-move): a moved-from module is empty
}

TEST_F(ShaderModules, ReflectionIsMergedBeforeCompiling) {
    constexpr const char* kCompute = R"(
@group(1) @binding(2) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(8, 4, 1) fn main() { data[0] = 1u; }
)";
    ShaderReflection reflection;
    // Passing a reflection asks for the scan as well as the module; its results are written into
    // the caller's object.
    ShaderModule module = device_->createShaderModule(ShaderType::Compute, kCompute, &reflection);
    EXPECT_TRUE(module);
    EXPECT_TRUE(reflection.hasWorkgroupSize);
    EXPECT_EQ(reflection.workgroupSize.x, 8u);
    // Sets are indexed by group and then keyed by binding, so @group(1) @binding(2) is found as
    // entry 2 of set 1.
    EXPECT_EQ(reflection.descriptorSets[1].count(2), 1u);

    // A source the scan refuses is never compiled.
    constexpr const char* kTooManyGroups = R"(
@group(5) @binding(0) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = 1u; }
)";
    test::LogCapture log;
    ShaderReflection refused;
    EXPECT_FALSE(device_->createShaderModule(ShaderType::Compute, kTooManyGroups, &refused));
    // The scan logs under its own prefix, so one "WGSL scan: " line with no rejection line shows
    // that the module stopped at the scan.
    EXPECT_EQ(log.count("WGSL scan: "), 1u);
    EXPECT_EQ(log.count("WGSL module rejected"), 0u);
}

} // namespace
} // namespace rhi
