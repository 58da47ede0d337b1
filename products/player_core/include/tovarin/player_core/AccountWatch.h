#pragma once

// Keeps the stored cloud session checked against the cloud on a thread of its own and publishes the
// account snapshot the launcher shows and the launch check reads. Pull-driven: it checks once at
// start, whenever a reader finds the answer stale (60 s, or the session file changed), and on
// `refreshNow`. It removes a session the cloud rejects or that belongs to another local Steam user,
// and mirrors the account's Steam binding into the stored identity; it never signs anyone in.

#include "tovarin/player_core/CloudAccountClient.h"
#include "tovarin/player_core/LauncherRecords.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tovarin::player_core {

class AccountWatch {
public:
    struct Options {
        std::string origin;
        std::filesystem::path sessionPath;
        std::int64_t staleAfter = 60; // seconds
        std::function<cloud_account::CloudSessionRead(const std::filesystem::path&, std::string_view)> readSession;
        std::function<cloud_account::AccountProbe(std::string_view, std::string_view, std::stop_token)> probe;
        std::function<std::string(const std::filesystem::path&, std::string_view, std::string_view)>
            clearRejectedSession;
        std::function<std::string()> currentSteamSubject;
        std::function<std::string()> currentSteamPersona;
        std::function<cloud_account::CloudSessionClearResult(const std::filesystem::path&, std::string_view,
                                                             std::string_view,
                                                             const cloud_account::CloudSessionIdentity&)>
            discardSession;
        std::function<void(std::string_view, std::string_view, std::stop_token)> signOutSession;
        // The token of a session file that others may read, removed from the disk; none otherwise.
        std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view)> takeExposedSession;
        std::function<bool()> eraseAccountState;
        std::function<cloud_account::CloudSessionIdentityUpdate(const std::filesystem::path&, std::string_view,
                                                                std::string_view,
                                                                const cloud_account::CloudSessionIdentity&,
                                                                const cloud_account::CloudSessionIdentity&)>
            updateSessionIdentity;
        std::function<os::Expected<bool, std::string>(const std::filesystem::path&, std::string_view,
                                                      std::string_view)>
            sessionHoldsToken;
        std::function<void(const std::string&)> onSessionValidated;
        std::function<void()> onSignedOut;
        std::function<void()> onForeignSessionKept;
        // After a new snapshot is published, on the watch's thread.
        std::function<void()> onPublished;
    };

    explicit AccountWatch(Options options);
    virtual ~AccountWatch();
    AccountWatch(const AccountWatch&) = delete;
    AccountWatch& operator=(const AccountWatch&) = delete;

    // Any thread; never waits on the network. A stale answer asks the thread for a new one.
    [[nodiscard]] virtual AccountSnapshot snapshot() const;
    // Blocks until the refresh it asks for is answered, `stop` is stopped or the watch stops.
    void refreshNow(std::stop_token stop);
    void waitForFirstAnswer();

protected:
    // A watch without a thread, for stand-ins that answer `snapshot` themselves.
    AccountWatch() = default;

private:
    enum class Recheck { Same = 0, Changed = 1, Unchecked = 2 };
    using Clock = std::chrono::steady_clock;

    [[nodiscard]] bool staleLocked() const;
    void invalidateLocked();
    void run();
    void refreshOnce(std::uint64_t generation, std::stop_token stop);
    void cancelRefresh(std::uint64_t generation);
    [[nodiscard]] Recheck sessionStillOnDisk(const cloud_account::CloudSessionRead& read);
    [[nodiscard]] bool belongsToAnotherSteamAccount(const cloud_account::CloudSessionRead& read) const;
    cloud_account::CloudSessionClearResult discardSteamSession(const cloud_account::CloudSessionRead& read,
                                                               const std::stop_token& stop);
    [[nodiscard]] std::filesystem::file_time_type sessionTime() const;

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    AccountSnapshot published_;
    Clock::time_point answeredAt_{};
    std::filesystem::file_time_type sessionModified_{};
    bool hasAnswer_ = false;
    std::uint64_t requestCount_ = 0;
    std::uint64_t answeredGeneration_ = 0;
    std::uint64_t publishCount_ = 0;
    std::stop_token pendingStop_;
    mutable bool refreshRequested_ = true;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tovarin::player_core
