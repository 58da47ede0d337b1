#pragma once

namespace os {

// The input time base: the steady clock in milliseconds, fraction kept. Every input record that has
// no native time of its own is stamped with it; gamepad timestamps use it too.
double nativeInputTimestampMilliseconds();

} // namespace os
