// The sign-in service over injected cloud calls and session hooks: request checks, the refusal
// tables, the deadline runner, the stored-session endings, the pending Apple link and the Steam
// ticket's release.

#include "NetPeers.h"
#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/SignInService.h"
#include "tovarin/player_core/TelemetryClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovarin::player_core::test {
namespace {

namespace ca = cloud_account;
using A = AccountAction;
using ca::AccountRequestStatus;
using SV = std::string_view;

// A stored session in memory, as the session-file hooks see it.
struct Store {
    std::mutex mutex;
    std::string token;
    std::string method;
    ca::CloudSessionIdentity identity;
    std::string writeFailure;
    std::string clearFailure;
    int writes = 0;
};

struct Calls {
    std::atomic<int> announce{0};
    std::atomic<int> cloud{0};
    std::atomic<int> erasedForChange{0};
    std::atomic<int> erasedForDeletion{0};
    std::mutex mutex;
    std::vector<std::optional<std::string>> published;
};

SignInService::Options baseOptions(const std::shared_ptr<Store>& store, const std::shared_ptr<Calls>& calls) {
    SignInService::Options o;
    o.origin = "https://cloud.test";
    o.sessionPath = "/nonexistent/console-session.json";
    o.requestTimeout = 20000;
    o.now = [] { return std::chrono::steady_clock::now(); };
    o.readSession = [store](const std::filesystem::path&, SV) {
        std::lock_guard lock(store->mutex);
        ca::CloudSessionRead read;
        if (!store->token.empty()) {
            read.status = ca::CloudSessionReadStatus::Present;
            read.session = store->token;
            read.identity = store->identity;
            read.method = store->method;
        }
        return read;
    };
    o.writeSession = [store](const std::filesystem::path&, SV, SV token, const ca::CloudSessionIdentity& identity,
                             SV method) {
        std::lock_guard lock(store->mutex);
        if (!store->writeFailure.empty()) return store->writeFailure;
        store->token = std::string(token);
        store->identity = identity;
        store->method = std::string(method);
        ++store->writes;
        return std::string();
    };
    o.clearSession = [store](const std::filesystem::path&, SV, SV token) {
        std::lock_guard lock(store->mutex);
        if (!store->clearFailure.empty()) return store->clearFailure;
        if (store->token == token) store->token.clear();
        return std::string();
    };
    o.announce = [calls](std::stop_token) { ++calls->announce; };
    o.publishSession = [calls](std::optional<std::string> token) {
        std::lock_guard lock(calls->mutex);
        calls->published.push_back(std::move(token));
    };
    o.eraseForAccountChange = [calls] {
        ++calls->erasedForChange;
        return true;
    };
    o.eraseForAccountDeletion = [calls] {
        ++calls->erasedForDeletion;
        return true;
    };
    const auto unexpected = [calls] { ++calls->cloud; };
    o.signInWithPassword = [unexpected](SV, SV, SV, std::stop_token) {
        unexpected();
        return ca::SignIn{};
    };
    o.signOut = [unexpected](SV, SV, std::stop_token) {
        unexpected();
        return ca::AccountRequest{AccountRequestStatus::Unreachable, "down"};
    };
    o.deleteAccount = [unexpected](SV, SV, std::stop_token) {
        unexpected();
        return ca::AccountRequest{AccountRequestStatus::Refused, "no"};
    };
    return o;
}

ca::SignIn signedIn(std::string token) {
    ca::SignIn in;
    in.status = AccountRequestStatus::Ok;
    in.session = std::move(token);
    in.account.email = "ada@example.test";
    return in;
}

AccountActionResult run(const SignInService& service, AccountActionRequest request, std::stop_token stop = {}) {
    AccountActionPlan plan = service.plan(request);
    if (!plan.work) return plan.immediate;
    return plan.work(std::move(stop));
}

struct Fixture {
    std::shared_ptr<Store> store = std::make_shared<Store>();
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    SignInService::Options options = baseOptions(store, calls);
};

TEST(SignInPlan, RequestsAreCheckedBeforeAnyWorkIsMade) {
    Fixture f;
    const SignInService service(f.options);
    struct Case {
        AccountActionRequest request;
        std::string code, message;
    };
    const std::vector<Case> cases = {
        {{A::signIn, "a@b.c", "", "", "", false}, "invalid", "An email address and a password are both required"},
        {{A::registerAccount, "", "pw", "", "", false}, "invalid", "An email address and a password are both required"},
        {{A::signInWithSteam, "", "", "", "", false}, "unsupported", "This device has no Steam sign-in"},
        {{A::signInWithApple, "", "", "", "", false}, "unsupported", "This device has no Apple sign-in"},
        {{A::linkSteam, "", "", "", "", false}, "unsupported", "This device has no Steam sign-in"},
        {{A::forgotPassword, "", "", "", "", false}, "invalid", "An email address is required"},
        {{A::resetPassword, "", "pw", "c", "", false}, "invalid", "Enter the email, code and password"},
        {{A::claimEmail, "a@b.c", "", "", "", false}, "invalid", "An email address and a password are both required"},
        {{A::setUpPassword, "", "", "", "", false}, "invalid", "A confirmation code is required"},
        {{A::setUpPassword, "", "", "c", "", false}, "invalid-password", "A password is required"},
        {{A::verifyEmail, "a@b.c", "", "", "", false}, "invalid", "An email address and the code are both required"},
        {{A::confirmEmailLink, "", "", "", "", false}, "invalid", "That confirmation link carried nothing to confirm"},
        {{A::resendVerification, "", "", "", "", false}, "invalid", "An email address is required"},
        {{static_cast<A>(17), "", "", "", "", false}, "unknown", "Unknown account action"},
    };
    for (const Case& c : cases) {
        const AccountActionPlan plan = service.plan(c.request);
        EXPECT_FALSE(plan.work) << c.message;
        EXPECT_EQ(plan.immediate.code, c.code) << static_cast<int>(c.request.action);
        EXPECT_EQ(plan.immediate.message, c.message) << static_cast<int>(c.request.action);
    }
    // No trimming: a password of one space is a password.
    EXPECT_TRUE(service.plan({A::signIn, "a@b.c", " ", "", "", false}).work);
    EXPECT_FALSE(service.supportsSteam());
    EXPECT_FALSE(service.supportsApple());
}

TEST(SignInPlan, SameEmailIgnoresCaseAndSurroundingSpace) {
    const std::vector<std::tuple<SV, SV, bool>> cases = {
        {" Ada@Example.TEST ", "ada@example.test", true}, {"", "", false}, {"  ", " ", false},
        {"ada@example.test", "ada@example.tes", false},   {"a", "b", false},
    };
    for (const auto& [a, b, same] : cases) EXPECT_EQ(SignInService::sameEmail(a, b), same) << a << "|" << b;
}

TEST(SignInOutcome, SignInRefusalsReadTheirTableRows) {
    struct Case {
        A action;
        AccountRequestStatus status;
        std::string code, field;
        std::string word, text;
    };
    const std::vector<Case> cases = {
        {A::signIn, AccountRequestStatus::Refused, "RATE_LIMITED", "", "refused", "Email or password is incorrect"},
        {A::signIn, AccountRequestStatus::Refused, "EMAIL_UNVERIFIED", "", "email-unverified",
         "Check your email for a six-digit code to confirm this account"},
        {A::registerAccount, AccountRequestStatus::Refused, "CONFLICT", "email", "email-taken",
         "An account with this email already exists. Sign in instead"},
        {A::registerAccount, AccountRequestStatus::Refused, "VALIDATION", "password", "invalid",
         "Password must be at least 8 characters"},
        {A::registerAccount, AccountRequestStatus::Refused, "", "", "refused",
         "The account could not be created. Check your email and password and try again"},
        {A::signIn, AccountRequestStatus::Unreachable, "UNAVAILABLE", "", "unreachable",
         "Couldn't connect. Check your connection and try again"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.options.signInWithPassword = [c](SV, SV, SV, std::stop_token) {
            ca::SignIn in;
            in.status = c.status;
            in.code = c.code;
            in.field = c.field;
            return in;
        };
        f.options.registerWithPassword = f.options.signInWithPassword;
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {c.action, "a@b.c", "pw", "", "", false});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.code, c.word) << c.code;
        EXPECT_EQ(r.message, c.text) << c.code;
        EXPECT_EQ(f.store->writes, 0);
    }
}

