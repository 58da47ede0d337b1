/*
 * Reads the monotonic steady clock as fractional milliseconds, so two values can be compared but
 * give no calendar time.
 */
#include "os/InputClock.h"

#include <chrono>

namespace os {

double nativeInputTimestampMilliseconds() {
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
    return static_cast<double>(nanoseconds) / 1'000'000.0;
}

} // namespace os
