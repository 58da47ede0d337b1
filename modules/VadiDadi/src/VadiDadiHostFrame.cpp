// The game host's frames: the guest's frame model, the shell items, composing and completing a host
// frame and the schedule of the next.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// Runs one guest frame step: hands over the queued input, lets a host-clocked model run its
// animation round, settles the hold's permits and adopts the newest completed presentation. It
// needs both frameModel and provider to be set. A failure is returned, not handled here, and the
// steps after it still run so that completions are collected.
std::optional<VadiDadiFailure> VadiDadi::Impl::serviceGuestFrameModel(VadiDadiFrameResult& result) {
    // Wraps from the maximum to 1, so a serviced frame never carries 0, the value the counter has
    // before the first service.
    hostFrameSequence =
        hostFrameSequence == std::numeric_limits<std::uint64_t>::max() ? 1 : hostFrameSequence + 1;
    // The queue is moved out before the guest runs, so an event appended during service waits for
    // the next frame. A moved-from vector has no guaranteed content, hence the explicit clear.
    std::vector<os::InputEvent> events = std::move(inputQueue);
    inputQueue.clear();
    GuestHostFrameConsumer& consumer = frameModelConsumer(*frameModel);
    GuestFrameServiceResult served =
        consumer.serviceHostFrame(HostFrameContext{hostFrameSequence, Clock::now()}, std::move(events));
    result.stats.merge(served.stats);
    result.guestServiceCount = served.guestServiceCount;
    std::optional<VadiDadiFailure> failed = std::move(served.failure);
    if (auto* hostClocked = std::get_if<HostClockedFrameModel>(&*frameModel)) {
        // A hold with permits left does not count as held for this frame. With one permit the
        // driver may run a round, which spends it, and the next frame is held again.
        const bool held = hold.held() && hold.permits() == 0;
        HostClockedGuestFrameResult ran = hostClocked->driver.runHostClockedGuestFrame(
            HostClockedGuestFrameRequest{hostFrameSequence, held, state == VadiDadiState::Running});
        // Accounts for a round only if one really ran. Outside a hold it is simply completed;
        // under a hold it must also cost a permit, or a single step would let the game run on.
        if (ran.animationFrameRoundRan) {
            if (!hold.held()) {
                hold.completeRound();
            } else if (hold.permits() > 0) {
                hold.spendPermit();
                hold.completeRound();
            }
        }
        result.stats.merge(ran.stats);
        // The consumer's failure came first and is kept; one from the driver is reported only when
        // there was none.
        if (!failed) {
            failed = std::move(ran.failure);
        }
    } else {
        result.stats.guestSelfClocked = true;
    }
    for (const GuestAnimationFrameStepCompletion& step : provider->takeAnimationFrameStepCompletions()) {
        const AnimationFrameHoldState h = hold.state();
        // Completions can arrive after the hold they belong to has ended or been replaced.
        // Matching both generation and token keeps such a late report from spending the permits of
        // a newer hold.
        if (h.held && step.holdGeneration == h.generation && step.holdToken == h.token) {
            // The limit is fixed before the loop because spendPermit lowers permits as it goes.
            // Three reported rounds against two permits give n = 2, so both are spent and no more.
            const std::uint64_t n = std::min(step.rounds, hold.permits());
            for (std::uint64_t i = 0; i < n; ++i) {
                hold.spendPermit();
                hold.completeRound();
            }
        }
    }
    const GuestFrameCompletions completions = consumer.takeGuestFrameCompletions();
    lastCompletions = completions;
    // The two counts may cover the same work, so the larger one is used instead of their sum.
    result.guestServiceCount = std::max(result.guestServiceCount, completions.count);
    if (std::optional<GuestPresentation> presentation =
            consumer.takeLatestCompletedGuestPresentation(HostPresentationOpportunity{hostFrameSequence})) {
        // A sequence of 0 means unnumbered. The presentation's own number is tried first, then the
        // frame's, then one past the highest seen: with both 0 and lastSeenGuestSequence at 7, the
        // frame becomes 8.
        std::uint64_t sequence = presentation->guestFrameSequence;
        if (sequence == 0) {
            sequence = presentation->frame.guestFrameSequence();
        }
        if (sequence == 0) {
            sequence = lastSeenGuestSequence + 1;
        }
        // Taking the maximum keeps the record from going back when a presentation arrives with a
        // lower number, so invented numbers stay above those already seen.
        lastSeenGuestSequence = std::max(lastSeenGuestSequence, sequence);
        // A frame that has a number keeps it; only an unnumbered one is stamped, so that whoever
        // reads the frame alone still finds a sequence.
        if (presentation->frame.guestFrameSequence() == 0) {
            presentation->frame.setGuestFrameSequence(sequence);
        }
        presentation->guestFrameSequence = sequence;
        result.adoptedFrame = presentation->frame.frame();
        result.adoptedSlot = presentation->frame.slot();
        result.guestFrameAdopted = true;
        // The newest presentation wins. One still waiting is recorded as dropped in both the audit
        // and the phase trace before it is overwritten, since it will never be composed.
        if (adopted) {
            audit.recordDrop();
            provider->gpvPhaseTraceFrameDropped(adopted->guestFrameSequence);
        }
        adopted = std::move(presentation);
    }
    return failed;
}

