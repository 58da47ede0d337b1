/*
 * Forwards the public calls of a game host to its Impl, and does the work itself where one call
 * must combine the guest provider, the adopted frame and the host state. The provider may be
 * absent, so code here tests for it, or for a live realm, before using it. Mutating calls check
 * the owner thread first and then act on state shared through Impl. A frame prepared ahead of time
 * is cached there, and calls that change the viewport, visibility, suspension or graphics device
 * drop it first. Presentation tries presentLayers, with prepareOrdinarySurface and
 * ordinarySurfacePresented serving the ordinary surface route.
 */
#include "VadiDadiHost.h"

namespace tovarin::game_host {

// ---- VadiDadi forwarding ----

VadiDadi::VadiDadi(rhi::GpuHost& gpuHost, rhi::RenderDevice& device,
                   std::shared_ptr<const bundle_loader::InstalledBundle> bundle, VadiDadiOptions options)
    : impl_(std::make_unique<Impl>(gpuHost, device, std::move(bundle), std::move(options))) {}

// Runs the stop sequence if nobody has stopped the host yet. That sequence is bound to the owner
// thread, so destroying a host that is not stopped from another thread aborts the process, while a
// stopped host may be destroyed from elsewhere.
VadiDadi::~VadiDadi() {
    if (impl_->state != VadiDadiState::Stopping && impl_->state != VadiDadiState::Stopped) {
        if (std::this_thread::get_id() != impl_->ownerThread) {
            std::abort();
        }
        impl_->stopSequence(GuestTeardownCause{"Game host destroyed", "host-destroyed", "game-host", 1});
    }
    // The provider goes first, while the rest of Impl still exists for its destructor to use.
    impl_->provider.reset();
}

void VadiDadi::start() { impl_->start(); }

void VadiDadi::stop(GuestTeardownCause cause) noexcept {
    // This test comes before the thread check, so a repeated stop returns quietly whichever thread
    // makes it. The method is noexcept, which is why a wrong thread ends in a logged abort and not
    // in an exception.
    if (impl_->state == VadiDadiState::Stopping || impl_->state == VadiDadiState::Stopped) {
        return;
    }
    if (std::this_thread::get_id() != impl_->ownerThread) {
        spdlog::critical(kOwnerThreadText);
        std::abort();
    }
    impl_->stopSequence(cause);
}

void VadiDadi::restart() {
    impl_->requireOwnerThread();
    impl_->restart(GuestTeardownCause{"Game host realm restarted", "host-restart", "game-host", 1});
}

VadiDadiState VadiDadi::state() const { return impl_->state; }
const std::optional<VadiDadiFailure>& VadiDadi::failure() const { return impl_->failure; }
const bundle_loader::InstalledBundle& VadiDadi::bundle() const { return *impl_->bundle; }
std::uint64_t VadiDadi::instanceIdentity() const { return impl_->instanceIdentity; }
// Empty when there is no provider or its realm is not live, so callers must not treat a missing
// epoch as epoch zero.
std::optional<GuestRealmEpoch> VadiDadi::generation() const {
    return impl_->provider && impl_->provider->realmLive() ? impl_->provider->epoch() : std::nullopt;
}

void VadiDadi::update() { impl_->update(); }
VadiDadiFrameResult VadiDadi::serviceHostFrame() { return impl_->serviceHostFrame(); }
VadiDadiFrameResult VadiDadi::prepareHostFrame() { return impl_->prepareHostFrame(); }
VadiDadiFrameResult VadiDadi::composeFrame(rhi::CommandBuffer& commands, dom_compositor::RenderTargetView target) {
    return impl_->composeFrame(commands, target);
}
void VadiDadi::completeHostFrame() { impl_->completeHostFrame(); }
bool VadiDadi::skipUnchangedFrame() { return impl_->skipUnchangedFrame(); }
std::uint64_t VadiDadi::unchangedFramesSkipped() const { return impl_->unchangedFramesSkipped; }

// Hands over the provider's next receipt and updates the sequence bookkeeping from it, so the
// audit counts a present only when its receipt is taken.
std::optional<LayeredPresentReceipt> VadiDadi::takeLayeredPresentReceipt() {
    impl_->requireOwnerThread();
    if (!impl_->provider) {
        return std::nullopt;
    }
    std::optional<LayeredPresentReceipt> receipt = impl_->provider->takeLayeredPresentReceipt();
    if (receipt) {
        impl_->lastPresentedGuestSequence = receipt->guestFrameSequence;
        impl_->audit.recordPresent(receipt->guestFrameSequence);
        // The maximum keeps this mark from moving backwards. With 12 already seen, a receipt for
        // 10 leaves it at 12, while the last presented sequence does become 10.
        impl_->lastSeenGuestSequence = std::max(impl_->lastSeenGuestSequence, receipt->guestFrameSequence);
        impl_->lastLayeredSequence = receipt->guestFrameSequence;
    }
    return receipt;
}

// Tries to present the guest frame and the DOM list as separate layers. False means nothing was
// completed here, and completeHostFrame has not been called. True means the host frame is already
// finished.
bool VadiDadi::presentLayers() {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (!h.provider || !h.provider->layeredPresentationAvailable()) {
        return false;
    }
    std::optional<rhi::PresentedFrame> slot;
    if (h.adopted) {
        // The frame is moved out so that the provider can take it through the slot. h.adopted
        // stays engaged around a moved-from frame, so each later exit must either give the frame
        // back or reset h.adopted.
        slot.emplace(std::move(h.adopted->frame));
    }
    // Copied now because h.adopted is reset before the trace call that needs the number.
    const std::uint64_t adoptedSequence = h.adopted ? h.adopted->guestFrameSequence : 0;
    const auto giveBack = [&] {
        if (h.adopted && slot) {
            h.adopted->frame = std::move(*slot);
        }
    };
    // Layers are used only for a running, awake host with no open menu and no graphics recovery
    // under way. Otherwise the layered mode is ended before the frame is returned.
    if (h.state != VadiDadiState::Running || h.systemSuspended || h.menu.open || !h.recoveryIdle()) {
        h.provider->endLayeredPresentation(slot);
        giveBack();
        return false;
    }
    std::shared_ptr<const dom_core::DisplayList> list = h.preparedList;
    // A prepared frame already has its display list, so that one is reused. If preparation threw
    // or gave no list, the call backs out without ending layered presentation.
    if (h.framePrepared) {
        if (h.preparedException || !list) {
            giveBack();
            return false;
        }
    } else {
        float buildMs = 0.0f;
        list = frameModelConsumer(*h.frameModel).buildGuestDisplayListForHostPresentation(buildMs);
        if (!list) {
            giveBack();
            return false;
        }
        h.buildShellItems(*list);
    }
    // An empty slot afterwards has two meanings: there was no frame to offer, or the provider took
    // it. This flag, read before the call, tells them apart.
    const bool waited = h.adopted.has_value();
    if (!h.provider->presentLayers(slot, *list, h.shellItems, *h.compositor)) {
        h.provider->endLayeredPresentation(slot);
        giveBack();
        return false;
    }
    // If frame 7 was adopted and the slot comes back empty, 7 was consumed and is traced as
    // adopted. If the slot is still full, 7 returns to h.adopted and waits for a later present.
    if (waited && !slot) {
        h.guestFrameConsumed = true;
        h.adopted.reset();
        h.provider->gpvPhaseTraceFrameAdopted(adoptedSequence);
    } else {
        giveBack();
    }
    h.anyListComposed = true;
    h.lastComposedDomRevision = list->layoutRevision;
    // The list was kept alive by the local shared pointer, so the prepared state can be dropped
    // now that the list's revision has been recorded.
    h.dropPrepared();
    h.servicedThisFrame = false;
    h.completeHostFrame();
    return true;
}

// Leaves layered presentation so that the ordinary surface can be drawn. The adopted frame is lent
// to the provider through the slot and put back if it is still there.
void VadiDadi::prepareOrdinarySurface() {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (!h.provider) {
        return;
    }
    std::optional<rhi::PresentedFrame> slot;
    if (h.adopted) {
        slot.emplace(std::move(h.adopted->frame));
    }
    // With layers available, a prepared frame is discarded before the switch and has to be
    // prepared again.
    if (h.provider->layeredPresentationAvailable() && h.framePrepared) {
        h.dropPrepared();
    }
    h.provider->endLayeredPresentation(slot);
    if (h.adopted && slot) {
        h.adopted->frame = std::move(*slot);
    }
}

void VadiDadi::ordinarySurfacePresented() {
    impl_->requireOwnerThread();
    if (impl_->provider) {
        impl_->provider->ordinarySurfacePresented();
    }
}

// Decides whether the guest has something worth showing at handoff. The tests run from strongest
// to weakest: opaque coverage of the viewport is enough even while booting, then startup must have
// settled, then a visible WebGPU canvas needs a frame, and last any drawable content counts.
bool VadiDadi::handoffPresentationReady() {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // Dropped first so the answer rests on a freshly built list and not on an earlier preparation.
    h.dropPrepared();
    if (!h.frameModel || !h.realmLive() || !h.active()) {
        return false;
    }
    float buildMs = 0.0f;
    const auto list = frameModelConsumer(*h.frameModel).buildGuestDisplayListForHostPresentation(buildMs);
    if (!list) {
        return false;
    }
    if (h.compositor->hasOpaqueViewportCoverage(*list)) {
        return true;
    }
    if (h.state == VadiDadiState::Booting && !h.startupSettled) {
        return false;
    }
    if (h.compositor->hasVisibleWebGpuCanvas(*list)) {
        // A canvas passes if a guest frame was consumed before, if one is adopted now, or if the
        // list is not waiting for its first canvas frame.
        return h.guestFrameConsumed || h.adopted.has_value() || !h.awaitsFirstCanvasFrame(*list);
    }
    return h.compositor->hasDrawableGuestContent(*list);
}

// Without a provider the commit function runs directly, and an empty function counts as success.
// The thread check sits inside the try as well, so whatever it throws is also logged and turned
// into false.
bool VadiDadi::commitHandoffPresentation(const std::function<bool()>& commit) {
    try {
        impl_->requireOwnerThread();
        if (!impl_->provider) {
            return commit ? commit() : true;
        }
        return impl_->provider->commitHandoffPresentation(commit);
    } catch (const std::exception& error) {
        spdlog::error("Could not commit guest handoff presentation: {}", error.what());
    } catch (...) {
        spdlog::error("Could not commit guest handoff presentation");
    }
    return false;
}

std::array<std::uint64_t, 3> VadiDadi::presentAuditCounters() const {
    // Callers read these by position: inversions, duplicates, drops.
    return {impl_->audit.inversions, impl_->audit.duplicates, impl_->audit.drops};
}

FrameDemand VadiDadi::frameDemand() const {
    impl_->requireOwnerThread();
    return impl_->demandFrom(impl_->fetchHints(), std::chrono::steady_clock::now());
}

FrameSchedule VadiDadi::frameSchedule() const {
    impl_->requireOwnerThread();
    return impl_->frameSchedule();
}

bool VadiDadi::hasPresentableChange() const {
    impl_->requireOwnerThread();
    return impl_->hasPresentableChange();
}

AnimationFrameHoldState VadiDadi::animationFrameHold() const {
    impl_->requireOwnerThread();
    return impl_->hold.state();
}

os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> VadiDadi::acquireAnimationFrames() {
    impl_->requireOwnerThread();
    if (impl_->state != VadiDadiState::Running || !impl_->realmLive()) {
        return os::Unexpected(AnimationFrameHoldError::HostNotRunning);
    }
    auto acquired = impl_->hold.acquire();
    // The hold is recorded on the host side first and mirrored to the provider only on success, so
    // a refused acquire leaves the provider untouched.
    if (acquired.has_value()) {
        impl_->provider->setAnimationFrameHold({acquired->generation, acquired->token});
    }
    return acquired;
}

// Unlike acquire and step, this does not require the Running state, so a holder can still let go
// after the host has failed or begun stopping. The provider is told only while its realm is live,
// with a zero pair in place of the generation and token.
os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> VadiDadi::releaseAnimationFrames(std::uint64_t token) {
    impl_->requireOwnerThread();
    auto released = impl_->hold.release(token);
    if (released.has_value() && impl_->realmLive()) {
        impl_->provider->setAnimationFrameHold({0, 0});
    }
    return released;
}

os::Expected<AnimationFrameStepGrant, AnimationFrameHoldError> VadiDadi::stepAnimationFrames(std::uint64_t count,
                                                                                           std::uint64_t token) {
    impl_->requireOwnerThread();
    if (impl_->state != VadiDadiState::Running) {
        return os::Unexpected(AnimationFrameHoldError::HostNotRunning);
    }
    // The hold rules on the count and token first. Permits reach the provider only for a granted
    // step, and under the generation and token of that grant.
    auto grant = impl_->hold.step(count, token);
    if (grant.has_value() && impl_->realmLive()) {
        impl_->provider->grantAnimationFramePermits({grant->generation, grant->token}, count);
    }
    return grant;
}

// A failed host qualifies as well as an active one, provided its provider is prepared and no host
// frame is in progress.
bool VadiDadi::canRestart() const {
    impl_->requireOwnerThread();
    const Impl& h = *impl_;
    return (h.active() || h.state == VadiDadiState::Failed) && h.provider && h.provider->prepared() && !h.hostFrameBusy();
}

std::optional<VadiDadiRestartBlocker> VadiDadi::restartEligibility() const {
    impl_->requireOwnerThread();
    return impl_->eligibility();
}

VadiDadiRestartAttempt VadiDadi::tryRestart() {
    impl_->requireOwnerThread();
    return impl_->tryRestart(false);
}

VadiDadiRestartStatus VadiDadi::restartStatus() const {
    impl_->requireOwnerThread();
    return impl_->restartStatus();
}

std::optional<HostRect> VadiDadi::failureRestartButton() const {
    impl_->requireOwnerThread();
    return impl_->failureRestartButton;
}

bool VadiDadi::handleFailurePointerDown(double x, double y) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // The optional failure and button are tested here before they are dereferenced, so keep these
    // checks ahead of the hit test.
    if (h.state != VadiDadiState::Failed || !h.failure || !isRestartableFailureStage(h.failure->stage) ||
        !canRestart() || !h.failureRestartButton) {
        return false;
    }
    const HostRect& b = *h.failureRestartButton;
    // The right and bottom edges are exclusive. A button at x 100 with width 50 accepts 100 and
    // 149.5 but not 150. A hit only raises the request flag; the restart is not run from inside
    // the pointer event.
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
        h.failureRestartRequested = true;
        return true;
    }
    return false;
}

