#pragma once

// The options a realm is created with. Only validation lives here so far; the realm that reads
// the rest comes with the realm core.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace tovarin::js_runtime {

class SessionExecutionControl;

// Engine heap sizes of one realm (bytes).
struct HeapLimits {
    // No tripwire: the heap-tripwire test never fires.
    static constexpr std::uint64_t kNoTripwire = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t initialBytes = 16ull * 1024 * 1024;
    std::uint64_t maximumBytes = 256ull * 1024 * 1024;
    std::uint64_t tripwireBytes = 192ull * 1024 * 1024;

    bool operator==(const HeapLimits&) const = default;
};

// The script heap a browser gives one page on a machine with `physicalMemoryBytes` of memory
// (bytes): the engine's own rule for its old and young generations by the machine's memory, the rule a
// browser configures its page processes with. A session's maximum when its game asks for none.
[[nodiscard]] std::uint64_t pageHeapMaximumFor(std::uint64_t physicalMemoryBytes);

struct RealmOptions {
    std::string name; // empty: "realm-" and the realm id
    // Per-pump work limits, in the order of the event loop's work budget.
    std::uint64_t nativeTaskLimit = 256;
    std::uint64_t microtaskLimit = 1024;
    std::uint64_t timerLimit = 256;
    std::uint64_t animationFrameLimit = 256;
    std::uint64_t heldAnimationFrameLimit = 4096;
    std::chrono::milliseconds watchdogTimeout{5000};
    HeapLimits heapLimits;
    bool gcAnalytics = false;
    std::uint64_t conversionScratchBytes = 64 * 1024;
    std::function<std::chrono::steady_clock::time_point()> clock; // empty: the steady clock
    bool animationFrames = false;
    bool webAssembly = false;
    std::shared_ptr<SessionExecutionControl> sessionExecutionControl;
    // Modules that name their globals are installed at creation too instead of on first use.
    bool installHostModulesAtCreation = false;
};

namespace detail {

// Returns `options` or throws std::invalid_argument: the work limits first ("Event-loop work limits
// must be positive"), then the watchdog timeout ("Realm watchdog timeout is out of range"), then the
// heap limits ("Realm heap limits are invalid").
const RealmOptions& validatedRealmOptions(const RealmOptions& options);

// Throws std::invalid_argument "Realm watchdog timeout is out of range" outside 1 ms .. 2^32-1 ms.
void requireValidWatchdogTimeout(std::chrono::milliseconds timeout);

} // namespace detail

} // namespace tovarin::js_runtime
