/*
 * Checks the device's buffers and the two rings that feed them, mostly by writing known bytes,
 * submitting a copy or an upload and reading the target back. The staging ring is driven by hand:
 * allocations share mapped chunks, finish() retires those chunks, step() ages them and reset()
 * drops them, and the tests follow this through the chunk counts. The push data ring is checked
 * through the offsets it returns and the lines it logs. The three suite names are aliases of one
 * fixture, which supplies the device and its context.
 */
#include "ResourceTestSupport.h"
#include "rhi/PushDataRing.h"
#include "rhi/StagingRing.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>

namespace rhi {
namespace {

using Buffers = test::ResourceTest;

// The sum wraps at 256, so seed 3 gives 3, 10, 17 and, at index 37, 262 - 256 = 6. As 7 is odd,
// 256 bytes in a row all differ, which makes a copy that is shifted or cut short show up in a
// comparison. The sequence repeats after 256 bytes, so a shift by a multiple of that would not be
// seen.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Each kind is asked for 10 bytes and must hold 12, the next multiple of four, both in the wrapper
// and in what WebGPU itself reports. The usages are compared for equality, so an extra flag fails
// as well as a missing one.
TEST_F(Buffers, EveryKindHasItsUsagesAndRaisedSize) {
    struct Case {
        const char* name;
        Buffer buffer;
        WGPUBufferUsage usages;
    };
    // Later lines pick rows by position: 0 is the readback buffer, 1 is moved from and 4 is the
    // staging buffer. A new kind belongs at the end of the table, or those indices must follow.
    Case cases[] = {
        {"readback", device_->createReadbackBuffer(10), WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst},
        {"uniform", device_->createUniformBuffer(10), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst},
        {"storage", device_->createStorageBuffer(10),
         WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc},
        {"indirect", device_->createIndirectBuffer(10),
         WGPUBufferUsage_Indirect | WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc},
        {"staging", device_->createStagingBuffer(10), WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.buffer);
        EXPECT_EQ(c.buffer.getSize(), 12u);
        EXPECT_EQ(wgpuBufferGetSize(c.buffer.getHandle()), 12u);
        EXPECT_EQ(wgpuBufferGetUsage(c.buffer.getHandle()), c.usages);
        EXPECT_EQ(c.buffer.getBarrierScope(), kInitialBarrierScope);
    }
    // Only map-write buffers are mapped at creation.
    EXPECT_EQ(cases[0].buffer.getMappedPointer(), nullptr);
    // A staging buffer made without initial data stays mapped, so the caller can fill it straight
    // away.
    EXPECT_NE(cases[4].buffer.getMappedPointer(), nullptr);

    // The size is stride times capacity: 12 bytes for each of 3 vertices make 36.
    VertexBuffer vertices = device_->createVertexBuffer(12, 3);
    EXPECT_EQ(vertices.getSize(), 36u);
    EXPECT_EQ(vertices.getCapacity(), 3u);
    EXPECT_EQ(wgpuBufferGetUsage(vertices.getHandle()), WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);

    IndexBuffer indices = device_->createIndexBuffer(IndexType::UInt32, 6);
    // Six 32-bit indices of 4 bytes each make 24 bytes, which need no raising.
    EXPECT_EQ(indices.getSize(), 24u);
    EXPECT_EQ(indices.getCapacity(), 6u);
    EXPECT_EQ(indices.getStride(), 4u);
    // The same 24 bytes without an index type have no element size to be divided by, so the
    // capacity is 0.
    IndexBuffer untyped(device_->createStorageBuffer(24), IndexType::Undefined);
    EXPECT_EQ(untyped.getCapacity(), 0u);

    // A move leaves the source empty: it tests false and reports size 0, although it held 12 bytes
    // before.
    Buffer moved = std::move(cases[1].buffer);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(cases[1].buffer);
    EXPECT_EQ(cases[1].buffer.getSize(), 0u);
}

// Initial data changes the state a staging buffer is born in: it is filled and unmapped at once,
// so the copy below can be submitted without a call to unmap(). WebGPU refuses a submit that uses
// a mapped buffer.
TEST_F(Buffers, StagingDataReachesAStorageBufferAndReadsBack) {
    const std::vector<std::uint8_t> data = pattern(256, 3);
    Buffer staging = device_->createStagingBuffer(data.size(), data.data());
    EXPECT_EQ(staging.getMappedPointer(), nullptr); // unmapped after the copy
    Buffer storage = device_->createStorageBuffer(data.size());
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, staging.getHandle(), 0, storage.getHandle(), 0, data.size());
    });
    EXPECT_EQ(test::readBuffer(*device_, storage.getHandle(), data.size()), data);
}

