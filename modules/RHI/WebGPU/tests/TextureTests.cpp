#include "ResourceTestSupport.h"
#include "rhi/Texture.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

using Textures = test::ResourceTest;

TEST(TextureTypes, FollowTheCreateInfo) {
    using T = TextureType;
    struct Case {
        Texture::CreateInfo info;
        T type;
    };
    const Case cases[] = {
        {{{4, 4}, 0, PixelFormat::RGBA8_UNorm, 1, 0, 6}, T::TextureCube},
        {{{4, 4}, 0, PixelFormat::RGBA8_UNorm, 1, 2, 6}, T::TextureCubeArray},
        {{{4, 4}, 4, PixelFormat::RGBA8_UNorm, 1, 0, 1}, T::Texture3D},
        {{{4, 4}, 4, PixelFormat::RGBA8_UNorm, 1, 2, 1}, T::Undefined},
        {{{4, 0}, 0, PixelFormat::RGBA8_UNorm, 1, 0, 1}, T::Texture1D},
        {{{4, 0}, 0, PixelFormat::RGBA8_UNorm, 1, 3, 1}, T::Texture1DArray},
        {{{4, 4}, 0, PixelFormat::RGBA8_UNorm, 1, 0, 1}, T::Texture2D},
        {{{4, 4}, 0, PixelFormat::RGBA8_UNorm, 1, 3, 1}, T::Texture2DArray},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Texture::typeOf(c.info), c.type);
    }
    EXPECT_EQ(calcMipLevels(Extent2D{1024, 512}), 11u);
    EXPECT_EQ(calcMipLevels(1u), 1u);
    EXPECT_EQ(calcMipLevels(300u), 9u);
    EXPECT_EQ(calcMipSize({5, 3, 1}, 1), glm::uvec3(2, 1, 0));
    EXPECT_EQ(calcMipSize({64, 64, 1}, 0), glm::uvec3(64, 64, 1));

    const Texture empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.getNumMipLevels(), 1u);
    EXPECT_EQ(empty.getUsageFlags(), ImageUsage::Sampled);
    EXPECT_EQ(empty.getImageView(), nullptr);
    EXPECT_TRUE(empty.getMipLevels().empty());
    EXPECT_EQ(empty.getLayer(0), nullptr);
}

TEST_F(Textures, EveryKindIsCreatedWithItsShape) {
    Texture line = device_->createTexture2D({64, 0}, PixelFormat::RGBA8_UNorm);
    EXPECT_EQ(line.getType(), TextureType::Texture1D);
    EXPECT_EQ(wgpuTextureGetDimension(line.getImageHandle()), WGPUTextureDimension_1D);

    Texture flat = device_->createTexture2D({1024, 512}, PixelFormat::RGBA8_UNorm, 0);
    EXPECT_EQ(flat.getNumMipLevels(), 11u);
    EXPECT_EQ(wgpuTextureGetMipLevelCount(flat.getImageHandle()), 11u);
    EXPECT_EQ(flat.getMipLevel(20), flat.getMipLevels()[10]);
    EXPECT_TRUE(flat.getLayers().empty());

    Texture array = device_->createTexture2D({8, 8}, PixelFormat::R8_UNorm, 1, 3);
    EXPECT_EQ(array.getType(), TextureType::Texture2DArray);
    EXPECT_EQ(array.getNumLayers(), 3u);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(array.getImageHandle()), 3u);
    EXPECT_EQ(array.getLayers().size(), 3u);

    Texture volume = device_->createTexture3D({8, 8}, 4, PixelFormat::RGBA16F, 1);
    EXPECT_EQ(volume.getType(), TextureType::Texture3D);
    EXPECT_EQ(wgpuTextureGetDimension(volume.getImageHandle()), WGPUTextureDimension_3D);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(volume.getImageHandle()), 4u);
    EXPECT_TRUE(volume.getImageView());

    Texture cubes = device_->createCubemap(16, PixelFormat::RGBA8_UNorm, 1, 2);
    EXPECT_EQ(cubes.getType(), TextureType::TextureCubeArray);
    EXPECT_EQ(cubes.getTotalLayers(), 12u);
    EXPECT_EQ(cubes.getLayer(1, CubeFace::NegativeY), cubes.getLayers()[9]);
    EXPECT_EQ(cubes.getLayer(20), cubes.getLayers()[11]);
    EXPECT_TRUE(cubes.getImageView());
    EXPECT_TRUE(isCubemap(cubes));

    Texture depth = device_->createTexture2D({8, 8}, PixelFormat::Depth24_Stencil8, 1, 0,
                                             ImageUsage::RenderTarget | ImageUsage::Sampled);
    EXPECT_EQ(getAspectMask(depth), ImageAspect::Depth);
    EXPECT_TRUE(depth.getImageView(ImageAspect::Depth));
    EXPECT_TRUE(depth.getImageView(ImageAspect::Stencil));
    EXPECT_THROW((void)depth.getImageView(static_cast<ImageAspect>(4)), std::out_of_range);
}

