/*
 * Carries display edges from the host to a guest provider and pairs completed guest frames with
 * those edges. The publisher filters edges by time and sequence before passing them to a port; the
 * provider-backed port forwards them under its own mutex until detach() clears the pointer. The
 * latch is separate and takes no lock: an edge is offered, selected, then completed, with one
 * selected at a time. The free functions map display time to host time, thin out gamepad events
 * and drain guest completions within limits.
 */
#include "tovarin/game_host/DisplayEdges.h"
#include "tovarin/game_host/GuestCompletions.h"

#include <cmath>

namespace tovarin::game_host {

void ProviderDisplayEdgePort::detach() {
    // The calls below hold this mutex while they are inside the provider, so once detach() returns
    // none is running or can start through this port.
    const std::lock_guard lock(mutex_);
    provider_ = nullptr;
}

std::uint8_t ProviderDisplayEdgePort::availability() const {
    const std::lock_guard lock(mutex_);
    return provider_ ? provider_->hostDisplayEdgeAvailability() : 0;
}

std::uint8_t ProviderDisplayEdgePort::offer(HostDisplayEdge edge) {
    const std::lock_guard lock(mutex_);
    // Availability is checked under the same lock as the offer, so a detach cannot fall between
    // the two.
    if (!provider_ || provider_->hostDisplayEdgeAvailability() != kDisplayEdgesAccepted) {
        return 0;
    }
    return provider_->offerHostDisplayEdge(edge);
}

std::uint8_t ProviderDisplayEdgePort::reset(HostDisplayEdgeResetReason reason) {
    const std::lock_guard lock(mutex_);
    return provider_ ? provider_->resetHostDisplayEdges(reason) : 0;
}

bool HostDisplayEdgePublisher::available() const {
    return port_ && port_->availability() == kDisplayEdgesAccepted;
}

std::uint8_t HostDisplayEdgePublisher::offer(HostDisplayEdge edge) {
    if (edge.sequence == 0 || !std::isfinite(edge.displayTime) || edge.displayTime <= 0.0) {
        return 0;
    }
    const std::lock_guard lock(mutex_);
    if (edge.sequence <= lastOffered_ || !port_ || port_->availability() != kDisplayEdgesAccepted) {
        return 0;
    }
    // The sequence is spent before the port answers: if the port refuses 5, offering 5 again
    // returns 0 and only 6 or higher gets through.
    lastOffered_ = edge.sequence;
    return port_->offer(edge);
}

std::uint8_t HostDisplayEdgePublisher::reset(HostDisplayEdgeResetReason reason) {
    const std::lock_guard lock(mutex_);
    if (!port_) {
        return 0;
    }
    const std::uint8_t answer = port_->reset(reason);
    // Numbering restarts only if the port accepted the reset; otherwise earlier sequences stay
    // blocked.
    if (answer != 0) {
        lastOffered_ = 0;
    }
    return answer;
}

std::optional<std::uint64_t> CompletedFramePresentationLatch::publishCompleted(CompletedGuestPresentation presentation,
                                                                               std::uint64_t edge) {
    std::optional<std::uint64_t> replaced;
    if (held_) {
        replaced = held_->presentation.guestFrameId;
    }
    held_ = Held{std::move(presentation), edge};
    return replaced;
}

std::uint64_t CompletedFramePresentationLatch::offerDisplayEdge() {
    // Zero stands for "no edge" in pendingEdge_ and selectedEdge_, so the counter skips it on
    // wrap-around.
    if (++edgeCounter_ == 0) {
        edgeCounter_ = 1;
    }
    pendingEdge_ = edgeCounter_;
    return edgeCounter_;
}

CompletedFramePresentationLatch::Selection CompletedFramePresentationLatch::selectAtDisplayEdge(std::uint64_t edge) {
    Selection selection;
    if (pendingEdge_ == 0 || selectedEdge_ != 0) {
        return selection;
    }
    selectedEdge_ = pendingEdge_;
    // Kind 2 is an edge without a new frame; it becomes 1 when the held frame was published for
    // the edge passed in.
    selection.kind = 2;
    selection.edge = selectedEdge_;
    if (held_ && held_->edge == edge) {
        selection.kind = 1;
        currentGuestFrameId_ = held_->presentation.guestFrameId;
        selection.frame.emplace(std::move(held_->presentation.frame));
        held_.reset();
    } else if (held_) {
        // A frame held for a different edge is discarded and its id reported. If no frame has been
        // selected since the last reset, the edge is released too, and completeSelectedEdge() then
        // returns 0.
        selection.droppedGuestFrameId = held_->presentation.guestFrameId;
        held_.reset();
        if (currentGuestFrameId_ == 0) {
            if (pendingEdge_ == selectedEdge_) {
                pendingEdge_ = 0;
            }
            selectedEdge_ = 0;
        }
    } else if (currentGuestFrameId_ == 0) {
        pendingEdge_ = 0;
        selectedEdge_ = 0;
    }
    selection.currentGuestFrameId = currentGuestFrameId_;
    return selection;
}

std::uint64_t CompletedFramePresentationLatch::completeSelectedEdge() {
    if (selectedEdge_ == 0) {
        return 0;
    }
    const std::uint64_t edge = selectedEdge_;
    // An edge offered after the selection survives: with 1 selected and 2 pending, this returns 1
    // and leaves 2 for the next selection.
    if (pendingEdge_ == edge) {
        pendingEdge_ = 0;
    }
    selectedEdge_ = 0;
    return edge;
}

void CompletedFramePresentationLatch::resetDisplayEdges() {
    pendingEdge_ = 0;
    selectedEdge_ = 0;
}

void CompletedFramePresentationLatch::reset() {
    held_.reset();
    edgeCounter_ = 0;
    pendingEdge_ = 0;
    selectedEdge_ = 0;
    currentGuestFrameId_ = 0;
}

std::optional<std::uint64_t> mapDisplayTargetToHostNanoseconds(double displayNow, double displayTarget,
                                                               std::uint64_t hostNowNanoseconds) {
    if (!std::isfinite(displayNow) || !std::isfinite(displayTarget)) {
        return std::nullopt;
    }
    // Display times are in seconds: now 10.0, target 10.5 and host 1,000,000,000 give
    // 1,500,000,000.
    const long double t = (static_cast<long double>(displayTarget) - static_cast<long double>(displayNow)) * 1e9L +
                          static_cast<long double>(hostNowNanoseconds);
    if (t <= 0.0L || t > 18446744073709551615.0L) {
        return std::nullopt;
    }
    const long double rounded = std::roundl(t);
    // Where long double is no wider than double, the limit rounds up to 2^64, which does not fit
    // the result type, so the value saturates instead of being cast.
    if (rounded >= 18446744073709551615.0L) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(rounded);
}

void retainGamepadConnectionEvents(std::vector<os::InputEvent>& events) {
    std::vector<os::InputEvent> kept;
    for (os::InputEvent& event : events) {
        auto* record = std::get_if<os::StandardGamepadRecord>(&event);
        if (record == nullptr || (record->kind != os::StandardGamepadRecordKind::Connected &&
                                  record->kind != os::StandardGamepadRecordKind::Disconnected)) {
            continue;
        }
        record->axes.fill(0.0);
        for (os::StandardGamepadButton& button : record->buttons) {
            button = os::StandardGamepadButton{};
        }
        kept.push_back(std::move(event));
    }
    events = std::move(kept);
}

GuestCompletionDrainResult drainReadyGuestCompletions(const GuestCompletionDrainHooks& hooks,
                                                      std::chrono::microseconds budget) {
    GuestCompletionDrainResult result;
    const auto start = hooks.now();
    if (hooks.shouldStop()) {
        return result;
    }
    for (int round = 1;; ++round) {
        hooks.processEvents();
        std::size_t n = 0;
        try {
            n = hooks.drain();
        } catch (const std::exception& error) {
            result.failed = true;
            result.firstError = error.what();
            return result;
        }
        result.drained += n;
        if (n == 0) {
            return result;
        }
        // The limits are tested after a non-empty round, so even a zero budget gets one drain.
        // Reaching 64 rounds counts as exhausted whatever time is left.
        if (round >= 64) {
            result.budgetExhausted = true;
            return result;
        }
        if (hooks.shouldStop()) {
            return result;
        }
        if (hooks.now() >= start + budget) {
            result.budgetExhausted = true;
            return result;
        }
    }
}

} // namespace tovarin::game_host
