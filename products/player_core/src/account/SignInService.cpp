/*
 * Turns an account request into a plan: either an immediate refusal, or a function to run later
 * that returns the result. The planned functions hold copies of the options and request fields, so
 * they do not depend on the service staying alive. Each body calls the cloud through a replaceable
 * hook and turns the answer into a short code and a sentence; sign-in, sign-out and deletion also
 * change the stored session. withDeadline wraps the whole body or just the cloud call, depending
 * on the action. An Apple identity refused because the account exists is kept in shared,
 * mutex-guarded state, so a later linkApple can use it. Platform Steam hooks live in a separate
 * process-wide registration at the end.
 */
#include "tovarin/player_core/SignInService.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>
#include <vector>

namespace tovarin::player_core {
namespace {

namespace ca = cloud_account;
using Options = SignInService::Options;
using Status = ca::AccountRequestStatus;
using ca::CloudSessionIdentity;

constexpr std::string_view kUnreachableText = "Couldn't connect. Check your connection and try again";
constexpr std::string_view kSteamUnavailableText = "Steam could not be reached right now. Try again in a moment";
constexpr std::string_view kBadCodeText = "That code is not valid. Check the newest email, or send a new one";
constexpr std::string_view kWaitText = "Too many attempts. Wait a moment and try again";
constexpr std::string_view kSignInWaitText = "Too many sign-in attempts. Wait a moment and try again";
constexpr std::string_view kNotAcceptedText = "The account request was not accepted. Try again";
constexpr std::string_view kDeletionFailedText =
    "The server could not delete the account right now. Nothing was changed. Try again later";
// Nine minutes, counted from the moment the device returns the identity and not from the start of
// the prompt.
constexpr auto kPendingAppleLifetime = std::chrono::seconds(540);

AccountActionResult success() { return AccountActionResult{true, {}, {}, {}}; }

// Takes views so the tables can pass their texts directly. Inside SignInService members the static
// function of the same name hides this one, so they have to qualify the call.
AccountActionResult refused(std::string_view code, std::string_view message) {
    return SignInService::refused(std::string(code), std::string(message));
}

// ---- Refusal tables of the account changes.

struct RefusalRule {
    // An empty serverCode or serverField matches anything, and the first matching row wins. A row
    // with a field must therefore stand above the row for the same code without one, or it is
    // never reached.
    std::string_view serverCode;
    std::string_view serverField;
    // The word becomes the code of the result and the text its message. The members are views, so
    // rows have to be built from text that lives as long as the table, such as string literals.
    std::string_view word;
    std::string_view text;
};

// One table per operation, with the sentences for a failed connection. When unavailableText is
// empty, an UNAVAILABLE answer gets the ordinary connection sentence.
struct MutationCopy {
    std::vector<RefusalRule> rules;
    std::string_view unreachableText = kUnreachableText;
    std::string_view unavailableText;
};

// VALIDATION on "code" reaches the third row, and VALIDATION on a field not named here falls to
// the fourth. UNAUTHORIZED has no row, because passwordSetupBody works out its meaning and
// replaces the result.
const MutationCopy kConfirmPasswordSetupCopy{{
    {"CONFLICT", "", "conflict", "This account is no longer eligible to set up a password"},
    {"VALIDATION", "password", "invalid-password", "Password must be 8 to 72 characters"},
    {"VALIDATION", "code", "invalid", kBadCodeText},
    {"VALIDATION", "", "invalid", "Check the code and password"},
    {"NOT_FOUND", "", "unsupported", "Password setup is not available on this server"},
    {"RATE_LIMITED", "", "rate-limited", kWaitText},
    {"", "", "refused", kNotAcceptedText},
}};

// Sending a code submits only the session, so here UNAUTHORIZED can go straight to "signed-out"
// without the second look that confirming needs.
const MutationCopy kSendPasswordSetupCopy{{
    {"CONFLICT", "", "conflict", "This account is no longer eligible to set up a password"},
    {"NOT_FOUND", "", "unsupported", "Password setup is not available on this server"},
    {"RATE_LIMITED", "", "rate-limited", kWaitText},
    {"UNAUTHORIZED", "", "signed-out", "Sign in first"},
    {"", "", "refused", kNotAcceptedText},
}};

// CONFLICT on "email" means the address belongs to another account, while any other CONFLICT means
// this account already has an email sign-in. Swapping the two rows would hide the first meaning.
const MutationCopy kClaimCopy{{
    {"CONFLICT", "email", "email-taken", "This email is already used by another account"},
    {"CONFLICT", "", "conflict", "This account already has an email sign-in"},
    {"VALIDATION", "password", "invalid-password", "Password must be 8 to 72 characters"},
    {"VALIDATION", "email", "invalid-email", "This email address cannot be used here"},
    {"VALIDATION", "", "invalid", "Check the address and password"},
    {"NOT_FOUND", "", "unsupported", "Adding an email is not available on this server"},
    {"RATE_LIMITED", "", "rate-limited", kWaitText},
    {"UNAUTHORIZED", "", "signed-out", "Sign in first"},
    {"", "", "refused", kNotAcceptedText},
}};

// NOT_FOUND means a missing link here, not a missing server feature as in the other tables, hence
// "not-found" and not "unsupported".
const MutationCopy kUnlinkCopy{{
    {"CONFLICT", "", "conflict", "This is the only way to sign in to this account. Add an email first"},
    {"NOT_FOUND", "", "not-found", "This account has no Steam account linked"},
    {"UNAUTHORIZED", "", "signed-out", "Sign in first"},
    {"", "", "refused", "Steam could not be unlinked from this account. Try again"},
}};

// The reset calls carry no session, so UNAUTHORIZED concerns the code and shares its sentence. The
// password field is called "newPassword" in these answers, unlike in the other tables.
const MutationCopy kPasswordResetCopy{{
    {"VALIDATION", "newPassword", "invalid-password", "Password must be 8 to 72 characters"},
    {"UNAUTHORIZED", "", "invalid", kBadCodeText},
    {"VALIDATION", "", "invalid", kBadCodeText},
    {"NOT_FOUND", "", "unsupported", "Password reset is not available on this server"},
    {"RATE_LIMITED", "", "rate-limited", kWaitText},
    {"", "", "refused", "The password reset request was not accepted. Try again"},
}};

// The CONFLICT rows share one word and differ only in the sentence, so callers that branch on the
// word see a single case. UNAUTHORIZED is put down to the Apple confirmation, not to the session.
const MutationCopy kLinkAppleCopy{{
    {"CONFLICT", "subject", "conflict", "This Apple ID is already connected to another account"},
    {"CONFLICT", "account", "conflict", "This account is already connected to another Apple ID"},
    {"CONFLICT", "", "conflict", "Apple could not be added to this account"},
    {"NOT_FOUND", "", "unsupported", "Apple sign-in is not available on this server"},
    {"RATE_LIMITED", "", "rate-limited", kSignInWaitText},
    {"UNAUTHORIZED", "", "refused", "Apple sign-in could not be confirmed. Try again"},
    {"", "", "refused", "Apple could not be added. Try again from Account"},
}};

// The one table with its own unavailableText: when the answer says UNAVAILABLE, the sentence names
// Steam and not the user's connection.
const MutationCopy kLinkCopy{{
                                 {"CONFLICT", "subject", "conflict",
                                  "This Steam account is already linked to a different account"},
                                 {"CONFLICT", "account", "conflict",
                                  "This account is already linked to another Steam account"},
                                 {"CONFLICT", "", "conflict", "This Steam account could not be linked"},
                                 {"NOT_FOUND", "", "unsupported", "Steam sign-in is not available on this server"},
                                 {"RATE_LIMITED", "", "rate-limited", kSignInWaitText},
                                 {"UNAUTHORIZED", "", "refused",
                                  "Steam sign-in could not be confirmed. If you are still signed in, restart Steam and "
                                  "try again"},
                                 {"", "", "refused", "Steam could not be linked to this account. Try again"},
                             },
                             kUnreachableText, kSteamUnavailableText};

// ---- Outcomes.

AccountActionResult translateRequest(Status status) {
    // Serves answers that are judged by status alone. Anything other than Ok or Unreachable
    // becomes the general refusal.
    if (status == Status::Ok) return success();
    if (status == Status::Unreachable) return refused("unreachable", kUnreachableText);
    return refused("refused", kNotAcceptedText);
}

AccountActionResult translateMutation(const ca::AccountMutation& mutation, const MutationCopy& copy) {
    if (mutation.status == Status::Ok) return success();
    if (mutation.status == Status::Unreachable) {
        // An Unreachable status with the code UNAVAILABLE gets the table's own sentence if it has
        // one. The word stays "unreachable" in both cases, so only the text changes.
        const bool unavailable = !copy.unavailableText.empty() && mutation.code == "UNAVAILABLE";
        return refused("unreachable", unavailable ? copy.unavailableText : copy.unreachableText);
    }
    // With kClaimCopy, CONFLICT on "email" stops at the first row as "email-taken". CONFLICT with
    // an empty field fails that row's field test and stops at the second as "conflict".
    for (const RefusalRule& rule : copy.rules) {
        if ((rule.serverCode.empty() || rule.serverCode == mutation.code) &&
            (rule.serverField.empty() || rule.serverField == mutation.field)) {
            return refused(rule.word, rule.text);
        }
    }
    // Every table above ends in a row that matches anything, so this is reached only if a new
    // table leaves that row out.
    return translateRequest(mutation.status);
}

AccountActionResult finishMutation(const Options& options, const ca::AccountMutation& mutation,
                                   const std::stop_token& stop, bool& announced, const MutationCopy& copy,
                                   std::string_view cancelText, bool shouldAnnounce) {
    // Read before announcing, because the listener may take a while. A stop that arrives during
    // the announcement must not turn a finished change into a cancelled one.
    const bool stopped = stop.stop_requested();
    if (shouldAnnounce) {
        // Announced even after a stop, since the server may have applied the change before the
        // call was interrupted. The flag tells withDeadline that the re-check has already been
        // started, so it does not start another.
        SignInService::announce(options, stop);
        announced = true;
    }
    if (stopped) return refused("cancelled", cancelText);
    return translateMutation(mutation, copy);
}

// Works like RefusalRule with a filter on the action added: the filters that are set must all
// match, and the rows are tried from the top.
struct SignInRefusalRow {
    std::optional<AccountAction> action; // empty: any action
    std::string_view code;
    std::string_view field;
    std::string_view word;
    std::string_view text;
};

const std::vector<SignInRefusalRow>& signInRefusals() {
    using A = AccountAction;
    // Built once, on first use. The EMAIL_UNVERIFIED row comes first so that it wins over each
    // action's catch-all row. A registration refused on the field "email" without CONFLICT passes
    // the CONFLICT row and stops at the "email" one. signIn has a single row of its own, so its
    // other refusals all read the same.
    static const std::vector<SignInRefusalRow> rows = {
        {std::nullopt, "EMAIL_UNVERIFIED", "", "email-unverified",
         "Check your email for a six-digit code to confirm this account"},
        {A::signInWithApple, "ACCOUNT_EXISTS", "", "apple-account-exists", "Sign in with your password to add Apple"},
        {A::signInWithApple, "", "", "refused", "Apple sign-in could not be completed. Try again"},
        {A::verifyEmail, "", "", "invalid", kBadCodeText},
        {A::registerAccount, "CONFLICT", "", "email-taken", "An account with this email already exists. Sign in instead"},
        {A::registerAccount, "", "email", "invalid", "Enter a valid email address"},
        {A::registerAccount, "", "password", "invalid", "Password must be at least 8 characters"},
        {A::registerAccount, "", "", "refused",
         "The account could not be created. Check your email and password and try again"},
        {A::signIn, "", "", "refused", "Email or password is incorrect"},
        {A::signInWithSteam, "NOT_FOUND", "", "unsupported", "Steam sign-in is not available on this server"},
        {A::signInWithSteam, "RATE_LIMITED", "", "rate-limited", kSignInWaitText},
        {A::signInWithSteam, "UNAUTHORIZED", "", "refused",
         "Steam did not confirm this sign-in. Restart Steam and try again"},
        {A::signInWithSteam, "", "", "refused", "Steam sign-in could not be completed. Try again"},
    };
    return rows;
}

AccountActionResult finishSignIn(const Options& options, const ca::SignIn& answer, AccountAction action,
                                 const std::stop_token& stop, const CloudSessionIdentity& identity) {
    // The stop is tested before the answer is looked at, so after a cancellation even a granted
    // token is dropped and nothing is stored.
    if (stop.stop_requested()) return refused("cancelled", "Sign-in was cancelled");
    if (answer.status == Status::Unreachable) {
        const bool steam = action == AccountAction::signInWithSteam && answer.code == "UNAVAILABLE";
        return refused("unreachable", steam ? kSteamUnavailableText : kUnreachableText);
    }
    if (answer.status != Status::Ok) {
        // Actions without rows of their own read the Steam rows.
        const bool named = action == AccountAction::signIn || action == AccountAction::registerAccount ||
                           action == AccountAction::signInWithApple || action == AccountAction::verifyEmail;
        const AccountAction row = named ? action : AccountAction::signInWithSteam;
        // Each test skips a row whose filter is set and differs; a row that passes all three
        // decides the result.
        for (const SignInRefusalRow& r : signInRefusals()) {
            if (r.action && *r.action != row) continue;
            if (!r.code.empty() && r.code != answer.code) continue;
            if (!r.field.empty() && r.field != answer.field) continue;
            AccountActionResult result = refused(r.word, r.text);
            // Only this refusal carries the email back. Its sentence asks the user to sign in with
            // a password, and the address tells the caller for which account.
            if (r.word == "apple-account-exists") result.email = answer.email;
            return result;
        }
        return refused("refused", kNotAcceptedText);
    }
    // Runs before the new session is stored, so the erasure request for the earlier account comes
    // first. A failure is logged and does not stop the sign-in.
    if (options.eraseForAccountChange && !options.eraseForAccountChange()) {
        spdlog::error("Sign-in left prior authenticated telemetry erasure pending");
    }
    // Registration and email verification are recorded as "password". These words must stay within
    // the set that knownMethod accepts, or the default writer refuses to store the session.
    const std::string_view method = action == AccountAction::signInWithApple   ? "apple"
                                    : action == AccountAction::signInWithSteam ? "steam"
                                                                               : "password";
    const std::string reason = options.writeSession(options.sessionPath, options.origin, answer.session, identity, method);
    // A session that could not be stored is neither published nor announced, so the rest of the
    // program does not start using a token that is missing from disk.
    if (!reason.empty()) {
        spdlog::warn("Console session could not be stored | reason={}", reason);
        return refused("storage", "The session could not be saved on this device");
    }
    // Storing comes first, publishing second and announcing last, so a listener that reads the
    // session again finds the new one.
    if (options.publishSession) options.publishSession(answer.session);
    SignInService::announce(options, stop);
    return success();
}

std::string clearSession(const Options& options, std::string_view token) {
    // The token is passed along so that the default hook removes the file only while it still
    // holds this token. The detailed reason goes to the log, and the user sees a fixed sentence.
    const std::string reason = options.clearSession(options.sessionPath, options.origin, token);
    if (reason.empty()) return {};
    spdlog::warn("Console session could not be removed | reason={}", reason);
    return "The session could not be removed from this device";
}

// Empty unless the read says Present, so a file that is unusable or belongs to another origin is
// treated like being signed out.
std::string storedToken(const Options& options) {
    const ca::CloudSessionRead read = options.readSession(options.sessionPath, options.origin);
    return read.status == ca::CloudSessionReadStatus::Present ? read.session : std::string();
}

AccountActionResult finishSignOut(const Options& options, const std::stop_token& stop) {
    const std::string token = storedToken(options);
    std::string sentence;
    // The server's answer is ignored, so signing out also works offline: the local session is
    // removed either way. Without a stored token both steps are skipped, but the erasure and
    // announcement below still run.
    if (!token.empty()) {
        (void)options.signOut(options.origin, token, stop);
        sentence = clearSession(options, token);
    }
    if (options.eraseForAccountChange && !options.eraseForAccountChange()) {
        spdlog::error("Sign-out left authenticated telemetry erasure pending");
    }
    // The empty session is published only if the file was cleared; otherwise the token is still on
    // disk and the published state stays as it was. The announcement is made in both cases.
    if (sentence.empty() && options.publishSession) options.publishSession(std::nullopt);
    SignInService::announce(options, stop);
    if (!sentence.empty()) return refused("storage", sentence);
    return success();
}

AccountActionResult finishErasure(const Options& options, const std::stop_token& stop) {
    const std::string token = storedToken(options);
    if (token.empty()) return refused("signed-out", "There is no account signed in on this device");
    // The text in answer.detail decides which sentence an Unreachable answer gets, so the prefix
    // tested below has to stay in step with what the cloud client writes.
    const ca::AccountRequest answer = options.deleteAccount(options.origin, token, stop);
    // A deletion the cloud did not confirm changes nothing on this device. A server that answered
    // with an error was reached: the connection is not what to check.
    if (answer.status == Status::Unreachable && answer.detail.starts_with("the cloud answered "))
        return refused("unreachable", kDeletionFailedText);
    if (answer.status != Status::Ok) return translateRequest(answer.status);
    // Pending before the session goes, so a crash from here on still completes the erasure later.
    if (options.markAccountDeletion && !options.markAccountDeletion()) {
        spdlog::error("Account deletion left local telemetry erasure pending");
    }
    // The sentence is kept for the end and not returned at once: the account is already deleted,
    // so the local erasure and the announcement must happen even if the session file cannot be
    // removed.
    const std::string sentence = clearSession(options, token);
    if (options.eraseForAccountDeletion && !options.eraseForAccountDeletion()) {
        spdlog::error("Account deletion left local telemetry erasure pending");
    }
    SignInService::announce(options, stop);
    if (!sentence.empty()) return refused("storage", sentence);
    return success();
}

// Runs only the cloud call under the deadline, so a slow re-check after a stored session can no
// longer turn a completed sign-in into a timeout. Empty when the call came back in time.
template <typename Answer, typename Call>
std::optional<AccountActionResult> boundedCloudCall(const Options& options, AccountAction action,
                                                    const std::stop_token& stop, Answer& answer, Call call) {
    // The wrapped work returns success whatever the cloud answered, so a marker that is not ok can
    // only come from the deadline. The real answer is left in the answer argument, and a refusal
    // in it is for the caller to handle. A cancellation by the caller does not show in the marker
    // either, so later code tests the stop itself.
    AccountActionResult marker = SignInService::withDeadline(options, action, [&](std::stop_token bounded) {
        answer = call(std::move(bounded));
        return success();
    })(stop);
    if (marker.ok) return std::nullopt;
    return marker;
}

// ---- The bodies.

AccountActionResult passwordSignIn(const Options& o, AccountAction action, const std::string& email,
                                   const std::string& password, const std::stop_token& stop) {
    ca::SignIn answer;
    // Sign-in and registration hooks have the same signature, so one body serves both and only the
    // action passed on makes the refusal texts differ.
    const auto& call = action == AccountAction::signIn ? o.signInWithPassword : o.registerWithPassword;
    if (auto late = boundedCloudCall(o, action, stop, answer,
                                     [&](std::stop_token t) { return call(o.origin, email, password, std::move(t)); })) {
        return *late;
    }
    // Gets the caller's stop and not the bounded one, so storing the session is outside the
    // deadline. The identity is empty because an email sign-in has no platform subject.
    return finishSignIn(o, answer, action, stop, {});
}

AccountActionResult verifyEmailBody(const Options& o, const std::string& email, const std::string& code,
                                    bool withSession, const std::stop_token& stop) {
    // An empty token is sent when the caller did not ask for the session to be used, or when none
    // is stored.
    const std::string token = withSession ? storedToken(o) : std::string();
    ca::SignIn answer;
    if (auto late = boundedCloudCall(o, AccountAction::verifyEmail, stop, answer, [&](std::stop_token t) {
            return o.verifyEmail(o.origin, email, code, token, std::move(t));
        })) {
        return *late;
    }
    // The server confirmed the email and left the current session valid, so nothing is written or
    // published; listeners are only told to look again. Any other answer goes through finishSignIn
    // like a new sign-in.
    if (answer.status == Status::Ok && answer.keptSession) {
        if (stop.stop_requested()) return refused("cancelled", "Email confirmation was cancelled");
        SignInService::announce(o, stop);
        return success();
    }
    return finishSignIn(o, answer, AccountAction::verifyEmail, stop, {});
}

AccountActionResult passwordSetupBody(const Options& o, bool confirm, const std::string& code,
                                      const std::string& password, const std::stop_token& stop, bool& announced) {
    // Serves both steps of password setup: with confirm false it asks for the code, with confirm
    // true it submits the code and the new password.
    constexpr std::string_view kCancel = "Password setup was cancelled";
    const std::string token = storedToken(o);
    if (token.empty()) return refused("signed-out", "Sign in first");
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    const ca::AccountMutation answer = confirm ? o.confirmPasswordSetup(o.origin, token, code, password, stop)
                                               : o.sendPasswordSetupCode(o.origin, token, stop);
    const MutationCopy& own = confirm ? kConfirmPasswordSetupCopy : kSendPasswordSetupCopy;
    // Decides whether listeners should look at the account again. UNAUTHORIZED and CONFLICT
    // suggest that the local view is out of date. Otherwise sending a code announces nothing, and
    // confirming announces unless it was plainly refused: a RATE_LIMITED refusal without a stop
    // changes nothing, while Ok or Unreachable may mean that the password was set.
    bool recheck = false;
    bool readAgain = false;
    if (answer.status == Status::Refused && answer.code == "UNAUTHORIZED") {
        recheck = true;
        readAgain = true;
    } else if (answer.status == Status::Refused && answer.code == "CONFLICT") {
        recheck = true;
    } else if (confirm) {
        recheck = answer.status != Status::Refused || stop.stop_requested();
    }
    AccountActionResult result = finishMutation(o, answer, stop, announced, own, kCancel, recheck);
    // Tested again because the announcement above may have taken long enough for a cancellation or
    // the deadline to arrive.
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    // UNAUTHORIZED on confirming can mean a wrong code or a dead session. The announcement has run
    // by now, giving listeners the chance to drop a dead session. A token that is still stored
    // points to the code, and a missing one means the user is signed out. Reading the token before
    // the announcement would lose this distinction.
    if (readAgain && confirm) {
        if (!storedToken(o).empty()) return refused("invalid", kBadCodeText);
        return refused("signed-out", "Sign in first");
    }
    return result;
}

// The provider's own code and message win; the fallbacks fill in only the part that is empty.
AccountActionResult identityRefusal(const std::string& code, const std::string& message, std::string_view fallback) {
    return refused(code.empty() ? std::string_view("refused") : std::string_view(code),
                   message.empty() ? fallback : std::string_view(message));
}

constexpr std::string_view kAppleIncomplete = "Apple sign-in did not complete";
constexpr std::string_view kSteamIncomplete = "Steam sign-in did not complete";

AccountActionResult appleSignInBody(const Options& o, const std::shared_ptr<SignInService::PendingApple>& pending,
                                    std::uint64_t generation, const std::stop_token& stop) {
    AppleIdentity identity = o.appleIdentity(stop);
    // Taken after the prompt returns, so the time the user spends in it does not shorten the life
    // of the identity.
    const auto expiry = o.now() + kPendingAppleLifetime;
    if (identity.identityToken.empty()) return identityRefusal(identity.code, identity.message, kAppleIncomplete);
    ca::SignIn answer;
    if (auto late = boundedCloudCall(o, AccountAction::signInWithApple, stop, answer, [&](std::stop_token t) {
            ca::SignIn a = o.signInWithApple(o.origin, identity.identityToken, identity.nonce, t);
            // Done inside the bounded call so that the token shows whether the deadline has
            // passed. An answer that comes too late is reported as a timeout and must not leave an
            // identity behind.
            if (!t.stop_requested() && a.status == Status::Refused && a.code == "ACCOUNT_EXISTS") {
                std::lock_guard lock(pending->mutex);
                // The generation was noted when this sign-in was planned. If it was 4 and a
                // sign-out planned meanwhile made it 5, the identity belongs to an abandoned flow
                // and is not kept.
                if (pending->generation == generation && o.now() < expiry) {
                    pending->identity = identity;
                    pending->email = a.email;
                    pending->expiry = expiry;
                }
            }
            return a;
        })) {
        return *late;
    }
    return finishSignIn(o, answer, AccountAction::signInWithApple, stop, {});
}

AccountActionResult linkAppleBody(const Options& o, const std::shared_ptr<SignInService::PendingApple>& pending,
                                  const std::stop_token& stop) {
    constexpr std::string_view kCancel = "Adding Apple was cancelled";
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    const std::string token = storedToken(o);
    if (token.empty()) return refused("signed-out", "Sign in first, then add Apple");
    // The first lock only takes a note of the pending state. The probe below is a cloud call, and
    // holding the mutex through it would block plan for as long as the call lasts.
    std::uint64_t noted = 0;
    std::optional<std::string> pendingEmail;
    {
        std::lock_guard lock(pending->mutex);
        noted = pending->generation;
        if (o.now() < pending->expiry && !pending->identity.identityToken.empty()) pendingEmail = pending->email;
    }
    std::optional<ca::AccountProbe> probe;
    // Asks which email the signed-in account has, as the pending identity may be used only for the
    // account it was refused for.
    if (pendingEmail) probe = o.probeAccount(o.origin, token, stop);
    std::optional<AppleIdentity> taken;
    {
        std::lock_guard lock(pending->mutex);
        // Tested before the pending identity is consumed, so a cancelled attempt leaves it in
        // place for another try.
        if (stop.stop_requested()) return refused("cancelled", kCancel);
        // An unchanged generation shows that nothing discarded or used up the identity during the
        // probe. If it did change, the current state belongs to another flow and is left alone.
        if (pending->generation == noted) {
            if (o.now() < pending->expiry && probe && probe->status == Status::Ok && pendingEmail &&
                SignInService::sameEmail(probe->account.email, *pendingEmail)) {
                taken = pending->identity;
            }
            // The identity is good for one attempt: it is cleared whether or not the emails
            // matched. Raising the generation also keeps an Apple sign-in still in flight from
            // storing another one.
            pending->identity = {};
            pending->email.clear();
            ++pending->generation;
        }
    }
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    // Without a usable pending identity the device is asked. That may wait for the user, so it
    // happens before the deadline starts.
    AppleIdentity identity = taken ? *taken : o.appleIdentity(stop);
    if (identity.identityToken.empty()) return identityRefusal(identity.code, identity.message, kAppleIncomplete);
    return SignInService::withDeadline(o, AccountAction::linkApple, [&](std::stop_token t, bool& announced) {
        // The caller may have cancelled while the prompt was open. Leaving here sends no request,
        // so there is nothing to announce.
        if (t.stop_requested()) return refused("cancelled", kCancel);
        const ca::AccountMutation answer = o.linkApple(o.origin, token, identity.identityToken, identity.nonce, t);
        return finishMutation(o, answer, t, announced, kLinkAppleCopy, kCancel, true);
    })(stop);
}

AccountActionResult steamSignInBody(const Options& o, const std::stop_token& stop) {
    SteamIdentity identity = o.steamIdentity(stop);
    // Takes over the ticket's release hook before the first return, so that the early exits are
    // covered too. A later releaseNow cannot run the hook twice.
    SignInService::ScopeRelease release(std::move(identity.release));
    if (identity.ticket.empty()) return identityRefusal(identity.code, identity.message, kSteamIncomplete);
    // Without a subject the identity stays wholly empty, because a provider with no subject would
    // be refused when the session is stored.
    const CloudSessionIdentity sessionIdentity =
        identity.subject.empty() ? CloudSessionIdentity{} : CloudSessionIdentity{"steam", identity.subject};
    ca::SignIn answer;
    if (auto late = boundedCloudCall(o, AccountAction::signInWithSteam, stop, answer, [&](std::stop_token t) {
            ca::SignIn a = o.signInWithSteam(o.origin, identity.ticket, std::move(t));
            // The ticket has to stay valid while the server checks it, so it is released once the
            // call has returned, before the session is stored.
            release.releaseNow();
            return a;
        })) {
        return *late;
    }
    return finishSignIn(o, answer, AccountAction::signInWithSteam, stop, sessionIdentity);
}

AccountActionResult linkSteamBody(const Options& o, const std::stop_token& stop) {
    constexpr std::string_view kCancel = "Linking Steam was cancelled";
    // The token is read before Steam is asked, so no ticket is requested for a user who is not
    // signed in.
    const std::string token = storedToken(o);
    if (token.empty()) return refused("signed-out", "Sign in first, then link Steam");
    SteamIdentity identity = o.steamIdentity(stop);
    SignInService::ScopeRelease release(std::move(identity.release));
    if (identity.ticket.empty()) return identityRefusal(identity.code, identity.message, kSteamIncomplete);
    return SignInService::withDeadline(o, AccountAction::linkSteam, [&](std::stop_token t, bool& announced) {
        // Nothing has been sent yet, so the ticket is given back and no announcement is made.
        // withDeadline passes this result on as "cancelled".
        if (t.stop_requested()) {
            release.releaseNow();
            return refused("cancelled", kCancel);
        }
        const ca::AccountMutation answer = o.linkSteam(o.origin, token, identity.ticket, t);
        // Released before finishMutation, whose announcement may run for some time and no longer
        // needs the ticket.
        release.releaseNow();
        return finishMutation(o, answer, t, announced, kLinkCopy, kCancel, true);
    })(stop);
}

AccountActionResult unlinkSteamBody(const Options& o, const std::stop_token& stop, bool& announced) {
    constexpr std::string_view kCancel = "Unlinking Steam was cancelled";
    const std::string token = storedToken(o);
    if (token.empty()) return refused("signed-out", "Sign in first");
    // A stop before the call means nothing has changed, so this returns without announcing. Once
    // the call has been made, finishMutation announces even if a stop arrived.
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    const ca::AccountMutation answer = o.unlinkSteam(o.origin, token, stop);
    return finishMutation(o, answer, stop, announced, kUnlinkCopy, kCancel, true);
}

AccountActionResult claimEmailBody(const Options& o, const std::string& email, const std::string& password,
                                   const std::stop_token& stop, bool& announced) {
    constexpr std::string_view kCancel = "Adding the email was cancelled";
    const std::string token = storedToken(o);
    if (token.empty()) return refused("signed-out", "Sign in first");
    const ca::AccountMutation answer = o.claimEmail(o.origin, token, email, password, stop);
    // Returns without announcing. If the stop came from the deadline, withDeadline finds the flag
    // still false and starts the re-check itself.
    if (stop.stop_requested()) return refused("cancelled", kCancel);
    return finishMutation(o, answer, stop, announced, kClaimCopy, kCancel, true);
}

AccountActionResult passwordResetBody(const Options& o, const std::optional<std::string>& code,
                                      const std::string& email, const std::string& password,
                                      const std::stop_token& stop) {
    // A present code selects the reset itself, and an absent one asks for a code to be sent.
    // Neither reads or changes the stored session.
    const ca::AccountMutation answer =
        code ? o.resetPassword(o.origin, email, *code, password, stop) : o.forgotPassword(o.origin, email, stop);
    if (stop.stop_requested()) return refused("cancelled", "Password reset was cancelled");
    return translateMutation(answer, kPasswordResetCopy);
}

// Both arguments must be the same std::function type, so a default whose signature differs from
// the option's does not compile. The fallback is built even when the supplied hook is used.
template <typename Value>
std::function<Value> orDefault(std::function<Value> hook, std::function<Value> fallback) {
    return hook ? std::move(hook) : std::move(fallback);
}

} // namespace

// The sentences differ in what may still have happened: a timed-out request can have reached the
// server, so several of them send the user to check or promise a re-check.
std::string_view accountActionTimeoutMessage(AccountAction action) {
    switch (action) {
    case AccountAction::signIn:
    case AccountAction::signInWithApple:
    case AccountAction::signInWithSteam: return "Sign-in timed out";
    case AccountAction::registerAccount:
        return "Registration timed out. The request may have gone through. Try signing in with the same email, or "
               "register again; a duplicate email will be refused";
    case AccountAction::linkApple: return "Adding Apple timed out; the account will be re-checked";
    case AccountAction::forgotPassword: return "Sending the reset code timed out. Check your inbox";
    case AccountAction::resetPassword: return "Password reset timed out. Try signing in with your new password";
    case AccountAction::linkSteam: return "Linking Steam timed out; the account will be re-checked";
    case AccountAction::unlinkSteam: return "Unlinking Steam timed out; the account will be re-checked";
    case AccountAction::claimEmail: return "Adding the email timed out; the account will be re-checked";
    case AccountAction::sendPasswordSetupCode:
        return "Sending the password setup code timed out; the message may still arrive";
    case AccountAction::setUpPassword: return "Setting the password timed out; the account will be re-checked";
    case AccountAction::verifyEmail:
    case AccountAction::confirmEmailLink: return "Email confirmation timed out; the account will be re-checked";
    case AccountAction::resendVerification: return "Code resend timed out; the message may still arrive";
    case AccountAction::signOut: return "Sign-out timed out; the outcome is unknown and will be re-checked";
    case AccountAction::deleteAccount:
        return "Account deletion timed out; the outcome is unknown and will be re-checked";
    }
    // The switch has no default label, so this line answers for a value that none of the cases
    // covers.
    return "The account request timed out";
}

void SignInService::ScopeRelease::releaseNow() {
    if (!release_) return;
    // The member is emptied before the hook runs, so a second call, even one made from inside the
    // hook, finds nothing to do.
    std::function<void()> release = std::exchange(release_, nullptr);
    release();
}

AccountActionResult SignInService::refused(std::string code, std::string message) {
    return AccountActionResult{false, std::move(code), std::move(message), {}};
}

void SignInService::announce(const Options& options, const std::stop_token& stop) {
    // The hook is optional, and callers rely on this test instead of making their own.
    if (options.announce) options.announce(stop);
}

// Compares without regard to ASCII case or surrounding white space: " Ab" equals "ab". The rest
// must match character for character.
bool SignInService::sameEmail(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view text) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        return text;
    };
    a = strip(a);
    b = strip(b);
    // Blank text equals nothing, not even other blank text. In plan this means that a password
    // sign-in with no pending email always takes the discard path.
    if (a.empty() || a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // The casts are needed because std::tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

SignInService::Work SignInService::withDeadline(const Options& options, AccountAction action, Work work) {
    // Adapts work that does not report announcements. Its flag stays false, so the decisions after
    // a late finish rest on the action and the result.
    return withDeadline(options, action,
                        AnnouncedWork([work = std::move(work)](std::stop_token stop, bool&) { return work(stop); }));
}

SignInService::Work SignInService::withDeadline(const Options& options, AccountAction action, AnnouncedWork work) {
    // Everything is captured by value, so the returned function can outlive the options it was
    // made from.
    return [limit = options.requestTimeout, onChanged = options.announce, action,
            work = std::move(work)](std::stop_token caller) {
        // One source joins the two reasons to stop, the caller's cancellation and the deadline, so
        // the work has a single token to watch. If the caller has already stopped, the callback on
        // the next line fires as it is constructed.
        std::stop_source workSource;
        std::stop_callback forward(caller, [&workSource] { workSource.request_stop(); });
        const auto deadline = Clock::now() + std::chrono::milliseconds(limit);
        std::mutex mutex;
        std::condition_variable_any wake;
        std::jthread watchdog([&](std::stop_token own) {
            std::unique_lock lock(mutex);
            // The predicate is never true, so the wait ends only at the deadline or when the
            // watchdog itself is told to stop. In the second case the work has already finished,
            // and the next line leaves its source alone.
            wake.wait_until(lock, own, deadline, [] { return false; });
            if (!own.stop_requested()) workSource.request_stop();
        });
        bool announced = false;
        // Runs on the calling thread and can only be asked to stop, not ended. A call that ignores
        // its token keeps the caller waiting beyond the deadline.
        AccountActionResult result = work(workSource.get_token(), announced);
        // Lateness is read from the clock and not from the watchdog, which may not have woken yet.
        // Requesting the stop here brings the token into line with that decision.
        const bool late = Clock::now() >= deadline;
        if (late) workSource.request_stop();
        watchdog.request_stop();
        // The watchdog uses the mutex, condition and stop source of this frame, so it is finished
        // before the result is sorted out. If the work throws, the jthread destructor stops and
        // joins it as well.
        watchdog.join();

        const AccountActionResult timeout = refused("timeout", std::string(accountActionTimeoutMessage(action)));
        // Used only after a late finish, so the token passed to the listener already has its stop
        // requested.
        const auto recheck = [&] {
            if (onChanged) onChanged(workSource.get_token());
        };
        const bool link = action == AccountAction::linkApple || action == AccountAction::linkSteam ||
                          action == AccountAction::unlinkSteam;
        if (link) {
            // For link actions a cancelled result can come from the deadline itself. When the
            // request went out and overran, finishMutation has announced and said "cancelled", and
            // late with announced turns that into the timeout. A cancellation before the request
            // left announced false and stays "cancelled".
            if (result.code == "cancelled") return late && announced ? timeout : result;
            if (!late) return result;
            // The body has already told the listeners, or reported success, so no second
            // announcement follows. A late refusal that was not announced gets its re-check just
            // below.
            if (announced || result.ok) return timeout;
            recheck();
            return timeout;
        }
        if (!late) return result;
        // finishSignOut always announces but has no flag to report it with, so sign-out is named
        // here to prevent a second announcement.
        if (announced || action == AccountAction::signOut) return timeout;
        if (result.ok) {
            // These two bodies never announce, so a late success would otherwise pass unnoticed. A
            // sign-in wraps only its cloud call, and when that is late nothing has been stored
            // that needs a re-check.
            if (action == AccountAction::confirmEmailLink || action == AccountAction::resendVerification) recheck();
            return timeout;
        }
        // Sending a setup code only produces a message, so a late failure there starts no
        // re-check. The other actions that get this far may have changed the account.
        if (!onChanged || action == AccountAction::sendPasswordSetupCode) return timeout;
        recheck();
        return timeout;
    };
}

// Fills in each cloud and storage hook the caller left empty, so the bodies can call them without
// testing. The platform identity, announcement, publishing and erasure hooks stay optional and are
// tested where they are used.
SignInService::SignInService(Options options) : options_(std::move(options)) {
    Options& o = options_;
    const std::int64_t total = o.requestTimeout;
    // Each default hook builds its client options here from the stop token it is given. The total
    // is captured by value, so the hooks hold no reference to this object and can be copied into
    // plans.
    const auto probe = [total](std::stop_token stop) { return ca::AccountProbeOptions{10000, total, std::move(stop)}; };
    using SV = std::string_view;
    o.signInWithPassword = orDefault(std::move(o.signInWithPassword), std::function([probe](SV origin, SV e, SV p,
                                                                                          std::stop_token s) {
        return ca::signInWithPassword(origin, e, p, probe(std::move(s)));
    }));
    o.registerWithPassword = orDefault(std::move(o.registerWithPassword),
                                       std::function([probe](SV origin, SV e, SV p, std::stop_token s) {
                                           return ca::registerWithPassword(origin, e, p, probe(std::move(s)));
                                       }));
    o.signInWithApple = orDefault(std::move(o.signInWithApple),
                                  std::function([probe](SV origin, SV token, SV nonce, std::stop_token s) {
                                      return ca::signInWithApple(origin, token, nonce, probe(std::move(s)));
                                  }));
    o.linkApple = orDefault(std::move(o.linkApple),
                            std::function([probe](SV origin, SV session, SV token, SV nonce, std::stop_token s) {
                                return ca::linkApple(origin, session, token, nonce, probe(std::move(s)));
                            }));
    o.forgotPassword = orDefault(std::move(o.forgotPassword), std::function([probe](SV origin, SV e, std::stop_token s) {
                                     return ca::forgotPassword(origin, e, probe(std::move(s)));
                                 }));
    o.resetPassword = orDefault(std::move(o.resetPassword),
                                std::function([probe](SV origin, SV e, SV code, SV password, std::stop_token s) {
                                    return ca::resetPassword(origin, e, code, password, probe(std::move(s)));
                                }));
    // Used only for the expiry of the pending Apple identity. withDeadline reads Clock directly,
    // so replacing this hook does not move the request deadlines.
    if (!o.now) o.now = [] { return Clock::now(); };
    o.signInWithSteam = orDefault(std::move(o.signInWithSteam), std::function([probe](SV origin, SV ticket,
                                                                                   std::stop_token s) {
        return ca::signInWithSteam(origin, ticket, probe(std::move(s)));
    }));
    o.linkSteam = orDefault(std::move(o.linkSteam),
                            std::function([probe](SV origin, SV session, SV ticket, std::stop_token s) {
                                return ca::linkSteam(origin, session, ticket, probe(std::move(s)));
                            }));
    o.unlinkSteam = orDefault(std::move(o.unlinkSteam), std::function([probe](SV origin, SV session, std::stop_token s) {
                                  return ca::unlinkSteam(origin, session, probe(std::move(s)));
                              }));
    o.claimEmail = orDefault(std::move(o.claimEmail),
                             std::function([probe](SV origin, SV session, SV e, SV password, std::stop_token s) {
                                 return ca::claimEmail(origin, session, e, password, probe(std::move(s)));
                             }));
    o.sendPasswordSetupCode = orDefault(std::move(o.sendPasswordSetupCode),
                                        std::function([probe](SV origin, SV session, std::stop_token s) {
                                            return ca::sendPasswordSetupCode(origin, session, probe(std::move(s)));
                                        }));
    o.confirmPasswordSetup = orDefault(
        std::move(o.confirmPasswordSetup), std::function([probe](SV origin, SV session, SV code, SV password,
                                                                 std::stop_token s) {
            return ca::confirmPasswordSetup(origin, session, code, password, probe(std::move(s)));
        }));
    o.verifyEmail = orDefault(std::move(o.verifyEmail),
                              std::function([probe](SV origin, SV e, SV code, SV session, std::stop_token s) {
                                  // The session goes last in this client call, after the options,
                                  // unlike in the other calls. The hook itself takes it before the
                                  // stop token.
                                  return ca::verifyEmail(origin, e, code, probe(std::move(s)), session);
                              }));
    o.confirmEmailByToken = orDefault(std::move(o.confirmEmailByToken),
                                      std::function([probe](SV origin, SV token, std::stop_token s) {
                                          return ca::confirmEmailByToken(origin, token, probe(std::move(s)));
                                      }));
    o.resendVerification = orDefault(std::move(o.resendVerification),
                                     std::function([probe](SV origin, SV e, std::stop_token s) {
                                         return ca::resendVerification(origin, e, probe(std::move(s)));
                                     }));
    o.signOut = orDefault(std::move(o.signOut), std::function([probe](SV origin, SV session, std::stop_token s) {
                              return ca::signOut(origin, session, probe(std::move(s)));
                          }));
    o.deleteAccount = orDefault(std::move(o.deleteAccount), std::function([probe](SV origin, SV session,
                                                                                std::stop_token s) {
        return ca::deleteAccount(origin, session, probe(std::move(s)));
    }));
    if (!o.readSession) o.readSession = ca::readCloudSession;
    o.probeAccount = orDefault(std::move(o.probeAccount), std::function([probe](SV origin, SV session,
                                                                              std::stop_token s) {
        return ca::probeAccount(origin, session, probe(std::move(s)));
    }));
    if (!o.writeSession) {
        o.writeSession = [](const std::filesystem::path& path, SV origin, SV session,
                            const CloudSessionIdentity& identity, SV method) {
            return ca::writeCloudSessionWithIdentity(path, origin, session, identity, method);
        };
    }
    // The default removes the file only while it still holds the given token, so a session stored
    // by another process in the meantime is kept.
    if (!o.clearSession) o.clearSession = ca::clearCloudSessionIfTokenMatches;
    // Shared, because planned Apple actions hold it too and may run after the service is gone.
    pendingApple_ = std::make_shared<PendingApple>();
}

// Makes no cloud call itself, but it does change the pending Apple state at once, before the
// planned work runs and even if the request is then refused.
AccountActionPlan SignInService::plan(const AccountActionRequest& request) const {
    using A = AccountAction;
    const A action = request.action;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(pendingApple_->mutex);
        PendingApple& p = *pendingApple_;
        // These actions start another flow or leave the account, so a kept Apple identity no
        // longer fits. A password sign-in with the pending email is the exception: after an
        // "apple-account-exists" refusal the user signs in that way, and linkApple can then use
        // the identity.
        const bool discard = action == A::registerAccount || action == A::signInWithApple ||
                             action == A::signInWithSteam || action == A::verifyEmail || action == A::signOut ||
                             action == A::deleteAccount ||
                             (action == A::signIn && !sameEmail(request.email, p.email));
        if (discard) {
            p.identity = {};
            p.email.clear();
            // Besides clearing the state, the new number makes an Apple sign-in that is still
            // running fail its comparison, so it cannot put its identity back.
            ++p.generation;
        } else if (options_.now() >= p.expiry) {
            // Expiry clears the data but leaves the generation alone, so an Apple sign-in already
            // under way can still store its newer identity.
            p.identity = {};
            p.email.clear();
        }
        // Read under the same lock and after any increase above, so an Apple sign-in carries the
        // number that its own plan produced.
        generation = p.generation;
    }

    const auto refuse = [](std::string_view code, std::string_view message) {
        // The full name is needed because SignInService::refused hides the helper here and takes
        // strings, to which views do not convert implicitly.
        return AccountActionPlan{::tovarin::player_core::refused(code, message), {}};
    };
    const auto planned = [](Work work) { return AccountActionPlan{{}, std::move(work)}; };
    // The lambdas below capture this name by value, which copies the whole Options object, not the
    // reference. Each plan thus owns its hooks and settings.
    const Options& o = options_;
    const std::string email = request.email;
    const std::string password = request.password;
    const std::string code = request.code;

    switch (action) {
    case A::signIn:
    case A::registerAccount:
        // Only presence is checked here; whether the values are acceptable is left to the server
        // and the refusal tables.
        if (email.empty() || password.empty()) {
            return refuse("invalid", "An email address and a password are both required");
        }
        // Not wrapped in withDeadline as a whole: the body bounds just the cloud call, so saving a
        // granted session cannot run into the timeout. The Apple, Steam and verification sign-ins
        // follow the same pattern.
        return planned([o, action, email, password](std::stop_token stop) {
            return passwordSignIn(o, action, email, password, stop);
        });
    case A::signInWithApple:
        if (!o.appleIdentity) return refuse("unsupported", "This device has no Apple sign-in");
        return planned([o, pending = pendingApple_, generation](std::stop_token stop) {
            return appleSignInBody(o, pending, generation, stop);
        });
    case A::signInWithSteam:
        if (!o.steamIdentity) return refuse("unsupported", "This device has no Steam sign-in");
        return planned([o](std::stop_token stop) { return steamSignInBody(o, stop); });
    case A::linkApple:
        if (!o.appleIdentity) return refuse("unsupported", "This device has no Apple sign-in");
        // Unlike the Apple sign-in this gets no generation from the plan; the body reads the
        // current one when it runs.
        return planned([o, pending = pendingApple_](std::stop_token stop) { return linkAppleBody(o, pending, stop); });
    case A::forgotPassword:
        if (email.empty()) return refuse("invalid", "An email address is required");
        return planned(withDeadline(o, action, Work([o, email](std::stop_token stop) {
                                        return passwordResetBody(o, std::nullopt, email, {}, stop);
                                    })));
    case A::resetPassword:
        if (email.empty() || code.empty() || password.empty()) {
            return refuse("invalid", "Enter the email, code and password");
        }
        // The non-empty code becomes an engaged optional, which makes passwordResetBody choose the
        // reset and not the sending of a code.
        return planned(withDeadline(o, action, Work([o, email, code, password](std::stop_token stop) {
                                        return passwordResetBody(o, code, email, password, stop);
                                    })));
    case A::linkSteam:
        if (!o.steamIdentity) return refuse("unsupported", "This device has no Steam sign-in");
        return planned([o](std::stop_token stop) { return linkSteamBody(o, stop); });
    case A::unlinkSteam:
        return planned(withDeadline(o, action, AnnouncedWork([o](std::stop_token stop, bool& announced) {
                                        return unlinkSteamBody(o, stop, announced);
                                    })));
    case A::claimEmail:
        if (email.empty() || password.empty()) {
            return refuse("invalid", "An email address and a password are both required");
        }
        return planned(withDeadline(o, action, AnnouncedWork([o, email, password](std::stop_token stop, bool& ann) {
                                        return claimEmailBody(o, email, password, stop, ann);
                                    })));
    case A::sendPasswordSetupCode:
        return planned(withDeadline(o, action, AnnouncedWork([o](std::stop_token stop, bool& announced) {
                                        // The code and password are left empty because the body
                                        // does not read them when confirm is false.
                                        return passwordSetupBody(o, false, {}, {}, stop, announced);
                                    })));
    case A::setUpPassword:
        // The missing code and the missing password get different words, so the caller can tell
        // which field to point at.
        if (code.empty()) return refuse("invalid", "A confirmation code is required");
        if (password.empty()) return refuse("invalid-password", "A password is required");
        return planned(withDeadline(o, action, AnnouncedWork([o, code, password](std::stop_token stop, bool& ann) {
                                        return passwordSetupBody(o, true, code, password, stop, ann);
                                    })));
    case A::verifyEmail:
        if (email.empty() || code.empty()) {
            return refuse("invalid", "An email address and the code are both required");
        }
        return planned([o, email, code, withSession = request.withSession](std::stop_token stop) {
            return verifyEmailBody(o, email, code, withSession, stop);
        });
    case A::confirmEmailLink:
        if (request.confirmationToken.empty()) {
            return refuse("invalid", "That confirmation link carried nothing to confirm");
        }
        return planned(withDeadline(o, action, Work([o, token = request.confirmationToken](std::stop_token stop) {
                                        const ca::AccountRequest answer = o.confirmEmailByToken(o.origin, token, stop);
                                        // The answer is judged by status alone, so every refusal
                                        // gets this one sentence, and the user can still fall back
                                        // on the code from the email.
                                        if (answer.status == Status::Refused) {
                                            return ::tovarin::player_core::refused(
                                                "invalid", "That link has already been used or has expired. Enter "
                                                           "the code from the email instead");
                                        }
                                        return translateRequest(answer.status);
                                    })));
    case A::resendVerification:
        if (email.empty()) return refuse("invalid", "An email address is required");
        return planned(withDeadline(o, action, Work([o, email](std::stop_token stop) {
                                        const ca::AccountRequest answer = o.resendVerification(o.origin, email, stop);
                                        // Any refusal is taken to mean that the request came too
                                        // soon after the last one; no further detail is looked at
                                        // here.
                                        if (answer.status == Status::Refused) {
                                            return ::tovarin::player_core::refused(
                                                "busy", "A code was just sent. Wait a minute before asking again");
                                        }
                                        return translateRequest(answer.status);
                                    })));
    case A::signOut:
        // The whole body is under the deadline here, local removal included. A timeout therefore
        // does not say whether the session is still stored, which is why its message calls the
        // outcome unknown. Deletion below works the same way.
        return planned(withDeadline(o, action, Work([o](std::stop_token stop) { return finishSignOut(o, stop); })));
    case A::deleteAccount:
        return planned(withDeadline(o, action, Work([o](std::stop_token stop) { return finishErasure(o, stop); })));
    }
    // Reached only by a value that none of the cases covers, since every case returns.
    return refuse("unknown", "Unknown account action");
}

