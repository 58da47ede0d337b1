#pragma once

// The shared pause control of a game session. While any reason is set, the session's realms
// neither pump nor enter script; the time spent paused is hidden from their clocks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tovarin::js_runtime {

// Every member is guarded by `mutex`; callers that read or write members take it too.
class SessionExecutionControl {
public:
    std::mutex mutex;
    bool sessionPaused = false;
    bool systemSuspended = false;
    bool graphicsRecovery = false;
    bool paused = false; // effective state used for time accounting
    std::uint64_t runningWork = 0;
    std::uint64_t runningRecoveryWork = 0;
    std::chrono::steady_clock::time_point pausedSince{};
    std::chrono::nanoseconds pausedTotal{0};
    std::vector<std::weak_ptr<std::function<void()>>> subscribers;

    // `reason` is one of the three reason members of this control. Any thread. Subscribers run
    // after the mutex is released; an exception of one stops the rest and propagates.
    void setPauseReason(bool& reason, bool value);
    // The callback is called on each later change of a reason while the returned pointer lives.
    [[nodiscard]] std::shared_ptr<std::function<void()>> subscribe(std::function<void()> callback);

    [[nodiscard]] bool anyPauseReason();
    // A reason is set and no work, ordinary or recovery, is running.
    [[nodiscard]] bool quiescent();
    // The pause-aware clock: stands still while paused and resumes where it stopped.
    [[nodiscard]] std::chrono::steady_clock::time_point sessionNow();

    // Caller holds `mutex`: recomputes `paused` and the paused-time accounting.
    void updatePauseAccountingLocked();
    // Caller holds `mutex`.
    [[nodiscard]] bool anyPauseReasonLocked() const noexcept {
        return sessionPaused || systemSuspended || graphicsRecovery;
    }
};

// Admits or refuses one piece of script work against a control; lives on the stack. Scopes of one
// thread nest strictly; a scope nested in an admitted scope of the same control always joins the
// running work and inherits its recovery mark.
class SessionExecutionScope {
public:
    explicit SessionExecutionScope(const std::shared_ptr<SessionExecutionControl>& control,
                                   bool joinRunningWork = false, bool recoveryWork = false);
    ~SessionExecutionScope();
    SessionExecutionScope(const SessionExecutionScope&) = delete;
    SessionExecutionScope& operator=(const SessionExecutionScope&) = delete;

    [[nodiscard]] bool admitted() const noexcept { return admitted_; }

private:
    // Read on every entry into script, nested ones included: the initial-exec model reads it
    // without a library call.
    static thread_local SessionExecutionScope* current_ [[gnu::tls_model("initial-exec")]];

    // The control this scope counts itself in (held while the count is), null when it counts
    // nothing: no control, or work nested in counted work of the same control.
    std::shared_ptr<SessionExecutionControl> control_;
    SessionExecutionScope* previous_ = nullptr;
    bool admitted_ = false;
    bool recoveryWork_ = false;
};

class SessionExecutionPaused : public std::logic_error {
public:
    SessionExecutionPaused() : std::logic_error("Session execution is paused") {}
};

namespace detail {

// The clock a realm measures its event loop on: the session clock when a control is given, else
// the options' clock when set, else the steady clock.
std::function<std::chrono::steady_clock::time_point()>
chooseRealmClock(const std::shared_ptr<SessionExecutionControl>& control,
                 std::function<std::chrono::steady_clock::time_point()> optionClock);

} // namespace detail

} // namespace tovarin::js_runtime
