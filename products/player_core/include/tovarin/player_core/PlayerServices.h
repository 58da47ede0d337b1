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
#include <filesystem>
#include <functional>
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

// The user's device diagnostics choice: read from the device report state, and every change stored
// durably before it is applied to telemetry, so that neither a kill nor a busy lock can lose an
// opt-out. Device reports themselves are not sent yet. Any thread.
class DeviceDiagnosticsService {
public:
    struct Options {
        std::filesystem::path stateRoot;
        std::function<bool()> diagnosticsAvailable;
        // Applies a stored choice to telemetry; false when it did not take.
        std::function<bool(bool)> applyEnabled;
    };
    // The least form: never available, changes nothing.
    DeviceDiagnosticsService() = default;
    explicit DeviceDiagnosticsService(Options options);
    virtual ~DeviceDiagnosticsService() = default;
    [[nodiscard]] virtual DeviceDiagnosticsSnapshot snapshot() const;
    virtual DeviceDiagnosticsSnapshot setEnabled(bool enabled);
    virtual void stop() {}

private:
    std::optional<Options> options_;
    mutable std::mutex mutex_;
    DeviceDiagnosticsSnapshot snapshot_;
};

namespace internal {

// The last disk-use measurement, written by the fetch completion relay and read by the launcher.
struct StorageUsageCache {
    std::mutex mutex;
    StorageUsageSnapshot snapshot;
};

} // namespace internal

} // namespace tovarin::player_core
