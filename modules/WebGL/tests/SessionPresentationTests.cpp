#include "SessionTestSupport.h"
#include "SharedImagePoolTestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace tovarin::webgl {
namespace {

using test::chromiumPixel;
using test::clearDefault;
using test::mesaOptions;
using test::onGl;

// Clears each GL row of the default framebuffer to its own colour: row g gets the bits of g as
// red, green and blue, so every row of up to 8 is told apart.
void clearRowsApart(GuestGlSession& session, std::uint32_t width, std::uint32_t height) {
    onGl(session, [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
        glEnable(GL_SCISSOR_TEST);
        for (std::uint32_t g = 0; g < height; ++g) {
            glScissor(0, static_cast<GLint>(g), static_cast<GLsizei>(width), 1);
            glClearColor(static_cast<float>(g & 1), static_cast<float>((g >> 1) & 1),
                         static_cast<float>((g >> 2) & 1), 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        session.markDrawingBufferDirty();
    });
}

// The bytes of GL row g's clear: each channel fully off or on.
std::vector<int> rowColour(std::uint32_t g) {
    const auto bit = [g](int b) { return static_cast<int>((g >> b) & 1) * 255; };
    return {bit(0), bit(1), bit(2), 255};
}

// Heights whose middle row has no partner (odd) and one-row buffers, beside even ones.
constexpr std::array<std::uint32_t, 5> kRowCases = {1, 2, 5, 7, 8};

// Sessions presenting into real pools on SwiftShader: the guest device writes the read-back frame
// into a slot, the compositor device samples it.
class Presentation : public ::testing::TestWithParam<bool> {
protected:
    GuestGlSessionOptions options(std::uint32_t slots = 3) {
        GuestGlSessionOptions o = mesaOptions(rhi::test::PoolWidth, rhi::test::PoolHeight, GetParam());
        o.presentDevice = pool.devices.guest();
        o.createSharedImagePool = [this, slots](std::uint32_t width, std::uint32_t height) {
            rhi::SharedImagePoolDescriptor descriptor = rhi::test::poolDescriptor(slots, WGPUTextureFormat_BGRA8Unorm);
            descriptor.sessionId = ++poolsMade;
            descriptor.image.width = width;
            descriptor.image.height = height;
            descriptor.image.usage = static_cast<WGPUTextureUsage>(WGPUTextureUsage_RenderAttachment |
                                                                   WGPUTextureUsage_CopyDst);
            poolSizes.push_back({width, height});
            return pool.makePool(descriptor, errors.sink());
        };
        return o;
    }

    // Ends a frame and takes what it published, once the frame task ran.
    static std::optional<rhi::PresentedFrame> endAndTake(GuestGlSession& session, std::uint64_t sequence) {
        session.endFrame(sequence, 0, 0);
        session.flush();
        return session.takePresentedFrame();
    }

    // The compositor's view of a frame: its slot's pixels as RGBA.
    std::vector<int> compositorPixel(rhi::PresentedFrame frame, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t x = 0, std::uint32_t y = 0) {
        auto lease = rhi::consumePresentedFrame(std::move(frame));
        EXPECT_TRUE(lease) << lease.error();
        if (!lease) {
            return {};
        }
        const auto bytes = rhi::test::readTexture(*pool.devices.host, pool.devices.compositor(), lease->texture(),
                                                  width, height);
        EXPECT_TRUE(lease->release());
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        // BGRA slots.
        return {bytes.at(at + 2), bytes.at(at + 1), bytes.at(at), bytes.at(at + 3)};
    }

    rhi::test::PoolDevices pool;
    rhi::test::ErrorLog errors;
    std::uint64_t poolsMade = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> poolSizes;
};

// The published frame of a (0.2, 0.4, 0.6, 1) clear reads what Chromium reads back from the same
// clear, stamped with the frame's sequence and input lineage.
TEST_P(Presentation, PublishedFrameReadsTheClearColour) {
    std::atomic<int> wakes{0};
    GuestGlSessionOptions o = options();
    o.ownerWake = [&] { ++wakes; };
    GuestGlSession session(std::move(o));
    EXPECT_TRUE(session.attributes().premultipliedAlpha);
    EXPECT_NE(session.defaultFramebuffer(), 0u);
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    session.endFrame(5, 3, 16.5);
    session.flush(); // the frame task ran
    std::optional<rhi::PresentedFrame> frame = session.takePresentedFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->guestFrameSequence(), 5u);
    EXPECT_EQ(frame->inputSequence(), 3u);
    EXPECT_EQ(frame->inputTimestampMilliseconds(), 16.5);
    EXPECT_EQ(wakes.load(), GetParam() ? 1 : 0);
    EXPECT_EQ(compositorPixel(std::move(*frame), rhi::test::PoolWidth, rhi::test::PoolHeight),
              chromiumPixel("clearPixel"));
    EXPECT_EQ(session.sourceFrameSequence(), 6u);
    EXPECT_TRUE(errors.messages().empty());
}

// Without the device that writes the slots a pool could only publish blank frames.
TEST_P(Presentation, PoolWithoutItsGuestDeviceIsRefused) {
    GuestGlSessionOptions o = options();
    o.presentDevice = nullptr;
    EXPECT_EQ(test::thrown([&] { GuestGlSession session(std::move(o)); }),
              "WebGL read-back presentation requires the pool's guest WebGPU device");
}

// The slot image is upright: GL's top row is the image's first row.
TEST_P(Presentation, FrameIsUpright) {
    GuestGlSession session(options());
    onGl(session, [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, rhi::test::PoolHeight - 1, rhi::test::PoolWidth, 1);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        session.markDrawingBufferDirty();
    });
    auto frame = endAndTake(session, 1);
    ASSERT_TRUE(frame);
    auto lease = rhi::consumePresentedFrame(std::move(*frame));
    ASSERT_TRUE(lease) << lease.error();
    const auto bytes = rhi::test::readTexture(*pool.devices.host, pool.devices.compositor(), lease->texture(),
                                              rhi::test::PoolWidth, rhi::test::PoolHeight);
    EXPECT_EQ(bytes.at(2), 255); // first row red (BGRA)
    EXPECT_EQ(bytes.at(0), 0);
    EXPECT_EQ(bytes.at(rhi::test::PoolWidth * 4), 255); // second row blue
    EXPECT_TRUE(lease->release());
}

// Every row lands in its place, channels in the slot's order, whatever the height.
TEST_P(Presentation, EveryRowComesUpright) {
    GuestGlSession session(options());
    for (const std::uint32_t height : kRowCases) {
        session.resize(3, height);
        clearRowsApart(session, 3, height);
        auto frame = endAndTake(session, height);
        ASSERT_TRUE(frame) << height;
        auto lease = rhi::consumePresentedFrame(std::move(*frame));
        ASSERT_TRUE(lease) << lease.error();
        const auto bytes = rhi::test::readTexture(*pool.devices.host, pool.devices.compositor(),
                                                  lease->texture(), 3, height);
        EXPECT_TRUE(lease->release());
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < 3; ++x) {
                const std::size_t at = (std::size_t{y} * 3 + x) * 4;
                EXPECT_EQ(
                    (std::vector<int>{bytes.at(at + 2), bytes.at(at + 1), bytes.at(at), bytes.at(at + 3)}),
                    rowColour(height - 1 - y))
                    << "height " << height << ", row " << y << ", column " << x;
            }
        }
    }
}

