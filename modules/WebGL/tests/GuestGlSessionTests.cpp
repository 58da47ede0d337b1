/*
 * Opens guest WebGL sessions on Mesa and checks what a caller can observe: construction errors,
 * drawing-buffer size and format, pixels, GL errors, memory accounting, threading and EGL
 * ownership. The parameterised tests run against both the inline and the threaded form, so a
 * behaviour they check must hold with and without a command queue. The usual path is to take
 * options from mesaOptions, adjust them, move them into a session, issue raw GL through onGl, and
 * then compare the session's getters or snapshot. Expected pixels come from Chromium recordings
 * through chromiumPixel, and expected failures are compared by message through thrown. The
 * process-wide memory budget and the EGL display are shared between sessions, so tests that touch
 * them depend on when sessions are destroyed.
 */
#include "SessionTestSupport.h"
#include "../src/EglCurrent.h"
#include "tovarin/webgl/AngleDispatch.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <thread>

namespace tovarin::webgl {
namespace {

using test::chromiumPixel;
using test::clearDefault;
using test::firstPixel;
using test::mesaOptions;
using test::onGl;
using test::thrown;

// Numeric values of the GL sized internal formats, as drawingBufferFormat reports them and
// drawingBufferStorage accepts them.
constexpr std::uint32_t kRgba8 = 0x8058;
constexpr std::uint32_t kRgb8 = 0x8051;
constexpr std::uint32_t kRgba16f = 0x881A;

// The parameter goes to mesaOptions as its third argument: false gives the inline form, true the
// threaded one, which has a command queue.
class SessionForms : public ::testing::TestWithParam<bool> {};

TEST_P(SessionForms, UnusableSizeIsRefusedBeforeAnyPoolIsMade) {
    // Two zero sides, then 0x80000000, which is 2147483648 and so one more than a signed 32-bit
    // EGLint can hold. A width of 0x7FFFFFFF would still be representable.
    for (const auto& [width, height] : {std::pair{0U, 4U}, std::pair{4U, 0U}, std::pair{0x80000000U, 1U}}) {
        GuestGlSessionOptions options = mesaOptions(width, height, GetParam());
        int pools = 0;
        // The factory counts its calls and returns null. If the size were checked after the pool
        // was made, the count would be 1 and the pool failure message would appear instead of the
        // size one.
        options.createSharedImagePool = [&](std::uint32_t, std::uint32_t) {
            ++pools;
            return std::unique_ptr<rhi::SharedImagePool>();
        };
        EXPECT_EQ(thrown([&] { GuestGlSession session(std::move(options)); }),
                  "WebGL drawing-buffer dimensions must be positive EGL integers");
        EXPECT_EQ(pools, 0);
    }
}

TEST_P(SessionForms, RefusedBackEndsAndAFailedPoolLeaveNothingBehind) {
    GuestGlSessionOptions metal = mesaOptions(4, 4, GetParam());
    metal.backend = AngleBackend::metal;
    EXPECT_EQ(thrown([&] { GuestGlSession session(std::move(metal)); }), "ANGLE Metal sessions require Apple platforms");
    GuestGlSessionOptions noPool = mesaOptions(4, 4, GetParam());
    // A null pool is how a factory reports failure. The constructor turns it into an exception and
    // does not go on without a pool.
    noPool.createSharedImagePool = [](std::uint32_t, std::uint32_t) { return std::unique_ptr<rhi::SharedImagePool>(); };
    EXPECT_EQ(thrown([&] { GuestGlSession session(std::move(noPool)); }), "WebGL shared-image pool creation failed");
}

// The effective attributes and the drawing buffer of the two presentation-less shapes.
TEST_P(SessionForms, OpensAnEs3ContextWithTheRequestedDrawingBuffer) {
    GuestGlSessionOptions plain = mesaOptions(7, 5, GetParam());
    // With alpha on and antialiasing off the session needs no framebuffer of its own, which is why
    // framebuffer 0 is expected below.
    plain.attributes.antialias = false;
    GuestGlSession withAlpha(std::move(plain));
    EXPECT_EQ(withAlpha.drawingBufferWidth(), 7u);
    EXPECT_EQ(withAlpha.drawingBufferHeight(), 5u);
    EXPECT_EQ(withAlpha.defaultFramebuffer(), 0u); // the guest draws into the pbuffer itself
    EXPECT_EQ(withAlpha.drawingBufferFormat(), kRgba8);
    EXPECT_EQ(withAlpha.glesMajorVersion(), 3);
    const GlContextAttributes attributes = withAlpha.attributes();
    EXPECT_TRUE(attributes.alpha);
    EXPECT_TRUE(attributes.depth);
    EXPECT_FALSE(attributes.stencil);
    EXPECT_TRUE(attributes.premultipliedAlpha);
    EXPECT_FALSE(attributes.preserveDrawingBuffer);
    const std::string version = onGl(withAlpha, [] {
        return std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    });
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // version string begins with this prefix.
    EXPECT_EQ(version.rfind("OpenGL ES 3", 0), 0u) << version;
    EXPECT_GT(withAlpha.drawingBufferBytes(), 0u);
    EXPECT_EQ(withAlpha.commandQueue() != nullptr, GetParam());

    GuestGlSessionOptions opaque = mesaOptions(3, 2, GetParam());
    // Dropping alpha alone is enough to give the session its own framebuffer, even with
    // antialiasing still off, and changes the reported format to RGB8.
    opaque.attributes.alpha = false;
    opaque.attributes.antialias = false;
    GuestGlSession rgb(std::move(opaque));
    EXPECT_NE(rgb.defaultFramebuffer(), 0u);
    EXPECT_EQ(rgb.drawingBufferFormat(), kRgb8);
    EXPECT_FALSE(rgb.attributes().alpha);
    EXPECT_FALSE(rgb.attributes().antialias);
}

// Chromium's readPixels of the same clear.
TEST_P(SessionForms, ClearReadsWhatChromiumReads) {
    GuestGlSessionOptions options = mesaOptions(2, 2, GetParam());
    options.attributes.antialias = false;
    GuestGlSession session(std::move(options));
    // In an 8-bit buffer these channels are stored as 51, 102, 153 and 255, for instance 0.2 * 255
    // = 51, so no rounding is involved.
    clearDefault(session, {0.2F, 0.4F, 0.6F, 1.0F});
    // The pixel is copied into a vector inside the callable, because the array it was read into
    // ends with that callable.
    const std::vector<int> pixel = onGl(session, [&] {
        std::array<std::uint8_t, 4> read{};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
        return std::vector<int>(read.begin(), read.end());
    });
    EXPECT_EQ(pixel, chromiumPixel("clearPixel"));
}

// Snapshots give straight alpha, as Chromium's drawImage of a WebGL canvas does.
TEST_P(SessionForms, SnapshotsMatchChromium) {
    struct Case {
        const char* recorded;
        bool alpha;
        bool antialias;
        std::array<float, 4> colour;
    };
    // The first two cases clear to the same colour and differ only in alpha. With alpha, the
    // stored red 128 is premultiplied by alpha 128, so straight red is 128 * 255 / 128 = 255.
    // Without alpha there is nothing to divide by, and red stays 128. The third case makes the
    // snapshot come from a multisampled buffer.
    const Case cases[] = {
        {"snapshotPremultipliedRed", true, false, {128 / 255.0F, 0, 0, 128 / 255.0F}},
        {"snapshotOpaque", false, false, {128 / 255.0F, 0, 0, 128 / 255.0F}},
        {"snapshotMultisampled", true, true, {0.2F, 0.4F, 0.6F, 1.0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        GuestGlSessionOptions options = mesaOptions(2, 2, GetParam());
        options.attributes.alpha = c.alpha;
        options.attributes.antialias = c.antialias;
        GuestGlSession session(std::move(options));
        EXPECT_EQ(session.attributes().antialias, c.antialias);
        // The guest draws straight into the pbuffer, framebuffer 0, only when alpha is on and
        // antialiasing is off. Either other choice requires a framebuffer owned by the session.
        EXPECT_EQ(session.defaultFramebuffer() != 0, c.antialias || !c.alpha);
        clearDefault(session, c.colour);
        const auto image = snapshotDrawingBuffer(session);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 2u);
        EXPECT_EQ(image->height, 2u);
        // Two by two pixels at four bytes each, with no row padding. This is an assertion because
        // firstPixel goes on to read the data.
        ASSERT_EQ(image->pixels.size(), 16u);
        EXPECT_EQ(firstPixel(*image), chromiumPixel(c.recorded));
    }
}

// The snapshot's first row is the top one.
TEST_P(SessionForms, SnapshotRowsRunTopDown) {
    // One pixel wide and two high, so each row is exactly four bytes and the row order can be read
    // from the byte offset.
    GuestGlSessionOptions options = mesaOptions(1, 2, GetParam());
    options.attributes.antialias = false;
    GuestGlSession session(std::move(options));
    onGl(session, [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom, so y = 1 limits the clear to the upper of the two rows
        // and leaves y = 0 untouched.
        glScissor(0, 1, 1, 1); // GL's upper row
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    });
    const auto image = snapshotDrawingBuffer(session);
    ASSERT_TRUE(image);
    EXPECT_EQ(firstPixel(*image), (std::vector<int>{255, 0, 0, 255}));
    // The second row starts at byte 4, and its alpha is 3 bytes further on. A bottom-up snapshot
    // would show the red row here, with alpha 255.
    EXPECT_EQ(std::to_integer<int>(image->pixels[4 + 3]),
              0); // the lower row stays cleared to transparent black
}

// GL errors pending before the session's own GL work reach the script later, oldest first.
TEST_P(SessionForms, PendingErrorsAreStashedAcrossSessionWork) {
    GuestGlSessionOptions options = mesaOptions(4, 4, GetParam());
    options.attributes.alpha = false; // a drawing buffer of its own, reallocated by resize
    GuestGlSession session(std::move(options));
    onGl(session, [] { glEnable(0xFFFF); }); // GL_INVALID_ENUM
    session.resize(8, 8);
    // The resize from 4 x 4 to 8 x 8 reallocated the buffer, and the session moved the pending
    // error out of GL into its stash first. GL itself therefore reports no error.
    EXPECT_EQ(onGl(session, [] { return glGetError(); }), 0u);
    onGl(session, [] { glLineWidth(-1.0F); }); // GL_INVALID_VALUE
    session.resize(8, 8);                     // only a clear, which stashes nothing
    // The size was already 8 x 8, so nothing was reallocated and the error stayed in GL. Reading
    // it here also clears it, so the same bad call must be made again before the next step.
    EXPECT_EQ(onGl(session, [] { return glGetError(); }), 0x0501u);
    onGl(session, [] { glLineWidth(-1.0F); });
    // One more column is enough to force a reallocation, which stashes the second error behind the
    // first.
    session.resize(9, 8);
    // The stash is read in the order the errors were raised: GL_INVALID_ENUM from the first
    // resize, then GL_INVALID_VALUE from the last. Each read removes an entry, and an empty stash
    // gives 0.
    EXPECT_EQ(session.takeStashedError(), 0x0500u);
    EXPECT_EQ(session.takeStashedError(), 0x0501u);
    EXPECT_EQ(session.takeStashedError(), 0u);
    EXPECT_EQ(session.drawingBufferWidth(), 9u);
}

// A zero-width storage resizes the surface to 1 x 10 and allocates 0 x 10, which succeeds.
TEST_P(SessionForms, DrawingBufferStorageWithAZeroSide) {
    GuestGlSessionOptions options = mesaOptions(4, 4, GetParam());
    options.attributes.alpha = false;
    GuestGlSession session(std::move(options));
    EXPECT_EQ(session.drawingBufferStorage(kRgba16f, 0, 10), 0u);
    // The getters report the storage the guest asked for, not the surface behind it, which is 1
    // pixel wide at this point.
    EXPECT_EQ(session.drawingBufferWidth(), 0u);
    EXPECT_EQ(session.drawingBufferHeight(), 10u);
    EXPECT_EQ(session.drawingBufferFormat(), kRgba16f);
    // Returning to 4 x 4 shows the zero-sided state can be left again. It also sets the size that
    // the failing call below repeats.
    EXPECT_EQ(session.drawingBufferStorage(kRgba8, 4, 4), 0u);
    EXPECT_EQ(session.drawingBufferWidth(), 4u);
    // Failing allocations: at the current size only the storage fails; a resize loses the context.
    session.failDrawingBufferAllocationsForTesting(true);
    // The storage is already 4 x 4, so the surface needs no resize and the failure comes back as
    // GL_OUT_OF_MEMORY with the context still usable.
    EXPECT_EQ(session.drawingBufferStorage(kRgba8, 4, 4), 0x0505u);
    EXPECT_FALSE(session.isContextLost());
    session.resize(8, 8);
    EXPECT_TRUE(session.isContextLost());
}

// A resize beyond what Mesa can give is clamped to its own limits, read here from Mesa directly.
TEST_P(SessionForms, ResizeBeyondTheLimitsIsClamped) {
    GuestGlSessionOptions options = mesaOptions(4, 4, GetParam());
    options.attributes.alpha = false;
    GuestGlSession session(std::move(options));
    // The current display and context belong to the calling thread, so these queries must run
    // where the session's context is current.
    const std::int64_t limit = onGl(session, [] {
        GLint renderbuffer = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
        std::array<GLint, 2> viewport{};
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
        EGLint pbuffer = 0;
        EGLConfig config = nullptr;
        EGLint id = 0;
        // The pbuffer limit is a property of the config. The context gives its config id, and
        // choosing by that id yields the one matching config, whose limit can then be read.
        eglQueryContext(eglGetCurrentDisplay(), detail::currentEglContext(), EGL_CONFIG_ID, &id);
        const EGLint wanted[] = {EGL_CONFIG_ID, id, EGL_NONE};
        EGLint count = 0;
        eglChooseConfig(eglGetCurrentDisplay(), wanted, &config, 1, &count);
        eglGetConfigAttrib(eglGetCurrentDisplay(), config, EGL_MAX_PBUFFER_WIDTH, &pbuffer);
        // The smallest limit decides, because the width has to fit the renderbuffer, the viewport
        // and the pbuffer alike.
        return std::min<std::int64_t>({renderbuffer, viewport[0], pbuffer});
    });
    ASSERT_GT(limit, 16);
    // With a limit of 16384 this asks for 17384 and gets 16384. The height stays 16, so an
    // oversized side is cut on its own and the aspect ratio is not kept.
    session.resize(static_cast<std::uint32_t>(limit) + 1000, 16);
    EXPECT_EQ(session.drawingBufferWidth(), static_cast<std::uint32_t>(limit));
    EXPECT_EQ(session.drawingBufferHeight(), 16u);
    EXPECT_FALSE(session.isContextLost());
    // Only sides that are too large are clamped. A zero side throws here, although
    // drawingBufferStorage accepts one.
    EXPECT_EQ(thrown([&] { session.resize(0, 4); }), "WebGL drawing-buffer dimensions must be positive EGL integers");
}

// A reallocated drawing buffer keeps the guest's bindings: a binding of the old buffer names the new
// one, other bindings stay.
TEST_P(SessionForms, ReallocationKeepsTheGuestsBindings) {
    GuestGlSessionOptions options = mesaOptions(4, 4, GetParam());
    options.attributes.alpha = false;
    GuestGlSession session(std::move(options));
    // The read and draw targets are bound to different framebuffers, so the test can tell a
    // rebinding of the session's buffer from one that overwrites both targets.
    const GLuint own = onGl(session, [&] {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, session.defaultFramebuffer());
        return framebuffer;
    });
    const std::uint32_t before = session.defaultFramebuffer();
    session.resize(12, 6);
    // The name has to change for this test to prove anything: had it stayed the same, the draw
    // binding would match without being updated.
    EXPECT_NE(session.defaultFramebuffer(), before);
    const auto [draw, read] = onGl(session, [] {
        GLint d = 0;
        GLint r = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &d);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &r);
        return std::pair{static_cast<std::uint32_t>(d), static_cast<GLuint>(r)};
    });
    EXPECT_EQ(draw, session.defaultFramebuffer());
    EXPECT_EQ(read, own);
}

