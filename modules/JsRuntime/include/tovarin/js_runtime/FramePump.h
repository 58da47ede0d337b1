#pragma once

// What one frame pump of a realm is asked to do and what it did.

#include <array>
#include <cstdint>

namespace tovarin::js_runtime {

struct FramePumpOptions {
    bool skipAnimationFrames = false;
};

struct FramePumpResult {
    std::uint64_t mailboxCompletions = 0;
    std::uint64_t timerCallbacks = 0;
    std::uint64_t animationFrameCallbacks = 0;
    bool completed = false; // ran through every stage

    bool operator==(const FramePumpResult&) const = default;
};

// The calling thread's time inside native functions called from script, sampled by the host just
// before and after each pump. Categories: 0 WebGPU, 1 DOM, 2 physics, 3 other.
struct GuestNativeTimeTotals {
    std::array<std::uint64_t, 4> nanosByCategory{};
    std::array<std::uint64_t, 4> callsByCategory{};
    std::uint64_t totalNanos = 0;
    std::uint64_t totalCalls = 0;
    std::uint32_t activeDepth = 0;
};

// Any thread; reads only the calling thread's record.
GuestNativeTimeTotals guestNativeTimeTotals() noexcept;

namespace detail {

enum class QuotaKind : std::int32_t { Tasks = 0, Microtasks = 1, Timers = 2, AnimationFrames = 3 };

// The work one pump (or one stand-alone drain) may still do; nothing of it carries over.
struct WorkBudget {
    std::uint64_t remainingTasks = 0;
    std::uint64_t remainingMicrotasks = 0; // failed microtask drain steps still allowed
    std::uint64_t remainingTimers = 0;
    std::uint64_t remainingAnimationFrames = 0;
    std::int64_t messageTaskNanos = 0;
    std::array<bool, 4> reported{}; // per QuotaKind: already reported under this budget
};

struct QuotaText {
    const char* message;
    const char* cause;
};
// The warning text and cause word of a spent limit.
QuotaText quotaText(QuotaKind kind) noexcept;

} // namespace detail

} // namespace tovarin::js_runtime