TEST(SignInOutcome, ASuccessfulSignInErasesThenStoresThenPublishesThenRechecks) {
    Fixture f;
    std::vector<std::string> order;
    std::mutex m;
    const auto note = [&](std::string what) {
        std::lock_guard lock(m);
        order.push_back(std::move(what));
    };
    f.options.signInWithPassword = [](SV, SV, SV, std::stop_token) { return signedIn("tok-1"); };
    f.options.eraseForAccountChange = [&] {
        note("erase");
        return false; // pending erasure never fails the sign-in
    };
    auto write = f.options.writeSession;
    f.options.writeSession = [&, write](const std::filesystem::path& p, SV o, SV t, const ca::CloudSessionIdentity& i,
                                        SV method) {
        note("write " + std::string(method));
        return write(p, o, t, i, method);
    };
    f.options.publishSession = [&](std::optional<std::string> token) { note("publish " + token.value_or("none")); };
    f.options.announce = [&](std::stop_token) { note("announce"); };
    const SignInService service(f.options);
    const AccountActionResult r = run(service, {A::signIn, "ada@example.test", "pw", "", "", false});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(order, (std::vector<std::string>{"erase", "write password", "publish tok-1", "announce"}));
    EXPECT_EQ(f.store->token, "tok-1");

    f.store->writeFailure = "disk full";
    const SignInService failing(f.options);
    order.clear();
    const AccountActionResult unsaved = run(failing, {A::signIn, "ada@example.test", "pw", "", "", false});
    EXPECT_EQ(unsaved.code, "storage");
    EXPECT_EQ(unsaved.message, "The session could not be saved on this device");
    EXPECT_EQ(order, (std::vector<std::string>{"erase", "write password"}));
}