// Closing is final and idempotent; each close raises source cancellation again.
TEST_P(SessionForms, CloseIsFinal) {
    GuestGlSession session(mesaOptions(4, 4, GetParam()));
    const std::uint64_t generation = session.sourceCancellationGeneration();
    session.close();
    EXPECT_TRUE(session.isContextLost());
    EXPECT_TRUE(session.sourceCancelFlag()->load());
    // The counter is compared with its value before closing, so the test does not depend on where
    // it starts. Here it rises by one, and the repeated close below raises it once more.
    EXPECT_EQ(session.sourceCancellationGeneration(), generation + 1);
    session.close();
    EXPECT_EQ(session.sourceCancellationGeneration(), generation + 2);
    // Restoring has no effect after a close, so the context stays lost, a snapshot comes back
    // empty and no drawing-buffer bytes remain charged.
    session.restoreContext();
    EXPECT_TRUE(session.isContextLost());
    EXPECT_FALSE(snapshotDrawingBuffer(session));
    EXPECT_EQ(session.drawingBufferBytes(), 0u);
}

TEST_P(SessionForms, SourceCancellationCountsEveryRequest) {
    GuestGlSession session(mesaOptions(2, 2, GetParam()));
    EXPECT_FALSE(session.sourceCancelFlag()->load());
    session.requestSourceCancellation();
    session.requestSourceCancellation();
    // Invalidating the source generation moves the same counter as a cancellation request: from 0,
    // two requests and one invalidation make 3.
    session.invalidateSourceGeneration();
    EXPECT_EQ(session.sourceCancellationGeneration(), 3u);
    EXPECT_TRUE(session.sourceCancelFlag()->load());
    session.endFrame(41, 7, 12.5);
    // The sequence is one past the first argument of endFrame, so 41 gives 42.
    EXPECT_EQ(session.sourceFrameSequence(), 42u);
}

