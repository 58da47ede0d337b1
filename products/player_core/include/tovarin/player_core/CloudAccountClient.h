/*
 * Declares blocking account requests as free functions and the plain records they answer with. A
 * sign-in call hands the session token back in its record; the caller stores it through the
 * session-file functions re-exported here and passes it as `session` to later calls that act on
 * that account. None of the requests takes a file path, so the server's state and the stored
 * session are changed in separate steps. Callers read a record's status before its other fields,
 * since the failure texts and the payload share one struct.
 */
#pragma once

// The blocking calls to the cloud authentication interface under /api/auth/ of the configured
// origin. Each call sends at most one HTTPS request on its caller's thread, keeps nothing, and
// reports every refusal and transport failure as a status in its record, never by exception. The
// session token travels only in the `session` cookie and never appears in a detail text.

#include "tovarin/player_core/CloudSession.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::cloud_account {

using player_core::CloudSessionClearResult;
using player_core::CloudSessionClearStatus;
using player_core::CloudSessionIdentity;
using player_core::CloudSessionIdentityUpdate;
using player_core::CloudSessionIdentityUpdateStatus;
using player_core::CloudSessionRead;
using player_core::CloudSessionReadStatus;
using player_core::clearCloudSession;
using player_core::clearCloudSessionIfTokenMatches;
using player_core::cloudSessionHoldsToken;
using player_core::discardCloudSessionIfMatches;
using player_core::normalizeOrigin;
using player_core::takeExposedCloudSession;
using player_core::readCloudSession;
using player_core::updateCloudSessionIdentityIfMatches;
using player_core::writeCloudSessionWithIdentity;

struct AccountProbeOptions {
    std::int64_t phaseTimeout = 10000; // milliseconds for each network phase
    std::int64_t totalTimeout = 120000; // milliseconds for the whole request
    // A default-constructed token has no stop source and can never report a stop, so a caller that
    // leaves it out has only the two timeouts to end the wait.
    std::stop_token stop;
};

// Refused and Unreachable must stay apart: a rejected session may be removed from disk, while a
// lost connection says nothing about it. Ok is zero, so a value-initialised status reads as
// success; that is why each record below names Unreachable as its initial value.
enum class AccountRequestStatus : std::int32_t {
    Ok = 0,
    Refused = 1,
    Unreachable = 2,
};

struct AccountRequest {
    AccountRequestStatus status = AccountRequestStatus::Unreachable;
    std::string detail;
};

// Same fields as `CloudSessionIdentity` but an unrelated type, so moving one into the other takes
// a field-by-field copy.
struct AccountIdentity {
    std::string provider;
    std::string subject;
};

struct Account {
    std::string id;
    std::string email;
    std::optional<std::vector<std::string>> providers;
    // Test presence and value separately: `if (emailVerified)` is true even when it holds false.
    std::optional<bool> emailVerified;
    std::optional<std::vector<AccountIdentity>> identities;
};

struct AccountProbe {
    AccountRequestStatus status = AccountRequestStatus::Unreachable;
    Account account;
    std::string detail;
};

// `session` carries the user's secret, so never log this record whole.
struct SignIn {
    AccountRequestStatus status = AccountRequestStatus::Unreachable;
    Account account;
    std::string session;
    std::string detail;
    std::string code;
    std::string field;
    std::string email;
    bool verificationRequired = false;
    bool keptSession = false;
};

// Undetermined is both zero and the default, so missing knowledge isn't mistaken for Unlinked,
// which would be a statement about the account.
enum class SteamBindingState : std::int32_t {
    Undetermined = 0,
    Unlinked = 1,
    Linked = 2,
};

struct SteamBinding {
    SteamBindingState state = SteamBindingState::Undetermined;
    std::string subject;
};

// Carries neither account nor token; to see the account after a change, call `probeAccount` again.
struct AccountMutation {
    AccountRequestStatus status = AccountRequestStatus::Unreachable;
    std::string detail;
    std::string code;
    std::string field;
};

