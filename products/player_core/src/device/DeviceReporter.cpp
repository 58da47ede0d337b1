/*
 * Sends an installation report for each validated session token from one background thread that
 * starts with the first token. Public calls only change the queue and flags under mutex_ and
 * signal wakeup_; the worker takes one token at a time and runs the checks and the post without
 * holding that mutex. Each job has its own stop source, through which an account change, disabling
 * diagnostics, erasure or destruction can interrupt it. A process-wide latch of scope and token
 * pairs keeps several reporters from sending for the same token.
 */
#include "tovarin/player_core/DeviceReporter.h"

#include "tovarin/player_core/CloudSession.h"
#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/DeviceReport.h"
#include "tovarin/player_core/DeviceReportState.h"

#include "os/InterprocessLock.h"

#include <set>
#include <spdlog/spdlog.h>

namespace tovarin::player_core {
namespace {

// A token that reached an outcome is not reported again in this process, by any reporter.
struct ProcessLatch {
    // Guards entries, whose pairs are the latchScope and the session token. It is separate from a
    // reporter's own mutex_ because the latch is shared by all reporters.
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> entries;
    static ProcessLatch& instance() {
        // Created on first use, which the language makes thread-safe.
        static ProcessLatch latch;
        return latch;
    }
};

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Gathers the facts that do not depend on the session. The result is shared as const; run() copies
// it for each attempt and fills in the installation id.
std::shared_ptr<const InstallationReportInputs> installationReportInputs(const DeviceReportFacts& facts) {
    auto inputs = std::make_shared<InstallationReportInputs>();
    inputs->system = applyPlatformSystemFacts(os::querySystemFacts(), facts.osVersion, facts.deviceModel);
    copyDeviceReportFacts(facts, *inputs);
    return inputs;
}

// Fills in callbacks and inputs that were not supplied, so the worker can use them without null
// checks.
DeviceReporter::DeviceReporter(Options options) : options_(std::move(options)) {
    if (!options_.sendReport) options_.sendReport = postInstallationReport;
    if (!options_.reportingAllowed) options_.reportingAllowed = [] { return true; };
    if (!options_.sessionHoldsToken) options_.sessionHoldsToken = cloudSessionHoldsToken;
    if (!options_.reportInputs) options_.reportInputs = std::make_shared<InstallationReportInputs>();
}

// Tokens still queued are dropped, since work() tests shuttingDown_ before it takes the next one.
// The join happens after mutex_ is released, because the worker needs that mutex to clear busy_
// and would otherwise never finish.
DeviceReporter::~DeviceReporter() {
    std::stop_source inFlight;
    std::jthread worker;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        // Copies of a stop_source share one state, so a stop requested on this copy reaches the
        // token that run() holds.
        inFlight = inFlightStop_;
        worker = std::move(worker_);
    }
    wakeup_.notify_all();
    inFlight.request_stop();
    if (worker.joinable()) {
        worker.request_stop();
        worker.join();
    }
}

// Does nothing for an empty token, or during shutdown, during erasure or while diagnostics are
// off; such tokens are not kept for later. The report itself happens on the worker, so this
// returns without waiting for it.
void DeviceReporter::onValidatedSession(std::string sessionToken) {
    if (sessionToken.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_ || erasing_ || !diagnosticsEnabled_) return;
        queue_.push_back(std::move(sessionToken));
        if (!worker_.joinable()) {
            try {
                // The new thread may start at once, but it waits for mutex_ until this scope ends
                // and then finds the token in the queue.
                worker_ = std::jthread([this] { work(); });
            } catch (const std::exception& error) {
                spdlog::warn("Device report thread could not start | reason={}", error.what());
                // With no worker to empty the queue, a token left in it would keep waitIdle from
                // ever seeing an idle reporter.
                queue_.clear();
                return;
            }
        }
    }
    wakeup_.notify_all();
}

