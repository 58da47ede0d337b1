// Context state (suspend, resume and resume tickets) and the host's hold on the output device.

#include "Engine.h"

namespace audio::web {

using namespace detail;

namespace {
// Moves a context between running, suspended and closed while tracking separately whether the host
// holds the device. state records what the context wants, and deviceHeld lets it be Running with
// no device open until resumeDevice. A resume is either synchronous or starts with beginResume,
// whose pending start is finished by pollResume or settled early by a suspend or a hold. Only one
// start can be pending at a time, marked by a non-zero pendingResume.
constexpr const char* kNotOpened = "The audio device could not be opened";
} // namespace

// renderingEnabled is set last, with release order, so a render that sees it also sees the writes
// made before it.
void AudioWebCore::Impl::finishStart() {
    render.enableOnFirstRender.store(0, std::memory_order_release);
    applyOwn();
    deviceStarted = 1;
    render.renderingEnabled.store(1, std::memory_order_release);
}

// The mirror of finishStart. renderingEnabled is cleared after the back end has stopped, so this
// store overrides one made while it was stopping.
void AudioWebCore::Impl::stopDevice() {
    render.enableOnFirstRender.store(0, std::memory_order_release);
    backend->stop();
    render.renderingEnabled.store(0, std::memory_order_release);
    deviceStarted = 0;
    applyOwn();
}

// Leaves state alone, so each caller decides what a success or failure means for the context. The
// fallback text is used only when the back end gives no message.
Result<void> AudioWebCore::Impl::startDeviceSync(const char* fallback) {
    applyOwn();
    auto started = backend->start(&renderThunk, &render);
    if (!started) {
        return fail(CoreStatus::DeviceFailed, started.error().empty() ? fallback : started.error());
    }
    finishStart();
    return {};
}

// Returns true when the start had failed. A start still pending is queued as a success, so its
// ticket gets an answer even though the device is stopped. The caller must still update state and
// deviceStarted.
bool AudioWebCore::Impl::settlePendingResume() {
    // The start's outcome is read before the stop, which would reset it.
    const StartPoll poll = backend->pollStart();
    render.enableOnFirstRender.store(0, std::memory_order_release);
    backend->stop();
    render.renderingEnabled.store(0, std::memory_order_release);
    Outcome outcome{pendingResume, std::nullopt};
    const bool failed = poll.state == StartState::failed;
    if (failed) {
        outcome.failure = poll.message != nullptr ? poll.message : kNotOpened;
    }
    resumeOutcomes.push_back(std::move(outcome));
    pendingResume = 0;
    return failed;
}

void AudioWebCore::Impl::holdDevice() {
    if (deviceHeld || state == ContextState::Closed) {
        return;
    }
    if (pendingResume != 0) {
        // A resume that had not failed leaves the context Running while held, so that resumeDevice
        // opens the device again.
        if (!settlePendingResume()) {
            state = ContextState::Running;
        }
    } else {
        backend->stop();
    }
    deviceHeld = 1;
    render.renderingEnabled.store(0, std::memory_order_release);
    deviceStarted = 0;
    applyOwn();
}

Result<void> AudioWebCore::suspend() {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (m.pendingResume != 0) {
        // The ticket is answered from the start's own result, and the context then ends up
        // suspended either way.
        m.settlePendingResume();
        m.stopDevice();
        m.state = ContextState::Suspended;
    } else if (m.state == ContextState::Running) {
        m.stopDevice();
        m.state = ContextState::Suspended;
    } else if (!m.deviceHeld) {
        // A device opened ahead of a resume that has not come.
        m.stopDevice();
    }
    return {};
}

Result<void> AudioWebCore::resume() {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (m.state == ContextState::Running) {
        return {};
    }
    if (m.pendingResume != 0) {
        return fail(CoreStatus::DeviceFailed, "The audio device is already being opened");
    }
    // Under a hold only the wish to run is recorded; resumeDevice opens the device later.
    if (m.deviceHeld) {
        m.state = ContextState::Running;
        return {};
    }
    ++m.resumeSequence;
    auto started = m.startDeviceSync(kNotOpened);
    if (!started) {
        return started;
    }
    m.state = ContextState::Running;
    return {};
}

// The ticket's flag says whether the caller has to wait for pollResume. Calls made while a start
// is pending share its id.
Result<ResumeTicket> AudioWebCore::beginResume() {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (m.state == ContextState::Running) {
        return ResumeTicket{false, m.resumeSequence};
    }
    if (m.pendingResume != 0) {
        return ResumeTicket{true, m.pendingResume};
    }
    // Every superseded attempt keeps its outcome until the session collects it: one per call script
    // made, so the outcomes are as many as the promises script holds.
    const std::uint64_t id = ++m.resumeSequence;
    if (m.deviceHeld) {
        m.state = ContextState::Running;
        return ResumeTicket{false, id};
    }
    m.applyOwn();
    // Set before beginStart because the device may ask for its first render before pollResume gets
    // to finishStart.
    m.render.enableOnFirstRender.store(1, std::memory_order_release);
    StartStatus status = m.backend->beginStart(&renderThunk, &m.render, m.options.onDeviceStarted);
    switch (status.state) {
    case StartState::pending:
        m.pendingResume = id;
        return ResumeTicket{true, id};
    case StartState::started:
        m.finishStart();
        m.state = ContextState::Running;
        return ResumeTicket{false, id};
    default:
        // Takes back the flag set above; state stays as it was, so a later resume can try again.
        m.render.enableOnFirstRender.store(0, std::memory_order_release);
        return fail(CoreStatus::DeviceFailed, status.message.empty() ? kNotOpened : status.message);
    }
}

// Hands out queued outcomes first, oldest first and one per call, so a caller should repeat until
// it gets nullopt. That means either no resume or one still opening.
std::optional<ResumeOutcome> AudioWebCore::pollResume() {
    Impl& m = *impl_;
    if (!m.resumeOutcomes.empty()) {
        Impl::Outcome o = std::move(m.resumeOutcomes.front());
        m.resumeOutcomes.pop_front();
        if (!o.failure) {
            return ResumeOutcome{o.id, {}};
        }
        return ResumeOutcome{o.id, fail(CoreStatus::DeviceFailed, *o.failure)};
    }
    if (m.pendingResume == 0) {
        return std::nullopt;
    }
    const StartPoll poll = m.backend->pollStart();
    if (poll.state == StartState::pending) {
        return std::nullopt;
    }
    // Cleared as it is read, so each result is reported once and a new resume can begin.
    const std::uint64_t id = std::exchange(m.pendingResume, 0);
    if (poll.state == StartState::started) {
        m.finishStart();
        m.state = ContextState::Running;
        return ResumeOutcome{id, {}};
    }
    return ResumeOutcome{id, fail(CoreStatus::DeviceFailed, poll.message != nullptr ? poll.message : kNotOpened)};
}

void AudioWebCore::suspendDevice() {
    Impl& m = *impl_;
    if (m.deviceHeld || m.state == ContextState::Closed) {
        return;
    }
    m.holdDevice();
}

Result<void> AudioWebCore::resumeDevice() {
    Impl& m = *impl_;
    if (!m.deviceHeld || m.state == ContextState::Closed) {
        return {};
    }
    // A context suspended during the hold needs no device, so only the hold is dropped.
    if (m.state == ContextState::Suspended) {
        m.deviceHeld = 0;
        return {};
    }
    auto started = m.startDeviceSync("The audio device could not be reopened");
    if (!started) {
        // deviceHeld stays set after a failure, so resumeDevice can be called again.
        m.backend->stop();
        return started;
    }
    m.deviceHeld = 0;
    return {};
}

Result<void> AudioWebCore::recoverDevice() {
    Impl& m = *impl_;
    if (m.deviceHeld || m.state == ContextState::Closed || m.pendingResume != 0) {
        return {};
    }
    // Enters the held state by hand and lets resumeDevice leave it: a Running context gets its
    // device reopened, a suspended one just loses the hold.
    m.backend->stop();
    m.deviceHeld = 1;
    m.render.renderingEnabled.store(0, std::memory_order_release);
    m.deviceStarted = 0;
    m.applyOwn();
    return resumeDevice();
}

// The back end is asked only when the context is Running and not held; otherwise no device is
// expected to play.
bool AudioWebCore::deviceHealthy() const {
    const Impl& m = *impl_;
    return m.deviceHeld || m.state != ContextState::Running || m.backend->healthy();
}
double AudioWebCore::baseLatency() const { return impl_->backend->baseLatency(); }
double AudioWebCore::outputLatency() const { return impl_->backend->outputLatency(); }
bool AudioWebCore::deviceSuspendHeld() const { return impl_->deviceHeld && impl_->state != ContextState::Closed; }
std::uint64_t AudioWebCore::renderStallTakeovers() const { return impl_->stallTakeovers; }
std::uint8_t AudioWebCore::lastRenderTakeoverCause() const { return impl_->lastTakeoverCause; }
// The default sequentially consistent order matters here: it keeps this store ahead of a later
// read of renderInProgress by the same thread.
void AudioWebCore::setSessionPaused(bool paused) { impl_->render.sessionPaused.exchange(paused ? 1 : 0); }
// Does not wait, so a caller has to poll. It is true only while a pause is set and no render is in
// progress.
bool AudioWebCore::sessionPauseAcknowledged() const {
    return impl_->render.sessionPaused.load() != 0 && impl_->render.renderInProgress.load() == 0;
}

} // namespace audio::web
