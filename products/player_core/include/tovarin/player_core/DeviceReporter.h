#pragma once

// The installation report of a signed-in session: sent once per validated session token in a
// process, while the diagnostics choice allows it, on a worker thread of its own that handles the
// queued tokens one at a time. Before every attempt the choice, a pending account erasure and the
// stored session are checked again; the second attempt comes only when the first got no answer.
// Any thread.

#include "tovarin/player_core/PlayerServices.h"

#include <condition_variable>
#include <deque>
#include <memory>

namespace tovarin::player_core {

struct InstallationReportInputs;

// The composition's facts into a report's inputs; the system facts are the caller's.
template <typename Inputs> void copyDeviceReportFacts(const DeviceReportFacts& facts, Inputs& inputs) {
    inputs.gpu = {facts.gpuVendor, facts.gpuModel, facts.gpuDriver, facts.gpuBackend};
    inputs.displayCount = facts.displayCount;
    inputs.primaryWidth = facts.primaryWidth;
    inputs.primaryHeight = facts.primaryHeight;
    inputs.primaryScale = facts.primaryScale;
    inputs.primaryRefreshHz = facts.primaryRefreshHz;
    inputs.product = facts.product;
    inputs.platform = facts.platform;
    inputs.appVersion = facts.appVersion;
    inputs.distribution = facts.distribution;
    inputs.hostContract = facts.hostContract;
    inputs.channel = facts.channel;
    inputs.build = facts.build;
}

// The installation report's inputs from the composition's facts and this machine's system facts.
[[nodiscard]] std::shared_ptr<const InstallationReportInputs> installationReportInputs(const DeviceReportFacts& facts);

class DeviceReporter {
public:
    using SessionCheck = std::function<os::Expected<bool, std::string>(const std::filesystem::path&, std::string_view,
                                                                       std::string_view)>;
    using Sender = std::function<TelemetryPostResult(std::string_view origin, std::string_view token,
                                                     const std::string& body, std::chrono::milliseconds timeout,
                                                     std::stop_token stop)>;
    struct Options {
        std::string cloudOrigin;
        std::filesystem::path stateDirectory;
        std::filesystem::path sessionFile;
        SessionCheck sessionHoldsToken; // cloudSessionHoldsToken when empty
        std::chrono::milliseconds stateLockTimeout{2000};
        std::shared_ptr<const InstallationReportInputs> reportInputs;
        std::function<bool()> reportingAllowed;
        Sender sendReport; // postInstallationReport when empty
        std::chrono::milliseconds postTimeout{10000};
        std::string latchScope;
    };

    explicit DeviceReporter(Options options);
    ~DeviceReporter();
    DeviceReporter(const DeviceReporter&) = delete;
    DeviceReporter& operator=(const DeviceReporter&) = delete;

    void onValidatedSession(std::string sessionToken);
    // The account changed: queued reports are dropped and the one in flight is cancelled.
    void onAccountChanged();
    void setDiagnosticsEnabled(bool enabled);
    [[nodiscard]] bool waitIdle(std::chrono::milliseconds timeout);
    // Stops reporting, waits for the report in flight, then erases the telemetry state (through
    // the client when there is one); false when an erasure is already under way.
    [[nodiscard]] bool eraseForAccountDeletion(TelemetryClient* client);

private:
    void cancelQueuedAndInFlight();
    void work();
    void run(const std::string& sessionToken, const std::stop_token& stop);
    [[nodiscard]] bool attemptAllowed(const std::string& sessionToken, const std::stop_token& stop);

    Options options_;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::string> queue_;
    bool diagnosticsEnabled_ = true;
    bool erasing_ = false;
    bool busy_ = false;
    bool shuttingDown_ = false;
    std::stop_source inFlightStop_;
    std::jthread worker_;
};

} // namespace tovarin::player_core
