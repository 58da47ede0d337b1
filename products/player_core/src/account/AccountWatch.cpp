#include "tovarin/player_core/AccountWatch.h"

#include <spdlog/spdlog.h>

#include <optional>

namespace tovarin::player_core {
namespace {

namespace ca = cloud_account;
namespace fs = std::filesystem;
using ReadStatus = ca::CloudSessionReadStatus;
using Status = ca::AccountRequestStatus;

ca::AccountProbeOptions watchProbe(std::stop_token stop) { return {10000, 120000, std::move(stop)}; }

} // namespace

AccountWatch::AccountWatch(Options options) : options_(std::move(options)) {
    Options& o = options_;
    if (!o.readSession) o.readSession = ca::readCloudSession;
    if (!o.probe) {
        o.probe = [](std::string_view origin, std::string_view token, std::stop_token stop) {
            return ca::probeAccount(origin, token, watchProbe(std::move(stop)));
        };
    }
    if (!o.clearRejectedSession) o.clearRejectedSession = ca::clearCloudSessionIfTokenMatches;
    if (!o.discardSession) o.discardSession = ca::discardCloudSessionIfMatches;
    if (!o.signOutSession) {
        o.signOutSession = [](std::string_view origin, std::string_view token, std::stop_token stop) {
            (void)ca::signOut(origin, token, watchProbe(std::move(stop)));
        };
    }
    if (!o.takeExposedSession) o.takeExposedSession = ca::takeExposedCloudSession;
    if (!o.updateSessionIdentity) o.updateSessionIdentity = ca::updateCloudSessionIdentityIfMatches;
    if (!o.sessionHoldsToken) o.sessionHoldsToken = ca::cloudSessionHoldsToken;
    thread_ = std::thread([this] { run(); });
}

AccountWatch::~AccountWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

fs::file_time_type AccountWatch::sessionTime() const {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(options_.sessionPath, error);
    return error ? fs::file_time_type{} : time;
}

bool AccountWatch::staleLocked() const {
    if (!hasAnswer_) return true;
    if (sessionTime() != sessionModified_) return true;
    return Clock::now() - answeredAt_ >= std::chrono::seconds(options_.staleAfter);
}

void AccountWatch::invalidateLocked() {
    const std::uint64_t generation = published_.refreshGeneration;
    published_ = AccountSnapshot{};
    published_.refreshGeneration = generation;
    hasAnswer_ = false;
    answeredAt_ = {};
    sessionModified_ = {};
}

AccountSnapshot AccountWatch::snapshot() const {
    std::unique_lock lock(mutex_);
    AccountSnapshot copy = published_;
    if (!refreshRequested_ && staleLocked()) {
        refreshRequested_ = true;
        lock.unlock();
        changed_.notify_all();
    }
    return copy;
}

void AccountWatch::refreshNow(std::stop_token stop) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        generation = ++requestCount_;
        pendingStop_ = stop;
        refreshRequested_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    // The stop-aware wait wakes on the caller's token without a refresh having to answer.
    changed_.wait(lock, stop, [&] { return answeredGeneration_ >= generation || stopping_; });
    if (!stopping_ && stop.stop_requested()) {
        invalidateLocked();
        // A request the watch has not taken yet is withdrawn with its token: left behind without
        // the token, it would be answered in full after all.
        if (requestCount_ == generation) {
            pendingStop_ = {};
            refreshRequested_ = false;
        }
        lock.unlock();
        changed_.notify_all();
    }
}

void AccountWatch::waitForFirstAnswer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return hasAnswer_ || stopping_; });
}

void AccountWatch::run() {
    for (;;) {
        std::stop_token token;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return refreshRequested_ || stopping_; });
            if (stopping_) return;
            token = std::exchange(pendingStop_, {});
            refreshRequested_ = false;
            generation = requestCount_;
        }
        refreshOnce(generation, token);
    }
}

void AccountWatch::cancelRefresh(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        invalidateLocked();
        if (answeredGeneration_ < generation) answeredGeneration_ = generation;
    }
    changed_.notify_all();
}