// Frames without drawing into the default framebuffer publish nothing; the compositor keeps its
// last frame.
TEST_P(Presentation, UndrawnFramesPublishNothing) {
    GuestGlSession session(options());
    EXPECT_FALSE(endAndTake(session, 1));
    onGl(session, [&] {
        GLuint own = 0;
        glGenFramebuffers(1, &own);
        glBindFramebuffer(GL_FRAMEBUFFER, own);
        session.markDrawingBufferDirty(); // not the drawing buffer
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &own);
    });
    EXPECT_FALSE(endAndTake(session, 2));
}

// A frame nobody took is replaced by the next and its slot goes back to the pool, so publishing
// goes on indefinitely without takers.
TEST_P(Presentation, UntakenFramesReturnTheirSlots) {
    GuestGlSession session(options());
    for (std::uint64_t frame = 1; frame <= 7; ++frame) {
        clearDefault(session, {0, static_cast<float>(frame * 10) / 255, 0, 1});
        session.endFrame(frame, 0, 0);
    }
    session.flush();
    auto last = session.takePresentedFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->guestFrameSequence(), 7u);
    EXPECT_EQ(compositorPixel(std::move(*last), rhi::test::PoolWidth, rhi::test::PoolHeight)[1], 70);
    EXPECT_TRUE(errors.messages().empty());
}