// Reports that there is something to show. While booting this is one half of the condition for
// Running; the other half is startupSettled. If startup has not settled, the flag stays set and
// the caller's status is reported. A failure from enterRunning is returned with result.status left
// untouched.
std::optional<VadiDadiFailure> VadiDadi::Impl::advancePresentable(VadiDadiFrameResult& result,
                                                                  VadiDadiFrameStatus status) {
    if (state == VadiDadiState::Booting) {
        firstPresentable = true;
        if (startupSettled) {
            if (auto failed = enterRunning()) {
                return failed;
            }
            result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
            return std::nullopt;
        }
    }
    result.status = status;
    return std::nullopt;
}

// Wraps a guest service in the checks that must follow it, in order: the service itself, pending
// terminal diagnostics, startup progress, then the adopted frame. The first failure skips the
// remaining checks and is made terminal here, so callers only need to report the false result.
bool VadiDadi::Impl::serviceGuestNow(VadiDadiFrameResult& result, VadiDadiFrameStatus adoptedStatus) {
    provider->updateColliderOverlay(menu.showColliders);
    std::optional<VadiDadiFailure> failed = serviceGuestFrameModel(result);
    // Set even when the service failed, because the guest has had its turn for this host frame
    // either way.
    servicedThisFrame = true;
    if (state == VadiDadiState::Running) {
        provider->runFrameDiagnosticProbe();
    }
    if (!failed) {
        failed = terminalDiagnostic();
    }
    bool entered = false;
    if (!failed) {
        failed = advanceStartup(entered);
    }
    // Skipped if advanceStartup has already entered Running, so that enterRunning is not called a
    // second time for the same frame. The status written by advancePresentable then shows whether
    // this call made the transition.
    if (!failed && !entered && result.guestFrameAdopted) {
        failed = advancePresentable(result, adoptedStatus);
        entered = result.status == VadiDadiFrameStatus::FirstHostPresentationStaged;
    }
    if (failed) {
        handleTerminalFailure(std::move(*failed));
        result.status = VadiDadiFrameStatus::Failed;
        return false;
    }
    // Entering Running outranks an adopted frame, because the first staged presentation is
    // reported once while adopted frames keep coming.
    if (entered) {
        result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
    } else if (result.guestFrameAdopted) {
        result.status = adoptedStatus;
    } else {
        result.status = VadiDadiFrameStatus::Ran;
    }
    return true;
}

// First step of a host frame. It does the work that is due in any state, then leaves early for a
// staged recovery failure, a running recovery, or a host with no live guest to serve. Only after
// those does it run the guest, and only if no adopted frame is waiting. Each way out after the
// thread check goes through finishResult, which gets the start time.
VadiDadiFrameResult VadiDadi::Impl::serviceHostFrame() {
    requireOwnerThread();
    const Clock::time_point began = Clock::now();
    VadiDadiFrameResult result;
    // The deadline is cleared before the profile is finished, so the profile ends once and not on
    // each later frame.
    if (gameplayDeadline && Clock::now() >= *gameplayDeadline) {
        gameplayDeadline.reset();
        finishSamplingProfile("gameplay");
    }
    // A list prepared for an earlier frame that was never composed would show an outdated page, so
    // it goes before the guest can change anything.
    dropPrepared();
    // Comes before the early returns below, so GPU events and host operations are still served
    // while the system is suspended or a recovery is under way.
    if (provider) {
        provider->serviceHostFrameGpuEvents();
        provider->serviceHostOperations(*compositor);
    }
    if (stagedRecoveryFailure) {
        // The text is moved out and the field cleared first, and recovery returns to Idle before
        // the failure is handled; otherwise the next frame would find the same failure staged and
        // report it again.
        std::string message = std::move(*stagedRecoveryFailure);
        stagedRecoveryFailure.reset();
        resetRecoveryToIdle();
        handleTerminalFailure(VadiDadiFailure{VadiDadiFailureStage::Runtime,
                                              std::move(message),
                                              std::string("graphics-recovery"),
                                              {},
                                              epoch()});
        result.status = VadiDadiFrameStatus::Failed;
        finishResult(result, began);
        return result;
    }
    if (!recoveryIdle()) {
        if (provider) {
            serviceRecovery();
        }
        // Marks the frame as serviced although no guest ran. prepareHostFrame needs the mark to go
        // ahead, and composeFrame would otherwise run the guest itself.
        servicedThisFrame = true;
        finishResult(result, began);
        return result;
    }
    // Nothing can be served here: the status tells a failed host from one that is merely idle, and
    // servicedThisFrame is left alone.
    if (systemSuspended || !provider || !realmLive() || !active()) {
        result.status =
            state == VadiDadiState::Failed ? VadiDadiFrameStatus::Failed : VadiDadiFrameStatus::Idle;
        finishResult(result, began);
        return result;
    }
    // A lease still held means completeHostFrame was not reached for the previous frame. Going on
    // could let the guest produce a new image while the old one has not been returned.
    if (lease) {
        handleTerminalFailure(
            VadiDadiFailure{VadiDadiFailureStage::Presentation,
                            "Host frame service began before the previous compositor lease was released",
                            {},
                            {},
                            epoch()});
        result.status = VadiDadiFrameStatus::Failed;
        finishResult(result, began);
        return result;
    }
    if (!adopted) {
        (void)serviceGuestNow(result, VadiDadiFrameStatus::GuestFrameAdopted);
    } else {
        // An adopted frame is already waiting, so the guest is not run and the frame in hand is
        // composed first.
        result.status =
            state == VadiDadiState::Failed ? VadiDadiFrameStatus::Failed : VadiDadiFrameStatus::Idle;
    }
    finishResult(result, began);
    return result;
}

