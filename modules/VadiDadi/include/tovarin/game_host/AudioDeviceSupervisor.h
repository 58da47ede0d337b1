/*
 * Polls an audio engine through service() and decides from its counters and health whether to
 * wait, resume or reopen the device. Each call first records new render stalls, then honours the
 * hold left by the last attempt, and only then looks at device health. A healthy device may still
 * be held, which leads to a resume, while an unhealthy one must stay so for the grace period
 * before a reopen. The time points carry over between calls, so callers pass a clock that moves
 * forward.
 */
#pragma once

// Brings a realm's audio output back: reopens a device that stopped unexpectedly after a grace
// period, retrying periodically, and resumes a device the engine held after a render stall, after a
// back-off that doubles with each stall in a row. Serviced from the owner thread; `Core` is the
// audio engine of the realm's context.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tovarin::game_host {

class AudioDeviceSupervisor {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kServiceInterval = std::chrono::milliseconds(125);
    static constexpr auto kUnhealthyGrace = std::chrono::seconds(2);
    static constexpr auto kHoldAfterAttempt = std::chrono::seconds(5);
    static constexpr auto kStreakWindow = std::chrono::seconds(120);
    // Bounds the back-off at 64 seconds.
    static constexpr std::uint8_t kStreakCap = 6;

    // Time points guarded by a flag keep their old values, as they are not read until the flag is
    // set again. The takeover count returns to 0 so that an engine counting from zero is noticed.
    void reset() {
        nextDue_ = {};
        holdUntil_ = {};
        unhealthySeen_ = false;
        stallHold_ = false;
        streakStarted_ = false;
        streak_ = 0;
        stallTakeoversSeen_ = 0;
    }

    // service() does not check this itself; the caller compares it with the clock.
    [[nodiscard]] Clock::time_point nextDue() const { return nextDue_; }
    [[nodiscard]] std::uint8_t streak() const { return streak_; }
    // Two to the power of the streak: 2 s after the first stall, 8 s after the third.
    [[nodiscard]] std::chrono::seconds backOff() const { return std::chrono::seconds(1ll << streak_); }

    template <typename Core>
    void service(Core& core, Clock::time_point now) {
        nextDue_ = now + kServiceInterval;
        const std::uint64_t takeovers = core.renderStallTakeovers();
        // Several takeovers between two calls count as one stall: a rise from 2 to 5 adds one to
        // the streak.
        if (takeovers > stallTakeoversSeen_) {
            stallTakeoversSeen_ = takeovers;
            // The window runs from the latest stall, not the first, so a streak lasts while gaps
            // stay within 120 seconds.
            if (streakStarted_ && now - streakTime_ <= kStreakWindow) {
                streak_ = static_cast<std::uint8_t>(std::min<int>(streak_ + 1, kStreakCap));
            } else {
                streak_ = 1;
                streakStarted_ = true;
            }
            streakTime_ = now;
            stallHold_ = true;
            lastStall_ = now;
            const char* message = nullptr;
            switch (core.lastRenderTakeoverCause()) {
            case 1:
                message = "the audio command ring was full and the render thread made no progress; holding the device";
                break;
            case 2:
                message = "the audio command ring was full while the session was paused; holding the device";
                break;
            default:
                break;
            }
            if (message != nullptr) {
                if (streak_ == 1) {
                    spdlog::warn("{}", message);
                } else {
                    spdlog::warn("{} ({} in a row; next reopen in {} s)", message, streak_, backOff().count());
                }
            }
        }
        // Checked after the stall accounting, so a stall during the hold still lengthens the
        // streak.
        if (now < holdUntil_) {
            return;
        }
        if (core.deviceHealthy()) {
            unhealthySeen_ = false;
            if (!core.deviceSuspendHeld()) {
                stallHold_ = false;
                return;
            }
            if (stallHold_) {
                if (now - lastStall_ < backOff()) {
                    return;
                }
                // Cleared before the attempt, so a failed resume is retried after the 5 second
                // hold without waiting out the back-off again.
                stallHold_ = false;
            }
            holdUntil_ = now + kHoldAfterAttempt;
            if (core.resumeDevice().has_value()) {
                spdlog::info("Audio device reopened after a hold");
            }
            return;
        }
        // The first unhealthy sighting only starts the grace clock; a healthy one in between
        // restarts it.
        if (!unhealthySeen_) {
            unhealthySeen_ = true;
            unhealthySince_ = now;
            return;
        }
        if (now - unhealthySince_ < kUnhealthyGrace) {
            return;
        }
        // Grace starts over after each attempt, so failed reopens are at least 7 seconds apart: 5
        // of hold, then 2 of grace.
        unhealthySeen_ = false;
        holdUntil_ = now + kHoldAfterAttempt;
        spdlog::warn("Audio device stopped unexpectedly; reopening");
        if (!core.recoverDevice().has_value()) {
            spdlog::warn("Audio device reopen failed; retrying periodically");
        }
    }

private:
    Clock::time_point nextDue_{};
    Clock::time_point holdUntil_{};
    Clock::time_point unhealthySince_{};
    bool unhealthySeen_ = false;
    Clock::time_point lastStall_{};
    bool stallHold_ = false;
    // Meaningful only while streakStarted_ is set.
    Clock::time_point streakTime_{};
    bool streakStarted_ = false;
    std::uint8_t streak_ = 0;
    std::uint64_t stallTakeoversSeen_ = 0;
};

} // namespace tovarin::game_host
