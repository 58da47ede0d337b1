#pragma once

// Verifies installed over-the-air game bundles off the owner thread before the catalogue offers
// them: a full load from the bundle store, which re-checks every file and the content identity.
// Two background workers, or the thread of a caller that needs one outcome now. Each installation
// is verified at most once while its outcome is kept. Thread-safe.

#include "os/Expected.h"
#include "tovarin/bundle_loader/BundleInstallError.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/InstalledBundle.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::player_core::internal {

// One installation of a delivered game: the same content installed again is another installation.
struct OtaInstallationKey {
    std::string gameId;
    std::string artifactIdentity;
    std::int64_t installedAt = 0;

    friend auto operator<=>(const OtaInstallationKey&, const OtaInstallationKey&) = default;
    friend bool operator==(const OtaInstallationKey&, const OtaInstallationKey&) = default;
};

class VerifiedOtaBundles {
public:
    using Outcome = os::Expected<std::shared_ptr<const bundle_loader::InstalledBundle>,
                                 bundle_loader::BundleInstallError>;
    using Loader = std::function<Outcome(const OtaInstallationKey&)>;

    // A non-empty `loader` replaces the installer load. Starts no thread.
    VerifiedOtaBundles(bundle_loader::BundleInstallerOptions options, Loader loader);
    ~VerifiedOtaBundles();
    VerifiedOtaBundles(const VerifiedOtaBundles&) = delete;
    VerifiedOtaBundles& operator=(const VerifiedOtaBundles&) = delete;

    // Starts the two workers once; `callback` runs on the verifying thread, without a lock, after
    // each retained outcome settles. A stopped service never restarts.
    void start(std::function<void()> callback);
    // Queues a background verification; ignored while stopping. Settled outcomes are kept, except
    // input/output failures, which are verified again.
    void submit(const OtaInstallationKey& key);
    // The kept outcome of a retained, settled key.
    [[nodiscard]] std::optional<Outcome> result(const OtaInstallationKey& key) const;
    // Keeps only the claims of `keys`; the rest are dropped (a running one when it settles).
    void retain(std::span<const OtaInstallationKey> keys);
    // The outcome now: settled, awaited from the thread verifying it, or verified on this thread.
    // A stop on `stop` or of the service gives the cancelled error.
    [[nodiscard]] Outcome awaitOrVerify(const OtaInstallationKey& key, std::stop_token stop);
    // Makes the service stopping and wakes every waiter; returns at once.
    void requestStop();
    // Stops and joins the workers, waits for verifications on other threads, drops every claim.
    void shutdown();

private:
    struct Claim {
        bool running = false;
        bool retained = true;
        bool abandoned = false;
        std::optional<Outcome> outcome;
    };

    void run(std::stop_token stop);
    Outcome verify(const OtaInstallationKey& key, const std::shared_ptr<Claim>& claim, std::stop_token stop,
                   std::optional<bundle_loader::BundleInstaller>& installer);
    void dropClaim(const OtaInstallationKey& key, const std::shared_ptr<Claim>& claim);

    bundle_loader::BundleInstallerOptions options_;
    Loader loader_;
    std::mutex lifecycleMutex_;
    mutable std::mutex stateMutex_;
    std::condition_variable_any changed_;
    std::map<OtaInstallationKey, std::shared_ptr<Claim>> claims_;
    std::deque<OtaInstallationKey> queue_;
    std::shared_ptr<const std::function<void()>> callback_;
    bool stopping_ = false;
    std::size_t activeVerifications_ = 0;
    std::vector<std::jthread> workers_;
};

} // namespace tovarin::player_core::internal