// ---- Platform sign-in registration.

namespace {

struct SteamRegistration {
    std::mutex providerMutex;
    // Set once any hook has been copied out and never reset, so that a later registration can be
    // noticed.
    bool snapshotTaken = false;
    PlatformSteamSignIn registeredProvider;
};

SteamRegistration& steamRegistration() {
    // Constructed on first use, so a registration made during static initialisation works whatever
    // the order of the source files.
    static SteamRegistration registration;
    return registration;
}

template <typename Member>
Member copyRegistered(Member PlatformSteamSignIn::*member) {
    // Returns a copy of one hook, made under the lock. The caller keeps that copy, so a provider
    // registered afterwards does not reach it.
    SteamRegistration& r = steamRegistration();
    std::lock_guard lock(r.providerMutex);
    r.snapshotTaken = true;
    return r.registeredProvider.*member;
}

} // namespace

void setPlatformSteamSignIn(PlatformSteamSignIn signIn) {
    SteamRegistration& r = steamRegistration();
    std::lock_guard lock(r.providerMutex);
    // The late provider is still stored and serves later copies; the warning is for those who
    // already hold the old hooks. Registering one with an empty identity, which switches Steam off
    // for later copies, does not warn.
    if (r.snapshotTaken && signIn.identity) {
        spdlog::warn("Steam sign-in registered after a composition already snapshotted it");
    }
    // The three hooks are replaced together under the lock, so one left empty by the caller also
    // clears the one registered before.
    r.registeredProvider.identity = std::move(signIn.identity);
    r.registeredProvider.subject = std::move(signIn.subject);
    r.registeredProvider.persona = std::move(signIn.persona);
}

std::function<SteamIdentity(std::stop_token)> makePlatformSteamIdentity() {
    return copyRegistered(&PlatformSteamSignIn::identity);
}

std::function<std::string()> makePlatformSteamSubject() { return copyRegistered(&PlatformSteamSignIn::subject); }

std::function<std::string()> makePlatformSteamPersona() { return copyRegistered(&PlatformSteamSignIn::persona); }

// Returns an empty function. When it is used as the appleIdentity option, plan answers both Apple
// actions with "unsupported".
std::function<AppleIdentity(std::stop_token)> makePlatformAppleIdentity() { return {}; }

void setPlatformAppleIdentityProvider(std::function<AppleIdentity(std::stop_token)>) {}

} // namespace tovarin::player_core
