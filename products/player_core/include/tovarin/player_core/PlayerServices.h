#pragma once

// The player's cloud and delivery services as the supervisor uses them. Each is optional: a
// service that is not configured is an empty shared reference and every user tests for it, so
// the launcher then has no account, feedback or report methods at all.
//
// FIXME: The device reporter and device diagnostics are still least forms: diagnostics are never
// offered. Telemetry, the account, feedback and report services are the real ones, in their own
// headers.

#include "tovarin/player_core/AccountWatch.h"
#include "tovarin/player_core/GameFeedback.h"
#include "tovarin/player_core/LauncherSnapshots.h"
#include "tovarin/player_core/SignInService.h"
#include "tovarin/player_core/TelemetryClient.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovarin::ota_delivery {
class BundleFetcher;
class NativeRuntimeUpdater;
} // namespace tovarin::ota_delivery

namespace tovarin::player_core {

// Device reports cannot be sent, so diagnostics are never offered and the switch changes nothing.
class DeviceDiagnosticsService {
public:
    virtual ~DeviceDiagnosticsService() = default;
    [[nodiscard]] virtual DeviceDiagnosticsSnapshot snapshot() const { return {}; }
    virtual DeviceDiagnosticsSnapshot setEnabled(bool) { return {}; }
    virtual void stop() {}
};

namespace internal {

// The last disk-use measurement, written by the fetch completion relay and read by the launcher.
struct StorageUsageCache {
    std::mutex mutex;
    StorageUsageSnapshot snapshot;
};

} // namespace internal

} // namespace tovarin::player_core