AccountWatch::Recheck AccountWatch::sessionStillOnDisk(const ca::CloudSessionRead& read) {
    const auto holds = options_.sessionHoldsToken(options_.sessionPath, options_.origin, read.session);
    if (!holds) {
        spdlog::warn("Console session could not be re-checked | reason={}", holds.error());
        return Recheck::Unchecked;
    }
    if (!*holds) {
        spdlog::info("Console session changed while it was being probed; resolving again");
        return Recheck::Changed;
    }
    if (!options_.currentSteamSubject) return Recheck::Same;
    const ca::CloudSessionRead again = options_.readSession(options_.sessionPath, options_.origin);
    if (again.status != ReadStatus::Present) {
        spdlog::warn("Console session identity could not be re-read | status={}", static_cast<int>(again.status));
        return Recheck::Unchecked;
    }
    if (again.session == read.session && again.identity.provider == read.identity.provider &&
        again.identity.subject == read.identity.subject) {
        return Recheck::Same;
    }
    spdlog::info("Console session was rebound while it was being probed; resolving again");
    return Recheck::Changed;
}

bool AccountWatch::belongsToAnotherSteamAccount(const ca::CloudSessionRead& read) const {
    if (!options_.currentSteamSubject) return false;
    if (read.identity.provider != "steam" || read.identity.subject.empty()) return false;
    const std::string local = options_.currentSteamSubject();
    return !local.empty() && local != read.identity.subject;
}

ca::CloudSessionClearResult AccountWatch::discardSteamSession(const ca::CloudSessionRead& read,
                                                              const std::stop_token& stop) {
    spdlog::warn("Console session belongs to another Steam account; discarding it");
    ca::CloudSessionClearResult result =
        options_.discardSession(options_.sessionPath, options_.origin, read.session, read.identity);
    if (result.status == ca::CloudSessionClearStatus::Removed || result.status == ca::CloudSessionClearStatus::Failed) {
        if (options_.eraseAccountState && !options_.eraseAccountState()) {
            spdlog::error("Discarded session left authenticated telemetry erasure pending");
        }
        options_.signOutSession(options_.origin, read.session, stop);
    }
    return result;
}

