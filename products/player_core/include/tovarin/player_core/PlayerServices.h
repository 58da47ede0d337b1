#pragma once

// The player's cloud and delivery services as the supervisor uses them. Each is optional: a
// service that is not configured is an empty shared reference and every user tests for it, so
// the launcher then has no account, feedback or report methods at all.
// Telemetry, the device reporter, the account, feedback and report services are in their own
// headers.

#include "tovarin/player_core/AccountWatch.h"
#include "tovarin/player_core/GameFeedback.h"
#include "tovarin/player_core/LauncherSnapshots.h"
#include "tovarin/player_core/SignInService.h"
#include "tovarin/player_core/TelemetryClient.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovarin::ota_delivery {
class BundleFetcher;
class NativeRuntimeUpdater;
} // namespace tovarin::ota_delivery

namespace tovarin::player_core {

struct DeviceReportInputs;

// What the composition knows of the device for its report; the system facts and the installation
// id are added when the report is started.
struct DeviceReportFacts {
    std::string product;
    std::string platform;
    std::string appVersion;
    std::string build;
    std::string osVersion;   // replaces the system's when not empty
    std::string deviceModel; // replaces the system's when not empty
    std::optional<std::string> distribution;
    std::optional<std::uint32_t> hostContract;
    std::optional<std::string> channel;
    std::string gpuVendor;
    std::string gpuModel;
    std::string gpuDriver;
    std::string gpuBackend;
    std::optional<std::uint32_t> displayCount;
    std::optional<std::uint32_t> primaryWidth;
    std::optional<std::uint32_t> primaryHeight;
    std::optional<double> primaryScale;
    std::optional<std::uint32_t> primaryRefreshHz;
    std::string jsEngine;
};

// The user's device diagnostics choice: read from the device report state, and every change stored
// durably before it is applied to telemetry, so that neither a kill nor a busy lock can lose an
// opt-out. Once started with the device's facts it sends the anonymous device report when it is
// due (changed facts, or a week since the last delivery; a day's pause after a failed attempt),
// on a thread of its own; before the player's first choice is stored it sends nothing, and a choice
// that allows reports sends the report held back. Any thread.
class DeviceDiagnosticsService {
public:
    using Poster = std::function<TelemetryPostResult(std::string_view origin, const std::string& body,
                                                     std::chrono::milliseconds timeout, std::stop_token stop)>;
    struct Options {
        std::filesystem::path stateRoot;
        std::function<bool()> diagnosticsAvailable;
        // Applies a stored choice to telemetry; false when it did not take.
        std::function<bool(bool)> applyEnabled;
        std::string origin;
        Poster post; // postDeviceReport when empty
        std::chrono::milliseconds postTimeout{10000};
        std::function<std::chrono::system_clock::time_point()> now;
        std::chrono::milliseconds stateLockWait{2000};
        std::function<void()> afterPost;
    };
    // The least form: never available, changes nothing.
    DeviceDiagnosticsService();
    explicit DeviceDiagnosticsService(Options options);
    virtual ~DeviceDiagnosticsService();
    [[nodiscard]] virtual DeviceDiagnosticsSnapshot snapshot() const;
    virtual DeviceDiagnosticsSnapshot setEnabled(bool enabled);
    // Runs the device report of this run once, on the service's thread.
    void start(DeviceReportInputs inputs);
    // The same with the system's facts gathered now; the installation id only once no telemetry
    // erasure is left pending. A failure to gather them costs this run's report.
    void start(DeviceReportFacts facts);
    // The report of this run is neither sent nor recorded, the facts are dropped, and the call
    // returns once the report thread is idle. No file is touched.
    void eraseForAccountDeletion();
    // Waits, without cancelling, until the choices made so far are stored and applied and this
    // run's report has ended.
    void waitForReport();
    // Cancels the report in flight and waits for its thread.
    virtual void stop();

private:
    void reportJob(std::stop_token token);
    // Starts this run's report thread; the caller holds threadMutex_ and the thread is not running.
    void spawnReport();
    // Stores and applies one choice, in the order they were made, on the choice thread.
    void applyChoice(bool enabled);
    void choiceLoop();
    void waitForChoices();
    [[nodiscard]] std::int64_t nowSeconds() const;

    std::optional<Options> options_;
    std::mutex setterMutex_;
    mutable std::mutex mutex_;
    DeviceDiagnosticsSnapshot snapshot_;
    std::unique_ptr<DeviceReportInputs> inputs_;
    bool reportCancelled_ = false;
    bool stopping_ = false;
    bool awaitingChoice_ = false; // this run's report found no choice stored

    std::stop_source reportStop_;
    std::mutex threadMutex_;
    std::jthread reportThread_;

    // The choices not yet on disk: the setter runs on the frame's thread, and storing one waits on
    // the state file's lock and on fsync.
    std::mutex choiceMutex_;
    std::condition_variable choiceChanged_;
    std::deque<bool> choices_;
    bool choiceBusy_ = false;
    bool choiceThreadEnds_ = false;
    std::thread choiceThread_;
};

namespace internal {

// The last disk-use measurement, written by the fetch completion relay and read by the launcher.
struct StorageUsageCache {
    std::mutex mutex;
    StorageUsageSnapshot snapshot;
};

} // namespace internal

} // namespace tovarin::player_core