// Rebuilds the items drawn over the guest page in a fixed order: product shell, system menu, then
// beacon. Each part has its own budget, and one that overruns is removed whole, so the others are
// not affected.
void VadiDadi::Impl::buildShellItems(const dom_core::DisplayList& guestList) {
    shellItems.clear();
    const bool beacon = presentBeaconEnabled();
    // The menu and beacon shares are set aside before the product shell is asked. With the menu
    // closed and the beacon on, the shell may add 64 - 14 = 50 items.
    std::size_t chromeBudget = kShellItemBudget;
    if (menu.open) {
        chromeBudget -= SystemMenu::MaxAppendedItems;
    }
    if (beacon) {
        chromeBudget -= kBeaconItems;
    }
    if (options.appendShellItems) {
        ShellFragment fragment{shellItems, chromeBudget};
        options.appendShellItems(fragment, viewport);
        // Part of a shell could look broken, so an overrun discards all of it. The flag then
        // follows the latest result: a long run of overruns logs once, and a frame that fits arms
        // the warning again.
        if (fragment.exceeded) {
            shellItems.clear();
            if (!chromeBudgetWarned) {
                spdlog::warn("product shell display items skipped: exceeded the {}-item chrome budget",
                             chromeBudget);
            }
        }
        chromeBudgetWarned = fragment.exceeded;
    } else {
        chromeBudgetWarned = false;
    }
    if (!menu.open) {
        menuBudgetWarned = false;
    } else {
        SystemMenuStatus status;
        if (provider) {
            provider->describeColliderOverlay(status, menu.showColliders);
        }
        // Remembers where the shell's items end. The menu's limit is n plus its own budget because
        // the limit counts the items already in the vector, and on overrun the resize to n removes
        // the menu while keeping the shell.
        const std::size_t n = shellItems.size();
        ShellFragment fragment{shellItems, n + SystemMenu::MaxAppendedItems};
        menu.appendTo(fragment, viewport, status);
        if (fragment.exceeded) {
            shellItems.resize(n);
            if (!menuBudgetWarned) {
                spdlog::warn("system menu exceeded its appended-item budget of {}",
                             SystemMenu::MaxAppendedItems);
            }
        }
        menuBudgetWarned = fragment.exceeded;
    }
    if (beacon) {
        // Advances with each build that has the beacon on, not with each presented frame, so a
        // number can be used up by a build that is never shown.
        const std::uint64_t s = beaconSequence++;
        ShellFragment fragment{shellItems, shellItems.size() + kBeaconItems};
        appendPresentBeacon(fragment, s, guestList.width, guestList.height);
    }
}

// Builds the display list and shell items ahead of composing, once per serviced frame. A call at
// the wrong time is harmless: it returns a result holding just the host state and changes nothing.
VadiDadiFrameResult VadiDadi::Impl::prepareHostFrame() {
    requireOwnerThread();
    VadiDadiFrameResult result;
    if (framePrepared || !servicedThisFrame || !realmLive() || !active() || !recoveryAllowsPresentation()) {
        result.hostState = state;
        return result;
    }
    // Set before the build so that a build that throws also counts as prepared. The frame is then
    // not built a second time, and composeFrame finds the stored exception.
    framePrepared = true;
    try {
        float buildMs = 0.0f;
        preparedList = frameModelConsumer(*frameModel).buildGuestDisplayListForHostPresentation(buildMs);
        result.stats.domBuildMs = buildMs;
        if (!preparedList) {
            throw std::runtime_error("Guest provider returned no display list");
        }
        buildShellItems(*preparedList);
        shellItemsBuiltForPrepared = true;
    } catch (...) {
        // Kept and not handled here, since composeFrame rethrows it inside its own try block and
        // reports it there as a Presentation failure.
        preparedException = std::current_exception();
    }
    result.status = VadiDadiFrameStatus::Ran;
    result.hostState = state;
    return result;
}