void AccountWatch::refreshOnce(std::uint64_t generation, std::stop_token stop) {
    const auto overtaken = [&] {
        std::lock_guard lock(mutex_);
        return stopping_ || requestCount_ > generation;
    };
    for (;;) {
        if (stop.stop_requested()) return cancelRefresh(generation);
        AccountSnapshot local;
        const fs::file_time_type startTime = sessionTime();
        fs::file_time_type recordedTime = startTime;
        bool resolveAgain = false;
        bool foreignKept = false;
        std::string validatedToken;
        ca::CloudSessionRead read = options_.readSession(options_.sessionPath, options_.origin);
        if (stop.stop_requested()) return cancelRefresh(generation);

        const auto foreignRule = [&] {
            const ca::CloudSessionClearResult result = discardSteamSession(read, stop);
            if (result.status == ca::CloudSessionClearStatus::Failed) {
                foreignKept = true;
                spdlog::warn("Foreign console session could not be removed | reason={}", result.message);
                recordedTime = sessionTime();
                if (recordedTime != startTime) resolveAgain = true;
                local.status = AccountStatus::anonymous;
            } else {
                resolveAgain = true;
            }
        };

        if (read.status == ReadStatus::Absent || read.status == ReadStatus::OtherOrigin) {
            local.status = AccountStatus::anonymous;
        } else if (read.status == ReadStatus::Unusable) {
            spdlog::warn("Ignoring the stored cloud session | reason={}", read.detail);
            // A token others could read is signed out at the cloud, not left alive on the disk.
            if (const std::optional<std::string> exposed = options_.takeExposedSession(options_.sessionPath, options_.origin)) {
                spdlog::warn("Signing out the console session that was readable beyond its owner");
                if (options_.eraseAccountState && !options_.eraseAccountState()) {
                    spdlog::error("Signed-out exposed session left authenticated telemetry erasure pending");
                }
                options_.signOutSession(options_.origin, *exposed, stop);
                resolveAgain = true;
            }
            local.status = AccountStatus::anonymous;
        } else if (belongsToAnotherSteamAccount(read)) {
            foreignRule();
        } else {
            const ca::AccountProbe probe = options_.probe(options_.origin, read.session, stop);
            if (stop.stop_requested()) return cancelRefresh(generation);
            if (probe.status == Status::Refused) {
                const std::string reason = options_.clearRejectedSession(options_.sessionPath, options_.origin, read.session);
                if (stop.stop_requested()) return cancelRefresh(generation);
                if (reason.empty()) {
                    resolveAgain = true;
                } else {
                    spdlog::warn("Rejected console session could not be removed | reason={}", reason);
                    if (sessionTime() != startTime) resolveAgain = true;
                }
                local.status = AccountStatus::anonymous;
            } else if (probe.status == Status::Unreachable) {
                spdlog::info("Cloud account could not be resolved | reason={}", probe.detail);
                local.status = AccountStatus::unreachable;
            } else {
                Recheck validation = sessionStillOnDisk(read);
                if (validation == Recheck::Changed) {
                    resolveAgain = true;
                } else {
                    if (overtaken()) return;
                    if (stop.stop_requested()) return cancelRefresh(generation);
                    const ca::SteamBinding binding = ca::steamBinding(probe.account);
                    const std::string localSubject =
                        options_.currentSteamSubject ? options_.currentSteamSubject() : std::string();
                    const bool linked = binding.state == ca::SteamBindingState::Linked;
                    if (linked && !localSubject.empty() && localSubject != binding.subject) {
                        foreignRule();
                    } else {
                        if (validation == Recheck::Same) {
                            std::optional<ca::CloudSessionIdentity> wanted;
                            if (linked && !(read.identity.provider == "steam" && read.identity.subject == binding.subject)) {
                                wanted = ca::CloudSessionIdentity{"steam", binding.subject};
                            } else if (binding.state == ca::SteamBindingState::Unlinked &&
                                       read.identity.provider == "steam") {
                                wanted = ca::CloudSessionIdentity{};
                            }
                            if (wanted) {
                                const ca::CloudSessionIdentityUpdate update = options_.updateSessionIdentity(
                                    options_.sessionPath, options_.origin, read.session, read.identity, *wanted);
                                if (update.status == ca::CloudSessionIdentityUpdateStatus::Updated) {
                                    read.identity = *wanted;
                                    if (update.writtenAt != 0) {
                                        recordedTime = fs::file_time_type(
                                            std::chrono::duration_cast<fs::file_time_type::duration>(
                                                std::chrono::nanoseconds(update.writtenAt)));
                                    }
                                    if (!update.message.empty()) {
                                        spdlog::warn("Steam account binding was mirrored with a diagnostic | reason={}",
                                                     update.message);
                                    }
                                    const Recheck again = sessionStillOnDisk(read);
                                    if (again == Recheck::Changed) {
                                        resolveAgain = true;
                                    } else {
                                        validation = again;
                                    }
                                } else if (update.status == ca::CloudSessionIdentityUpdateStatus::Replaced) {
                                    resolveAgain = true;
                                } else {
                                    spdlog::warn("Steam account binding could not be mirrored | reason={}",
                                                 update.message);
                                }
                            }
                        }
                        if (!resolveAgain) {
                            local.status = AccountStatus::signedIn;
                            local.email = probe.account.email;
                            local.providers = probe.account.providers;
                            local.emailVerified = probe.account.emailVerified;
                            local.signedInWith = read.method;
                            if (linked && !localSubject.empty() && localSubject == binding.subject &&
                                options_.currentSteamPersona) {
                                local.steamPersona = options_.currentSteamPersona();
                            }
                            if (validation == Recheck::Same) validatedToken = read.session;
                        }
                    }
                }
            }
        }

        if (stop.stop_requested()) return cancelRefresh(generation);
        if (resolveAgain) {
            {
                std::lock_guard lock(mutex_);
                invalidateLocked();
                if (stopping_ || requestCount_ > generation) {
                    changed_.notify_all();
                    return;
                }
            }
            changed_.notify_all();
            continue;
        }

        const bool signedOut = local.status == AccountStatus::anonymous &&
                               (foreignKept || read.status != ReadStatus::Present);
        // The owner hooks run before the answer is published, so whoever acts on the answer (the
        // caller of refreshNow, a reader of the snapshot) finds play telemetry under that owner
        // already, and nothing it records goes under the owner that has left.
        if (stop.stop_requested()) return cancelRefresh(generation);
        if (overtaken()) return;
        if (!validatedToken.empty() && options_.onSessionValidated) options_.onSessionValidated(validatedToken);
        if (signedOut) {
            if (foreignKept) {
                if (options_.onForeignSessionKept) options_.onForeignSessionKept();
            } else if (options_.onSignedOut) {
                options_.onSignedOut();
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (stop.stop_requested()) {
                invalidateLocked();
                if (answeredGeneration_ < generation) answeredGeneration_ = generation;
            } else if (stopping_ || requestCount_ > generation) {
                return;
            } else {
                local.refreshGeneration = ++publishCount_;
                published_ = local;
                hasAnswer_ = true;
                answeredAt_ = Clock::now();
                sessionModified_ = recordedTime;
                if (answeredGeneration_ < generation) answeredGeneration_ = generation;
            }
        }
        changed_.notify_all();
        if (options_.onPublished) options_.onPublished();
        return;
    }
}

} // namespace tovarin::player_core
