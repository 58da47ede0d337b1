#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/DeviceReport.h"
#include "tovarin/player_core/DeviceReportState.h"
#include "tovarin/player_core/DeviceReporter.h"
#include "tovarin/player_core/PlayerServices.h"

#include "os/InterprocessLock.h"

#include <spdlog/spdlog.h>

namespace tovarin::player_core {
namespace {

constexpr std::int64_t kRetryAfterFailedAttempt = 86399; // seconds
constexpr std::int64_t kRepeatUnchangedFacts = 604799;   // seconds

} // namespace

DeviceDiagnosticsService::DeviceDiagnosticsService() = default;

DeviceDiagnosticsService::DeviceDiagnosticsService(Options options)
    : options_(std::move(options)), inputs_(std::make_unique<DeviceReportInputs>()) {
    if (!options_->post) options_->post = postDeviceReport;
    if (!options_->now) options_->now = [] { return std::chrono::system_clock::now(); };
    const auto saved = savedCollectionEnabled(options_->stateRoot);
    snapshot_.enabled = saved.value_or(false);
    snapshot_.chosen = deviceReportChoiceStored(options_->stateRoot);
}

DeviceDiagnosticsService::~DeviceDiagnosticsService() { DeviceDiagnosticsService::stop(); }

std::int64_t DeviceDiagnosticsService::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(options_->now().time_since_epoch()).count();
}

DeviceDiagnosticsSnapshot DeviceDiagnosticsService::snapshot() const {
    if (!options_) return {};
    std::lock_guard lock(mutex_);
    DeviceDiagnosticsSnapshot current = snapshot_;
    current.available = options_->diagnosticsAvailable && options_->diagnosticsAvailable();
    return current;
}

// Stored first, then applied: an opt-out is on disk before anything could still collect, and an
// opt-in that telemetry refuses is stored back as off. Switching off first cancels this run's
// report, whose thread holds the state file's lock while it posts. Setters are serialised apart
// from the snapshot lock, which the report thread takes while it holds the state file's lock.
DeviceDiagnosticsSnapshot DeviceDiagnosticsService::setEnabled(bool enabled) {
    if (!options_) return {};
    std::lock_guard setter(setterMutex_);
    if (!enabled) {
        std::stop_source cancelled;
        {
            std::lock_guard lock(mutex_);
            reportCancelled_ = true;
            cancelled = reportStop_;
        }
        cancelled.request_stop();
    }
    std::string error;
    std::optional<bool> outcome; // empty: the old choice stays in force
    if (!(options_->diagnosticsAvailable && options_->diagnosticsAvailable())) {
        error = "Device diagnostics are not available";
    } else if (!storeCollectionPreference(options_->stateRoot, enabled)) {
        error = "The diagnostics choice could not be saved";
    } else if (options_->applyEnabled && !options_->applyEnabled(enabled)) {
        if (enabled) (void)storeCollectionPreference(options_->stateRoot, false);
        error = "The diagnostics choice could not be applied";
        outcome = false;
    } else {
        outcome = enabled;
    }
    if (!error.empty()) spdlog::warn("Device diagnostics unchanged | reason={}", error);
    DeviceDiagnosticsSnapshot current;
    bool reportNow = false;
    {
        std::lock_guard lock(mutex_);
        snapshot_.error = error;
        if (outcome) {
            snapshot_.enabled = *outcome;
            snapshot_.chosen = true;
            // The report this run held back for the choice goes now that it allows reports.
            reportNow = *outcome && awaitingChoice_ && !reportCancelled_ && !stopping_;
            awaitingChoice_ = false;
        }
        current = snapshot_;
    }
    if (reportNow) {
        std::lock_guard thread(threadMutex_);
        if (reportThread_.joinable()) reportThread_.join();
        spawnReport();
    }
    current.available = options_->diagnosticsAvailable && options_->diagnosticsAvailable();
    return current;
}

void DeviceDiagnosticsService::spawnReport() {
    try {
        reportThread_ = std::jthread([this](std::stop_token token) {
            try {
                reportJob(token);
            } catch (const std::exception& error) {
                spdlog::warn("Device report failed | reason={}", error.what());
            }
        });
    } catch (const std::exception& error) {
        spdlog::warn("Device report thread could not start | reason={}", error.what());
    }
}

void DeviceDiagnosticsService::start(DeviceReportInputs inputs) {
    if (!options_) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        *inputs_ = std::move(inputs);
    }
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) return; // one report per run
    spawnReport();
}

void DeviceDiagnosticsService::start(DeviceReportFacts facts) {
    if (!options_) return;
    DeviceReportInputs inputs;
    try {
        inputs.systemFacts = applyPlatformSystemFacts(os::querySystemFacts(), facts.osVersion, facts.deviceModel);
        // An erasure left pending keeps the id out of any report until it is done.
        if (completePendingTelemetryErasure(options_->stateRoot)) {
            inputs.installationID = readInstallationID(options_->stateRoot);
        }
    } catch (const std::exception& error) {
        spdlog::warn("Device facts could not be collected | reason={}", error.what());
        return;
    }
    copyDeviceReportFacts(facts, inputs);
    inputs.jsEngine = std::move(facts.jsEngine);
    start(std::move(inputs));
}