// Without a visible canvas there is nothing to wait for. Before startup settles the wait has no
// end; after that it is bounded by kFirstCanvasFrameWait.
bool VadiDadi::Impl::awaitsFirstCanvasFrame(const dom_core::DisplayList& list) const {
    if (!compositor->hasVisibleWebGpuCanvas(list)) {
        return false;
    }
    if (!startupSettled) {
        return true;
    }
    const Clock::time_point now = Clock::now();
    // The clock starts at the first call after startup settled, not at the moment it settled. If
    // that call comes at 5,000 ms, the answer is still true at 5,999 ms and turns false at 6,000
    // ms.
    if (!startupSettledSeen) {
        startupSettledSeen = now;
    }
    return now - *startupSettledSeen < kFirstCanvasFrameWait;
}

// Decides whether the guest's picture can stand in for the whole window. Opaque coverage is enough
// in any state; a partly transparent page counts only once the game is running, or booting with
// startup settled.
bool VadiDadi::Impl::coversViewport(const dom_core::DisplayList& list) const {
    if (compositor->hasOpaqueViewportCoverage(list)) {
        return true;
    }
    if (state == VadiDadiState::Running || (state == VadiDadiState::Booting && startupSettled)) {
        // A page with a canvas counts once any guest frame has been consumed or the wait has run
        // out. A page without one must have content that can be drawn.
        if (compositor->hasVisibleWebGpuCanvas(list)) {
            return guestFrameConsumed || !awaitsFirstCanvasFrame(list);
        }
        return compositor->hasDrawableGuestContent(list);
    }
    return false;
}