// The lambda names the two runs, so a failure shows which form of session it came from.
INSTANTIATE_TEST_SUITE_P(Mesa, SessionForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "Inline"; });

// Drawing buffers are held against their context's budget and the process's before EGL and GL
// allocate them; a session past either is refused, and what a session held is given back with it.
TEST(SessionBudgets, DrawingBuffersPastTheBudgetsAreRefused) {
    GuestGlSessionOptions large = mesaOptions(4096, 4096, false);
    large.attributes.antialias = true;
    large.attributes.depth = true;
    large.attributes.stencil = true;
    // The budget is 1 MiB. At four bytes a pixel, 4096 x 4096 takes 64 MiB for a single colour
    // plane, before samples, depth and stencil are counted.
    large.memoryBudgetBytes = 1 << 20;
    EXPECT_EQ(thrown([&] { GuestGlSession session(large); }), "Could not allocate the WebGL drawing buffer");

    // This budget is shared by the whole process, so the old value is kept and put back at the
    // end. Otherwise later tests would run under the small one.
    const std::uint64_t budget = processGpuMemoryBudget();
    const std::uint64_t held = processDrawingBufferBytes();
    // Leaves 1 MiB above what is already in use. One colour plane of 64 x 64 needs 16 KiB and
    // fits, while one of 1024 x 1024 needs 4 MiB and does not.
    setProcessGpuMemoryBudget(processGpuMemoryCharged() + held + (1 << 20));
    {
        GuestGlSession small(mesaOptions(64, 64, false));
        EXPECT_EQ(processDrawingBufferBytes(), held + small.drawingBufferBytes());
        EXPECT_EQ(thrown([&] { GuestGlSession session(mesaOptions(1024, 1024, false)); }),
                  "Could not allocate the WebGL drawing buffer");
    }
    // Equality with the starting value covers two things: the small session gave its bytes back
    // when destroyed, and the refused session left none charged.
    EXPECT_EQ(processDrawingBufferBytes(), held);
    // The helper returns this text when nothing is thrown, so the line checks that a session of
    // the earlier size can be opened again.
    EXPECT_EQ(thrown([&] { GuestGlSession session(mesaOptions(64, 64, false)); }), "(nothing thrown)");
    setProcessGpuMemoryBudget(budget);
}

