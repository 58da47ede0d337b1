#pragma once

// A hook for tests into the pipeline warm-up's helper device thread. It is process-wide, so it stays
// out of the public header.

#include <atomic>
#include <cstdint>
#include <functional>

namespace tovarin::dom_compositor {

// Where the helper device's thread calls a test's hook: before it asks for its device, once the
// device is there, and once its pass timer's timestamp resolve is submitted (before the wait for
// it), each time with the stop flag its compositor's close sets. For tests that close a
// compositor at one of those moments; set before a compositor is made, cleared once it is gone.
enum class HelperDeviceMoment : std::uint8_t { BeforeDevice, DeviceMade, TimestampsSubmitted };
using HelperDeviceHook = std::function<void(HelperDeviceMoment, const std::atomic<bool>& stop)>;
void setHelperDeviceHookForTesting(HelperDeviceHook hook);

} // namespace tovarin::dom_compositor