// Draws one host frame into the target. The first branch composes the live guest: it consumes the
// adopted frame, encodes the page with the shell items, then works out status and recovery
// progress. The second, for a host that failed, stopped, is suspended or is blocked by recovery,
// draws the failure screen or the retained picture. Errors while drawing become terminal failures,
// and completeHostFrame must follow to return the lease.
VadiDadiFrameResult VadiDadi::Impl::composeFrame(rhi::CommandBuffer& commands,
                                                 dom_compositor::RenderTargetView target) {
    requireOwnerThread();
    const Clock::time_point began = Clock::now();
    VadiDadiFrameResult result;
    const bool wasPrepared = framePrepared;
    // The prepared state moves into locals and the fields are cleared at once, so an early return
    // or a failure below cannot leave an old list or exception for the next frame.
    std::shared_ptr<const dom_core::DisplayList> list = std::move(preparedList);
    std::exception_ptr kept = preparedException;
    const bool shellBuilt = shellItemsBuiltForPrepared;
    framePrepared = false;
    preparedList.reset();
    preparedException = nullptr;
    shellItemsBuiltForPrepared = false;

    // A suspended system pumps no guest: the retained picture is drawn again instead.
    if (recoveryAllowsPresentation() && realmLive() && active() && !systemSuspended) {
        // Checked before the adopted frame is touched: lease.emplace further down would otherwise
        // replace a lease that was never returned.
        if (lease) {
            handleTerminalFailure(
                VadiDadiFailure{VadiDadiFailureStage::Presentation,
                                "A host frame began before the previous compositor lease was released",
                                {},
                                {},
                                epoch()});
            result.status = VadiDadiFrameStatus::Failed;
            finishResult(result, began);
            return result;
        }
        // The mark is read and cleared together, because it is good for one composition. The guest
        // is then run here only if it was not serviced before and no frame is waiting.
        const bool serviced = servicedThisFrame;
        servicedThisFrame = false;
        VadiDadiFrameResult serviceResult;
        bool serviceAdopted = false;
        if (!adopted && !serviced) {
            if (!serviceGuestNow(serviceResult, VadiDadiFrameStatus::GuestFramePresented)) {
                result.status = VadiDadiFrameStatus::Failed;
                finishResult(result, began);
                return result;
            }
            // Remembers that the service in this call brought a frame, in case that frame is then
            // dropped as stale and tookFrame goes back to false.
            serviceAdopted = serviceResult.guestFrameAdopted;
            result.stats.merge(serviceResult.stats);
        }
        bool tookFrame = false;
        std::optional<VadiDadiFailure> failed;
        bool covered = false;
        try {
            if (adopted) {
                // Taken out of the field before it is consumed, so a frame whose consumption fails
                // is not tried again on the next host frame.
                GuestPresentation presentation = std::move(*adopted);
                adopted.reset();
                tookFrame = true;
                result.inputSequence = presentation.frame.inputSequence();
                result.inputTimestampMs = presentation.frame.inputTimestampMilliseconds();
                const std::uint64_t sequence = presentation.guestFrameSequence;
                const bool traced = provider->gpvPhaseTraceEnabled();
                // The clocks are read only when tracing is on. Both readings are in nanoseconds
                // and the division by 1000.0 reports microseconds.
                const std::uint64_t cpuBefore = traced ? gpv::GpvPhaseTrace::threadCpuNowNanoseconds() : 0;
                const std::uint64_t wallBefore = traced ? gpv::GpvPhaseTrace::steadyNowNanoseconds() : 0;
                // A nonzero canvas identity sends the frame to that canvas, with its alpha
                // setting; zero uses the compositor's general path. The frame is moved in both
                // cases, so the code below uses the sequence copied earlier.
                auto consumed = presentation.canvasIdentity != 0
                                    ? compositor->consumeCanvasFrame(presentation.canvasIdentity,
                                                                     std::move(presentation.frame), commands,
                                                                     presentation.alpha)
                                    : compositor->consume(std::move(presentation.frame), commands);
                if (traced) {
                    provider->gpvPhaseTracePresentationCpu(
                        sequence, double(gpv::GpvPhaseTrace::threadCpuNowNanoseconds() - cpuBefore) / 1000.0,
                        double(gpv::GpvPhaseTrace::steadyNowNanoseconds() - wallBefore) / 1000.0);
                }
                if (!consumed.has_value()) {
                    provider->gpvPhaseTraceFrameDropped(sequence);
                    // A stale lease is an expected loss when the image pool has been replaced: the
                    // frame is dropped and the page is still drawn. It is recognised by its exact
                    // text, so a change to the compositor's wording would turn it into a terminal
                    // failure.
                    if (consumed.error() == "PresentedFrame lease is stale or has been revoked") {
                        spdlog::info("guest frame dropped | reason=shared-image pool replaced (stale lease)");
                        tookFrame = false;
                    } else {
                        throw std::runtime_error(consumed.error());
                    }
                } else {
                    // From here the image belongs to this host frame until completeHostFrame
                    // releases it, even if something later in the composition fails.
                    lease.emplace(std::move(*consumed));
                    lastPresentedGuestSequence = sequence;
                    guestFrameConsumed = true;
                    provider->gpvPhaseTraceFrameAdopted(sequence);
                    // False when the sequence equals the one recorded as last layered, so a
                    // picture already counted under that number, say 12 and 12, is not reported as
                    // new.
                    result.newGuestFrameComposed = !(lastLayeredSequence && *lastLayeredSequence == sequence);
                }
            }
            // Rethrown only after the adopted frame has been dealt with, so a failed preparation
            // does not leave that frame waiting.
            if (kept) {
                std::rethrow_exception(kept);
            }
            // No list was prepared for this frame, so it is built now. The time is added to the
            // figure already merged from a service made in this call.
            if (!list) {
                float buildMs = 0.0f;
                list = frameModelConsumer(*frameModel).buildGuestDisplayListForHostPresentation(buildMs);
                result.stats.domBuildMs += buildMs;
            }
            if (!list) {
                throw std::runtime_error("Guest provider returned no display list");
            }
            result.displayListChanged = !anyListComposed || lastComposedDomRevision != list->layoutRevision;
            covered = coversViewport(*list);
            // Prepared shell items are reused only if prepareHostFrame finished building them; in
            // all other cases they must match the list just obtained.
            if (!(wasPrepared && shellBuilt)) {
                buildShellItems(*list);
            }
            float encodeMs = 0.0f;
            std::optional<std::string> error;
            {
                // The inner block makes the timer write encodeMs before the line after it reads
                // the value.
                ScopedTimer timer{encodeMs};
                error =
                    compositor->encode(commands, target, *list, shellItems, viewport.width, viewport.height);
            }
            result.stats.encodeMs += encodeMs;
            if (error) {
                throw std::runtime_error(*error);
            }
            // The compositor can find during encoding that text needs a new layout. The request
            // goes to the guest's frame model, so it affects a later list and not the one just
            // encoded.
            if (compositor->takeTextRelayoutRequest()) {
                frameModelConsumer(*frameModel).requestTextRelayout();
            }
            // Reached only after a successful encode. skipUnchangedFrame relies on these records,
            // so setting them earlier could let it skip a picture that was never drawn.
            anyListComposed = true;
            lastComposedDomRevision = list->layoutRevision;
            latestPresentedDomRevision = list->layoutRevision;
            lastComposedMenuChange = menu.changeCount;
            result.domRevision = list->layoutRevision;
            if (const auto retained = compositor->retainedSequence()) {
                audit.recordPresent(*retained);
            }
            result.composed = true;
        } catch (const std::exception& error) {
            failed = VadiDadiFailure{VadiDadiFailureStage::Presentation, error.what(), {}, {}, epoch()};
        } catch (...) {
            failed = VadiDadiFailure{
                VadiDadiFailureStage::Presentation, "Native frame composition failed", {}, {}, epoch()};
        }
        bool entered = false;
        // Diagnostics and startup are looked at only if drawing succeeded, so the first failure is
        // the one reported.
        if (!failed) {
            failed = terminalDiagnostic();
        }
        if (!failed) {
            failed = advanceStartup(entered);
        }
        if (!failed) {
            // The order matters: entering Running outranks a composed guest frame, and that
            // outranks one that was adopted here but then lost. Plain host content comes last.
            if (entered) {
                result.status = VadiDadiFrameStatus::FirstHostPresentationStaged;
            } else if (tookFrame) {
                result.status = VadiDadiFrameStatus::GuestFramePresented;
            } else if (serviceAdopted) {
                failed = advancePresentable(result, VadiDadiFrameStatus::GuestFramePresented);
            } else if (state == VadiDadiState::Booting && !firstPresentable && list &&
                       !awaitsFirstCanvasFrame(*list) && compositor->latestFrameStats().displayItems > 0 &&
                       !list->items.empty()) {
                // Lets a page without guest frames count as the first presentation. It needs a
                // non-empty list, items actually drawn and no canvas still being waited for, and
                // firstPresentable keeps it from happening twice.
                failed = advancePresentable(result, VadiDadiFrameStatus::FirstPresentableFromDom);
            } else {
                result.status =
                    result.composed ? VadiDadiFrameStatus::HostContentOnly : VadiDadiFrameStatus::Ran;
            }
        }
        if (failed) {
            handleTerminalFailure(std::move(*failed));
            result.status = VadiDadiFrameStatus::Failed;
        }
        // A failed frame never claims coverage, even if the check made before encoding said yes.
        result.coversViewport = !failed && covered;
        if (!failed &&
            (recoveryPhase == RecoveryPhase::Attached || recoveryPhase == RecoveryPhase::RestoredComposed)) {
            // Restored content is either a new guest frame, or any drawn page when the guest never
            // asked for a device and shows no canvas. A page with a visible canvas has to wait for
            // its new frame, since the old image is not proof of recovery.
            if (result.newGuestFrameComposed ||
                (!guestDeviceRequested && list && !compositor->hasVisibleWebGpuCanvas(*list))) {
                restoredContentSeen = true;
            }
            // All three are needed: restored content seen in this or an earlier frame, the
            // recovery's go-ahead, and a successful draw now. The generation lets the receiver
            // tell which recovery the frame completes.
            if (restoredContentSeen && restoredFrameReady && result.composed) {
                result.graphicsRecoveryFrame = true;
                result.graphicsRecoveryGeneration = recoveryGeneration;
                recoveryPhase = RecoveryPhase::RestoredComposed;
            }
        }
        finishResult(result, began);
        return result;
    }

    // No guest runs on this path, yet GPU events are still served so that work already submitted
    // can finish.
    if (provider) {
        provider->serviceHostFrameGpuEvents();
    }
    try {
        // The failure screen is built anew on each call. Clearing failureScreenChanged first tells
        // hasPresentableChange that the current text has been picked up.
        if (state == VadiDadiState::Failed && failure) {
            failureScreenChanged = false;
            const FailureFrameCopy copy = failureFrameCopy(*failure);
            std::string message = copy.message;
            if (failureNotice) {
                message += "\n\n" + *failureNotice;
            }
            const dom_compositor::DiagnosticFrame screen = dom_compositor::buildDiagnosticFrame(
                *compositor, copy.title, message, viewport, copy.restartable ? "Restart game" : "");
            // Cleared before it is set again, so a screen without a restart action leaves no
            // clickable area behind from an earlier one.
            failureRestartButton.reset();
            if (screen.actionRect) {
                failureRestartButton = HostRect{screen.actionRect->x, screen.actionRect->y,
                                                screen.actionRect->width, screen.actionRect->height};
            }
            float encodeMs = 0.0f;
            std::optional<std::string> error;
            {
                ScopedTimer timer{encodeMs};
                error = compositor->encode(commands, target, screen.list);
            }
            result.stats.encodeMs += encodeMs;
            if (error) {
                throw std::runtime_error(*error);
            }
            // Guest records such as lastComposedDomRevision are left alone here, because what was
            // drawn is the host's own screen.
            result.composed = true;
        } else if (compositor->hasCompositedImage()) {
            // With neither a failure screen nor a retained picture nothing is encoded and composed
            // stays false.
            float encodeMs = 0.0f;
            std::optional<std::string> error;
            {
                ScopedTimer timer{encodeMs};
                error = compositor->encodeRetainedFrame(commands, target);
            }
            result.stats.encodeMs += encodeMs;
            if (error) {
                throw std::runtime_error(*error);
            }
            result.composed = true;
        }
    } catch (const std::exception& error) {
        // While stopping or stopped, a drawing error is swallowed: the host is already going down
        // and a new terminal failure would disturb that.
        if (state != VadiDadiState::Stopping && state != VadiDadiState::Stopped) {
            handleTerminalFailure(
                VadiDadiFailure{VadiDadiFailureStage::Presentation, error.what(), {}, {}, epoch()});
        }
    } catch (...) {
        if (state != VadiDadiState::Stopping && state != VadiDadiState::Stopped) {
            handleTerminalFailure(VadiDadiFailure{
                VadiDadiFailureStage::Presentation, "Native frame composition failed", {}, {}, epoch()});
        }
    }
    // Read after the try block, so a failure raised while drawing already shows in the status.
    result.status = state == VadiDadiState::Failed
                        ? VadiDadiFrameStatus::Failed
                        : (compositor->hasCompositedImage() ? VadiDadiFrameStatus::HostContentOnly
                                                            : VadiDadiFrameStatus::Idle);
    finishResult(result, began);
    return result;
}