TEST_F(Buffers, MappingIsSynchronousAndRepeatable) {
    Buffer staging = device_->createStagingBuffer(64);
    void* creationMapping = staging.getMappedPointer();
    ASSERT_NE(creationMapping, nullptr);
    // Mapping a buffer that is already mapped hands back the pointer it has, so pointers taken
    // earlier stay usable.
    EXPECT_EQ(staging.map(), creationMapping); // no new map request
    staging.unmap();
    EXPECT_EQ(staging.getMappedPointer(), nullptr);
    staging.unmap(); // nothing to do

    // A buffer without map-read maps for writing: what is written lands on the GPU.
    auto* writable = static_cast<std::uint8_t*>(staging.map());
    EXPECT_EQ(staging.map(), writable);
    // Counting from 1 to 64 gives the first and last byte different values, which are the two
    // checked after the round trip.
    std::iota(writable, writable + 64, std::uint8_t{1});
    // This has to come before the submit below, as a mapped buffer may not take part in one.
    staging.unmap();
    Buffer storage = device_->createStorageBuffer(64);
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        wgpuCommandEncoderCopyBufferToBuffer(encoder, staging.getHandle(), 0, storage.getHandle(), 0, 64);
    });
    const std::vector<std::uint8_t> back = test::readBuffer(*device_, storage.getHandle(), 64);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[63], 64);
}

