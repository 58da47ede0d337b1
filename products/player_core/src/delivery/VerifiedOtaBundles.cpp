/*
 * Verifies installed bundles on two worker threads, or on the caller's own thread, and shares each
 * outcome through a claim per installation key. submit queues a key for the workers, result polls
 * without blocking, and awaitOrVerify joins a running verification or does the work itself.
 * Claims, queue and counters are guarded by stateMutex_, which is released while a bundle loads
 * and while the callback runs. retain decides which claims outlive their verification. Stopping is
 * final: it abandons the claims and waits for both kinds of thread.
 */
#include "tovarin/player_core/VerifiedOtaBundles.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <spdlog/spdlog.h>

namespace tovarin::player_core::internal {
namespace {

using bundle_loader::BundleInstallError;
using bundle_loader::BundleInstallErrorCode;

// Shares its code with real I/O failures, so a caller must not read ioFailure as proof of a disk
// problem.
VerifiedOtaBundles::Outcome cancelled() {
    return os::Unexpected(BundleInstallError{
        BundleInstallErrorCode::ioFailure, {}, "Over-the-air bundle verification was cancelled"});
}

VerifiedOtaBundles::Outcome failure(std::string message) {
    return os::Unexpected(BundleInstallError{BundleInstallErrorCode::ioFailure, {}, std::move(message)});
}

} // namespace

VerifiedOtaBundles::VerifiedOtaBundles(bundle_loader::BundleInstallerOptions options, Loader loader)
    : options_(std::move(options)), loader_(std::move(loader)) {}

VerifiedOtaBundles::~VerifiedOtaBundles() {
    shutdown();
}

void VerifiedOtaBundles::start(std::function<void()> callback) {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // A second start is ignored and the first callback stays. Keys submitted before start wait
        // in the queue until the workers exist.
        if (stopping_ || !workers_.empty()) {
            return;
        }
        // Shared and immutable, so verify can copy the pointer under the lock and call the
        // function after releasing it.
        callback_ = std::make_shared<const std::function<void()>>(std::move(callback));
    }
    for (int i = 0; i < 2; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { run(std::move(stop)); });
    }
}

void VerifiedOtaBundles::submit(const OtaInstallationKey& key) {
    std::lock_guard lock(stateMutex_);
    if (stopping_) {
        return;
    }
    if (auto found = claims_.find(key); found != claims_.end()) {
        Claim& claim = *found->second;
        claim.retained = true;
        // Only an input/output failure (which covers exceptions and cancellations) is worth repeating.
        if (!claim.outcome || claim.running || claim.outcome->has_value() ||
            claim.outcome->error().code != BundleInstallErrorCode::ioFailure) {
            return;
        }
        // The failed claim is replaced, not reset: a thread still holding the old one keeps
        // reading the old outcome.
        claims_.erase(found);
    }
    claims_.emplace(key, std::make_shared<Claim>());
    queue_.push_back(key);
    changed_.notify_all();
}

std::optional<VerifiedOtaBundles::Outcome> VerifiedOtaBundles::result(const OtaInstallationKey& key) const {
    std::lock_guard lock(stateMutex_);
    const auto found = claims_.find(key);
    if (found == claims_.end() || !found->second->retained || !found->second->outcome) {
        return std::nullopt;
    }
    return *found->second->outcome;
}

void VerifiedOtaBundles::retain(std::span<const OtaInstallationKey> keys) {
    std::lock_guard lock(stateMutex_);
    for (auto it = claims_.begin(); it != claims_.end();) {
        Claim& claim = *it->second;
        if (std::find(keys.begin(), keys.end(), it->first) != keys.end()) {
            claim.retained = true;
            ++it;
            continue;
        }
        // A running claim cannot be erased yet, since its verifier still has to publish; verify
        // sees the cleared flag, skips the callback and drops the claim.
        claim.retained = false;
        if (claim.running) {
            ++it; // dropped when its verification settles
            continue;
        }
        // A finished claim is not marked abandoned: a waiter that was notified but has not yet
        // reacquired the lock still holds it and must get the outcome, not a cancellation.
        claim.abandoned = !claim.outcome.has_value();
        it = claims_.erase(it);
    }
    std::erase_if(queue_, [this](const OtaInstallationKey& key) { return !claims_.contains(key); });
    changed_.notify_all();
}

VerifiedOtaBundles::Outcome VerifiedOtaBundles::awaitOrVerify(const OtaInstallationKey& key,
                                                              std::stop_token stop) {
    std::unique_lock lock(stateMutex_);
    if (stopping_ || stop.stop_requested()) {
        return cancelled();
    }
    auto found = claims_.find(key);
    if (found == claims_.end()) {
        found = claims_.emplace(key, std::make_shared<Claim>()).first;
    }
    const std::shared_ptr<Claim> claim = found->second;
    // A stored failure is returned as it stands, even an I/O failure; only submit replaces such a
    // claim with a fresh attempt.
    if (claim->outcome) {
        return *claim->outcome;
    }
    if (claim->running) {
        changed_.wait(lock, stop,
                      [&] { return claim->outcome.has_value() || claim->abandoned || stopping_; });
        if (stop.stop_requested() || claim->abandoned || stopping_ || !claim->outcome) {
            return cancelled();
        }
        return *claim->outcome;
    }
    claim->running = true;
    ++activeVerifications_;
    // The caller overtakes the queue: the key is removed so that no worker picks it up, and the
    // verification runs on this thread with an installer of its own.
    std::erase(queue_, key);
    lock.unlock();
    std::optional<bundle_loader::BundleInstaller> installer;
    return verify(key, claim, std::move(stop), installer);
}