// Returns true if the frame was closed without drawing, and false if the caller still has to
// compose. On success it leaves the same state as a composed and completed frame would.
bool VadiDadi::Impl::skipUnchangedFrame() {
    requireOwnerThread();
    // Each condition is a reason why the picture may differ or why composing has other work to do:
    // no complete preparation, a guest frame waiting or on lease, a state other than Running,
    // suspension, recovery, or a changed menu. Nothing can be skipped before a first list has been
    // composed.
    if (!framePrepared || !preparedList || preparedException || !shellItemsBuiltForPrepared || adopted ||
        lease || state != VadiDadiState::Running || systemSuspended || !recoveryIdle() || !realmLive() ||
        !anyListComposed || menu.changeCount != lastComposedMenuChange) {
        return false;
    }
    // The comparison includes the shell items and the window size, so a change in either forces a
    // draw even if the guest's page is the same.
    if (!compositor->repaintsLastFrame(*preparedList, shellItems, viewport.width, viewport.height)) {
        return false;
    }
    // composeFrame normally makes this check, so it is repeated before composing is skipped. On a
    // failure the prepared list is dropped and false is returned, which lets the caller draw what
    // the host shows after failing.
    if (std::optional<VadiDadiFailure> failed = terminalDiagnostic()) {
        handleTerminalFailure(std::move(*failed));
        dropPrepared();
        servicedThisFrame = false;
        return false;
    }
    ++unchangedFramesSkipped;
    // Cleared as composeFrame would have done; otherwise the next frame could pass for serviced
    // before its guest has run.
    servicedThisFrame = false;
    // Completion still has to run, because it tells the guest's frame model that this host frame
    // is over.
    completeHostFrame();
    return true;
}