// Callbacks registered on a stop token run inside request_stop on the calling thread, so it is
// called after mutex_ is released. If no job is running, this stops only a finished source; work()
// makes a new one for the next token.
void DeviceReporter::cancelQueuedAndInFlight() {
    std::stop_source inFlight;
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        inFlight = inFlightStop_;
    }
    inFlight.request_stop();
    wakeup_.notify_all();
}

void DeviceReporter::onAccountChanged() { cancelQueuedAndInFlight(); }

// The flag is cleared before the queue, so a token cannot slip in between the two steps and
// survive. Enabling again does not bring back cancelled tokens.
void DeviceReporter::setDiagnosticsEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex_);
        diagnosticsEnabled_ = enabled;
    }
    if (!enabled) cancelQueuedAndInFlight();
}

// Returns false if work is still queued or running when the timeout ends. work() removes a token
// and sets busy_ under the same lock, so there is no moment between them that looks idle.
bool DeviceReporter::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return wakeup_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

// Erases only once no report is running, so a job in progress cannot write state again afterwards.
// While erasing_ is set, new tokens are refused and a second call returns false at once.
bool DeviceReporter::eraseForAccountDeletion(TelemetryClient* client) {
    std::stop_source inFlight;
    {
        std::lock_guard lock(mutex_);
        if (erasing_) return false;
        erasing_ = true;
        queue_.clear();
        inFlight = inFlightStop_;
    }
    inFlight.request_stop();
    {
        std::unique_lock lock(mutex_);
        // This wait has no time limit; it ends when the running job returns, so the sender has to
        // react to the stop token for it to be short.
        wakeup_.wait(lock, [&] { return !busy_; });
    }
    const bool erased =
        client ? client->eraseForAccountDeletion() : eraseTelemetryStateForAccountDeletion(options_.stateDirectory);
    std::lock_guard lock(mutex_);
    erasing_ = false;
    return erased;
}

void DeviceReporter::work() {
    for (;;) {
        std::string token;
        std::stop_token stop;
        {
            std::unique_lock lock(mutex_);
            wakeup_.wait(lock, [&] { return shuttingDown_ || !queue_.empty(); });
            if (shuttingDown_) return;
            token = std::move(queue_.front());
            queue_.pop_front();
            // A stop source cannot be reset once stopped, so each job gets a new one. It is stored
            // under the same lock that removes the token, so a cancel finds the job either in the
            // queue or through this source.
            inFlightStop_ = std::stop_source();
            stop = inFlightStop_.get_token();
            busy_ = true;
        }
        run(token, stop);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        wakeup_.notify_all();
    }
}

// Decides whether one attempt may go ahead, with the local checks first and the session check
// last. The state lock covers only the reading of the stored choice and is released before a
// pending erasure is completed. A false result is final for this run; nothing is queued again.
bool DeviceReporter::attemptAllowed(const std::string& sessionToken, const std::stop_token& stop) {
    {
        auto lock = os::InterprocessLock::acquire(options_.stateDirectory / kDeviceReportStateLockFileName,
                                                  options_.stateLockTimeout);
        if (!lock) {
            spdlog::info("Device report deferred | reason=state lock held elsewhere");
            return false;
        }
        // A missing file reads as a state with diagnostics on, so without this test a report could
        // go out before the user had made a choice.
        if (!deviceReportChoiceStored(options_.stateDirectory)) {
            spdlog::info("Device report deferred | reason=no choice about reports stored yet");
            return false;
        }
        const auto state = readDeviceReportState(options_.stateDirectory, wallSeconds());
        if (!options_.reportingAllowed() || !state || !state->enabled || stop.stop_requested()) return false;
    }
    if (!completePendingTelemetryErasure(options_.stateDirectory)) {
        spdlog::warn("Device report skipped | reason=account erasure still pending");
        return false;
    }
    // Two failures are kept apart: the check itself could not be done, or it was done and the
    // session no longer holds the token.
    const auto holds = options_.sessionHoldsToken(options_.sessionFile, options_.cloudOrigin, sessionToken);
    if (!holds) {
        spdlog::warn("Device report skipped | reason=session could not be re-checked: {}", holds.error());
        return false;
    }
    if (!*holds) {
        spdlog::info("Device report skipped | reason=session no longer on this device");
        return false;
    }
    return true;
}

