#pragma once

// The launcher's account actions. `plan` runs on the owner thread, checks the request and hands
// back either a refusal or a work that the launcher runs on a thread of its own; every cloud step of
// a work is bounded by the request time limit with a watchdog thread. A work owns a copy of the
// options and never refers back to the service.
//
// The platform sign-in seams live here too: the process-wide Steam sign-in registration that the
// shell fills once at start and compositions copy, and the Apple provider, which this platform
// does not have.

#include "tovarin/player_core/CloudAccountClient.h"
#include "tovarin/player_core/LauncherRequests.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tovarin::player_core {

struct AppleIdentity {
    std::string identityToken;
    std::string nonce;
    std::string code;
    std::string message;
};

struct SteamIdentity {
    std::string ticket;
    std::string code;
    std::string message;
    std::string subject;
    std::function<void()> release;
};

struct PlatformSteamSignIn {
    std::function<SteamIdentity(std::stop_token)> identity;
    std::function<std::string()> subject;
    std::function<std::string()> persona;
};

// Replaces the process-wide Steam sign-in; warns when a composition already took a copy.
void setPlatformSteamSignIn(PlatformSteamSignIn signIn);
// Copies of the registered functions (empty when none is registered).
[[nodiscard]] std::function<SteamIdentity(std::stop_token)> makePlatformSteamIdentity();
[[nodiscard]] std::function<std::string()> makePlatformSteamSubject();
[[nodiscard]] std::function<std::string()> makePlatformSteamPersona();
// No Apple sign-in on Linux: always empty, and a provider handed in is discarded.
[[nodiscard]] std::function<AppleIdentity(std::stop_token)> makePlatformAppleIdentity();
void setPlatformAppleIdentityProvider(std::function<AppleIdentity(std::stop_token)> provider);

class SignInService {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string origin;
        std::filesystem::path sessionPath;
        std::int64_t requestTimeout = 30000; // milliseconds
        bool requireSignIn = false;
        std::function<cloud_account::SignIn(std::string_view, std::string_view, std::string_view, std::stop_token)>
            signInWithPassword;
        std::function<cloud_account::SignIn(std::string_view, std::string_view, std::string_view, std::stop_token)>
            registerWithPassword;
        std::function<cloud_account::SignIn(std::string_view, std::string_view, std::string_view, std::stop_token)>
            signInWithApple;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, std::stop_token)>
            linkApple;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::stop_token)>
            forgotPassword;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, std::stop_token)>
            resetPassword;
        std::function<Clock::time_point()> now;
        std::function<cloud_account::SignIn(std::string_view, std::string_view, std::stop_token)> signInWithSteam;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::string_view,
                                                     std::stop_token)>
            linkSteam;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::stop_token)> unlinkSteam;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, std::stop_token)>
            claimEmail;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::stop_token)>
            sendPasswordSetupCode;
        std::function<cloud_account::AccountMutation(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, std::stop_token)>
            confirmPasswordSetup;
        std::function<cloud_account::SignIn(std::string_view, std::string_view, std::string_view, std::string_view,
                                            std::stop_token)>
            verifyEmail;
        std::function<cloud_account::AccountRequest(std::string_view, std::string_view, std::stop_token)>
            confirmEmailByToken;
        std::function<cloud_account::AccountRequest(std::string_view, std::string_view, std::stop_token)>
            resendVerification;
        std::function<cloud_account::AccountRequest(std::string_view, std::string_view, std::stop_token)> signOut;
        std::function<cloud_account::AccountRequest(std::string_view, std::string_view, std::stop_token)>
            deleteAccount;
        std::function<cloud_account::CloudSessionRead(const std::filesystem::path&, std::string_view)> readSession;
        std::function<cloud_account::AccountProbe(std::string_view, std::string_view, std::stop_token)> probeAccount;
        std::function<std::string(const std::filesystem::path&, std::string_view, std::string_view,
                                  const cloud_account::CloudSessionIdentity&, std::string_view)>
            writeSession;
        std::function<std::string(const std::filesystem::path&, std::string_view, std::string_view)> clearSession;
        std::function<void(std::stop_token)> announce;
        std::function<void(std::optional<std::string>)> publishSession;
        std::function<bool()> eraseForAccountChange;
        std::function<bool()> eraseForAccountDeletion;
        // Called once the cloud confirmed a deletion, before the session is removed; false is logged.
        std::function<bool()> markAccountDeletion;
        std::function<AppleIdentity(std::stop_token)> appleIdentity;
        std::function<SteamIdentity(std::stop_token)> steamIdentity;
    };

    // The Apple identity that met an existing account, kept so a password sign-in can add it.
    struct PendingApple {
        std::mutex mutex;
        AppleIdentity identity;
        std::string email;
        Clock::time_point expiry{};
        std::uint64_t generation = 0;
    };

    // Gives back a Steam ticket exactly once.
    class ScopeRelease {
    public:
        ScopeRelease() = default;
        explicit ScopeRelease(std::function<void()> release) : release_(std::move(release)) {}
        ScopeRelease(ScopeRelease&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
        ScopeRelease& operator=(ScopeRelease&&) = delete;
        ScopeRelease(const ScopeRelease&) = delete;
        ScopeRelease& operator=(const ScopeRelease&) = delete;
        ~ScopeRelease() { releaseNow(); }
        void releaseNow();

    private:
        std::function<void()> release_;
    };

    using Work = std::function<AccountActionResult(std::stop_token)>;
    using AnnouncedWork = std::function<AccountActionResult(std::stop_token, bool& announced)>;

    explicit SignInService(Options options);
    // No usable cloud: every cloud call answers unreachable without a request.
    SignInService() : SignInService(Options{}) {}
    virtual ~SignInService() = default;
    SignInService(const SignInService&) = delete;
    SignInService& operator=(const SignInService&) = delete;

    [[nodiscard]] virtual bool supportsApple() const { return static_cast<bool>(options_.appleIdentity); }
    [[nodiscard]] virtual bool supportsSteam() const { return static_cast<bool>(options_.steamIdentity); }
    [[nodiscard]] virtual bool requiresSignIn() const { return options_.requireSignIn; }

    // Owner thread; never touches the network or a file.
    [[nodiscard]] virtual AccountActionPlan plan(const AccountActionRequest& request) const;

    // Bounds `work` by the request time limit; a late outcome becomes the action's timeout result.
    [[nodiscard]] static Work withDeadline(const Options& options, AccountAction action, AnnouncedWork work);
    [[nodiscard]] static Work withDeadline(const Options& options, AccountAction action, Work work);

    [[nodiscard]] static AccountActionResult refused(std::string code, std::string message);
    static void announce(const Options& options, const std::stop_token& stop);
    // Equal after trimming white space and ignoring ASCII letter case; empty never matches.
    [[nodiscard]] static bool sameEmail(std::string_view a, std::string_view b);

    [[nodiscard]] const Options& options() const { return options_; }

private:
    Options options_;
    std::shared_ptr<PendingApple> pendingApple_;
};

// The timeout sentence of each action.
[[nodiscard]] std::string_view accountActionTimeoutMessage(AccountAction action);

} // namespace tovarin::player_core
