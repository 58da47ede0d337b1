/*
 * Exercises the frame loop against a real window: beginFrame hands out a command buffer, endFrame
 * submits it, and present shows the image and moves on to the next slot. Slots are reused in turn,
 * and beginning a frame on a used slot first waits for that slot's earlier submission. The tests
 * follow this through three counters, for frames submitted, retired and presented, together with
 * the current index. The configuration tests need no device; the others share one fixture that
 * owns the window and swapchain. A declined, a failed and a lost-device present each leave index,
 * log and swapchain in a different state, which is what the later tests tell apart.
 */
#include "ResourceTestSupport.h"
#include "WindowTestSupport.h"
#include "rhi/FrameController.h"
#include "rhi/Swapchain.h"

#include <gtest/gtest.h>

namespace rhi {
namespace {

constexpr const char* kPresentWarning = "Surface present failed; recreating the swapchain.";

TEST(FrameControllerConfig, FramesInFlightFromTheEnvironmentText) {
    struct Case {
        const char* text;
        std::optional<std::uint8_t> expected;
    };
    // Of these texts only the exact "3" selects three frames; "03" and "33" fall back to 2 just as
    // "x" does. "0" and "1" give no value at all, so a caller can tell them from text that merely
    // falls back to the default.
    for (const Case& c : {Case{nullptr, 2}, Case{"", 2}, Case{"2", 2}, Case{"03", 2}, Case{"x", 2},
                          Case{"33", 2}, Case{"3", 3}, Case{"0", std::nullopt}, Case{"1", std::nullopt}}) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(FrameController::parseFramesInFlight(c.text), c.expected);
    }
    const FrameController::Config config = FrameController::pipelined(3);
    EXPECT_EQ(config.framesInFlight, 3);
    EXPECT_FALSE(config.waitBeforePresent);
    EXPECT_TRUE(config.pipelined);
    EXPECT_TRUE(config.retireAfterSubmit);
}

TEST(FrameControllerConfig, FrameIndexWrapsAndKeepsThePrevious) {
    // With three slots, current and previous run 0/0, 1/0, 2/1, 0/2. Before the first increment
    // there is no earlier frame, so both read 0.
    FrameIndex index(3);
    EXPECT_EQ(index.getCurrentIndex(), 0);
    EXPECT_EQ(index.getPreviousIndex(), 0);
    ++index;
    ++index;
    EXPECT_EQ(static_cast<std::uint8_t>(index), 2);
    EXPECT_EQ(index.getPreviousIndex(), 1);
    ++index;
    EXPECT_EQ(index.getCurrentIndex(), 0);
    EXPECT_EQ(index.getPreviousIndex(), 2);
}

TEST(FrameControllerConfig, DetachedControllerDrawsNothing) {
    // A default-built controller has no device or swapchain, and each of these calls must cope
    // with that rather than need a check first.
    FrameController controller;
    EXPECT_FALSE(controller);
    EXPECT_EQ(controller.beginFrame(), nullptr);
    EXPECT_FALSE(controller.nextSlotReady());
    EXPECT_EQ(controller.size(), 0);
}

class FrameControllerTest : public test::ResourceTest {
protected:
    void SetUp() override {
        // The display has to exist before a window can open. A fatal failure here makes GoogleTest
        // skip the test body.
        ASSERT_TRUE(test::ensureDisplay()) << "no X display and no Xvfb";
        ResourceTest::SetUp();
        window_ = test::showWindow(48, 32);
        swapchain_ = device_->createSwapchain(window_);
        ASSERT_TRUE(swapchain_);
    }
    void TearDown() override {
        // The swapchain was made from both device and window, so it is let go first, then the
        // device, and the window last.
        swapchain_ = Swapchain();
        ResourceTest::TearDown();
        window_._destroy();
    }

    // Begins a frame, clears the target to `colour`, ends it; false when the frame was skipped.
    bool drawFrame(FrameController& controller, const glm::vec4& colour) {
        CommandBuffer* commands = controller.beginFrame();
        // Without a command buffer no frame is open, so endFrame must not be called.
        if (!commands) {
            return false;
        }
        auto [slot, image] = controller.getCurrentTarget();
        EXPECT_EQ(slot, controller.getCurrentIndex());
        // ASSERT macros need a function returning void, so this expectation only records the
        // failure and the test below it guards the dereference.
        EXPECT_NE(image, nullptr);
        if (image) {
            commands->clear(*image, colour);
        }
        controller.endFrame();
        return true;
    }

