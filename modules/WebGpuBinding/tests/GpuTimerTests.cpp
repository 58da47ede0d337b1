// GPU timers on the software Vulkan driver: the frame timer rides in the frame's one submission and
// answers, pass timers sample one frame in 30, and the guest timestamp policy and census.

#include "SessionTestSupport.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <sstream>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;

// Fixture for the timer tests: a started device, a tiny render target, a trivial pipeline and a
// two-entry timestamp query set. The tests record through pass() inside frame(), which makes the
// session calls in the order of a real guest frame, and then pump until the asynchronous readbacks
// have arrived.
class GpuTimerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(startDevice());
        session_->setFrameSubmitPolicy({32, 2'097'152, 0}); // no early submission on a slow machine
        WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        descriptor.size = {4, 4, 1};
        descriptor.format = WGPUTextureFormat_RGBA8Unorm;
        descriptor.usage = WGPUTextureUsage_RenderAttachment;
        // Just the view's token is kept; the texture's token is dropped once the view exists.
        view_ = session_->createTextureView(session_->createTexture(descriptor, {}), WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
        guestStamps_ = session_->createQuerySet(timestampQueries(), {});
        // The vertex shader puts every vertex on the same point, so the triangles have no area.
        // The tests need the draws to be counted, not to produce pixels.
        pipeline_ = renderPipeline(shader("@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }"
                                          "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }"),
                                   WGPUPrimitiveTopology_TriangleList);
    }
    // Two entries, matching the write indices 0 and 1 that pass() uses for the beginning and the
    // end of a pass.
    static WGPUQuerySetDescriptor timestampQueries() {
        WGPUQuerySetDescriptor descriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
        descriptor.type = WGPUQueryType_Timestamp;
        descriptor.count = 2;
        return descriptor;
    }
    // Asks the started device, so it is of use only after SetUp. Tests that need real timings skip
    // when it returns false.
    bool timestampsAvailable() const {
        const auto features = session_->deviceFeatures();
        return std::find(features.begin(), features.end(), WGPUFeatureName_TimestampQuery) != features.end();
    }
    // One render pass with `draws` draws; with guest timestamp writes when `stamped`. Its pass token.
    Token pass(Token commands, std::string label, int draws, bool stamped = false) {
        WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        colour.view = session_->textureViewHandle(view_).get();
        colour.loadOp = WGPULoadOp_Clear;
        colour.storeOp = WGPUStoreOp_Store;
        // Filled in for every pass but attached only when `stamped` is set. Like `colour`, it is a
        // local that the descriptor points to, so it has to live until beginRenderPass has
        // returned.
        WGPUPassTimestampWrites writes = WGPU_PASS_TIMESTAMP_WRITES_INIT;
        writes.querySet = session_->querySetHandle(guestStamps_).get();
        writes.beginningOfPassWriteIndex = 0;
        writes.endOfPassWriteIndex = 1;
        WGPURenderPassDescriptor descriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &colour;
        descriptor.timestampWrites = stamped ? &writes : nullptr;
        session_->commandEncoderUseTexture(commands, view_);
        const Token p = session_->beginRenderPass(commands, descriptor, std::move(label));
        session_->renderPassSetPipeline(p, pipeline_);
        for (int i = 0; i < draws; ++i) {
            // Three vertices and two instances, which the pass statistics count as 6 vertices a
            // draw.
            session_->renderPassDraw(p, 3, 2, 0, 0);
        }
        session_->endRenderPass(p);
        return p;
    }
    // One guest frame: timer begin, the passes, the frame's end.
    void frame(const std::function<void(Token)>& passes) {
        session_->markGuestFrameBoundary();
        session_->writeFrameGpuTimestampBegin();
        const Token commands = encoder();
        passes(commands);
        ASSERT_TRUE(submitEncoder(commands));
        session_->endFrame();
    }

    // Session tokens, not native handles: pass() looks up the native view and query set anew for
    // each pass.
    Token view_;
    Token guestStamps_;
    Token pipeline_;
};