js_runtime::RealmTerminationPort VadiDadi::terminationPort() const {
    return impl_->provider ? impl_->provider->terminationPort() : js_runtime::RealmTerminationPort{};
}

void VadiDadi::setFailureNotice(std::string notice) {
    impl_->requireOwnerThread();
    impl_->failureNotice = std::move(notice);
    // The notice is stored in any state, but a redraw is requested only while a failure is on
    // screen.
    if (impl_->state == VadiDadiState::Failed && impl_->failure) {
        impl_->failureScreenChanged = true;
    }
}

os::Expected<bool, std::string> VadiDadi::prepareGraphicsRecovery() {
    impl_->requireOwnerThread();
    return impl_->prepareGraphicsRecovery();
}

os::Expected<void, std::string> VadiDadi::attachGraphicsDevice(std::uint64_t deviceGeneration) {
    impl_->requireOwnerThread();
    // Discarded before the new device generation is attached, so no frame prepared earlier is
    // carried across the change.
    impl_->dropPrepared();
    return impl_->attachGraphicsDevice(deviceGeneration);
}

bool VadiDadi::graphicsRecoveryRequested() const { return impl_->recoveryPhase == Impl::RecoveryPhase::Requested; }

bool VadiDadi::graphicsRecoveryBlocksPresentation() const { return impl_->recoveryBlocksPresentation(); }