TEST_F(Buffers, UploadsPadThroughTheQueueOrWriteTheMapping) {
    Buffer storage = device_->createStorageBuffer(16);
    // The buffer is filled with 0xFF first so that zero padding can be told from bytes that were
    // left alone.
    const std::vector<std::uint8_t> ones(16, 0xFF);
    device_->upload(storage, 0, ones.size(), ones.data());
    const std::array<std::uint8_t, 6> six{1, 2, 3, 4, 5, 6};
    device_->upload(storage, 4, six.size(), six.data());
    // Six bytes at offset 4 go out as eight, because queue writes take multiples of four. Bytes 10
    // and 11 therefore turn from 0xFF to 0, while the bytes from 12 on keep their value: an upload
    // of odd length overwrites up to three bytes after its data.
    EXPECT_EQ(test::readBuffer(*device_, storage.getHandle(), 16),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    Buffer staging = device_->createStagingBuffer(8);
    // The buffer is still mapped, so the bytes go into the mapping, where neither the offset 2 nor
    // the length 3 has to be a multiple of four. The third byte lands at 2 + 2 = 4.
    device_->upload(staging, 2, 3, six.data());
    EXPECT_EQ(static_cast<std::uint8_t*>(staging.getMappedPointer())[4], 3);
}

// A map on a lost device has to end in an exception with this exact text, not in a null pointer or
// an endless wait.
TEST_F(Buffers, MappingALostDeviceThrows) {
    Buffer readback = device_->createReadbackBuffer(16);
    wgpuDeviceForceLoss(device_->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown, toStringView("test loss"));
    // The loss is not assumed to be known as soon as it is forced, so events are pumped until the
    // device reports it; mapping earlier could take the ordinary path.
    ASSERT_TRUE(test::pumpUntil(host_, [&] { return device_->isDeviceLost(); }));
    try {
        (void)readback.map();
        FAIL() << "map() succeeded on a lost device";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot map a buffer from a lost device");
    }
}

using StagingRings = test::ResourceTest;

TEST_F(StagingRings, AllocationsShareChunksAndLandInBuffers) {
    detail::StagingRing ring;
    // The arguments are the size and the alignment. The first allocation ends at 100, and the
    // second starts at the next multiple of 256 in the same buffer.
    const auto first = ring.allocate(context().device, 100, 256);
    const auto second = ring.allocate(context().device, 100, 256);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(second.offset, 256u);
    EXPECT_EQ(first.buffer, second.buffer);
    EXPECT_EQ(ring.activeChunkCount(), 1u);
    EXPECT_EQ(ring.activeChunkSize(0), detail::StagingRing::kMinChunkSize);

    // Two MiB do not fit in what is left of the first chunk, so a second one is opened with
    // exactly the size asked for instead of the minimum.
    const auto large = ring.allocate(context().device, 2 * 1048576, 4);
    EXPECT_EQ(large.offset, 0u);
    EXPECT_EQ(ring.activeChunkCount(), 2u);
    EXPECT_EQ(ring.activeChunkSize(1), 2u * 1048576u);

    const std::vector<std::uint8_t> a = pattern(100, 11);
    const std::vector<std::uint8_t> b = pattern(100, 99);
    // Both ranges are filled before finish(), while their chunk is still active and its memory may
    // be written.
    std::memcpy(first.data, a.data(), a.size());
    std::memcpy(second.data, b.data(), b.size());
    ring.finish();
    EXPECT_EQ(ring.activeChunkCount(), 0u);
    EXPECT_EQ(ring.retiredChunkCount(), 2u);

    Buffer target = device_->createStorageBuffer(200);
    test::submitAndWait(*device_, [&](WGPUCommandEncoder encoder) {
        // The source offsets 0 and 256 are those the ring returned; the targets 0 and 100 close
        // the alignment gap, so the result is the two patterns back to back.
        wgpuCommandEncoderCopyBufferToBuffer(encoder, first.buffer.get(), 0, target.getHandle(), 0, 100);
        wgpuCommandEncoderCopyBufferToBuffer(encoder, second.buffer.get(), 256, target.getHandle(), 100, 100);
    });
    std::vector<std::uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(test::readBuffer(*device_, target.getHandle(), 200), expected);

    // Allocations after finish open a new chunk.
    (void)ring.allocate(context().device, 4, 4);
    EXPECT_EQ(ring.activeChunkCount(), 1u);
    // At this point one chunk is active and two are retired, and reset() drops both sorts without
    // waiting for further steps.
    ring.reset();
    EXPECT_EQ(ring.activeChunkCount(), 0u);
    EXPECT_EQ(ring.retiredChunkCount(), 0u);
}

// A chunk the device cannot map (here: larger than any buffer may be) gives no writable range and is
// not kept, so nothing is ever written through it; later allocations are served as before.
TEST_F(StagingRings, AChunkThatCannotBeMappedIsRefusedAndNotKept) {
    detail::StagingRing ring;
    (void)ring.allocate(context().device, 16, 4);
    // The request is for 2^62 bytes. The null data pointer is the sign of failure, and callers
    // must test it before they write.
    const auto refused = ring.allocate(context().device, std::uint64_t{1} << 62, 4);
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_EQ(ring.activeChunkCount(), 1u);
    const auto next = ring.allocate(context().device, 16, 4);
    ASSERT_NE(next.data, nullptr);
    // The offset follows directly on the first 16 bytes, so the refused request neither moved the
    // position in the open chunk nor closed it.
    EXPECT_EQ(next.offset, 16u);

    // A buffer update through the ring reports it instead of writing through a null range.
    CommandBuffer commands = device_->createCommandBuffer();
    Buffer target = device_->createStorageBuffer(16);
    const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
    EXPECT_THROW(commands.update(target, 0, std::uint64_t{1} << 62, bytes.data()), std::runtime_error);
}

// The argument of step() is the number of frames in flight. With 2, a finished chunk outlasts two
// steps, while the GPU may still read from it, and goes at the third.
TEST_F(StagingRings, RetiredChunksLiveThroughTheFramesInFlight) {
    detail::StagingRing ring;
    (void)ring.allocate(context().device, 16, 4);
    ring.finish();
    ring.step(2);
    ring.step(2);
    EXPECT_EQ(ring.retiredChunkCount(), 1u);
    ring.step(2);
    EXPECT_EQ(ring.retiredChunkCount(), 0u);
}

// What an idle device gives back is made again by the next upload: textures and buffers written
// before the release keep their contents, and uploads of both kinds after it land whole (a texture
// larger than one upload chunk, a staged buffer update, a queue write).
TEST_F(StagingRings, UploadsAfterAnIdleReleaseLandAndEarlierContentsStay) {
    const Extent2D extent{640, 480}; // 1.2 MB of RGBA: more than one staging chunk
    const std::vector<std::uint8_t> before = pattern(std::size_t{640} * 480 * 4, 5);
    const std::vector<std::uint8_t> after = pattern(before.size(), 77);
    const std::vector<std::uint8_t> update = pattern(4096, 41);
    const ImageUsage copies = ImageUsage::TransferSrc | ImageUsage::TransferDst;
    Texture kept = device_->createTexture2D(extent, PixelFormat::RGBA8_UNorm, 1, 0, copies);
    test::writeTexture(*device_, kept, before);
    Buffer keptBuffer = device_->createStorageBuffer(update.size());
    device_->execute([&](CommandBuffer& commands) { commands.update(keptBuffer, 0, update.size(), update.data()); });
    device_->_pushGarbage(new Texture(device_->createTexture2D({64, 64}, PixelFormat::RGBA8_UNorm)));
    // Without a retired chunk and a texture in the garbage beforehand, the zero counts after the
    // release would prove nothing.
    ASSERT_GT(context().stagingRing.retiredChunkCount(), 0u);
    ASSERT_EQ(context().garbage.textureCount(), 1u);

    device_->releaseIdleMemory();
    EXPECT_EQ(context().stagingRing.retiredChunkCount(), 0u);
    EXPECT_EQ(context().garbage.textureCount(), 0u);
    EXPECT_EQ(test::readTexture(*device_, kept), before);
    EXPECT_EQ(test::readBuffer(*device_, keptBuffer.getHandle(), update.size()), update);

    // Each round ends with a release, so the second one starts from a device that has just given
    // up the memory the first had made again.
    for (int round = 0; round < 2; ++round) {
        Texture fresh = device_->createTexture2D(extent, PixelFormat::RGBA8_UNorm, 1, 0, copies);
        test::writeTexture(*device_, fresh, after);
        Buffer staged = device_->createStorageBuffer(update.size());
        Buffer queued = device_->createStorageBuffer(update.size());
        device_->execute([&](CommandBuffer& commands) { commands.update(staged, 0, update.size(), update.data()); });
        device_->upload(queued, 0, update.size(), update.data());
        EXPECT_EQ(test::readTexture(*device_, fresh), after) << "round " << round;
        EXPECT_EQ(test::readBuffer(*device_, staged.getHandle(), update.size()), update) << "round " << round;
        EXPECT_EQ(test::readBuffer(*device_, queued.getHandle(), update.size()), update) << "round " << round;
        device_->releaseIdleMemory();
    }
    // By now the texture has outlived three releases, one before the loop and two within it.
    EXPECT_EQ(test::readTexture(*device_, kept), before);
}

// The stride is the 64-byte block rounded up to a multiple of the alignment: 48 gives 96, and 32
// or 0 leaves 64. The capacity is cut to whole slices: 4194304 / 96 is 43690 and a rest, and 43690
// * 96 = 4194240.
TEST(PushDataRingSizes, StrideAndCapacityFollowTheAlignment) {
    EXPECT_EQ(detail::PushDataRing::strideFor(256), 256u);
    EXPECT_EQ(detail::PushDataRing::capacityFor(256), 4194304u);
    EXPECT_EQ(detail::PushDataRing::strideFor(48), 96u);
    EXPECT_EQ(detail::PushDataRing::capacityFor(96), 4194240u);
    EXPECT_EQ(detail::PushDataRing::strideFor(64), 64u);
    EXPECT_EQ(detail::PushDataRing::strideFor(32), 64u);
    EXPECT_EQ(detail::PushDataRing::strideFor(0), 64u);
}

using PushDataRings = test::ResourceTest;

TEST_F(PushDataRings, SlicesWrapAtTheCapacity) {
    detail::PushDataRing& ring = context().pushDataRing; // made with renderer support
    ASSERT_NE(ring.getBuffer(), nullptr);
    const std::uint32_t stride = ring.getStride();
    // Slices are bound with dynamic offsets, which must be multiples of the device's storage
    // buffer alignment, so the stride depends on the device.
    EXPECT_EQ(stride, detail::PushDataRing::strideFor(context().limits.minStorageBufferOffsetAlignment));
    EXPECT_EQ(wgpuBufferGetSize(ring.getBuffer()), ring.getCapacity());

    const std::array<std::uint8_t, 64> block{};
    const std::uint64_t slices = ring.getCapacity() / stride;
    for (std::uint64_t i = 0; i < slices; ++i) {
        ASSERT_EQ(ring.write(context(), block.data()), i * stride);
    }
    // The capacity is a whole number of slices, so the write after the last one starts again at 0
    // and the next follows one stride on.
    EXPECT_EQ(ring.write(context(), block.data()), 0u);
    EXPECT_EQ(ring.write(context(), block.data()), stride);
}

TEST_F(PushDataRings, OverrunAndHighWaterAreReported) {
    // A ring of its own starts with no history and position 0, whatever the context's ring has
    // been used for.
    detail::PushDataRing ring;
    ring.create(context());
    const std::array<std::uint8_t, 64> block{};
    const std::uint64_t slices = ring.getCapacity() / ring.getStride();

    test::LogCapture log;
    for (int i = 0; i < 5; ++i) {
        (void)ring.write(context(), block.data());
        ring.step(3);
    }
    // Five frames of one slice each were stepped with 3 frames in flight. Four entries remain, and
    // the high water adds up three of them.
    EXPECT_EQ(ring.historySize(), 4u);
    EXPECT_EQ(ring.getHighWater(), 3u * ring.getStride()); // the last three frames

    // The bound is inclusive: one slice more than the ring holds, so this frame writes over its
    // own first slice. The overrun is reported by the step that follows, not by the write.
    for (std::uint64_t i = 0; i <= slices; ++i) {
        (void)ring.write(context(), block.data());
    }
    ring.step(1);
    EXPECT_EQ(log.count(spdlog::level::warn, "PushDataRing overrun: "), 1u);
    for (std::uint64_t i = 0; i <= slices; ++i) {
        (void)ring.write(context(), block.data());
    }
    ring.step(1);
    EXPECT_EQ(log.count("PushDataRing overrun"), 1u); // at most once until reset

    // Seven steps were made above, five in the first loop and two after the overruns, so the 893
    // made here bring the total to 900, where the high water is logged.
    for (int frame = 7; frame < 900; ++frame) {
        ring.step(1);
    }
    EXPECT_EQ(log.count(spdlog::level::info, "PushDataRing high-water after 900 frames: "), 1u);
    ring.step(1);
    EXPECT_EQ(log.count("PushDataRing high-water after"), 1u);

    ring.reset();
    EXPECT_EQ(ring.getBuffer(), nullptr);
    EXPECT_EQ(ring.getHighWater(), 0u);
    ring.step(1); // no buffer: nothing
    EXPECT_EQ(ring.historySize(), 0u);
    // Unlike step(), which does nothing without a buffer, a write has no offset to give back and
    // throws.
    EXPECT_THROW((void)ring.write(context(), block.data()), std::runtime_error);
}

} // namespace
} // namespace rhi
