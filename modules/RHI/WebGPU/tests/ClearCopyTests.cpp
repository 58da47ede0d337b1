/*
 * Records clears, copies and staged updates into command buffers, runs them through the device and
 * compares what is read back byte for byte. Several tests put dependent commands into one command
 * buffer, so they also check that a later command sees the result of an earlier one. Textures are
 * created with the transfer usages that these copies and the read-back need. The sizes are chosen
 * around WebGPU's copy rules: multiples of four bytes for buffers and of 256 bytes for the rows of
 * a texture copy.
 */
#include "ResourceTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DeviceContext.h"

#include <cstring>
#include <gtest/gtest.h>

namespace rhi {
namespace {

using ClearsAndCopies = test::ResourceTest;

// The bytes run 3, 10, 17 and so on, wrapping at 256. Rows of 400 bytes thus start with different
// values, 3 and then 2803 mod 256 = 243, so rows that are swapped or read at the wrong pitch do
// not compare equal.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// One clear() call takes the whole texture, while a WebGPU render attachment is a single level of
// a single layer or depth slice. The test therefore looks at each of them, for an array, a volume
// and cubes.
TEST_F(ClearsAndCopies, ClearCoversEveryLevelAndLayer) {
    const Texture array = device_->createTexture2D({8, 8}, PixelFormat::RGBA8_UNorm, 3, 2,
                                                   ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    const Texture volume = device_->createTexture3D({8, 8}, 8, PixelFormat::RGBA8_UNorm, 3,
                                                    ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    const Texture cubes = device_->createCubemap(4, PixelFormat::RGBA8_UNorm, 1, 2,
                                                 ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    device_->execute([&](CommandBuffer& commands) {
        commands.clear(array, glm::vec4(0, 1, 0, 1));
        commands.clear(volume, glm::uvec4(0, 0, 255, 255)); // unsigned values as given: 1.0 after clamping
        commands.clear(cubes, glm::vec4(1, 0, 0, 1));
    });
    for (std::uint32_t level = 0; level < 3; ++level) {
        for (std::uint32_t layer = 0; layer < 2; ++layer) {
            const std::vector<std::uint8_t> pixels = test::readTexture(*device_, array, level, layer);
            // Pixels are four bytes, red first: the array was cleared to green, so byte 1 is full
            // and byte 0 is empty.
            for (std::size_t i = 0; i < pixels.size(); i += 4) {
                ASSERT_EQ(pixels[i + 1], 255) << level << "/" << layer;
                ASSERT_EQ(pixels[i], 0);
            }
        }
        // Every depth slice of every level of the volume: 8, 4 and 2 of them.
        const std::uint32_t slices = 8u >> level;
        for (std::uint32_t slice = 0; slice < slices; ++slice) {
            // For a volume the last argument picks a depth slice, where for the array above it
            // picks a layer.
            const std::vector<std::uint8_t> pixels = test::readTexture(*device_, volume, level, slice);
            ASSERT_EQ(pixels[2], 255) << level << "/" << slice;
        }
    }
    // Two cubes of six faces each are twelve layers, counted through without a break.
    for (std::uint32_t face = 0; face < 12; ++face) {
        EXPECT_EQ(test::readTexture(*device_, cubes, 0, face)[0], 255) << face;
    }
}

// The type of the clear value selects what is cleared: an unsigned integer sets the stencil, a
// float the depth.
TEST_F(ClearsAndCopies, DepthAndStencilClearsTakeTheirAlternatives) {
    const Texture depthStencil = device_->createTexture2D({4, 4}, PixelFormat::Depth24_Stencil8, 1, 0,
                                                          ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    const Texture depth = device_->createTexture2D({64, 2}, PixelFormat::Depth32F, 1, 0,
                                                   ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    // A 4x4 stencil takes one byte per pixel, 16 in all. The 64x2 depth texture takes 4 bytes per
    // pixel, which makes rows of exactly 256 bytes and 512 bytes in all.
    Buffer stencilBytes = device_->createStorageBuffer(16);
    Buffer stencilAfterDepthClear = device_->createStorageBuffer(16);
    Buffer depthBytes = device_->createStorageBuffer(64 * 2 * 4);
    device_->execute([&](CommandBuffer& commands) {
        commands.clear(depthStencil, std::uint32_t{7});
        // The stencil is copied out here because the next clear changes it; both states are kept
        // in buffers of their own and compared after the submit.
        commands.copyImage(depthStencil, stencilBytes, ImageAspect::Stencil);
        commands.clear(depthStencil, 1.0f);
        commands.copyImage(depthStencil, stencilAfterDepthClear, ImageAspect::Stencil);
        commands.clear(depth, 0.5f);
        commands.copyImage(depth, depthBytes, ImageAspect::Depth);
    });
    EXPECT_EQ(test::readBuffer(*device_, stencilBytes.getHandle(), 16), std::vector<std::uint8_t>(16, 7));
    // The depth clear did not leave the 7 in place: on a combined format a float clear also sets
    // the stencil to 0. Code that needs both values has to clear the stencil last.
    EXPECT_EQ(test::readBuffer(*device_, stencilAfterDepthClear.getHandle(), 16), std::vector<std::uint8_t>(16, 0));
    const std::vector<std::uint8_t> bytes = test::readBuffer(*device_, depthBytes.getHandle(), 64 * 2 * 4);
    std::vector<float> values(64 * 2);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // The comparison can be exact because 0.5 has an exact representation as a float.
    EXPECT_EQ(values, std::vector<float>(64 * 2, 0.5f));
}

// Rows of 400 bytes are copied one by one; 256-byte rows and single rows in one copy.
TEST_F(ClearsAndCopies, TightlyPackedCopiesBothWays) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
    };
    // The rows are 400, 256 and 400 bytes long. WebGPU wants a row pitch that is a multiple of 256
    // when a copy has several rows, so the first case cannot go out as one copy, while the third
    // can because it has a single row.
    for (const Case c : {Case{100, 4}, Case{64, 4}, Case{100, 1}}) {
        const std::size_t size = std::size_t{c.width} * c.height * 4;
        const std::vector<std::uint8_t> bytes = pattern(size);
        const Texture texture = device_->createTexture2D({c.width, c.height}, PixelFormat::RGBA8_UNorm, 1, 0,
                                                         ImageUsage::TransferSrc | ImageUsage::TransferDst);
        Buffer upload = device_->createStagingBuffer(size, bytes.data());
        Buffer download = device_->createStorageBuffer(size);
        device_->execute([&](CommandBuffer& commands) {
            commands.copyBuffer(upload, texture);
            commands.copyImage(texture, download);
        });
        // The texture is read on its own as well, so a fault in the upload can be told from one in
        // the download.
        EXPECT_EQ(test::readTexture(*device_, texture), bytes) << c.width << "x" << c.height;
        EXPECT_EQ(test::readBuffer(*device_, download.getHandle(), size), bytes) << c.width << "x" << c.height;
    }
}

TEST_F(ClearsAndCopies, RegionsSpanLayersAndTextureCopiesKeepThem) {
    const std::uint32_t width = 10;
    const std::uint32_t height = 3;
    // A row is 40 bytes and a layer 3 * 40 = 120, so the buffer holds 240 bytes with the second
    // layer directly after the first.
    const std::size_t layerBytes = std::size_t{width} * height * 4;
    const std::vector<std::uint8_t> bytes = pattern(layerBytes * 2);
    const ImageUsage usage = ImageUsage::TransferSrc | ImageUsage::TransferDst;
    const Texture source = device_->createTexture2D({width, height}, PixelFormat::RGBA8_UNorm, 1, 2, usage);
    const Texture destination = device_->createTexture2D({width, height}, PixelFormat::RGBA8_UNorm, 1, 2, usage);
    Buffer upload = device_->createStagingBuffer(bytes.size(), bytes.data());

    BufferImageCopy region;
    // The final 2 is the number of layers. The extent keeps a depth of 1, as the layers are
    // counted here and not as depth.
    region.imageSubresource = {static_cast<std::uint32_t>(ImageAspect::Color), 0, 0, 2};
    region.imageExtent = {width, height, 1};
    ImageCopy copy;
    copy.srcSubresource = {static_cast<std::uint32_t>(ImageAspect::Color), 0, 0, 2};
    copy.dstSubresource = copy.srcSubresource;
    copy.extent = {width, height, 1};
    device_->execute([&](CommandBuffer& commands) {
        commands.copyBuffer(upload, source, std::span<const BufferImageCopy>(&region, 1));
        commands.copyImage(source, destination, copy);
    });
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        // Layer 1 is expected to hold bytes 120 to 239 of the upload, after passing through both
        // copies.
        const std::vector<std::uint8_t> expected(bytes.begin() + layer * layerBytes,
                                                 bytes.begin() + (layer + 1) * layerBytes);
        EXPECT_EQ(test::readTexture(*device_, destination, 0, layer), expected) << layer;
    }
}

TEST_F(ClearsAndCopies, BufferCopiesRoundUpAndStagedUpdatesLand) {
    const std::vector<std::uint8_t> bytes = pattern(32);
    Buffer source = device_->createStagingBuffer(32, bytes.data());
    Buffer copied = device_->createStorageBuffer(32);
    Buffer updated = device_->createStorageBuffer(32);
    const std::vector<std::uint8_t> host = pattern(10);
    device_->execute([&](CommandBuffer& commands) {
        commands.clear(copied);
        // Six bytes are asked for and eight arrive, since WebGPU copies buffers in multiples of
        // four. The clear before it has to take effect first, or it would wipe them.
        commands.copyBuffer(source, copied, {0, 0, 6}); // 8 bytes
        commands.clear(updated);
        commands.update(updated, 4, host.size(), host.data()); // 12 bytes, the last two zero
    });
    std::vector<std::uint8_t> expectedCopy(32, 0);
    std::copy(bytes.begin(), bytes.begin() + 8, expectedCopy.begin());
    EXPECT_EQ(test::readBuffer(*device_, copied.getHandle(), 32), expectedCopy);
    // Ten bytes at offset 4 fill 4 to 13; bytes 14 and 15 are written as padding and stay zero, as
    // does the rest.
    std::vector<std::uint8_t> expectedUpdate(32, 0);
    std::copy(host.begin(), host.end(), expectedUpdate.begin() + 4);
    EXPECT_EQ(test::readBuffer(*device_, updated.getHandle(), 32), expectedUpdate);
    // The staging chunk was finished with the submission.
    EXPECT_EQ(context().stagingRing.activeChunkCount(), 0u);
}

} // namespace
} // namespace rhi