TEST_F(GpuTimerTest, TheFrameTimerRidesInTheFramesOneSubmissionAndAnswers) {
    // Before the first frame both entries are false. The first then reports whether the device has
    // timestamp queries, while the second turns true either way, so it must not be read as
    // "supported".
    EXPECT_EQ(session_->frameGpuTimerSupported(), (std::array<bool, 2>{false, false}));
    const std::uint64_t before = session_->dawnSubmitCount();
    frame([&](Token commands) { pass(commands, "scene", 1); });
    EXPECT_EQ(session_->frameGpuTimerSupported(), (std::array<bool, 2>{timestampsAvailable(), true}));
    if (!timestampsAvailable()) {
        GTEST_SKIP() << "the driver has no timestamp queries";
    }
    // One more submission than before the frame: the timer's own commands may not cost a second
    // one.
    EXPECT_EQ(session_->dawnSubmitCount(), before + 1);
    // The result arrives through an asynchronous buffer map, so latestFrameGpuMs() has a value to
    // check only after this completion has been pumped.
    ASSERT_TRUE(pumpUntil([&] { return session_->frameGpuTimerDebug().completions == 1; }));
    EXPECT_EQ(session_->frameGpuTimerDebug().status, static_cast<std::uint32_t>(WGPUMapAsyncStatus_Success));
    ASSERT_TRUE(session_->latestFrameGpuMs().has_value());
    EXPECT_GE(*session_->latestFrameGpuMs(), 0.0f);
    // Equal ticks are accepted, since so small a frame can begin and end within one tick of the
    // clock.
    EXPECT_GE(session_->frameGpuTimerDebug().endTicks, session_->frameGpuTimerDebug().beginTicks);
    // The timer's own map must not be left in the count of completions that the guest is waiting
    // for.
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
}

TEST_F(GpuTimerTest, PassTimersSampleTheThirtiethFrameAndAggregateByLabel) {
    if (!timestampsAvailable()) {
        GTEST_SKIP() << "the driver has no timestamp queries";
    }
    session_->setPassGpuTimingsEnabled(true);
    // Runs frames 1 to 29, so that the next call to frame() is the thirtieth, the sampled one.
    for (int f = 1; f < 30; ++f) {
        frame([&](Token commands) { pass(commands, "a", 1); });
    }
    // A value-initialised array is all false, so this waits until none of the three readback slots
    // is in use and frame 30 is free to be sampled.
    ASSERT_TRUE(pumpUntil([&] { return impl().frameTimer.busy == std::array<bool, 3>{}; }));
    // Unsampled frames count only the compute row.
    std::vector<GuestPassGpuTiming> rows = session_->takePassGpuTimings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "compute");
    EXPECT_EQ(rows[0].frames, 29.0);
    // Frame 30 records "a" twice with another pass between them, so its row has to be merged by
    // label and not by adjacency.
    frame([&](Token commands) {
        pass(commands, "a", 2);
        pass(commands, "b", 1);
        pass(commands, "a", 3);
        pass(commands, "", 1);
        pass(commands, "stamped", 1, true); // keeps the guest's own writes: not timed
    });
    ASSERT_TRUE(pumpUntil([&] { return impl().passTimer.busy == std::array<bool, 2>{}; }));
    rows = session_->takePassGpuTimings();
    // Four rows for five passes: the two "a" passes share one, "stamped" has none, and the compute
    // row is added. The order is not that of recording: the empty label comes first although its
    // pass was the fourth.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "");
    EXPECT_EQ(rows[1].label, "a");
    EXPECT_EQ(rows[1].passIndex, 1u);
    // `frames` grows with each timed pass and not with each frame: the two "a" passes of this
    // single frame give 2.
    EXPECT_EQ(rows[1].frames, 2.0);
    // Summed over both "a" passes: 2 + 3 = 5 draws, and 5 * 3 vertices * 2 instances = 30
    // vertices.
    EXPECT_EQ(rows[1].drawCalls, 5u);
    EXPECT_EQ(rows[1].vertices, 5u * 3u * 2u);
    EXPECT_EQ(rows[1].colourAttachments, 1u);
    // Every pair is read back, also those whose two stamps fell into one tick.
    EXPECT_EQ(rows[1].timedSamples, 2u);
    EXPECT_EQ(rows[2].label, "b");
    EXPECT_EQ(rows[2].timedSamples, 1u);
    EXPECT_EQ(rows[3].label, "compute");
    EXPECT_EQ(rows[3].frames, 1.0);
    // Taking the rows also clears them, so a second call without a frame in between finds nothing.
    EXPECT_TRUE(session_->takePassGpuTimings().empty());
}