os::Expected<void, std::string> VadiDadi::noteGraphicsRecoveryPresented(std::uint64_t generation) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // A present from another phase or generation is ignored and reported as success. If recovery
    // is at generation 5, a late note for 4 changes nothing.
    if (h.recoveryPhase != Impl::RecoveryPhase::RestoredComposed || generation != h.recoveryGeneration) {
        return {};
    }
    auto completed = h.provider ? h.provider->completeGraphicsRecovery()
                                : os::Expected<void, std::string>(os::Unexpected(std::string(kGraphicsRecoveryUnsupported)));
    if (!completed.has_value()) {
        // A failed completion, or a missing provider, steps back to Attached. The phase must reach
        // RestoredComposed again before completion can be retried.
        h.recoveryPhase = Impl::RecoveryPhase::Attached;
        return completed;
    }
    h.resetRecoveryToIdle();
    return {};
}

// Suspends or resumes the guest with the system. Without the option it succeeds and does nothing.
// When the provider reports an error, the method returns before changing the suspended flag or its
// timestamp.
os::Expected<void, std::string> VadiDadi::setSystemSuspended(bool suspended) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (!h.options.systemSuspensionSupported) {
        return {};
    }
    h.dropPrepared();
    if (suspended) {
        if (!h.systemSuspended) {
            h.releaseInputOwnership();
        }
        if (h.provider) {
            auto result = h.provider->setSystemSuspended(true);
            if (!result.has_value()) {
                return result;
            }
        }
        // Only the first suspend sets the time. A second one 10 seconds later still reaches the
        // provider, but the sleep is measured from the first.
        if (!h.systemSuspended) {
            h.suspendedSince = std::chrono::steady_clock::now();
            h.systemSuspended = true;
        }
        return {};
    }
    if (h.provider) {
        auto result = h.provider->setSystemSuspended(false);
        if (!result.has_value()) {
            return result;
        }
    }
    if (h.systemSuspended && h.suspendedSince) {
        // Each pending deadline moves by the length of the sleep. One that was 3 seconds away when
        // a 60 second sleep began is again 3 seconds away on resume.
        const auto suspendedFor = std::chrono::steady_clock::now() - *h.suspendedSince;
        if (h.restoredDeadline) {
            *h.restoredDeadline += suspendedFor;
        }
        if (h.quiesceDeadline) {
            *h.quiesceDeadline += suspendedFor;
        }
        // A boot does not run while the system sleeps, so its budget does not either.
        if (h.startupDeadline) {
            *h.startupDeadline += suspendedFor;
        }
    }
    h.systemSuspended = false;
    h.suspendedSince.reset();
    // A start put off during the sleep runs last, after the suspended flag is cleared and the
    // deadlines are moved. Its own flag is cleared beforehand so that it is not started again by
    // the next resume.
    if (h.deferredStart) {
        h.deferredStart = false;
        h.start();
    }
    return {};
}