// The deadline bounds only the cloud call: a stored session is a success even when the re-check
// that follows it outlasts the request time limit.
TEST(SignInDeadline, ASlowRecheckAfterAStoredSessionIsStillASuccess) {
    Fixture f;
    f.options.requestTimeout = 1000;
    f.options.signInWithPassword = [](SV, SV, SV, std::stop_token) { return signedIn("tok-slow"); };
    f.options.announce = [](std::stop_token) { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); };
    const SignInService service(f.options);
    const AccountActionResult r = run(service, {A::signIn, "ada@example.test", "pw", "", "", false});
    EXPECT_TRUE(r.ok) << r.code << " " << r.message;
    EXPECT_EQ(f.store->token, "tok-slow");
}

TEST(SignInDeadline, ALateCloudCallGivesTheActionsTimeoutAndItsRecheckRule) {
    // Each cloud call waits for its token: only the watchdog can end it.
    const auto waitForStop = [](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
    };
    struct Case {
        AccountActionRequest request;
        std::string message;
        int announces;
    };
    const std::vector<Case> cases = {
        {{A::signIn, "a@b.c", "pw", "", "", false}, "Sign-in timed out", 0},
        {{A::claimEmail, "a@b.c", "pw", "", "", false}, "Adding the email timed out; the account will be re-checked", 1},
        {{A::signOut, "", "", "", "", false}, "Sign-out timed out; the outcome is unknown and will be re-checked", 1},
        {{A::forgotPassword, "a@b.c", "", "", "", false}, "Sending the reset code timed out. Check your inbox", 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.store->token = "tok-stored";
        f.options.requestTimeout = 50;
        f.options.signInWithPassword = [&](SV, SV, SV, std::stop_token stop) {
            waitForStop(stop);
            return ca::SignIn{};
        };
        f.options.claimEmail = [&](SV, SV, SV, SV, std::stop_token stop) {
            waitForStop(stop);
            return ca::AccountMutation{};
        };
        f.options.signOut = [&](SV, SV, std::stop_token stop) {
            waitForStop(stop);
            return ca::AccountRequest{};
        };
        f.options.forgotPassword = [&](SV, SV, std::stop_token stop) {
            waitForStop(stop);
            return ca::AccountMutation{};
        };
        const SignInService service(f.options);
        const AccountActionResult r = run(service, c.request);
        EXPECT_EQ(r.code, "timeout") << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(f.calls->announce.load(), c.announces) << c.message;
    }
}

TEST(SignInDeadline, ACallerStopCancelsTheWorkInTime) {
    Fixture f;
    std::stop_source caller;
    f.options.signInWithPassword = [&](SV, SV, SV, std::stop_token stop) {
        caller.request_stop();
        EXPECT_TRUE(stop.stop_requested());
        return ca::SignIn{};
    };
    const SignInService service(f.options);
    const AccountActionResult r = run(service, {A::signIn, "a@b.c", "pw", "", "", false}, caller.get_token());
    EXPECT_EQ(r.code, "cancelled");
    EXPECT_EQ(r.message, "Sign-in was cancelled");
}

TEST(SignInMutations, RefusalsTranslateThroughTheChangeTables) {
    struct Case {
        A action;
        ca::AccountMutation answer;
        std::string word, text;
        int announces;
    };
    const std::vector<Case> cases = {
        {A::setUpPassword, {AccountRequestStatus::Refused, "", "validation", ""}, "refused",
         "The account request was not accepted. Try again", 0},
        {A::setUpPassword, {AccountRequestStatus::Refused, "", "VALIDATION", "password"}, "invalid-password",
         "Password must be 8 to 72 characters", 0},
        {A::setUpPassword, {AccountRequestStatus::Refused, "", "VALIDATION", "other"}, "invalid",
         "Check the code and password", 0},
        {A::sendPasswordSetupCode, {AccountRequestStatus::Refused, "", "UNAUTHORIZED", ""}, "signed-out",
         "Sign in first", 1},
        {A::sendPasswordSetupCode, {AccountRequestStatus::Refused, "", "CONFLICT", ""}, "conflict",
         "This account is no longer eligible to set up a password", 1},
        {A::sendPasswordSetupCode, {AccountRequestStatus::Ok, "", "", ""}, "", "", 0},
        {A::claimEmail, {AccountRequestStatus::Refused, "", "CONFLICT", "email"}, "email-taken",
         "This email is already used by another account", 1},
        {A::unlinkSteam, {AccountRequestStatus::Refused, "", "NOT_FOUND", ""}, "not-found",
         "This account has no Steam account linked", 1},
        {A::resetPassword, {AccountRequestStatus::Refused, "", "VALIDATION", "newPassword"}, "invalid-password",
         "Password must be 8 to 72 characters", 0},
        {A::forgotPassword, {AccountRequestStatus::Unreachable, "", "UNAVAILABLE", ""}, "unreachable",
         "Couldn't connect. Check your connection and try again", 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.store->token = "tok-stored";
        const auto answer = [c](auto&&...) { return c.answer; };
        f.options.confirmPasswordSetup = answer;
        f.options.sendPasswordSetupCode = answer;
        f.options.claimEmail = answer;
        f.options.unlinkSteam = answer;
        f.options.resetPassword = answer;
        f.options.forgotPassword = answer;
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {c.action, "a@b.c", "pw", "code", "", false});
        EXPECT_EQ(r.ok, c.word.empty()) << c.text;
        EXPECT_EQ(r.code, c.word) << c.text;
        EXPECT_EQ(r.message, c.text);
        EXPECT_EQ(f.calls->announce.load(), c.announces) << c.text;
    }
}

TEST(SignInEndings, SignOutAndDeletionFollowTheStoredSession) {
    {
        Fixture f; // nothing stored: no cloud call, still erased, published empty and re-checked
        const SignInService service(f.options);
        EXPECT_TRUE(run(service, {A::signOut, "", "", "", "", false}).ok);
        EXPECT_EQ(f.calls->cloud.load(), 0);
        EXPECT_EQ(f.calls->erasedForChange.load(), 1);
        EXPECT_EQ(f.calls->announce.load(), 1);
        ASSERT_EQ(f.calls->published.size(), 1u);
        EXPECT_FALSE(f.calls->published.front().has_value());
    }
    {
        Fixture f; // an unreachable cloud does not keep the session
        f.store->token = "tok-a";
        const SignInService service(f.options);
        EXPECT_TRUE(run(service, {A::signOut, "", "", "", "", false}).ok);
        EXPECT_EQ(f.store->token, "");
    }
    {
        Fixture f; // a session that cannot be removed
        f.store->token = "tok-a";
        f.store->clearFailure = "read-only";
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {A::signOut, "", "", "", "", false});
        EXPECT_EQ(r.code, "storage");
        EXPECT_EQ(r.message, "The session could not be removed from this device");
        EXPECT_TRUE(f.calls->published.empty());
        EXPECT_EQ(f.calls->announce.load(), 1);
    }
    {
        Fixture f; // a refused deletion changes nothing
        f.store->token = "tok-a";
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {A::deleteAccount, "", "", "", "", false});
        EXPECT_EQ(r.code, "refused");
        EXPECT_EQ(r.message, "The account request was not accepted. Try again");
        EXPECT_EQ(f.store->token, "tok-a");
        EXPECT_EQ(f.calls->erasedForDeletion.load(), 0);
        Fixture none;
        const SignInService empty(none.options);
        const AccountActionResult signedOut = run(empty, {A::deleteAccount, "", "", "", "", false});
        EXPECT_EQ(signedOut.code, "signed-out");
        EXPECT_EQ(signedOut.message, "There is no account signed in on this device");
        EXPECT_EQ(none.calls->cloud.load(), 0);
    }
}

