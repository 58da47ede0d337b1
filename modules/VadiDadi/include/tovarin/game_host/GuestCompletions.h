#pragma once

// The bounded drain of ready guest completions a provider runs inside each guest frame: at most 64
// rounds and the time budget, whichever comes first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tovarin::game_host {

struct GuestCompletionDrainHooks {
    std::function<void()> processEvents;
    std::function<std::size_t()> drain;
    std::function<bool()> shouldStop;
    std::function<std::chrono::steady_clock::time_point()> now;
};

struct GuestCompletionDrainResult {
    std::uint64_t drained = 0;
    bool budgetExhausted = false;
    bool failed = false;
    std::string firstError;
};

GuestCompletionDrainResult drainReadyGuestCompletions(const GuestCompletionDrainHooks& hooks,
                                                      std::chrono::microseconds budget);

} // namespace tovarin::game_host