// The inline form belongs to the thread that made it.
TEST(InlineSession, RefusesOtherThreads) {
    GuestGlSession session(mesaOptions(2, 2, false));
    std::string refused;
    // The exception has to be caught inside the new thread, since one that escapes a std::thread
    // ends the process. The string is read only after the join, so the two threads never touch it
    // at once.
    std::thread other([&] { refused = thrown([&] { session.makeCurrent(); }); });
    other.join();
    EXPECT_EQ(refused, "WebGL session requires its realm owner thread");
}

// Mirrors answer on the realm thread without a round trip; the counters count the real ones.
TEST(ThreadedSession, GettersDoNotWaitAndCountersCountWaits) {
    GuestGlSessionOptions options = mesaOptions(6, 3, true);
    options.attributes.alpha = false;
    GuestGlSession session(std::move(options));
    (void)session.takeGlThreadCounters();
    // The counters were taken just before this, which drops the waits from construction, so the
    // zero below covers only these getters.
    EXPECT_EQ(session.drawingBufferWidth(), 6u);
    EXPECT_EQ(session.drawingBufferHeight(), 3u);
    EXPECT_NE(session.defaultFramebuffer(), 0u);
    (void)session.attributes();
    EXPECT_EQ(session.takeGlThreadCounters().flushWaits, 0u);
    session.finish();
    session.resize(9, 4);
    EXPECT_EQ(session.drawingBufferWidth(), 9u);
    const GlThreadCounters counters = session.takeGlThreadCounters();
    // One wait for finish and one for resize. The width getter between them adds none, since it
    // answers from the mirror.
    EXPECT_EQ(counters.flushWaits, 2u);
    EXPECT_GT(counters.ownerNanoseconds, 0u);
    // Taking the counters also resets them, so a second take with no work in between reads zero.
    const GlThreadCounters again = session.takeGlThreadCounters();
    EXPECT_EQ(again.flushWaits, 0u);
    EXPECT_EQ(again.frameWaits, 0u);
}