// Nothing on the device changes until the cloud confirms the deletion: a refused or failed one
// (a 500 reads as unreachable) leaves the session, the installation id and no pending erasure. A
// confirmed one makes the erasure pending on disk before the session is removed.
TEST(SignInAccountDeletion, OnlyAConfirmedDeletionTouchesTheDevice) {
    for (const AccountRequestStatus status :
         {AccountRequestStatus::Refused, AccountRequestStatus::Unreachable, AccountRequestStatus::Ok}) {
        SCOPED_TRACE(static_cast<int>(status));
        net_testing::ScratchDir scratch;
        const std::filesystem::path root = scratch.path() / "state";
        const std::string installation = readOrCreateInstallationID(root);
        ASSERT_FALSE(installation.empty());
        Fixture f;
        f.store->token = "tok-a";
        f.options.markAccountDeletion = [root] { return markTelemetryErasurePending(root); };
        f.options.deleteAccount = [status](SV, SV, std::stop_token) { return ca::AccountRequest{status, ""}; };
        bool markerBeforeClear = false;
        const auto clear = f.options.clearSession;
        f.options.clearSession = [&, clear](const std::filesystem::path& path, SV origin, SV token) {
            markerBeforeClear = std::filesystem::exists(pendingErasureMarkerPath(root));
            return clear(path, origin, token);
        };
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {A::deleteAccount, "", "", "", "", false});
        // What a later run does with a pending erasure.
        (void)completePendingTelemetryErasure(root);
        if (status == AccountRequestStatus::Ok) {
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(markerBeforeClear);
            EXPECT_EQ(f.store->token, "");
            EXPECT_EQ(f.calls->erasedForDeletion.load(), 1);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(f.store->token, "tok-a");
            EXPECT_FALSE(std::filesystem::exists(pendingErasureMarkerPath(root)));
            EXPECT_EQ(readInstallationIDForCapture(root), installation);
            EXPECT_EQ(f.calls->erasedForDeletion.load(), 0);
        }
    }
}