// With every slot held by the compositor the frame's GL work still runs; the frame stays dirty and
// is published as soon as a slot comes back.
TEST_P(Presentation, FullPoolKeepsTheFrameForLater) {
    GuestGlSession session(options());
    std::vector<rhi::CompositorFrameLease> held;
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
        clearDefault(session, {1, 0, 0, 1});
        auto presented = endAndTake(session, frame);
        ASSERT_TRUE(presented);
        auto lease = rhi::consumePresentedFrame(std::move(*presented));
        ASSERT_TRUE(lease) << lease.error();
        held.push_back(std::move(*lease));
    }
    clearDefault(session, {0, 1, 0, 1});
    EXPECT_EQ(onGl(session, [] { return glGetError(); }), 0u);
    EXPECT_FALSE(endAndTake(session, 4));
    EXPECT_FALSE(session.isContextLost());
    EXPECT_TRUE(held.front().release());
    held.erase(held.begin());
    auto late = endAndTake(session, 5); // no new drawing: the kept frame goes out
    ASSERT_TRUE(late);
    EXPECT_EQ(late->guestFrameSequence(), 5u);
    EXPECT_EQ(compositorPixel(std::move(*late), rhi::test::PoolWidth, rhi::test::PoolHeight),
              (std::vector<int>{0, 255, 0, 255}));
    for (auto& lease : held) {
        EXPECT_TRUE(lease.release());
    }
    EXPECT_TRUE(errors.messages().empty());
}

// A loss revokes the pool and drops the frame nobody took; restoration presents through a new one.
TEST_P(Presentation, LossRevokesThePoolAndRestorationMakesANewOne) {
    GuestGlSession session(options());
    clearDefault(session, {1, 1, 0, 1});
    session.endFrame(1, 0, 0);
    session.loseContext(false); // runs after the frame task
    EXPECT_FALSE(session.takePresentedFrame());
    EXPECT_EQ(test::thrown([&] { session.flush(); }), "WebGL context is lost");
    session.restoreContext();
    EXPECT_EQ(poolsMade, 2u);
    clearDefault(session, {0, 1, 1, 1});
    auto frame = endAndTake(session, 2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->sessionId(), 2u);
    EXPECT_EQ(compositorPixel(std::move(*frame), rhi::test::PoolWidth, rhi::test::PoolHeight),
              (std::vector<int>{0, 255, 255, 255}));
}

// A resize asks for a pool of the new size and presents at that size.
TEST_P(Presentation, ResizeReplacesThePool) {
    GuestGlSession session(options());
    const std::uint64_t bytes = session.drawingBufferBytes();
    session.resize(rhi::test::PoolWidth, rhi::test::PoolHeight); // the current size: only a clear
    EXPECT_EQ(poolSizes.size(), 1u);
    session.resize(16, 8);
    ASSERT_EQ(poolSizes.size(), 2u);
    EXPECT_LT(session.drawingBufferBytes(), bytes);
    EXPECT_EQ(poolSizes.back(), (std::pair<std::uint32_t, std::uint32_t>{16, 8}));
    EXPECT_EQ(session.drawingBufferWidth(), 16u);
    clearDefault(session, {1, 0, 1, 1});
    auto frame = endAndTake(session, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image().width, 16u);
    EXPECT_EQ(compositorPixel(std::move(*frame), 16, 8, 15, 7), (std::vector<int>{255, 0, 255, 255}));
}

