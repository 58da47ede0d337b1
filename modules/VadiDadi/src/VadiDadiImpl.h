#pragma once

// The members of a game host, in the order they are built (destroyed in reverse).

#include "tovarin/game_host/GamepadKeyboardMap.h"
#include "tovarin/game_host/VadiDadi.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

namespace tovarin::game_host {

// Diagnostics reported from any thread, shared with the callbacks the provider holds.
struct PendingDiagnostics {
    struct Gpu {
        GuestRealmEpoch epoch;
        webgpu::SessionDiagnostic diagnostic;
    };
    std::mutex mutex;
    std::vector<GuestDiagnostic> guest;
    std::vector<Gpu> gpu;

    // Drops the pending guest diagnostics of one script source (an evaluation's own compile
    // errors). The lists are taken out and put back, so reporters never wait for the scan and
    // what arrives meanwhile stays ahead of what is put back.
    void withdrawFrom(std::string_view source);
};

struct PresentSequenceAudit {
    std::uint64_t inversions = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t drops = 0;
    std::optional<std::uint64_t> last;
    std::optional<std::chrono::steady_clock::time_point> lastWarning;

    void recordPresent(std::uint64_t sequence);
    void recordDrop() { ++drops; }
    void reset() { *this = PresentSequenceAudit{}; }
};

class AnimationFrameHold {
public:
    AnimationFrameHold();
    [[nodiscard]] AnimationFrameHoldState state() const;
    os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> acquire();
    os::Expected<AnimationFrameHoldState, AnimationFrameHoldError> release(std::uint64_t token);
    os::Expected<AnimationFrameStepGrant, AnimationFrameHoldError> step(std::uint64_t count, std::uint64_t token);
    void spendPermit() {
        if (permits_ > 0) {
            --permits_;
        }
    }
    void completeRound() { ++completedRounds_; }
    void resetForRealm();
    [[nodiscard]] bool held() const { return token_ != 0; }
    [[nodiscard]] std::uint64_t permits() const { return permits_; }

private:
    std::uint64_t generation_ = 1;
    std::uint64_t token_ = 0;
    std::uint64_t completedRounds_ = 0;
    std::uint64_t permits_ = 0;
};

struct GuestContactOwner {
    struct Contact {
        std::int32_t id = 0;
        bool primary = false;
    };
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::int32_t>, Contact> contacts;
    std::int64_t nextId = 2;
};

struct BootTimeline {
    bool open = false;
    std::chrono::steady_clock::time_point startedAt;
    std::optional<double> bootstrapStartCallMs, scriptReadyMs, warmUpReadyMs, bridgeReadyMs, preparationWallMs,
        realmCreationMs, entryEvaluationMs, postEvaluateToFirstPresentableMs, totalMs;
    std::optional<std::string> bootstrapMode;
    std::optional<std::chrono::steady_clock::time_point> entryEvaluatedAt;
    std::optional<GuestRealmEpoch> epoch;
    std::optional<std::string> restartedAfter;
    bool summaryEmitted = false;
};


} // namespace tovarin::game_host