    os::Window window_;
    Swapchain swapchain_;
};

// The fixture already derives from ResourceTest, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class FramesInFlight : public FrameControllerTest, public ::testing::WithParamInterface<std::uint8_t> {};

// A slot comes round again only after its previous submission finished; the last frame's pixels
// reach the window.
TEST_P(FramesInFlight, SlotsRotateAndRetireBeforeReuse) {
    const std::uint8_t slots = GetParam();
    FrameController controller(*device_, swapchain_, FrameController::pipelined(slots));
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller.size(), slots);
    constexpr std::uint64_t kFrames = 7;
    for (std::uint64_t frame = 0; frame < kFrames; ++frame) {
        EXPECT_EQ(controller.getCurrentIndex(), frame % slots);
        // Only the last of the seven frames is cyan, 0x00FFFF, and the earlier ones are red, so an
        // older frame still on screen cannot satisfy the pixel check at the end.
        const bool last = frame + 1 == kFrames;
        ASSERT_TRUE(drawFrame(controller,
                              last ? glm::vec4{0.0f, 1.0f, 1.0f, 1.0f} : glm::vec4{1.0f, 0.0f, 0.0f, 1.0f}));
        // Beginning this frame waited for the submission made `slots` frames ago.
        if (frame >= slots) {
            // With two slots, frame 2 reuses slot 0, so at least 2 - 2 + 1 = 1 submission has
            // retired. More may have finished by then, hence a lower bound.
            EXPECT_GE(controller.retiredSubmissionCount(), frame - slots + 1);
        }
        ASSERT_TRUE(controller.present());
    }
    EXPECT_EQ(controller.submittedCount(), kFrames);
    EXPECT_EQ(controller.surfacePresentationCount(), kFrames);
    // The last submissions may still be running, so the retired count can lag behind the submitted
    // one but not pass it.
    EXPECT_LE(controller.retiredSubmissionCount(), kFrames);
    std::uint32_t seen = 0;
    EXPECT_TRUE(test::waitForWindowColour(window_.getNativeData()->window, 48, 32, 0x00FFFF, &seen))
        << std::hex << "a pixel was 0x" << seen;
}

INSTANTIATE_TEST_SUITE_P(TwoAndThree, FramesInFlight, ::testing::Values(std::uint8_t{2}, std::uint8_t{3}));

// Serial: each present waits, so every submission has retired once it returns.
TEST_F(FrameControllerTest, WaitBeforePresentRetiresEachFrame) {
    FrameController controller(*device_, swapchain_, {2, true, false, false});
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(drawFrame(controller, {0.0f, 0.0f, 1.0f, 1.0f}));
        ASSERT_TRUE(controller.present());
        EXPECT_EQ(controller.retiredSubmissionCount(), frame);
    }
    // Nothing is outstanding after the waits, so the next begin would not block.
    EXPECT_TRUE(controller.nextSlotReady());
}