// Ends a host frame, whether it was drawn or skipped. The compositor is told first, then the
// guest, then the lease is returned, and a postponed teardown comes last so that nothing above
// works on a realm already gone.
void VadiDadi::Impl::completeHostFrame() {
    requireOwnerThread();
    if (device.isDeviceLost()) {
        compositor->canvasConsumerDeviceLost();
    }
    compositor->frameSubmitted();
    dropPrepared();
    // Only a live realm of an active host is told, under the number that serviceGuestFrameModel
    // gave this frame.
    if (realmLive() && active()) {
        frameModelConsumer(*frameModel)
            .completeHostPresentation(HostPresentationCompletion{hostFrameSequence});
    }
    if (lease) {
        // The result is kept and the lease cleared before any failure is handled, so the failure
        // path does not meet a lease still in place.
        const bool released = lease->release();
        lease.reset();
        // A lease revoked early is an error only in normal running. During a recovery, or after a
        // failure already stored, losing it is expected and the first failure is kept.
        if (!released && !failure && recoveryIdle()) {
            handleTerminalFailure(
                VadiDadiFailure{VadiDadiFailureStage::Presentation,
                                "Compositor frame lease was revoked before its return fence",
                                {},
                                {},
                                epoch()});
        }
    }
    if (deferredTeardown) {
        // The flag is cleared before the call, so the teardown is carried out once.
        deferredTeardown = false;
        teardownRealm(GuestTeardownCause{"Game host failed", "host-failure", "game-host", 3});
    }
}

// Says whether a new host frame could look different from the last one. A recovery counts as a
// change for as long as it runs, because frames are what drives it forward.
bool VadiDadi::Impl::hasPresentableChange() const {
    if (!recoveryIdle()) {
        return true;
    }
    if (state == VadiDadiState::Failed && failure && failureScreenChanged) {
        return true;
    }
    if (adopted) {
        return true;
    }
    // An open menu asks for frames all the time. The counter comparison also catches the moment it
    // closes, when one more frame is needed to remove it from the picture.
    if (active() && (menu.open || menu.changeCount != lastComposedMenuChange)) {
        return true;
    }
    if (provider && provider->realmLive()) {
        // The consumer is reached through a non-const model, while this query is const. The
        // dereference relies on frameModel being set whenever the realm is live.
        auto& model = const_cast<std::optional<GuestFrameModel>&>(frameModel);
        return frameModelConsumer(*model).hasHostPresentableChange();
    }
    return false;
}