TEST_F(GpuTimerTest, AtMostNinetySixPassesOfAFrameAreTimed) {
    if (!timestampsAvailable()) {
        GTEST_SKIP() << "the driver has no timestamp queries";
    }
    session_->setPassGpuTimingsEnabled(true);
    for (int f = 1; f < 30; ++f) {
        frame([](Token) {});
    }
    // A frame whose timer readback is still in flight resolves no pass timers either.
    ASSERT_TRUE(pumpUntil([&] { return impl().frameTimer.busy == std::array<bool, 3>{}; }));
    (void)session_->takePassGpuTimings();
    frame([&](Token commands) {
        // A hundred passes under one label and without draws: passes are timed even when they draw
        // nothing, and the last four exceed the limit.
        for (int i = 0; i < 100; ++i) {
            pass(commands, "many", 0);
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return impl().passTimer.busy == std::array<bool, 2>{}; }));
    const std::vector<GuestPassGpuTiming> rows = session_->takePassGpuTimings();
    ASSERT_EQ(rows.size(), 2u);
    // The passes over the limit are missing from `frames` as well as from the samples, so 100
    // recorded passes read as 96 and not as 100 with 96 timed.
    EXPECT_EQ(rows[0].frames, 96.0);
    EXPECT_EQ(rows[0].timedSamples, 96u);
}

TEST_F(GpuTimerTest, RecoveryStartsBothTimersAgainOnTheNewDeviceAndKeepsPassTimingOn) {
    // There is no skip in this test: without timestamp queries it still checks that the support
    // flags reset and are worked out again.
    session_->setPassGpuTimingsEnabled(true);
    frame([&](Token commands) { pass(commands, "scene", 1); });
    ASSERT_TRUE(session_->frameGpuTimerSupported()[1]);
    // No readback may be in flight when the device is lost, so that the loss meets idle timers.
    ASSERT_TRUE(pumpUntil([&] { return impl().frameTimer.busy == std::array<bool, 3>{}; }));
    const std::string message = "forced by the test";
    wgpuDeviceForceLoss(session_->nativeDeviceForTesting()->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        WGPUStringView{message.data(), message.size()});
    ASSERT_TRUE(pumpUntil([&] { return session_->state() == GuestGpuSessionState::DeviceLost; }));
    // Without a device the timers write nothing and stay as they were.
    session_->writeFrameGpuTimestampBegin();
    session_->endFrame();
    // Recovery cannot always be prepared at once, so it is tried again on each pump until it
    // succeeds.
    ASSERT_TRUE(pumpUntil([&] { return session_->prepareRecovery(); }));
    EXPECT_EQ(session_->frameGpuTimerSupported(), (std::array<bool, 2>{false, false}));
    EXPECT_TRUE(session_->passGpuTimingsEnabled());
    // The user's switch survives recovery but the resources behind it do not. With this flag
    // cleared the pass timer can be created again on the new device.
    EXPECT_FALSE(impl().passTimer.creationTried);
    std::unique_ptr<rhi::RenderDevice> compositor = sharedHost().createDevice();
    // The new compositor device has to be attached before the guest device is started again.
    ASSERT_TRUE(session_->attachCompositorDevice(compositor->getWGPUDevice()));
    ASSERT_TRUE(startDevice());
    session_->writeFrameGpuTimestampBegin();
    // Checked between begin and endFrame: the begin call alone is enough to work out support on
    // the new device.
    EXPECT_EQ(session_->frameGpuTimerSupported(), (std::array<bool, 2>{timestampsAvailable(), true}));
    session_->endFrame();
    if (timestampsAvailable()) {
        ASSERT_TRUE(pumpUntil([&] { return session_->frameGpuTimerDebug().completions == 1; }));
    }
    EXPECT_EQ(session_->guestCompletionsOwedByDawn(), 0u);
}

