// Presented frames and compositor leases on SwiftShader: tokens that match their slot until they are
// consumed, discarded, released or revoked, and that keep the fences flowing between the devices.

#include "SharedImagePoolTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace rhi {
namespace {

using detail::SharedImageSlotState;
using test::allPixels;
using test::PoolHeight;
using test::PoolWidth;

class PresentedFrameTest : public ::testing::Test {
protected:
    void SetUp() override { target = pool.makePool(test::poolDescriptor(), errors.sink()); }

    PresentedFrame present(std::uint32_t slot, std::uint64_t frame, WGPUColor colour) {
        wgpu::Texture texture = target->acquireGuestTexture(slot, frame);
        EXPECT_TRUE(texture);
        if (texture) {
            test::clearTexture(pool.devices.guest(), texture, colour);
        }
        auto presented = target->endGuestAccess(slot, frame, true);
        EXPECT_TRUE(presented);
        return presented ? std::move(*presented) : PresentedFrame{};
    }
    CompositorFrameLease consume(PresentedFrame frame) {
        auto lease = consumePresentedFrame(std::move(frame));
        EXPECT_TRUE(lease) << lease.error();
        return lease ? std::move(*lease) : CompositorFrameLease{};
    }
    SharedImageSlotState stateOf(std::uint32_t slot) const {
        return target->slotSnapshotForTesting(slot).state;
    }

    test::PoolDevices pool;
    test::ErrorLog errors;
    std::unique_ptr<SharedImagePool> target;
};

TEST_F(PresentedFrameTest, MovesCarryTheTokenAndLeaveAnEmptySource) {
    PresentedFrame moved;
    {
        PresentedFrame frame = present(1, 5, {1, 0, 0, 1});
        frame.setInputLineage(77, 1234.5);
        frame.setGuestFrameSequence(9);
        moved = std::move(frame);
        EXPECT_FALSE(frame.valid());
        EXPECT_EQ(frame.slot(), 0u);
        EXPECT_EQ(frame.frame(), 0u);
        EXPECT_EQ(frame.inputSequence(), 0u);
        // The spent token is refused; destroying it touches nothing.
        EXPECT_EQ(consumePresentedFrame(std::move(frame)).error(), "PresentedFrame lease has expired");
    }
    EXPECT_EQ(moved.slot(), 1u);
    EXPECT_EQ(moved.frame(), 5u);
    EXPECT_EQ(moved.inputSequence(), 77u);
    EXPECT_EQ(moved.inputTimestampMilliseconds(), 1234.5);
    EXPECT_TRUE(moved.valid());
    EXPECT_EQ(stateOf(1), SharedImageSlotState::Presented);

    CompositorFrameLease lease = consume(std::move(moved));
    EXPECT_EQ(lease.guestFrameSequence(), 9u);
    EXPECT_EQ(consumePresentedFrame(std::move(moved)).error(), "PresentedFrame lease has expired");

    // Assigning over a live lease releases it first.
    CompositorFrameLease other = consume(present(2, 6, {0, 1, 0, 1}));
    lease = std::move(other);
    EXPECT_EQ(stateOf(1), SharedImageSlotState::Available);
    EXPECT_EQ(stateOf(2), SharedImageSlotState::CompositorHeld);
    EXPECT_FALSE(other);
    EXPECT_TRUE(lease.release());
    EXPECT_TRUE(lease.release()); // already empty
    EXPECT_TRUE(errors.messages().empty());
}

// A frame dropped unconsumed still passes through the compositor device: the guest's next lease of
// the slot waits on a compositor fence and sees its earlier pixels intact.
TEST_F(PresentedFrameTest, DiscardedFramePassesThroughTheCompositor) {
    {
        PresentedFrame dropped = present(0, 1, {0, 0, 1, 1});
        PresentedFrame replaced = present(1, 1, {0, 0, 1, 1});
        replaced = std::move(dropped); // discards slot 1's frame
        EXPECT_EQ(stateOf(1), SharedImageSlotState::Available);
        EXPECT_EQ(stateOf(0), SharedImageSlotState::Presented);
    }
    for (std::uint32_t slot : {0u, 1u}) {
        const auto snapshot = target->slotSnapshotForTesting(slot);
        EXPECT_EQ(snapshot.state, SharedImageSlotState::Available);
        EXPECT_GE(snapshot.returnFenceCount, 1u);
    }
    // The next lease loads the earlier content (nothing cleared it) after the compositor's fences.
    wgpu::Texture texture = target->acquireGuestTexture(0, 2);
    ASSERT_TRUE(texture);
    auto presented = target->endGuestAccess(0, 2, true);
    ASSERT_TRUE(presented);
    CompositorFrameLease lease = consume(std::move(*presented));
    EXPECT_TRUE(allPixels(test::readTexture(*pool.devices.host, pool.devices.compositor(), lease.texture(),
                                            PoolWidth, PoolHeight),
                          {0, 0, 255, 255}));
    EXPECT_TRUE(errors.messages().empty());
}

// Retiring leaves frames and leases working; revoking makes every token inert without a report.
TEST_F(PresentedFrameTest, RetirementKeepsTokensAndRevocationSilencesThem) {
    CompositorFrameLease beforeRetire = consume(present(0, 1, {1, 1, 1, 1}));
    PresentedFrame pending = present(1, 1, {1, 1, 1, 1});
    CompositorFrameLease afterRevoke = consume(present(2, 1, {1, 1, 1, 1}));
    target->retire();
    EXPECT_TRUE(beforeRetire.release());
    EXPECT_EQ(stateOf(0), SharedImageSlotState::Available);
    EXPECT_TRUE(pending.valid());

    target->revoke();
    EXPECT_FALSE(pending.valid());
    EXPECT_TRUE(pending.revoked());
    EXPECT_FALSE(afterRevoke.release());
    EXPECT_EQ(consumePresentedFrame(std::move(pending)).error(),
              "PresentedFrame lease is stale or has been revoked");
    EXPECT_TRUE(errors.messages().empty());
}

// A token from before a failure stays quiet afterwards: consuming it reports to the caller only.
TEST_F(PresentedFrameTest, TokensAfterAFailureDoNotReportAgain) {
    PresentedFrame pending = present(0, 1, {1, 0, 0, 1});
    CompositorFrameLease lease = consume(present(1, 1, {1, 0, 0, 1}));
    EXPECT_FALSE(target->endGuestAccess(2, 1, true)); // no lease there: fails the pool
    EXPECT_EQ(consumePresentedFrame(std::move(pending)).error(),
              "PresentedFrame lease is stale or has been revoked");
    EXPECT_FALSE(lease.release());
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Shared-image guest lease is stale or has already ended"});
}

} // namespace
} // namespace rhi