TEST_F(Textures, ViewsAreCachedAndStorageCubesUseArrayViews) {
    Texture cube = device_->createCubemap(8, PixelFormat::RGBA8_UNorm, 2, 0, ImageUsage::Storage | ImageUsage::Sampled);
    const wgpu::TextureView whole = cube.getImageView();
    EXPECT_EQ(cube.getImageView(), whole);
    EXPECT_EQ(cube.getImageView(ImageAspect::Color), whole); // default aspect of a colour format
    const auto levels = cube.getMipLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(cube.getMipLevels().data(), levels.data());
    EXPECT_EQ(cube.getLayers().size(), 6u);

    // The cube view samples as a cube, the per-level views bind as storage 2D arrays.
    constexpr const char* kSource = R"(
@group(0) @binding(0) var cubeMap : texture_cube<f32>;
@group(0) @binding(1) var faces : texture_storage_2d_array<rgba8unorm, write>;
@compute @workgroup_size(1) fn main() {
    let d = textureDimensions(cubeMap);
    textureStore(faces, vec2u(0u, 0u), 0u, vec4f(f32(d.x)));
}
)";
    const wgpu::ComputePipeline pipeline = test::createComputePipeline(*device_, kSource);
    const wgpu::BindGroupLayout layout =
        wgpu::BindGroupLayout::acquire(wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0));
    WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].textureView = whole.get();
    entries[1].binding = 1;
    entries[1].textureView = cube.getMipLevel(1).get();
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    descriptor.layout = layout.get();
    descriptor.entryCount = 2;
    descriptor.entries = entries;
    const wgpu::BindGroup group =
        wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device_->getWGPUDevice().get(), &descriptor));
    EXPECT_TRUE(group);
}

TEST_F(Textures, CopyUsagesAddSamplingAndRendering) {
    Texture source = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 1, 0, ImageUsage::TransferSrc);
    EXPECT_NE(wgpuTextureGetUsage(source.getImageHandle()) & WGPUTextureUsage_TextureBinding, 0u);
    Texture target = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 1, 0, ImageUsage::TransferDst);
    EXPECT_NE(wgpuTextureGetUsage(target.getImageHandle()) & WGPUTextureUsage_RenderAttachment, 0u);
    Texture signedTarget = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_SNorm, 1, 0, ImageUsage::TransferDst);
    EXPECT_EQ(wgpuTextureGetUsage(signedTarget.getImageHandle()) & WGPUTextureUsage_RenderAttachment, 0u);
    EXPECT_EQ(source.getUsageFlags(), ImageUsage::TransferSrc); // as described
}

TEST_F(Textures, SizesAndPixelsRoundTrip) {
    Texture small = device_->createTexture2D({4, 4}, PixelFormat::RGBA8_UNorm, 3);
    EXPECT_EQ(small.getSize(), 84u);
    Texture cube = device_->createCubemap(4, PixelFormat::R8_UNorm, 1);
    EXPECT_EQ(cube.getSize(), 16u * 6u);

    Texture array = device_->createTexture2D({4, 2}, PixelFormat::RGBA8_UNorm, 1, 2,
                                             ImageUsage::TransferSrc | ImageUsage::TransferDst);
    std::vector<std::uint8_t> pixels(4 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 5);
    }
    test::writeTexture(*device_, array, pixels, 0, 1);
    EXPECT_EQ(test::readTexture(*device_, array, 0, 1), pixels);
    EXPECT_EQ(test::readTexture(*device_, array, 0, 0), std::vector<std::uint8_t>(pixels.size(), 0));
}