// Runs the timer fixture with the guest timestamp policy "main" and the pass census switched on,
// and catches the log so that the census text can be compared exactly.
class GuestTimestampPolicyTest : public GpuTimerTest {
protected:
    // The variables have to be set before the base SetUp, which brings up the session, and are
    // removed right after it because they belong to the whole process and would leak into later
    // tests. A failed assertion in the base returns from the base alone, so the removal still
    // runs. The logger is replaced last, which keeps start-up messages out of the captured text.
    void SetUp() override {
        ::setenv("TOVARIN_GUEST_TIMESTAMPS", "main", 1);
        ::setenv("TOVARIN_GUEST_TIMESTAMPS_CENSUS", "1", 1);
        GpuTimerTest::SetUp();
        ::unsetenv("TOVARIN_GUEST_TIMESTAMPS");
        ::unsetenv("TOVARIN_GUEST_TIMESTAMPS_CENSUS");
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
        // Message text only, without time or level, so whole log lines can be compared.
        logger->set_pattern("%v");
        spdlog::set_default_logger(logger);
    }
    void TearDown() override {
        // The process-wide logger has to be put back while the fixture still exists, because the
        // test logger's sink writes into `log_`.
        spdlog::set_default_logger(previous_);
        GpuTimerTest::TearDown();
    }
    // Returns the text and empties the buffer, so each check sees just what was logged since the
    // previous call.
    std::string takeLog() {
        std::string text = log_.str();
        log_.str("");
        return text;
    }

    // The sink holds a reference to this stream and not a copy.
    std::ostringstream log_;
    std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(GuestTimestampPolicyTest, OnlyTheBusiestPassOfTheLastFrameKeepsTheGuestsTimestamps) {
    // The first boundary (frame=1) sees a finished frame with passes and logs it.
    Token commands = encoder();
    pass(commands, "shadow", 3, true);
    pass(commands, "main", 10, true);
    pass(commands, "post", 10, true);
    ASSERT_TRUE(submitEncoder(commands));
    session_->endFrame();
    session_->markGuestFrameBoundary();
    // "main" and "post" tie at 10 draws and the earlier one wins. The choice applies from the next
    // frame on: in the frame just logged ordinal 0 was still the one kept.
    EXPECT_EQ(impl().guestTimestamps.mainPassOrdinal, 1u);
    EXPECT_EQ(takeLog(), "guest pass census | frame=1 renderPasses=3 computePasses=0 mainPassOrdinal=1"
                         "\n  [ 0] draws=3     stamp=kept label=shadow"
                         "\n  [ 1] draws=10    stamp=stripped label=main"
                         "\n  [ 2] draws=10    stamp=stripped label=post\n");
    // The next frame keeps the writes on its pass of ordinal 1 only.
    frame([&](Token c) {
        pass(c, "shadow", 1, true);
        pass(c, "", 5, true);
        pass(c, "post", 0);
        // Read inside the frame, before the next boundary. `stampBits` marks the passes that asked
        // for timestamps and `keepBits` those that keep them: pass 0 asked and lost them, pass 1
        // keeps them, pass 2 never asked.
        EXPECT_EQ(impl().guestTimestamps.keepBits, (std::vector<bool>{false, true, false}));
        EXPECT_EQ(impl().guestTimestamps.stampBits, (std::vector<bool>{true, true, false}));
    });
    // Frames without render passes keep the main pass ordinal and log nothing until frame=121.
    for (int f = 0; f < 117; ++f) {
        frame([](Token) {});
    }
    EXPECT_EQ(impl().guestTimestamps.mainPassOrdinal, 1u);
    EXPECT_EQ(takeLog(), "");
    frame([&](Token c) {
        for (int i = 0; i < 50; ++i) {
            pass(c, "", 0);
        }
    });
    session_->markGuestFrameBoundary();
    const std::string census = takeLog();
    // A search from the end limited to position 0 is a prefix test. All 50 passes tie at 0 draws,
    // so the main pass falls back from ordinal 1 to 0.
    EXPECT_EQ(census.rfind("guest pass census | frame=121 renderPasses=50 computePasses=0 mainPassOrdinal=0", 0), 0u)
        << census;
    // The list stops after 48 passes, ordinals 0 to 47, and sums up the rest: 50 - 48 = 2.
    EXPECT_NE(census.find("\n  [47] draws=0     stamp=none\n  ... +2 more passes\n"), std::string::npos) << census;
}

} // namespace
} // namespace tovarin::webgpu::testing
