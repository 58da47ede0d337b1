#pragma once

// The player's cloud and delivery services as the supervisor uses them. Each is optional: a
// service that is not configured is an empty shared reference and every user tests for it, so
// the launcher then has no account, feedback or report methods at all.
//
// FIXME: Telemetry delivery, the device reporter and device diagnostics are still least forms:
// telemetry records nothing and diagnostics are never offered. The account, feedback and report
// services are the real ones, in their own headers.

#include "tovarin/player_core/AccountWatch.h"
#include "tovarin/player_core/GameFeedback.h"
#include "tovarin/player_core/LauncherSnapshots.h"
#include "tovarin/player_core/SignInService.h"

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

// The install events of the player; the number is the event's wire type.
enum class TelemetryEventType : int {
    InstallStarted = 9,
    InstallCompleted = 10,
    InstallFailed = 11,
};

// "install_started", "install_completed", "install_failed"; empty for any other value.
[[nodiscard]] std::string_view telemetryEventTypeName(TelemetryEventType type);

struct TelemetryEvent {
    TelemetryEventType type = TelemetryEventType::InstallStarted;
    std::string gameId;
    std::string sessionId;
    std::optional<std::int64_t> durationMs;
    std::string reason;
    std::string errorCode;
    std::string version;
    std::string artifactIdentity;
    std::optional<std::int64_t> bytesTotal;
};

// Session and activity events. Any thread for recordClientEvent; owner thread otherwise.
class TelemetryClient {
public:
    virtual ~TelemetryClient() = default;
    virtual void launcherShown(std::uint64_t) {}
    virtual void launcherHidden(std::uint64_t) {}
    virtual void launcherReady(std::uint64_t) {}
    virtual void sessionStarted(std::uint64_t, std::string_view, std::chrono::milliseconds) {}
    virtual void sessionPresented(std::uint64_t) {}
    virtual void sessionLaunchFailed(std::uint64_t, std::string_view, std::string_view) {}
    virtual void sessionEnded(std::uint64_t, std::string_view) {}
    virtual void sessionRealmLoaded(std::uint64_t) {}
    virtual void sessionBridgeReady(std::uint64_t) {}
    virtual void markActive() {}
    virtual void markInactive() {}
    virtual void noteHostTextFocus(bool) {}
    virtual void noteKeyboardVisible(bool, std::optional<std::chrono::steady_clock::time_point>) {}
    virtual void noteGuestTextFocus(bool) {}
    virtual void recordClientEvent(ClientEventRecord) {}
    // Queues one event for delivery. Any thread.
    virtual void record(TelemetryEvent) {}
    virtual void suspend() {}
    virtual void resume() {}
    virtual void shutdown() {}
};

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