// Returns without waiting. Waiters wake and report cancellation, while a load already in progress
// runs on until its loader returns.
void VerifiedOtaBundles::requestStop() {
    std::lock_guard lock(stateMutex_);
    stopping_ = true;
    queue_.clear();
    for (auto& entry : claims_) {
        entry.second->abandoned = true;
    }
    changed_.notify_all();
}

void VerifiedOtaBundles::shutdown() {
    std::lock_guard lifecycle(lifecycleMutex_);
    requestStop();
    for (std::jthread& worker : workers_) {
        worker.request_stop();
    }
    for (std::jthread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    // Joining covers the workers only. Threads inside awaitOrVerify belong to their callers, so
    // the count must reach zero before the claims go and the object can be destroyed.
    std::unique_lock lock(stateMutex_);
    changed_.wait(lock, [this] { return activeVerifications_ == 0; });
    claims_.clear();
}

void VerifiedOtaBundles::run(std::stop_token stop) {
    std::optional<bundle_loader::BundleInstaller> installer; // one per worker, for its lifetime
    for (;;) {
        std::unique_lock lock(stateMutex_);
        changed_.wait(lock, stop, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_ || stop.stop_requested()) {
            return;
        }
        OtaInstallationKey key = std::move(queue_.front());
        queue_.pop_front();
        const auto found = claims_.find(key);
        if (found == claims_.end() || found->second->running || found->second->outcome) {
            continue;
        }
        const std::shared_ptr<Claim> claim = found->second;
        // Set before unlocking, so that the other worker or awaitOrVerify finds the claim taken
        // and does not verify the same key twice.
        claim->running = true;
        ++activeVerifications_;
        lock.unlock();
        (void)verify(key, claim, stop, installer);
    }
}

// Requires stateMutex_ to be held. Comparing the pointer keeps a newer claim stored under the same
// key.
void VerifiedOtaBundles::dropClaim(const OtaInstallationKey& key, const std::shared_ptr<Claim>& claim) {
    const auto found = claims_.find(key);
    if (found != claims_.end() && found->second == claim) {
        claims_.erase(found);
    }
}

VerifiedOtaBundles::Outcome
VerifiedOtaBundles::verify(const OtaInstallationKey& key, const std::shared_ptr<Claim>& claim,
                           std::stop_token stop, std::optional<bundle_loader::BundleInstaller>& installer) {
    // Every exit undoes the caller's count, so shutdown can wait for threads it does not own.
    struct Settle {
        VerifiedOtaBundles& self;
        const OtaInstallationKey& key;
        const std::shared_ptr<Claim>& claim;
        ~Settle() {
            std::lock_guard lock(self.stateMutex_);
            // Still running here means verify left before publishing, so waiters are released with
            // a cancellation instead of waiting forever.
            if (claim->running) {
                claim->running = false;
                claim->abandoned = true;
                self.dropClaim(key, claim);
            }
            --self.activeVerifications_;
            // Notified with the mutex held, so shutdown cannot leave its wait and let the object
            // die before this call is done.
            self.changed_.notify_all();
        }
    } settle{*this, key, claim};

    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = cancelled();
    if (!stop.stop_requested()) {
        try {
            if (loader_) {
                outcome = loader_(key);
            } else {
                // Built on first use inside the try, so a throwing constructor becomes a failed
                // outcome. A worker passes the same optional each time and reuses the installer.
                if (!installer) {
                    installer.emplace(options_);
                }
                outcome = installer->load(key.artifactIdentity);
            }
        } catch (const std::exception& error) {
            outcome = failure(error.what());
        } catch (...) {
            outcome = failure("Over-the-air bundle verification failed");
        }
    }
    const bool ok = outcome.has_value();
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(stateMutex_);
        if (stopping_ || stop.stop_requested()) {
            claim->abandoned = true;
            claim->running = false;
            dropClaim(key, claim);
        } else {
            claim->abandoned = false;
            claim->outcome = std::move(outcome);
            if (claim->retained) {
                callback = callback_;
            }
            claim->running = false;
            // Dropping the map entry does not take the outcome from waiters, because each holds
            // its own shared pointer to the claim.
            if (claim->abandoned || !claim->retained) {
                dropClaim(key, claim);
            }
        }
        changed_.notify_all();
    }
    try {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        spdlog::info("Over-the-air bundle verified | game={} elapsedMs={} ok={}", key.gameId, elapsed.count(),
                     ok);
        if (callback && *callback) {
            (*callback)();
        }
    } catch (...) {
        // The outcome is kept whatever the announcement does.
    }
    // Read from the claim because the local outcome was moved away, and checked again because a
    // stop may have come during the callback. This lock is released before settle's destructor
    // takes the same mutex.
    std::lock_guard lock(stateMutex_);
    if (claim->abandoned || stop.stop_requested() || !claim->outcome) {
        return cancelled();
    }
    return *claim->outcome;
}

} // namespace tovarin::player_core::internal
