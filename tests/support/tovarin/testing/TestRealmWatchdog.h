#pragma once

// The watchdog of realms in tests that are not about the watchdog. Their ordinary scripts (a deep
// tree, a table of conformance cases, hundreds of styled elements) run for seconds on a loaded
// sanitizer build, past the runtime's default; only a hang should meet this one.

#include <chrono>

namespace tovarin::testing {

inline constexpr std::chrono::milliseconds kTestRealmWatchdog{60'000};

} // namespace tovarin::testing