VadiDadi::Impl::Hints VadiDadi::Impl::fetchHints() const {
    Hints h;
    h.live = provider && provider->realmLive();
    // The provider is asked only while its realm is live; otherwise the default hints are returned
    // and must be ignored.
    if (h.live) {
        h.hints = provider->frameDemandHints();
    }
    return h;
}

// Chooses between drawing continuously and resting. The host's own reasons come first and hold
// without a guest; then a live realm is judged by its hints, a held one by its completions alone,
// and one that gives no usable hints falls back to continuous frames.
FrameDemand VadiDadi::Impl::demandFrom(const Hints& h, Clock::time_point now) const {
    if (state == VadiDadiState::Preparing || state == VadiDadiState::Booting || restartRequestPending() ||
        hasPresentableChange() || hold.permits() > 0) {
        return FrameDemand::Continuous;
    }
    if (!h.live) {
        return FrameDemand::Idle;
    }
    if (h.hints.realmLive) {
        // Hints are available again, so the record of the last logged epoch is dropped and a later
        // loss is logged anew, even for the same epoch.
        lastUnavailableEpoch.reset();
        if (!hold.held() && h.hints.animationFramePending) {
            return FrameDemand::Continuous;
        }
        // Keeps frames coming for 250 ms after input, so the guest's answer shows without delay.
        // Input 200 ms ago still counts, 300 ms ago does not, and a hidden document gets no such
        // period.
        if (!documentHidden && lastInputActivity &&
            now - *lastInputActivity <= std::chrono::nanoseconds(250'000'000)) {
            return FrameDemand::Continuous;
        }
        // A timer due within 33 ms is too near to be worth resting for, and an overdue one gives a
        // negative difference and passes too. One due in 100 ms does not, but frameSchedule still
        // passes its time on.
        if (h.hints.nextTimerDeadline &&
            *h.hints.nextTimerDeadline - now <= std::chrono::nanoseconds(33'000'000)) {
            return FrameDemand::Continuous;
        }
        if (h.hints.readyCompletions) {
            return FrameDemand::Continuous;
        }
        // Work still owed by the GPU produces no event here by itself, so frames continue in order
        // to collect it.
        return h.hints.completionsOwedByGpu ? FrameDemand::Continuous : FrameDemand::Idle;
    }
    // A paused realm wants nothing until it resumes (input and the menu change the picture
    // and ask above); a reload pending asks only to be carried out.
    if (h.hints.held) {
        return h.hints.readyCompletions ? FrameDemand::Continuous : FrameDemand::Idle;
    }
    const std::optional<GuestRealmEpoch> e = epoch();
    // Logs once per epoch and not once per frame, since this function may be called for each
    // frame. The comparison also works when there is no epoch, which is logged with realm and
    // epoch 0.
    if (!lastUnavailableEpoch || *lastUnavailableEpoch != e) {
        spdlog::error(
            "frame demand unavailable | source=animation-frame realm={} epoch={} fallback=continuous",
            e ? e->realmId : 0, e ? e->generation : 0);
        lastUnavailableEpoch = e;
    }
    return FrameDemand::Continuous;
}

// Pairs the demand with the earliest time a frame is wanted. One clock reading and one set of
// hints serve both, so the two answers cannot disagree. nextFrameAt stays empty when nothing names
// a time, even if the demand is continuous.
FrameSchedule VadiDadi::Impl::frameSchedule() const {
    const Clock::time_point now = Clock::now();
    const Hints h = fetchHints();
    FrameSchedule schedule;
    schedule.demand = demandFrom(h, now);
    // Keeps the smaller of the stored time and the new one. A timer due in 50 ms is thus replaced
    // by now when completions are ready, whichever is looked at first.
    const auto earliest = [&](Clock::time_point t) {
        schedule.nextFrameAt = schedule.nextFrameAt ? std::min(*schedule.nextFrameAt, t) : t;
    };
    if (state == VadiDadiState::Preparing || restartRequestPending() || hold.permits() > 0) {
        earliest(now);
    }
    if (h.live) {
        // Only a self-clocked model asks for an immediate frame because of a presentable change;
        // for a host-clocked one the change shows in the demand alone.
        const bool selfClocked = frameModel && std::holds_alternative<SelfClockedFrameModel>(*frameModel);
        if ((selfClocked && hasPresentableChange()) ||
            (!hold.held() && h.hints.realmLive && h.hints.animationFramePending)) {
            earliest(now);
        }
        if (h.hints.readyCompletions) {
            earliest(now);
        }
        // Passed on as it is, so an overdue deadline gives a time in the past and the caller has
        // to treat that as due at once.
        if (h.hints.nextTimerDeadline) {
            earliest(*h.hints.nextTimerDeadline);
        }
    }
    return schedule;
}

} // namespace tovarin::game_host