// With a pool the context is premultiplied whatever was asked, keeps the requested alpha (an RGB8
// drawing buffer without it) and antialiases in a multisampled drawing buffer it resolves.
TEST_P(Presentation, PoolAttributes) {
    GuestGlSessionOptions o = options();
    o.attributes.alpha = false;
    o.attributes.premultipliedAlpha = false;
    GuestGlSession session(std::move(o));
    EXPECT_FALSE(session.attributes().alpha);
    EXPECT_TRUE(session.attributes().premultipliedAlpha);
    EXPECT_TRUE(session.attributes().antialias);
    EXPECT_FALSE(session.attributes().preserveDrawingBuffer);
    EXPECT_EQ(session.drawingBufferFormat(), 0x8051u);
    clearDefault(session, {0.2F, 0.4F, 0.6F, 0.0F}); // alpha is not kept without an alpha channel
    auto frame = endAndTake(session, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(compositorPixel(std::move(*frame), rhi::test::PoolWidth, rhi::test::PoolHeight),
              chromiumPixel("clearPixel"));
    const GlSessionCreationTimings timings = session.creationTimings();
    EXPECT_GT(timings.contextNanoseconds, 0);
    EXPECT_GT(timings.sharedImagePoolNanoseconds, 0);
    EXPECT_GT(timings.drawingBufferNanoseconds, 0);
}

// A half-float drawing buffer still presents what was drawn.
TEST_P(Presentation, HalfFloatDrawingBufferPresents) {
    GuestGlSession session(options());
    ASSERT_EQ(session.drawingBufferStorage(0x881A, rhi::test::PoolWidth, rhi::test::PoolHeight), 0u);
    EXPECT_EQ(session.drawingBufferFormat(), 0x881Au);
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    auto frame = endAndTake(session, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(compositorPixel(std::move(*frame), rhi::test::PoolWidth, rhi::test::PoolHeight),
              chromiumPixel("clearPixel"));
    EXPECT_EQ(session.takeStashedError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mesa, Presentation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

// Without a pool, a drawn frame comes back as pixels for the compositor to upload: top row first,
// the clear Chromium reads back, premultiplied unless asked otherwise; an undrawn frame sends
// nothing, and the next drawn one starts from a cleared buffer.
class PixelPresentation : public ::testing::TestWithParam<bool> {
protected:
    GuestGlSessionOptions options() {
        GuestGlSessionOptions o = mesaOptions(8, 4, GetParam());
        o.presentPixels = true;
        return o;
    }
    static std::optional<PresentedPixels> endAndTake(GuestGlSession& session, std::uint64_t sequence) {
        session.endFrame(sequence, 0, 0);
        session.flush();
        return session.takePresentedPixels();
    }
    static std::vector<int> at(const image_loader::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * image.width + x) * 4;
        const auto v = [&](std::size_t k) { return std::to_integer<int>(image.pixels.at(k)); };
        return {v(i), v(i + 1), v(i + 2), v(i + 3)};
    }
};

TEST_P(PixelPresentation, DrawnFramesComeBackAsUprightPixels) {
    GuestGlSession session(options());
    EXPECT_FALSE(endAndTake(session, 1)) << "nothing drawn yet";
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    // The top row in GL's terms is the last: a scissored clear of it must come out first.
    onGl(session, [&] {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 3, 8, 1);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    });
    std::optional<PresentedPixels> frame = endAndTake(session, 7);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->image);
    EXPECT_EQ(frame->guestFrameSequence, 7u);
    EXPECT_EQ(frame->image->width, 8u);
    EXPECT_EQ(frame->image->height, 4u);
    EXPECT_TRUE(frame->image->premultipliedAlpha);
    EXPECT_FALSE(frame->image->opaque);
    EXPECT_EQ(at(*frame->image, 3, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(*frame->image, 3, 3), chromiumPixel("clearPixel"));
    EXPECT_FALSE(session.takePresentedFrame());
    EXPECT_FALSE(endAndTake(session, 8)) << "an undrawn frame keeps the last one on screen";
    // The next drawing starts from a cleared buffer.
    onGl(session, [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        session.markDrawingBufferDirty();
    });
    frame = endAndTake(session, 9);
    ASSERT_TRUE(frame);
    EXPECT_EQ(at(*frame->image, 0, 3), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(*frame->image, 4, 1), (std::vector<int>{0, 0, 0, 0}));
    // A resized buffer comes back at its new size.
    session.resize(5, 6);
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    frame = endAndTake(session, 10);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image->width, 5u);
    EXPECT_EQ(frame->image->height, 6u);
    EXPECT_EQ(at(*frame->image, 4, 5), chromiumPixel("clearPixel"));
}

// Every row lands in its place whatever the height.
TEST_P(PixelPresentation, EveryRowComesUpright) {
    GuestGlSession session(options());
    for (const std::uint32_t height : kRowCases) {
        session.resize(3, height);
        clearRowsApart(session, 3, height);
        std::optional<PresentedPixels> frame = endAndTake(session, height);
        ASSERT_TRUE(frame && frame->image) << height;
        ASSERT_EQ(frame->image->height, height);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < 3; ++x) {
                EXPECT_EQ(at(*frame->image, x, y), rowColour(height - 1 - y))
                    << "height " << height << ", row " << y << ", column " << x;
            }
        }
    }
}