bool VadiDadi::supportsSessionPause() const {
    return impl_->options.sessionPauseSupported && impl_->provider && impl_->provider->supportsSessionPause();
}

namespace {
// Runs a provider operation that must answer through its callback exactly once, before it returns.
template <class Result, class Operation>
Result completeInline(std::string_view name, Operation&& operation) {
    std::optional<Result> answer;
    bool twice = false;
    // The callback refers to locals of this function, so a provider must not keep it and call it
    // later.
    operation([&](Result result) {
        if (answer) {
            // A second answer is only noted here, and the first is kept. The failure is raised
            // after the operation has returned, not from within the provider's callback.
            twice = true;
            return;
        }
        answer = std::move(result);
    });
    if (twice || !answer) {
        // This call must not return, because the line below dereferences the answer, which is
        // empty if the callback never ran.
        failInlineCompletionContract(name);
    }
    return std::move(*answer);
}
} // namespace

// An empty result means that the host is not running or has no live realm, or that the provider
// gave no JSON. An error reported by the provider is thrown instead.
std::optional<std::string> VadiDadi::inspectScene(std::string_view query) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (h.state != VadiDadiState::Running || !h.realmLive()) {
        return std::nullopt;
    }
    GuestInspectionResult result = completeInline<GuestInspectionResult>(
        "inspectScene", [&](auto done) { h.provider->inspectScene(query, std::move(done)); });
    if (result.error) {
        throw std::runtime_error(*result.error);
    }
    return std::move(result.json);
}