// A deletion the server answered with an error does not blame the connection; one that reached
// no server does. The details are the account client's own.
TEST(SignInAccountDeletion, AServerErrorIsNotReportedAsNoConnection) {
    struct Case {
        const char* detail;
        const char* text;
    };
    const Case cases[] = {
        {"the cloud answered 500",
         "The server could not delete the account right now. Nothing was changed. Try again later"},
        {"the cloud answered 503",
         "The server could not delete the account right now. Nothing was changed. Try again later"},
        {"the cloud could not be reached: connection refused", "Couldn't connect. Check your connection and try again"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.store->token = "tok-a";
        f.options.deleteAccount = [&c](SV, SV, std::stop_token) {
            return ca::AccountRequest{AccountRequestStatus::Unreachable, c.detail};
        };
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {A::deleteAccount, "", "", "", "", false});
        EXPECT_FALSE(r.ok) << c.detail;
        EXPECT_EQ(r.code, "unreachable") << c.detail;
        EXPECT_EQ(r.message, c.text) << c.detail;
        EXPECT_EQ(f.store->token, "tok-a") << c.detail;
    }
}

TEST(SignInApple, AnExistingAccountsAppleIdentityIsAddedAfterThePasswordSignIn) {
    Fixture f;
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    f.options.now = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
    std::atomic<int> prompts{0};
    f.options.appleIdentity = [&](std::stop_token) {
        ++prompts;
        return AppleIdentity{"apple-token-" + std::to_string(prompts.load()), "nonce", "", ""};
    };
    f.options.signInWithApple = [](SV, SV, SV, std::stop_token) {
        ca::SignIn in;
        in.status = AccountRequestStatus::Refused;
        in.code = "ACCOUNT_EXISTS";
        in.email = "ada@example.test";
        return in;
    };
    f.options.signInWithPassword = [](SV, SV, SV, std::stop_token) { return signedIn("tok-ada"); };
    f.options.probeAccount = [](SV, SV, std::stop_token) {
        ca::AccountProbe probe;
        probe.status = AccountRequestStatus::Ok;
        probe.account.email = "ADA@example.test";
        return probe;
    };
    std::vector<std::string> linked;
    f.options.linkApple = [&](SV, SV, SV token, SV, std::stop_token) {
        linked.emplace_back(token);
        return ca::AccountMutation{AccountRequestStatus::Ok, "", "", ""};
    };
    const SignInService service(f.options);
    EXPECT_TRUE(service.supportsApple());
    const AccountActionResult apple = run(service, {A::signInWithApple, "", "", "", "", false});
    EXPECT_EQ(apple.code, "apple-account-exists");
    EXPECT_EQ(apple.message, "Sign in with your password to add Apple");
    EXPECT_EQ(apple.email, "ada@example.test");
    EXPECT_TRUE(run(service, {A::signIn, "  Ada@Example.test ", "pw", "", "", false}).ok);
    EXPECT_TRUE(run(service, {A::linkApple, "", "", "", "", false}).ok);
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_EQ(linked, std::vector<std::string>{"apple-token-1"});

    // After 540 seconds the kept identity has expired: the link asks Apple again.
    (void)run(service, {A::signInWithApple, "", "", "", "", false});
    *now += 541;
    EXPECT_TRUE(run(service, {A::linkApple, "", "", "", "", false}).ok);
    EXPECT_EQ(prompts.load(), 3);
    EXPECT_EQ(linked.back(), "apple-token-3");
}

