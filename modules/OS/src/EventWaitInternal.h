#pragma once

// The descriptor wait shared by the back ends of os::waitEvents. Main thread only.

#include "os/EventPoll.h"

#include <chrono>

namespace os::detail {

// Polls the wake descriptor and, when not negative, the connection's, until `until`; tells whether
// the connection became readable (even when a wake is what is answered).
EventWaitResult waitOnDescriptors(int connection, int wake, std::chrono::steady_clock::time_point until,
                                  bool* connectionReady);

} // namespace os::detail