std::optional<std::string> VadiDadi::gameDebug(std::string_view query) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (h.state != VadiDadiState::Running || !h.realmLive()) {
        return std::nullopt;
    }
    GuestInspectionResult result = completeInline<GuestInspectionResult>(
        "gameDebug", [&](auto done) { h.provider->gameDebug(query, std::move(done)); });
    if (result.error) {
        throw std::runtime_error(*result.error);
    }
    return std::move(result.json);
}

std::optional<std::string> VadiDadi::evaluateDiagnostic(std::string_view expression, std::chrono::milliseconds timeout) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // Checked before the host state, so an oversized expression throws even when no realm is live.
    // Exactly 32768 bytes is accepted and 32769 is refused.
    if (expression.size() > 32768) {
        throw std::invalid_argument("guest diagnostic expression exceeds 32 KiB");
    }
    if (h.state != VadiDadiState::Running || !h.realmLive()) {
        return std::nullopt;
    }
    const bool budgets = h.provider->supportsExecutionBudgets();
    const std::chrono::milliseconds configured(h.options.guestSettings[10]);
    // Puts the configured timeout back on every way out, including the throws below. It is built
    // before the temporary timeout is set, so it also covers a failure in that call.
    struct RestoreBudget {
        GuestRealmProvider* provider;
        bool budgets;
        std::chrono::milliseconds configured;
        ~RestoreBudget() {
            if (!budgets) {
                return;
            }
            try {
                provider->setExecutionTimeout(configured);
            } catch (...) {
            }
        }
    } restore{h.provider.get(), budgets, configured};
    if (budgets) {
        h.provider->setExecutionTimeout(timeout);
    }
    GuestDiagnosticEvaluation result = completeInline<GuestDiagnosticEvaluation>(
        "evaluateDiagnostic", [&](auto done) { h.provider->evaluateDiagnostic(expression, std::move(done)); });
    // Done before the error is thrown, so a failed evaluation still withdraws its diagnostics.
    if (result.withdrawSource) {
        h.withdrawDiagnosticsFrom(*result.withdrawSource);
    }
    if (result.error) {
        throw std::runtime_error(*result.error);
    }
    return std::move(result.value);
}

