#pragma once

// What a provider runs inside each guest frame: the bounded drain of ready guest completions (at
// most 64 rounds and the time budget, whichever comes first), and the filter of pending input while
// the session is paused.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/InputEvents.h"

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

// Keeps only gamepad connection changes, in order, with their axes and buttons zeroed: they
// survive a pause, everything else pending is dropped.
void retainGamepadConnectionEvents(std::vector<os::InputEvent>& events);

GuestCompletionDrainResult drainReadyGuestCompletions(const GuestCompletionDrainHooks& hooks,
                                                      std::chrono::microseconds budget);

} // namespace tovarin::game_host