// Makes up to two attempts for one token, and only a post that got no answer leads to the second.
// The latch entry stays after delivery, a budget drop or a refusal, and also after two unanswered
// posts. Where a check fails or a stop arrives, release() removes it so the token can be tried
// again later.
void DeviceReporter::run(const std::string& sessionToken, const std::stop_token& stop) {
    ProcessLatch& latch = ProcessLatch::instance();
    const auto entry = std::pair{options_.latchScope, sessionToken};
    bool latched = false;
    // Does nothing unless this call inserted the entry, so it cannot remove one that belongs to
    // another reporter.
    const auto release = [&] {
        if (!latched) return;
        std::lock_guard lock(latch.mutex);
        latch.entries.erase(entry);
        latched = false;
    };
    try {
        if (stop.stop_requested() || !options_.reportingAllowed()) return;
        {
            // An early look that saves work for a token already handled. It does not reserve the
            // token; the insert further down decides between reporters that reach it together.
            std::lock_guard lock(latch.mutex);
            if (latch.entries.count(entry)) return;
        }
        if (options_.cloudOrigin.empty() || sessionToken.empty()) {
            spdlog::warn("Device report skipped | reason={}", sessionToken.empty() ? "empty session token" : "no cloud origin");
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(options_.stateDirectory, error);
        if (error) {
            spdlog::warn("Device report skipped | reason=state root unavailable: {}", error.message());
            return;
        }
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // Repeated for the second attempt, because the choice or the session may have changed
            // while the first post was waiting.
            if (!attemptAllowed(sessionToken, stop)) return release();
            const std::string id = readOrCreateInstallationID(options_.stateDirectory);
            if (id.empty()) {
                spdlog::warn("Device report skipped | reason=no installation id");
                return release();
            }
            InstallationReportInputs inputs = *options_.reportInputs;
            inputs.installationID = id;
            const std::string body = serializeInstallationReport(assembleInstallationReport(std::move(inputs)));
            if (body.empty()) {
                spdlog::warn("Device report skipped | reason=body over the size limit");
                return release();
            }
            // Checked again after the body is built, since reading the id and serializing take
            // time in which the user may sign out or turn reporting off.
            const auto holds = options_.sessionHoldsToken(options_.sessionFile, options_.cloudOrigin, sessionToken);
            if (stop.stop_requested() || !holds || !*holds || !options_.reportingAllowed()) return release();
            // Inserted on the first attempt only. On the second, the entry from the first is still
            // there, and a failed insert would look like another reporter's.
            if (attempt == 1) {
                std::lock_guard lock(latch.mutex);
                if (!latch.entries.insert(entry).second) return; // another reporter got there first
                latched = true;
            }
            const TelemetryPostResult result =
                options_.sendReport(options_.cloudOrigin, sessionToken, body, options_.postTimeout, stop);
            // Tested before the result, so a cancelled post releases the latch whatever the sender
            // returned.
            if (stop.stop_requested()) return release();
            if (result.delivered && result.accepted && !*result.accepted) {
                spdlog::info("Device report dropped by the cloud's budget");
                return;
            }
            if (result.delivered) {
                spdlog::info("Device report delivered | snapshotCreated={}", result.snapshotCreated.value_or(false));
                return;
            }
            // A status means the server did answer, so the refusal counts as an outcome and is not
            // tried again, even when it is not marked permanent.
            if (result.status) {
                spdlog::warn("Device report refused | status={} unauthorized={} permanent={}", *result.status,
                             result.unauthorized, result.rejected);
                return;
            }
            spdlog::info("Device report got no answer | attempt={}", attempt);
        }
    } catch (const std::exception& error) {
        // An exception leaving the thread function would end the process. One source is the strict
        // JSON dump, which throws on invalid UTF-8.
        spdlog::warn("Device report failed | reason={}", error.what());
        release();
    }
}

} // namespace tovarin::player_core