bool VadiDadi::requestSessionPause(bool paused) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (!supportsSessionPause() || h.state != VadiDadiState::Running || !h.realmLive()) {
        return false;
    }
    h.dropPrepared();
    // Input is released before the provider is asked. If it then refuses the pause, input
    // ownership has still been given up and the prepared frame dropped.
    if (paused) {
        h.releaseInputOwnership();
    }
    return h.provider->requestSessionPause(paused);
}

void VadiDadi::collectIdleScriptHeap() {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (h.state != VadiDadiState::Running || !h.realmLive()) {
        return;
    }
    h.provider->collectIdleScriptHeap();
}

// Any host that is not running, or has no provider, reports Running, so this value alone does not
// show that a session is live.
GuestSessionPauseState VadiDadi::sessionPauseState() const {
    if (impl_->state == VadiDadiState::Running && impl_->provider) {
        return static_cast<GuestSessionPauseState>(impl_->provider->sessionPauseState());
    }
    return GuestSessionPauseState::Running;
}

InputRouteResult VadiDadi::routeInput(const os::InputEvent& event) {
    impl_->requireOwnerThread();
    return impl_->routeInput(event);
}

void VadiDadi::observeInputFocus(const os::InputFocusEvent& event) {
    impl_->requireOwnerThread();
    impl_->observeInputFocus(event);
}

InputRouteResult VadiDadi::windowPointerLeft(const os::WindowPointerLeftEvent& event) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    if (!h.guestInputOpen || !h.active()) {
        return InputRouteResult::Blocked;
    }
    // The activity time changes only if the tracker counts the event as activity. The event is
    // queued for the guest either way.
    if (h.activity.observe(os::InputEvent(event))) {
        h.lastInputActivity = std::chrono::steady_clock::now();
    }
    h.inputQueue.emplace_back(event);
    return InputRouteResult::Routed;
}

void VadiDadi::releaseInputOwnership() {
    impl_->requireOwnerThread();
    impl_->releaseInputOwnership();
}

InputQueueProgress VadiDadi::inputQueueProgress() const {
    impl_->requireOwnerThread();
    return InputQueueProgress{impl_->inputQueue.size(), impl_->hostFrameSequence, impl_->injectedInputFrame,
                              impl_->inputReleaseCount};
}

bool VadiDadi::canStartGuestContact() const {
    impl_->requireOwnerThread();
    // The last id is itself usable, so this turns false only once nextId has passed it.
    return impl_->contacts.nextId <= kLastContactId;
}

GuestRawHover VadiDadi::rawHover(int pointerId) const {
    impl_->requireOwnerThread();
    return impl_->provider ? impl_->provider->rawHover(pointerId) : GuestRawHover{};
}

std::optional<NativeInputPortDescriptor> VadiDadi::nativeInputPort() const {
    if (!impl_->provider) {
        return std::nullopt;
    }
    const NativeInputPortDescriptor* port = impl_->provider->nativeInputPort();
    // The descriptor is copied out, so the caller holds no pointer into the provider.
    return port ? std::optional(*port) : std::nullopt;
}

void VadiDadi::setPointerLocked(bool locked) {
    impl_->requireOwnerThread();
    if (impl_->provider) {
        impl_->provider->setPointerLocked(locked);
    }
}

bool VadiDadi::systemMenuOpen() const { return impl_->menu.open; }

// Taking the baseline clears it, so a second call returns empty until a new one is set.
std::optional<std::uint64_t> VadiDadi::takeActivationDomRevisionBaseline() {
    impl_->requireOwnerThread();
    std::optional<std::uint64_t> baseline = impl_->activationBaseline;
    impl_->activationBaseline.reset();
    return baseline;
}

