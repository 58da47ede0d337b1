/*
 * Checks a realm's limits before use, throwing std::invalid_argument for a bad one and otherwise
 * returning the caller's own options object by reference, not a copy.
 */
#include "tovarin/js_runtime/RealmOptions.h"

#include <stdexcept>

namespace tovarin::js_runtime::detail {

const RealmOptions& validatedRealmOptions(const RealmOptions& options) {
    if (options.nativeTaskLimit == 0 || options.microtaskLimit == 0 || options.timerLimit == 0 ||
        options.animationFrameLimit == 0 || options.heldAnimationFrameLimit == 0) {
        throw std::invalid_argument("Event-loop work limits must be positive");
    }
    requireValidWatchdogTimeout(options.watchdogTimeout);
    const HeapLimits& heap = options.heapLimits;
    // kNoTripwire is exempt from the upper bound. With a maximum of 100 bytes, a tripwire of 100
    // passes and 101 fails.
    const bool tripwireAboveMaximum =
        heap.tripwireBytes > heap.maximumBytes && heap.tripwireBytes != HeapLimits::kNoTripwire;
    if (heap.initialBytes == 0 || heap.maximumBytes == 0 || heap.tripwireBytes == 0 ||
        heap.maximumBytes < heap.initialBytes || tripwireAboveMaximum) {
        throw std::invalid_argument("Realm heap limits are invalid");
    }
    return options;
}

void requireValidWatchdogTimeout(std::chrono::milliseconds timeout) {
    // Both ends are inclusive: 1 ms passes and 0 throws.
    if (timeout.count() < 1 || timeout.count() > 4'294'967'295LL) {
        throw std::invalid_argument("Realm watchdog timeout is out of range");
    }
}

} // namespace tovarin::js_runtime::detail