TEST_F(Textures, FormatsAreCheckedAgainstUsages) {
    EXPECT_FALSE(isFormatSupported(*device_, PixelFormat::R16_UNorm, ImageUsage::RenderTarget));
    EXPECT_TRUE(isFormatSupported(*device_, PixelFormat::R16_UNorm, ImageUsage::Sampled));
    EXPECT_FALSE(isFormatSupported(*device_, PixelFormat::BGRA8_UNorm, ImageUsage::Storage));
    EXPECT_TRUE(isFormatSupported(*device_, PixelFormat::RGBA8_UNorm, ImageUsage::Storage | ImageUsage::RenderTarget));
    EXPECT_FALSE(isFormatSupported(*device_, PixelFormat::Depth16_Stencil8, ImageUsage::Sampled));
    EXPECT_FALSE(isFormatSupported(*device_, PixelFormat::Undefined, ImageUsage::Sampled));
    EXPECT_TRUE(isFormatSupported(*device_, PixelFormat::Depth32F, ImageUsage::RenderTarget));
    EXPECT_TRUE(isFormatSupported(*device_, PixelFormat::BC3_UNorm, ImageUsage::Sampled));
    EXPECT_EQ(isFormatSupported(*device_, PixelFormat::Depth32F_Stencil8, ImageUsage::Sampled),
              device_->getDeviceFeatures().depth32FloatStencil8);

    Texture rejected = Texture::Builder()
                           .setExtent({8, 8})
                           .setPixelFormat(PixelFormat::R16_UNorm)
                           .setUsageFlags(ImageUsage::RenderTarget)
                           .build(*device_);
    EXPECT_FALSE(rejected);
    EXPECT_EQ(log_.count(spdlog::level::err, "[rhi] Texture::Builder: format R16_UNorm unsupported for usage 0x8."),
              1u);

    Texture built = Texture::Builder()
                        .setExtent({16, 16})
                        .setPixelFormat(PixelFormat::RGBA8_UNorm)
                        .setNumMipLevels(0)
                        .setUsageFlags(ImageUsage::Sampled)
                        .setupOptimalSampler(true)
                        .build(*device_);
    ASSERT_TRUE(built);
    EXPECT_EQ(built.getNumMipLevels(), 5u);
    ASSERT_NE(built.getSampler(), nullptr);
    SamplerInfo optimal{.magFilter = 1, .minFilter = 1, .mipmapFilter = 1, .addressModeU = AddressMode::Repeat,
                        .addressModeV = AddressMode::Repeat, .addressModeW = AddressMode::Repeat,
                        .maxAnisotropy = 16.0f, .minLod = 0.0f, .maxLod = 5.0f, .tag = 1};
    EXPECT_EQ(built.getSampler(), device_->getSampler(optimal));

    Texture cube = Texture::Builder().setExtent({8, 8}).setCubemap(true).build(*device_);
    EXPECT_EQ(cube.getType(), TextureType::TextureCube);
}

TEST_F(Textures, WrapsOnlySingleSampleBgraRenderTargets) {
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.size = {32, 16, 1};
    descriptor.format = WGPUTextureFormat_BGRA8Unorm;
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    const WGPUDevice handle = device_->getWGPUDevice().get();
    wgpu::Texture raw = wgpu::Texture::acquire(wgpuDeviceCreateTexture(handle, &descriptor));
    const WGPUTexture rawHandle = raw.get();
    Texture wrapped = device_->wrapBgraRenderTarget(std::move(raw));
    EXPECT_EQ(wrapped.getImageHandle(), rawHandle);
    EXPECT_EQ(wrapped.getExtent(), (Extent2D{32, 16}));
    EXPECT_EQ(wrapped.getPixelFormat(), PixelFormat::BGRA8_UNorm);
    EXPECT_EQ(wrapped.getNumLayers(), 1u);

    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    wgpu::Texture wrong = wgpu::Texture::acquire(wgpuDeviceCreateTexture(handle, &descriptor));
    try {
        (void)device_->wrapBgraRenderTarget(std::move(wrong));
        FAIL() << "an RGBA texture was wrapped";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Expected a single-sample BGRA8 render target");
    }
    EXPECT_THROW((void)device_->wrapBgraRenderTarget({}), std::invalid_argument);

    Texture moved = std::move(wrapped);
    EXPECT_EQ(moved.getImageHandle(), rawHandle);
    EXPECT_FALSE(wrapped); // NOLINT(bugprone-use-after-move)
}

} // namespace
} // namespace rhi
