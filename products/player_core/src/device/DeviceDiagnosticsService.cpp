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

// The choice shows at once and is stored and applied on the choice thread, in the order made:
// storing waits on the state file's lock and on fsync, and the setter runs on the frame's thread.
// Switching off cancels this run's report at once. The snapshot shows the latest choice; a choice
// that could not be stored or applied shows its error once no later one is waiting.
DeviceDiagnosticsSnapshot DeviceDiagnosticsService::setEnabled(bool enabled) {
    if (!options_) return {};
    if (!enabled) {
        std::stop_source cancelled(std::nostopstate);
        {
            std::lock_guard lock(mutex_);
            reportCancelled_ = true;
            cancelled = reportStop_;
        }
        cancelled.request_stop();
    }
    const bool available = options_->diagnosticsAvailable && options_->diagnosticsAvailable();
    DeviceDiagnosticsSnapshot current;
    if (!available) {
        spdlog::warn("Device diagnostics unchanged | reason=Device diagnostics are not available");
        std::lock_guard lock(mutex_);
        snapshot_.error = "Device diagnostics are not available";
        current = snapshot_;
        current.available = false;
        return current;
    }
    bool applyHere = false;
    {
        std::lock_guard queue(choiceMutex_);
        {
            std::lock_guard lock(mutex_);
            snapshot_.enabled = enabled;
            snapshot_.chosen = true;
            snapshot_.error.clear();
            current = snapshot_;
        }
        if (choiceThreadEnds_) {
            applyHere = true;
        } else {
            choices_.push_back(enabled);
            if (!choiceThread_.joinable()) {
                try {
                    choiceThread_ = std::thread([this] { choiceLoop(); });
                } catch (const std::exception& error) {
                    spdlog::warn("Device diagnostics thread could not start | reason={}", error.what());
                    choices_.pop_back();
                    applyHere = true;
                }
            }
        }
    }
    if (applyHere) {
        applyChoice(enabled);
        current = snapshot();
        return current;
    }
    choiceChanged_.notify_all();
    current.available = true;
    return current;
}

void DeviceDiagnosticsService::choiceLoop() {
    std::unique_lock queue(choiceMutex_);
    for (;;) {
        choiceChanged_.wait(queue, [&] { return !choices_.empty() || choiceThreadEnds_; });
        if (choices_.empty()) return; // ending, with every choice stored
        const bool enabled = choices_.front();
        choices_.pop_front();
        choiceBusy_ = true;
        queue.unlock();
        try {
            applyChoice(enabled);
        } catch (const std::exception& error) {
            spdlog::warn("Device diagnostics choice failed | reason={}", error.what());
        }
        queue.lock();
        choiceBusy_ = false;
        choiceChanged_.notify_all();
    }
}

void DeviceDiagnosticsService::waitForChoices() {
    std::unique_lock queue(choiceMutex_);
    choiceChanged_.wait(queue, [&] { return choices_.empty() && !choiceBusy_; });
}

// Stored first, then applied: an opt-out is on disk before anything could still collect, and an
// opt-in that telemetry refuses is stored back as off. Setters are serialised apart from the
// snapshot lock, which the report thread takes while it holds the state file's lock.
void DeviceDiagnosticsService::applyChoice(bool enabled) {
    std::lock_guard setter(setterMutex_);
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
    // What is on disk now, for a choice that did not take.
    std::optional<bool> stored;
    bool chosen = true;
    if (!outcome) {
        stored = savedCollectionEnabled(options_->stateRoot);
        chosen = deviceReportChoiceStored(options_->stateRoot);
    }
    bool reportNow = false;
    {
        std::lock_guard queue(choiceMutex_);
        std::lock_guard lock(mutex_);
        // A later choice waiting shows already and is stored next.
        if (choices_.empty()) {
            snapshot_.error = error;
            snapshot_.enabled = outcome ? *outcome : stored.value_or(false);
            snapshot_.chosen = chosen;
        }
        if (outcome) {
            // The report this run held back for the choice goes now that it allows reports.
            reportNow = *outcome && awaitingChoice_ && !reportCancelled_ && !stopping_;
            awaitingChoice_ = false;
        }
    }
    if (reportNow) {
        std::lock_guard thread(threadMutex_);
        if (reportThread_.joinable()) reportThread_.join();
        spawnReport();
    }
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
    std::stop_source cancelled(std::nostopstate);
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
    waitForChoices();
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) reportThread_.join();
}

void DeviceDiagnosticsService::stop() {
    if (!options_) return;
    std::stop_source cancelled(std::nostopstate);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled = reportStop_;
    }
    cancelled.request_stop();
    // The choices made are stored before the end; none starts a report now.
    {
        std::lock_guard queue(choiceMutex_);
        choiceThreadEnds_ = true;
    }
    choiceChanged_.notify_all();
    if (choiceThread_.joinable()) choiceThread_.join();
    std::lock_guard thread(threadMutex_);
    if (reportThread_.joinable()) {
        reportThread_.request_stop();
        reportThread_.join();
    }
}

void DeviceDiagnosticsService::reportJob(std::stop_token token) {
    std::stop_source stop(std::nostopstate);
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