// With long work in frame 0 and no polling, frame 2's begin blocks on slot 0 and then counts it.
TEST_F(FrameControllerTest, ReusedSlotWaitsForItsSubmission) {
    FrameController controller(*device_, swapchain_, {2, false, false, false});
    ASSERT_NE(controller.beginFrame(), nullptr);
    // The long work is queued ahead of the frame's own submission, which therefore cannot finish
    // early.
    test::submitLongComputeWork(*device_);
    controller.endFrame();
    ASSERT_TRUE(controller.present());
    ASSERT_TRUE(drawFrame(controller, {1.0f, 1.0f, 1.0f, 1.0f}));
    ASSERT_TRUE(controller.present());
    // Two frames are out and none has been counted, so neither present waited; the wait has to
    // come from the third begin.
    EXPECT_EQ(controller.retiredSubmissionCount(), 0u);
    ASSERT_EQ(controller.getCurrentIndex(), 0);
    ASSERT_TRUE(drawFrame(controller, {1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_GE(controller.retiredSubmissionCount(), 1u);
    EXPECT_TRUE(controller.present());
}

TEST_F(FrameControllerTest, GuardDecidesThePresent) {
    FrameController controller(*device_, swapchain_, {2, false, false, false});

    // Declined: no log, index kept, the acquired image given up by a recreate.
    ASSERT_TRUE(drawFrame(controller, {1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(controller.getCurrentIndex(), 0); // endFrame does not move the slot
    // The guard receives the function that performs the present and decides whether to call it. An
    // empty optional means declined, which is neither success nor failure.
    const auto declined = controller.presentGuarded(
        [](const FrameController::PresentFunction&) { return std::optional<bool>{}; });
    EXPECT_FALSE(declined.has_value());
    EXPECT_EQ(controller.getCurrentIndex(), 0);
    EXPECT_EQ(controller.surfacePresentationCount(), 0u);
    EXPECT_TRUE(swapchain_.getBuffers().empty());
    EXPECT_EQ(log_.count(kPresentWarning), 0u);

    // The same slot again: it first waits for the submission just made.
    EXPECT_EQ(controller.retiredSubmissionCount(), 0u);
    // The slot did not advance, so this begin reuses slot 0 and the retired count goes from 0 to
    // 1.
    ASSERT_TRUE(drawFrame(controller, {0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(controller.retiredSubmissionCount(), 1u);
    EXPECT_EQ(controller.getCurrentIndex(), 0);
    // A guard that calls the function passes its result through, and only now does the index move
    // to 1.
    const auto presented = controller.presentGuarded(
        [](const FrameController::PresentFunction& presentNow) { return std::optional<bool>{presentNow()}; });
    EXPECT_EQ(presented, std::optional<bool>{true});
    EXPECT_EQ(controller.getCurrentIndex(), 1);
    EXPECT_EQ(controller.surfacePresentationCount(), 1u);

    // An empty guard does not count as permission to present: the exception reaches the caller.
    EXPECT_THROW((void)controller.presentGuarded({}), std::bad_function_call);
}

// A present with no image to show fails on a live device: the index moves, the warning is logged
// once and the swapchain is recreated, and the next frame draws again.
TEST_F(FrameControllerTest, FailedPresentRecreatesTheSwapchain) {
    FrameController controller(*device_, swapchain_, FrameController::pipelined(2));
    ASSERT_TRUE(drawFrame(controller, {1.0f, 0.0f, 0.0f, 1.0f}));
    swapchain_.recreate(); // drops the acquired image
    EXPECT_FALSE(controller.present());
    // Unlike a declined present, a failed one still uses up the slot.
    EXPECT_EQ(controller.getCurrentIndex(), 1);
    EXPECT_EQ(controller.surfacePresentationCount(), 0u);
    EXPECT_EQ(log_.count(spdlog::level::warn, kPresentWarning), 1u);
    ASSERT_TRUE(drawFrame(controller, {0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(controller.present());
    EXPECT_EQ(controller.surfacePresentationCount(), 1u);
}

TEST_F(FrameControllerTest, CountersSurviveReleaseAndAttach) {
    FrameController controller(*device_, swapchain_, FrameController::pipelined(2));
    ASSERT_TRUE(drawFrame(controller, {1.0f, 0.0f, 0.0f, 1.0f}));
    ASSERT_TRUE(controller.present());
    controller.releaseGpuResources();
    EXPECT_FALSE(controller);
    EXPECT_EQ(controller.size(), 0);
    EXPECT_EQ(controller.submittedCount(), 1u);
    EXPECT_EQ(controller.retiredSubmissionCount(), 1u); // the release waited for it

    // Attaching starts again at slot 0 with the new slot count, while the totals carry on: 1
    // before the release plus 1 after gives 2.
    controller.attachGpuDevice(*device_, swapchain_, FrameController::pipelined(3));
    EXPECT_TRUE(controller);
    EXPECT_EQ(controller.size(), 3);
    EXPECT_EQ(controller.getCurrentIndex(), 0);
    ASSERT_TRUE(drawFrame(controller, {0.0f, 0.0f, 1.0f, 1.0f}));
    ASSERT_TRUE(controller.present());
    EXPECT_EQ(controller.submittedCount(), 2u);
    EXPECT_EQ(controller.surfacePresentationCount(), 2u);

    // A move takes the counters along and leaves the source detached, with its count back at 0.
    FrameController moved(std::move(controller));
    EXPECT_FALSE(controller);
    EXPECT_EQ(controller.submittedCount(), 0u);
    EXPECT_EQ(moved.submittedCount(), 2u);
    EXPECT_TRUE(moved);
}

// After the device is lost nothing is presented, counted, advanced or logged.
TEST_F(FrameControllerTest, LostDeviceSkipsFramesQuietly) {
    FrameController controller(*device_, swapchain_, FrameController::pipelined(2));
    ASSERT_TRUE(drawFrame(controller, {1.0f, 0.0f, 0.0f, 1.0f}));
    device_->destroy();
    // Every expectation below depends on the loss being known already, so the test stops here if
    // it is not.
    ASSERT_TRUE(device_->isDeviceLost());
    EXPECT_FALSE(controller.present());
    EXPECT_EQ(controller.getCurrentIndex(), 0);
    EXPECT_EQ(controller.surfacePresentationCount(), 0u);
    EXPECT_EQ(controller.beginFrame(), nullptr);
    EXPECT_FALSE(controller.nextSlotReady());
    EXPECT_EQ(log_.count(kPresentWarning), 0u);
    controller.releaseGpuResources();
    // The one submission was made before the loss and stays counted after the release.
    EXPECT_EQ(controller.submittedCount(), 1u);
}

} // namespace
} // namespace rhi