TEST_P(PixelPresentation, AlphaAttributesTravelWithThePixels) {
    GuestGlSessionOptions straight = options();
    straight.attributes.premultipliedAlpha = false;
    GuestGlSession session(std::move(straight));
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    auto frame = endAndTake(session, 1);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->image->premultipliedAlpha);
    EXPECT_FALSE(frame->image->opaque);
    GuestGlSessionOptions opaque = options();
    opaque.attributes.alpha = false;
    GuestGlSession opaqueSession(std::move(opaque));
    clearDefault(opaqueSession, {0.2F, 0.4F, 0.6F, 0.0F});
    frame = endAndTake(opaqueSession, 1);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->image->opaque);
    EXPECT_EQ(at(*frame->image, 0, 0), chromiumPixel("clearPixel"));
}

INSTANTIATE_TEST_SUITE_P(Mesa, PixelPresentation, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

// The realm thread waits for the previous frame task only when it ends the next frame first.
TEST(ThreadedPresentation, FrameWaitsCountOnlyUnfinishedFrames) {
    GuestGlSession session(mesaOptions(8, 8, true));
    session.endFrame(1, 0, 0);
    session.flush();
    session.endFrame(2, 0, 0); // the first frame task had finished
    EXPECT_EQ(session.pendingFrameWaitsForTesting(), 0u);
    test::Gate release;
    test::Gate started;
    session.commandQueue()->post(0, [&] { return GlCommandQueue::Job([&] {
        started.open();
        release.wait();
    }); });
    ASSERT_TRUE(started.wait());
    session.endFrame(3, 0, 0); // queued behind the held entry
    std::thread opener([&] {
        // Opens only once the next end of frame found frame 3 unfinished.
        EXPECT_TRUE(test::eventually([&] { return session.pendingFrameWaitsForTesting() == 1; }));
        release.open();
    });
    session.endFrame(4, 0, 0); // waits for frame 3
    opener.join();
    EXPECT_EQ(session.pendingFrameWaitsForTesting(), 1u);
    const GlThreadCounters counters = session.takeGlThreadCounters();
    EXPECT_EQ(counters.frameWaits, 1u);
    EXPECT_GT(counters.frameWaitNanoseconds, 0u);
}

} // namespace
} // namespace tovarin::webgl