// Destroying a session with work in flight still runs that work before the GL thread ends.
TEST(ThreadedSession, DestructionDrainsQueuedWork) {
    // Declared outside the inner scope because queued jobs still increment it while the session is
    // being destroyed. It is atomic because they do so on the GL thread.
    std::atomic<int> ran{0};
    {
        auto session = std::make_unique<GuestGlSession>(mesaOptions(16, 16, true));
        // The jobs hold the plain pointer by value, so they do not read the unique_ptr while it is
        // destroying the session.
        GuestGlSession* raw = session.get();
        for (int i = 0; i < 500; ++i) {
            // What is posted is a callable that produces the job, and the GL work sits in the
            // inner callable. Only that inner part increments the counter, so the final 500 proves
            // the jobs themselves ran.
            raw->commandQueue()->post(8, [&, raw] {
                return GlCommandQueue::Job([&, raw] {
                    raw->makeCurrent();
                    glClearColor(0.1F, 0.2F, 0.3F, 1.0F);
                    glClear(GL_COLOR_BUFFER_BIT);
                    raw->markDrawingBufferDirty();
                    ++ran;
                });
            });
        }
        session->endFrame(1, 0, 0);
    }
    EXPECT_EQ(ran.load(), 500);
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// Sessions share one initialised display; the last one to let go terminates it.
TEST(SessionDisplays, TheLastSessionTerminatesTheSharedDisplay) {
    // Held by pointer so that the two sessions can be ended one at a time, in a chosen order.
    auto first = std::make_unique<GuestGlSession>(test::mesaOptions(2, 2, false));
    auto second = std::make_unique<GuestGlSession>(test::mesaOptions(2, 2, false));
    // The EGL handles are fetched while both sessions live, because the display is queried again
    // after the sessions are gone.
    const auto a = first->vulkanSourceOwner();
    const auto b = second->vulkanSourceOwner();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->display, b->display);
    EXPECT_TRUE(a->ownsDisplayReference);
    EXPECT_NE(a->context, b->context);
    first.reset();
    // The second session still holds its reference, so the display stays initialised and the query
    // succeeds.
    EXPECT_NE(eglQueryString(b->display, EGL_VENDOR), nullptr);
    second.reset();
    EXPECT_EQ(eglQueryString(b->display, EGL_VENDOR), nullptr);
    // EGL keeps the error of the latest call on this thread, so this must directly follow the
    // failed query. Another EGL call in between would replace the error.
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// The texture-source transport may take the EGL objects over at closing; then the session releases
// neither them nor its display reference.
TEST(SessionDisplays, SourceCleanupThatKeepsTheObjects) {
    GuestGlSession session(test::mesaOptions(2, 2, false));
    const auto owner = session.vulkanSourceOwner();
    ASSERT_TRUE(owner);
    int calls = 0;
    VulkanSourceOwner handed;
    session.setVulkanSourceCleanup([&](VulkanSourceOwner objects) {
        ++calls;
        handed = objects;
        // Returning false tells the session that the objects were kept, so it must not destroy
        // them.
        return false;
    });
    session.close();
    session.close();
    // The cleanup runs on the first close only. A second call would hand over the same objects
    // twice.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handed.context, owner->context);
    EXPECT_EQ(handed.surface, owner->surface);
    EXPECT_TRUE(handed.ownsDisplayReference);
    // The display and the context both still answer after the close, which shows that neither was
    // released by the session.
    EXPECT_NE(eglQueryString(handed.display, EGL_VENDOR), nullptr);
    EGLint id = 0;
    EXPECT_EQ(eglQueryContext(handed.display, handed.context, EGL_CONFIG_ID, &id), EGL_TRUE);
    // What the transport would do with them later.
    detail::makeEglCurrent(handed.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The context was made non-current just above, because EGL puts off destroying a context for
    // as long as it is current on a thread.
    eglDestroyContext(handed.display, handed.context);
    eglDestroySurface(handed.display, handed.surface);
}

// Off the GL thread a threaded session hands out no EGL objects and ignores cleanups.
TEST(SessionDisplays, ThreadedOwnerIsOnlyVisibleOnTheGlThread) {
    GuestGlSession session(test::mesaOptions(2, 2, true));
    EXPECT_FALSE(session.vulkanSourceOwner());
    // The same call sent through the command queue runs on the GL thread and does find the
    // objects, so the empty result above depends on the calling thread and not on the session's
    // state.
    const bool onGlThread = session.commandQueue()->invokeWithFailurePolicy(
        [&] { return session.vulkanSourceOwner().has_value(); });
    EXPECT_TRUE(onGlThread);
    int calls = 0;
    // Set from the realm thread, so the session ignores it and the close below leaves the count at
    // 0.
    session.setVulkanSourceCleanup([&](VulkanSourceOwner) {
        ++calls;
        return true;
    });
    session.close();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tovarin::webgl
