// The broker over the WebGPU back end on SwiftShader: versions written on the producer device are
// read on the compositor device in fence order, and revocation and realm retirement leave nothing.

#include "DawnSharedImageTestSupport.h"
#include "rhi/SharedImageBroker.h"

#include <gtest/gtest.h>

namespace rhi::test {
namespace {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;

constexpr std::uint32_t Width = 8;
constexpr std::uint32_t Height = 4;

class BrokerOnDawn : public ::testing::Test {
protected:
    DevicePair devices;
    TestVulkanInstance instance;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::unique_ptr<DawnSharedImageBackend> backend = makeDawnBackend(devices, instance, platform);
    std::uint64_t token = backend->deviceToken(devices.compositor());
};

// The first pixel (BGRA bytes) of what the compositor reads through an open read.
std::vector<std::uint8_t> firstPixel(const DevicePair& devices, DawnSharedImageBackend& backend,
                                     const ReadAccess& read) {
    auto texture = backend.texture(read.payload());
    if (!texture)
        return {};
    std::vector<std::uint8_t> pixels =
        readTexture(*devices.host, devices.compositor(), *texture, Width, Height);
    pixels.resize(4);
    return pixels;
}

TEST_F(BrokerOnDawn, VersionsCrossToTheCompositorInFenceOrderAndLeaveNothingBehind) {
    SharedImageBroker broker(*backend, ImageBrokerLimits{});
    const std::uint64_t producer = broker.registerProducer();
    auto consumerId = broker.registerConsumer({ConsumerApi::WebGpu, 1, token, backend->producerIdentity()});
    ASSERT_TRUE(consumerId.has_value());
    const ImageConsumer compositor{1, *consumerId, token, ConsumerApi::WebGpu, 0};

    std::vector<FencePoint> lastWaits;
    auto publish = [&](std::uint64_t sequence, WGPUColor colour) -> VersionLease {
        ImageDescriptor d = canvasImage(Width, Height);
        d.producer = producer;
        d.sequence = sequence;
        auto staged = broker.stage(d, SlotClass::Export);
        if (!staged.has_value()) {
            ADD_FAILURE() << "stage: " << tovarin::canvas_cmd::imageFailureText(staged.error());
            return {};
        }
        lastWaits = staged->waits();
        const std::vector<FencePoint> fences =
            writeColour(*backend, devices.guest(), broker.nativeBacking(*staged), colour, staged->waits());
        auto lease = broker.commit(std::move(*staged), backend->nextProducerSubmission(producer), fences);
        if (!lease.has_value()) {
            ADD_FAILURE() << "commit: " << tovarin::canvas_cmd::imageFailureText(lease.error());
            return {};
        }
        return std::move(*lease);
    };

    VersionLease red = publish(1, {1, 0, 0, 1});
    ASSERT_FALSE(red.empty());
    {
        ReadBeginResult read = broker.beginRead(red, compositor);
        ASSERT_EQ(read.outcome, ReadOutcome::Opened) << tovarin::canvas_cmd::imageFailureText(read.failure);
        EXPECT_FALSE(read.access->waits().empty()); // the producer's write fences
        EXPECT_EQ(firstPixel(devices, *backend, *read.access), (std::vector<std::uint8_t>{0, 0, 255, 255}));
        // On Vulkan reads of one backing are exclusive.
        EXPECT_EQ(broker.beginRead(red, compositor).outcome, ReadOutcome::Busy);
        EXPECT_EQ(read.access->end(ImageReadRelease{}), ImageFailure::None);
    }

    // The next writer of the slot waits for the compositor's read to end.
    const std::uint64_t slot = red.descriptor().slot;
    red.reset();
    VersionLease green = publish(2, {0, 1, 0, 1});
    ASSERT_FALSE(green.empty());
    EXPECT_EQ(green.descriptor().slot, slot);
    EXPECT_FALSE(lastWaits.empty());
    ReadBeginResult read = broker.beginRead(green, compositor);
    ASSERT_EQ(read.outcome, ReadOutcome::Opened);
    EXPECT_EQ(firstPixel(devices, *backend, *read.access), (std::vector<std::uint8_t>{0, 255, 0, 255}));

    // The compositor detaches with its read open: the broker ends it and discharges the consumer.
    broker.revokeConsumer(*consumerId, ConsumerLossProof::Gone);
    EXPECT_TRUE(broker.consumerDischarged(*consumerId));
    EXPECT_EQ(broker.stats()[BrokerStat::OpenReads], 0u);
    EXPECT_EQ(read.access->end(ImageReadRelease{}), ImageFailure::None); // nothing left to end
    EXPECT_EQ(broker.beginRead(green, compositor).failure, ImageFailure::DeviceLost);

    broker.releaseCanvas({1, 1});
    green.reset();
    broker.retireRealm(1);
    EXPECT_TRUE(broker.realmRetired(1));
    EXPECT_FALSE(broker.hasBacking(slot));
    const BrokerStats stats = broker.stats();
    EXPECT_EQ(stats[BrokerStat::SlotsWithBacking], 0u);
    EXPECT_EQ(stats[BrokerStat::CommittedVersions], 0u);
    EXPECT_EQ(stats[BrokerStat::PendingReleases], 0u);
    EXPECT_EQ(stats[BrokerStat::PendingNativeAccesses], 0u);
}

} // namespace
} // namespace rhi::test