std::optional<std::chrono::steady_clock::time_point> VadiDadi::lastInputActivity() const {
    return impl_->lastInputActivity;
}

void VadiDadi::resize(dom_core::ViewportState viewport) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // A prepared frame was built for the old viewport, so it goes before the new one is stored.
    h.dropPrepared();
    h.viewport = std::move(viewport);
    if (h.state == VadiDadiState::Failed && h.failure) {
        h.failureScreenChanged = true;
    }
    h.publishViewportToGuest();
}

void VadiDadi::setGuestDocumentHidden(bool hidden) {
    impl_->requireOwnerThread();
    Impl& h = *impl_;
    // Repeating the current value returns early, so it neither discards a prepared frame nor
    // publishes the viewport again.
    if (hidden == h.documentHidden) {
        return;
    }
    h.dropPrepared();
    if (hidden) {
        h.releaseInputOwnership();
        h.lastInputActivity.reset();
    }
    // Kept even without a live realm; only the publishing below depends on one.
    h.documentHidden = hidden;
    if (h.realmLive()) {
        h.publishViewportToGuest();
    }
}

const dom_core::ViewportState& VadiDadi::viewport() const { return impl_->viewport; }

bool VadiDadi::gpvPhaseTraceEnabled() const {
    impl_->requireOwnerThread();
    return impl_->provider && impl_->provider->gpvPhaseTraceEnabled();
}

void VadiDadi::recordGpvSurfacePresentCall(double displayPeriodMs) {
    // Trace calls from another thread are dropped without an error, unlike calls that go through
    // requireOwnerThread. Sequence 0 is passed when nothing has been presented yet.
    if (std::this_thread::get_id() != impl_->ownerThread || !impl_->provider) {
        return;
    }
    impl_->provider->gpvPhaseTraceSurfacePresent(impl_->lastPresentedGuestSequence.value_or(0), displayPeriodMs);
}

void VadiDadi::recordGpvDisplayLinkTick(double value0, double value1, double displayPeriodMs) {
    if (std::this_thread::get_id() != impl_->ownerThread || !impl_->provider) {
        return;
    }
    impl_->provider->gpvPhaseTraceDisplayLink(value0, value1, displayPeriodMs);
}

std::optional<std::string> VadiDadi::finishGpvPhaseTrace() {
    impl_->requireOwnerThread();
    if (!impl_->provider) {
        return std::nullopt;
    }
    // A frame still adopted has not been presented, so it is reported as pending before the trace
    // is closed.
    impl_->provider->gpvPhaseTraceFramesPendingAtDump(impl_->adopted ? 1 : 0);
    return impl_->provider->finishGpvPhaseTrace();
}

dom_compositor::DomCompositorFrameStats VadiDadi::latestDomStats() const { return impl_->compositor->latestFrameStats(); }

std::optional<float> VadiDadi::latestGpuBusyMs() const { return impl_->sampling.latestGpuBusyMs(); }

// Telemetry is optional here: an exception while reading it gives an empty value and does not
// disturb the frame.
std::optional<float> VadiDadi::latestGpuSpanMs() const {
    try {
        if (impl_->realmLive() && impl_->active()) {
            return impl_->provider->telemetrySnapshot().latestFrameGpuMs;
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::shared_ptr<HostDisplayEdgePort> VadiDadi::hostDisplayEdgePort() const { return impl_->edgePort; }

const std::vector<dom_core::DisplayItem>& VadiDadi::shellItems() const { return impl_->shellItems; }

VadiDadiFramePerfSample VadiDadi::recordFramePhaseSample(const VadiDadiFramePhaseSample& sample) {
    impl_->requireOwnerThread();
    return impl_->sampling.record(impl_->state, impl_->provider.get(), impl_->audit, sample);
}

void VadiDadi::failHostFrame(VadiDadiFailureStage stage, std::string message) {
    impl_->requireOwnerThread();
    // Once stopping has begun, a late frame error is ignored, so it cannot turn a shutdown into a
    // failure.
    if (impl_->state == VadiDadiState::Stopping || impl_->state == VadiDadiState::Stopped) {
        return;
    }
    impl_->handleTerminalFailure(VadiDadiFailure{stage, std::move(message), {}, {}, impl_->epoch()});
}

} // namespace tovarin::game_host
