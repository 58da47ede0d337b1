/*
 * Checks the session's own bookkeeping while no device has been requested: its initial state, the
 * numbering and delivery of diagnostics, labels and teardown. Sessions from makeSession() all
 * report into the fixture's diagnostics_, so a test can count reports across several sessions.
 * Where a test needs its own sink, it creates the session directly on the same host and realm.
 */
#include "SessionTestSupport.h"

#include <stdexcept>

namespace tovarin::webgpu::testing {
namespace {

TEST_F(SessionTest, AFreshSessionHasNoDeviceAndTheTwoFirstReservedObjects) {
    EXPECT_EQ(session_->state(), GuestGpuSessionState::NoDevice);
    EXPECT_FALSE(session_->deviceRequested());
    EXPECT_EQ(session_->deviceGeneration(), 1u);
    EXPECT_FALSE(session_->lossCancellationGeneration());
    EXPECT_EQ(session_->liveObjectCount(), 2u);
    EXPECT_EQ(session_->objectHighWater(), 2u);
    EXPECT_EQ(session_->objectCapacity(), 8'192u);
    EXPECT_TRUE(session_->isObjectLive(session_->gpuToken()));
    EXPECT_TRUE(session_->isObjectLive(session_->adapterToken()));
    EXPECT_FALSE(session_->isObjectLive(session_->deviceToken()));
    // The device's token has a fixed value before any device exists; it just isn't live yet.
    EXPECT_EQ(session_->deviceToken(), (js_runtime::NativeObjectToken{session_->id(), 3, 1, 3}));
    EXPECT_TRUE(session_->deviceFeatures().empty());
    EXPECT_EQ(session_->nativeDeviceForTesting(), nullptr);
    // Both getters must throw and not return defaults. std::function gives the two lambdas one
    // type, so they can share a list.
    for (const auto& call : {std::function<void()>([&] { (void)session_->deviceLimits(); }),
                             std::function<void()>([&] { (void)session_->deviceStageLimits(); })}) {
        try {
            call();
            // Reached only when the call returns normally, since a throw jumps straight to the
            // handler.
            ADD_FAILURE() << "no throw";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Guest WebGPU device is not active");
        }
    }
    // Session ids come from one process-wide counter.
    const auto next = makeSession();
    const auto after = makeSession();
    EXPECT_GT(next->id(), session_->id());
    // Exactly one apart, because no session is created between these two.
    EXPECT_EQ(after->id(), next->id() + 1);
}

TEST_F(SessionTest, DiagnosticsAreNumberedAndReachTheListenerEvenWhenTheSinkThrows) {
    std::vector<SessionDiagnostic> heard;
    js_runtime::Realm* heardRealm = nullptr;
    bool throwing = false;
    auto session = GuestGpuSession::create(sharedHost(), *realm_, [&](const SessionDiagnostic& d) {
        // Stores the report before throwing, so diagnostics_ counts it even when the sink fails.
        diagnostics_.push_back(d);
        if (throwing) {
            throw std::runtime_error("sink broke");
        }
    });
    session->setDiagnosticListener([&](js_runtime::Realm& realm, const SessionDiagnostic& d) {
        heardRealm = &realm;
        heard.push_back(d);
    });
    session->injectValidationError("first");
    throwing = true;
    session->injectValidationError("second");
    // An empty token is refused and also reported as a validation diagnostic, which makes it the
    // third entry.
    EXPECT_FALSE(session->validateObject(js_runtime::NativeObjectToken{}, InterfaceTag::Queue, "submit"));
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heardRealm, realm_.get());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].sequence, i + 1);
        EXPECT_EQ(heard[i].kind, SessionDiagnosticKind::Validation);
        EXPECT_EQ(heard[i].errorType, WGPUErrorType_Validation);
        EXPECT_EQ(heard[i].lostReason, WGPUDeviceLostReason_Unknown);
        EXPECT_EQ(heard[i].label, "");
    }
    EXPECT_EQ(heard[0].message, "first");
    EXPECT_EQ(heard[1].message, "second");
    EXPECT_EQ(diagnostics_.size(), 3u);
    // An empty listener switches listening off, but numbering goes on: the next report is number 4
    // while `heard` stays at three.
    session->setDiagnosticListener({});
    session->injectValidationError("third");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(diagnostics_.back().sequence, 4u);
}

TEST_F(SessionTest, LabelsOfTheDeviceAndQueueNeedAUsableDevice) {
    // Without a device both setters are ignored, and no diagnostic is raised.
    session_->setDeviceLabel("main device");
    session_->setQueueLabel("main queue");
    EXPECT_EQ(session_->deviceLabel(), "");
    EXPECT_EQ(session_->queueLabel(), "");
    EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(SessionTest, DestroyingASessionEndsItsObjectsQuietly) {
    (void)add(InterfaceTag::Buffer, GuestGpuSession::Impl::BufferRecord{});
    GuestGpuSession::Impl& state = impl();
    // Called directly on the implementation so that the reason and the resulting reports can be
    // checked.
    state.teardownOwned("first", true);
    EXPECT_EQ(session_->state(), GuestGpuSessionState::TornDown);
    EXPECT_EQ(session_->liveObjectCount(), 0u);
    ASSERT_EQ(diagnostics_.size(), 2u); // the buffer's report, then the session's
    EXPECT_EQ(diagnostics_[1].message, "first");
    EXPECT_EQ(diagnostics_[1].kind, SessionDiagnosticKind::Teardown);
    state.teardownOwned("again", true); // a torn-down session ends nothing twice
    EXPECT_EQ(diagnostics_.size(), 2u);
    auto quiet = makeSession();
    (void)quiet->retiredToken(InterfaceTag::Texture);
    // Plain destruction, in contrast, adds no report although a token had been handed out.
    quiet.reset();
    EXPECT_EQ(diagnostics_.size(), 2u);
}

} // namespace
} // namespace tovarin::webgpu::testing
