#pragma once

// The driver seam of the system device back end, for the device-control thread and its tests.

#include "tovarin/audio/AudioWebBackend.h"

#include <functional>
#include <memory>

namespace audio::web::detail {

enum class DeviceOpenResult : std::uint8_t { opened = 0, initFailed = 1, startFailed = 2 };

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    virtual DeviceOpenResult open(RenderCallback callback, void* user) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool healthy() const = 0;
    // Stops calling the render callback (silence) and returns once no call is in progress.
    virtual void gate(bool closed) = 0;
    [[nodiscard]] virtual double baseLatency() const { return 0.0; }
    [[nodiscard]] virtual double outputLatency() const { return 0.0; }
};

// Makes a fresh driver: one that hangs in the sound system is left behind and replaced.
using DriverFactory = std::function<std::shared_ptr<DeviceDriver>()>;

// Wraps drivers in the back end that opens and closes them on the device-control thread.
std::unique_ptr<AudioWebBackend> makeControlledDeviceBackend(DriverFactory factory, double rate,
                                                             std::uint32_t channels);

} // namespace audio::web::detail