inline constexpr std::string_view kCloudAccountUserAgent = "TOVarinCloudAccount/1.0";
inline constexpr std::uint64_t kCloudAccountAnswerLimit = 65536;

// Milliseconds to the transport's whole seconds: at most 1,999 ms is 1 s, above that rounded down.
[[nodiscard]] std::int64_t wholeSecondsFromMilliseconds(std::int64_t milliseconds) noexcept;

// The watch's `probe` hook passes a bare stop token, so wiring this in takes a wrapper that puts
// the token into `options.stop`.
[[nodiscard]] AccountProbe probeAccount(std::string_view origin, std::string_view session, AccountProbeOptions options);
// Ends the session at the cloud only; the stored file has to be cleared separately.
[[nodiscard]] AccountRequest signOut(std::string_view origin, std::string_view session, AccountProbeOptions options);
// The leading arguments share one type, so swapped ones still compile; check their order at each
// call.
[[nodiscard]] SignIn signInWithPassword(std::string_view origin, std::string_view email, std::string_view password,
                                        AccountProbeOptions options);
[[nodiscard]] SignIn registerWithPassword(std::string_view origin, std::string_view email, std::string_view password,
                                          AccountProbeOptions options);
// Here `session` comes last, after the options, unlike the account calls below that take it
// second.
[[nodiscard]] SignIn verifyEmail(std::string_view origin, std::string_view email, std::string_view code,
                                 AccountProbeOptions options, std::string_view session);
[[nodiscard]] SignIn signInWithApple(std::string_view origin, std::string_view identityToken, std::string_view nonce,
                                     AccountProbeOptions options);
[[nodiscard]] SignIn signInWithSteam(std::string_view origin, std::string_view ticket, AccountProbeOptions options);
// Works on an account already fetched and has no origin to contact, so it sends nothing.
[[nodiscard]] SteamBinding steamBinding(const Account& account);

[[nodiscard]] AccountMutation claimEmail(std::string_view origin, std::string_view session, std::string_view email,
                                         std::string_view password, AccountProbeOptions options);
[[nodiscard]] AccountMutation sendPasswordSetupCode(std::string_view origin, std::string_view session,
                                                    AccountProbeOptions options);
// Needs the code requested by `sendPasswordSetupCode`, so that call comes first.
[[nodiscard]] AccountMutation confirmPasswordSetup(std::string_view origin, std::string_view session,
                                                   std::string_view code, std::string_view password,
                                                   AccountProbeOptions options);
[[nodiscard]] AccountMutation unlinkSteam(std::string_view origin, std::string_view session,
                                          AccountProbeOptions options);
// Attaches Steam to the account `session` belongs to, whereas `signInWithSteam` takes no session
// and returns one.
[[nodiscard]] AccountMutation linkSteam(std::string_view origin, std::string_view session, std::string_view ticket,
                                        AccountProbeOptions options);
[[nodiscard]] AccountMutation linkApple(std::string_view origin, std::string_view session,
                                        std::string_view identityToken, std::string_view nonce,
                                        AccountProbeOptions options);
[[nodiscard]] AccountMutation forgotPassword(std::string_view origin, std::string_view email,
                                             AccountProbeOptions options);
// Follows `forgotPassword` for the same email. The answer holds no token, so signing in afterwards
// is a separate call.
[[nodiscard]] AccountMutation resetPassword(std::string_view origin, std::string_view email, std::string_view code,
                                            std::string_view newPassword, AccountProbeOptions options);
[[nodiscard]] AccountRequest confirmEmailByToken(std::string_view origin, std::string_view token,
                                                 AccountProbeOptions options);
[[nodiscard]] AccountRequest resendVerification(std::string_view origin, std::string_view email,
                                                AccountProbeOptions options);
[[nodiscard]] AccountRequest deleteAccount(std::string_view origin, std::string_view session,
                                           AccountProbeOptions options);

namespace detail {
// The session cookie among the answer's set-cookie lines, or empty (exposed for the tests).
[[nodiscard]] std::string sessionFromSetCookie(const std::vector<std::pair<std::string, std::string>>& headers);
} // namespace detail

} // namespace tovarin::cloud_account