void DeviceDiagnosticsService::eraseForAccountDeletion() {
    if (!options_) return;
    std::stop_source cancelled;
    {
        std::lock_guard lock(mutex_);
        reportCancelled_ = true;
        *inputs_ = DeviceReportInputs{};
        cancelled = reportStop_;
    }
    cancelled.request_stop();
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) reportThread_.join();
}

void DeviceDiagnosticsService::waitForReport() {
    if (!options_) return;
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) reportThread_.join();
}

void DeviceDiagnosticsService::stop() {
    if (!options_) return;
    std::stop_source cancelled;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled = reportStop_;
    }
    cancelled.request_stop();
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) {
        reportThread_.request_stop();
        reportThread_.join();
    }
}

void DeviceDiagnosticsService::reportJob(std::stop_token token) {
    std::stop_source stop;
    DeviceReportInputs inputs;
    {
        std::lock_guard lock(mutex_);
        if (reportCancelled_ || stopping_) return;
        stop = reportStop_;
        inputs = *inputs_;
    }
    std::stop_callback forward(token, [stop]() mutable { stop.request_stop(); });
    const auto stopped = [&] { return stop.stop_requested(); };
    const auto available = [&] { return options_->diagnosticsAvailable && options_->diagnosticsAvailable(); };
    if (stopped() || !available()) return;
    if (options_->origin.empty()) {
        spdlog::warn("Device report skipped | reason=no cloud origin");
        return;
    }
    inputs.launchID = mintDeviceLaunchID();
    const SerializedDeviceReport serialized = serializeDeviceReport(assembleDeviceReport(std::move(inputs)), true);
    if (serialized.body.empty()) {
        spdlog::warn("Device report skipped | reason=body over the size limit");
        return;
    }
    const std::string factsHash = deviceReportFactsHash(serialized.report);
    std::error_code error;
    std::filesystem::create_directories(options_->stateRoot, error);
    if (error) return;
    // Held for the read-change-write cycles only, never across a post: a setter on the frame's
    // thread takes the same lock, and a post can wait on the network for many seconds. The attempt
    // is on disk before the lock is let go, so another process sees it and sends nothing meanwhile.
    auto lock = os::InterprocessLock::acquire(options_->stateRoot / kDeviceReportStateLockFileName,
                                              options_->stateLockWait);
    if (!lock) {
        spdlog::info("Device report skipped | reason=state lock held elsewhere");
        return;
    }
    // Nothing leaves before the player has chosen; the choice, when it allows reports, sends it.
    if (!deviceReportChoiceStored(options_->stateRoot)) {
        std::lock_guard guard(mutex_);
        awaitingChoice_ = true;
        spdlog::info("Device report waits for the player's choice");
        return;
    }
    const std::int64_t now = nowSeconds();
    const auto read = readDeviceReportState(options_->stateRoot, now);
    if (!read) {
        spdlog::warn("Device report skipped | reason=state file unreadable");
        return;
    }
    {
        std::lock_guard guard(mutex_);
        snapshot_.enabled = read->enabled;
    }
    if (!read->enabled) return;
    const std::int64_t sent = read->lastSentAt;
    const std::int64_t attempted = read->lastAttemptAt;
    const bool changed = factsHash != read->factsHash;
    bool due = false;
    if (attempted > sent) {
        due = now > attempted + kRetryAfterFailedAttempt && (changed || now > sent + kRepeatUnchangedFacts);
    } else {
        due = changed || now > sent + kRepeatUnchangedFacts;
    }
    if (!due || !available() || stopped()) return;
    // The attempt is on disk before the post, so that a crash or failure pauses the next run a day.
    DeviceReportState attempt = *read;
    attempt.lastAttemptAt = now;
    if (!writeDeviceReportState(options_->stateRoot, attempt)) return;
    lock->close();
    for (int n = 1;; ++n) {
        if (stopped()) return;
        const TelemetryPostResult result =
            options_->post(options_->origin, serialized.body, options_->postTimeout, stop.get_token());
        if (stopped()) return;
        if (options_->afterPost) options_->afterPost();
        if (result.delivered && result.accepted && *result.accepted) break;
        if (result.status) {
            spdlog::warn("Device report refused | status={} accepted={}", *result.status, result.delivered);
            return;
        }
        spdlog::info("Device report got no answer | attempt={}", n);
        if (n == 2) return;
    }
    {
        std::lock_guard guard(mutex_);
        if (reportCancelled_ || stopping_) return;
    }
    auto relock = os::InterprocessLock::acquire(options_->stateRoot / kDeviceReportStateLockFileName,
                                                options_->stateLockWait);
    if (!relock) {
        spdlog::info("Device report delivered, not recorded | reason=state lock held elsewhere");
        return;
    }
    const std::int64_t deliveredAt = nowSeconds();
    DeviceReportState delivered = readDeviceReportState(options_->stateRoot, deliveredAt).value_or(attempt);
    delivered.factsHash = factsHash;
    delivered.lastSentAt = delivered.lastAttemptAt = deliveredAt;
    (void)writeDeviceReportState(options_->stateRoot, delivered);
    spdlog::info("Device report delivered");
}

} // namespace tovarin::player_core