TEST(SignInSteam, TheTicketIsReleasedExactlyOnceWhateverTheOutcome) {
    struct Case {
        const char* name;
        std::string ticket;
        AccountRequestStatus cloud;
        std::int64_t limit;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"no ticket", "", AccountRequestStatus::Ok, 20000, "refused"},
        {"refused", "ticket-1", AccountRequestStatus::Refused, 20000, "refused"},
        {"signed in", "ticket-1", AccountRequestStatus::Ok, 20000, ""},
        {"late", "ticket-1", AccountRequestStatus::Ok, 30, "timeout"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.options.requestTimeout = c.limit;
        auto released = std::make_shared<std::atomic<int>>(0);
        f.options.steamIdentity = [&, released](std::stop_token) {
            return SteamIdentity{c.ticket, "", "", "7656", [released] { ++*released; }};
        };
        f.options.signInWithSteam = [&](SV, SV, std::stop_token stop) {
            if (c.limit < 1000) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                cv.wait(lock, stop, [] { return false; });
            }
            ca::SignIn in = signedIn("tok-steam");
            in.status = c.cloud;
            return in;
        };
        const SignInService service(f.options);
        const AccountActionResult r = run(service, {A::signInWithSteam, "", "", "", "", false});
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(released->load(), 1) << c.name;
        if (r.ok) {
            EXPECT_EQ(f.store->method, "steam");
            EXPECT_EQ(f.store->identity, (ca::CloudSessionIdentity{"steam", "7656"}));
        }
    }
    // Without a ticket the provider's own texts stand, with defaults for empty ones.
    Fixture f;
    f.options.steamIdentity = [](std::stop_token) { return SteamIdentity{}; };
    const AccountActionResult r = run(SignInService(f.options), {A::signInWithSteam, "", "", "", "", false});
    EXPECT_EQ(r.message, "Steam sign-in did not complete");
}

} // namespace
} // namespace tovarin::player_core::test
