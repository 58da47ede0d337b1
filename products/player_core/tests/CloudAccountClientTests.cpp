// The cloud account client against the fake cloud over TLS on loopback: what each call sends, how
// answers of every class (success, refusal, server error, throttling, dropped connection, oversized
// body, redirect, slow answer, stop) become statuses, and the cookie reading of the sign-in answer.

#include "FakeCloud.h"
#include "tovarin/player_core/CloudAccountClient.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tovarin::player_core::test {
namespace {

namespace ca = cloud_account;
using ca::AccountRequestStatus;
using net_transport::HttpMethod;
using nlohmann::json;

// Details of calls that got no usable answer start with this. Where a reason follows, it may vary,
// so tests match the prefix; only a call stopped beforehand is compared with the bare text.
constexpr std::string_view kUnreached = "the cloud could not be reached: ";

// Limits in milliseconds, well above what a loopback answer takes, so ordinary tests never meet
// them. A default token has no stop state and cannot end the call.
ca::AccountProbeOptions quick(std::stop_token stop = {}) { return {10000, 20000, std::move(stop)}; }

// One fake cloud serves the whole suite, so its request log carries over from test to test. Tests
// therefore use their own emails and compare log sizes instead of expecting an empty log. The
// tests without a cloud sit in suites of other names, as gtest does not let TEST and TEST_F share
// one.
class CloudAccountClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cloud = new FakeCloud(); }
    static void TearDownTestSuite() {
        delete cloud;
        // Cleared so that a repeated run, which sets the suite up again, starts from null.
        cloud = nullptr;
    }
    static FakeCloud* cloud;
};
FakeCloud* CloudAccountClient::cloud = nullptr;

// The division drops the remainder and the result is then lifted to at least one: 2999 gives 2,
// while 0 and -5 both give 1.
TEST(CloudAccountFrame, MillisecondsBecomeWholeSecondsOfAtLeastOne) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {-5, 1}, {0, 1}, {1, 1}, {1999, 1}, {2000, 2}, {2999, 2}, {10000, 10}, {120000, 120}};
    for (const auto& [ms, seconds] : cases) EXPECT_EQ(ca::wholeSecondsFromMilliseconds(ms), seconds) << ms;
}

// The name has to start the value or follow a separator and blanks. In "mysession=nope;
// session=yes" the match inside "mysession" is passed over and "yes" is found. A comma counts as a
// separator too. An empty value does not end the search, so a clearing cookie gives way to the
// token in the next header.
TEST(CloudAccountFrame, TheSessionCookieIsTakenOnlyAtACookieBoundary) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<Headers, std::string>> cases = {
        {{{"set-cookie", "session=abc123; Path=/; HttpOnly"}}, "abc123"},
        {{{"set-cookie", "theme=dark, session=xyz; Secure"}}, "xyz"},
        {{{"set-cookie", "mysession=nope; session=yes"}}, "yes"},
        {{{"set-cookie", "mysession=nope"}}, ""},
        {{{"set-cookie", "session=; Max-Age=0"}, {"set-cookie", "session=second"}}, "second"},
        {{{"x-set-cookie", "session=ignored"}, {"set-cookie", "a=b"}}, ""},
        {{{"set-cookie", "s=1"}}, ""},
        {{{"set-cookie", "  session=spaced"}}, "spaced"},
    };
    for (const auto& [headers, token] : cases) {
        // A failure is labelled with the first header's value, so each case needs at least one
        // header.
        EXPECT_EQ(ca::detail::sessionFromSetCookie(headers), token) << headers.front().second;
    }
}

// Follows one session through its life: sign-in yields the token, the probe sends it back as a
// cookie, sign-out ends it, and a second probe with the same token is refused. The order matters,
// since each step uses what the one before left in the cloud.
TEST_F(CloudAccountClient, PasswordSignInGivesTheCookiesSessionAndSendsCompactSortedJson) {
    cloud->addAccount({{"email", "ada@example.test"}, {"password", "correct horse"}});
    const ca::SignIn in = ca::signInWithPassword(cloud->origin(), "ada@example.test", "correct horse", quick());
    ASSERT_EQ(in.status, AccountRequestStatus::Ok) << in.detail;
    // A search that may only start at position 0 is a prefix test: it gives 0 on a match and npos
    // otherwise.
    EXPECT_EQ(in.session.rfind("tok-", 0), 0u);
    EXPECT_EQ(in.account.email, "ada@example.test");
    // The providers are optional, and an empty optional never equals a vector, so this also proves
    // that the list was read.
    EXPECT_EQ(in.account.providers, std::vector<std::string>{"password"});
    const json request = cloud->lastRequest("/api/auth/login");
    // The body is compared as text, so key order and the lack of blanks count, not just the
    // values.
    EXPECT_EQ(request["body"], R"({"email":"ada@example.test","password":"correct horse"})");
    EXPECT_EQ(loggedHeader(request, "user-agent"), "TOVarinCloudAccount/1.0");
    EXPECT_EQ(loggedHeader(request, "content-type"), "application/json");
    EXPECT_EQ(loggedHeader(request, "accept"), "application/json");
    EXPECT_EQ(loggedHeader(request, "cookie"), "");

    const ca::AccountProbe probe = ca::probeAccount(cloud->origin(), in.session, quick());
    ASSERT_EQ(probe.status, AccountRequestStatus::Ok) << probe.detail;
    EXPECT_EQ(probe.account.email, "ada@example.test");
    EXPECT_EQ(loggedHeader(cloud->lastRequest("/api/auth/me"), "cookie"), "session=" + in.session);
    EXPECT_EQ(ca::signOut(cloud->origin(), in.session, quick()).status, AccountRequestStatus::Ok);
    // Sign-out answering Ok would not show that the session is gone; the refusal of its token
    // does.
    EXPECT_EQ(ca::probeAccount(cloud->origin(), in.session, quick()).status, AccountRequestStatus::Refused);

    // Two set-cookie lines reach the client apart: the first clears, the second carries the token.
    cloud->script(json::parse(R"({"method": "POST", "path": "/api/auth/login", "status": 200,
        "headers": [["Set-Cookie", "session=; Max-Age=0"], ["Set-Cookie", "theme=dark, session=tok-second; Secure"]],
        "body": {"data": {"id": "a1", "email": "ada@example.test"}}})"));
    // The password can be anything here because the scripted answer replaces the account check.
    EXPECT_EQ(ca::signInWithPassword(cloud->origin(), "ada@example.test", "x", quick()).session, "tok-second");
}

// Sign-in folds many answers into few statuses: refusals the cloud states are Refused, while
// server errors, broken transfers and a success without a session are Unreachable. Detail and code
// keep the finer distinction.
TEST_F(CloudAccountClient, EveryAnswerClassOfASignInBecomesItsStatus) {
    cloud->addAccount({{"email", "bea@example.test"}, {"password", "pw-bea-123"}});
    cloud->addAccount({{"email", "new@example.test"}, {"password", "pw-new-123"}, {"verified", false}});
    struct Case {
        const char* name;
        json script; // null: the fake cloud's own answer
        std::string email;
        AccountRequestStatus status;
        std::string detailPrefix;
        std::string code;
    };
    // The detail is given as a prefix because transport failures may append their own reason. A
    // null script must come with an email of one of the two accounts added above.
    const std::vector<Case> cases = {
        {"wrong password", nullptr, "bea@example.test", AccountRequestStatus::Refused, "email or password",
         "INVALID_CREDENTIALS"},
        {"unverified", nullptr, "new@example.test", AccountRequestStatus::Refused,
         "the account still has to confirm its email", "EMAIL_UNVERIFIED"},
        {"server error keeps the code",
         {{"status", 503}, {"body", {{"error", {{"code", "UNAVAILABLE"}, {"message", "down"}, {"field", "x"}}}}}},
         "bea@example.test", AccountRequestStatus::Unreachable, "the cloud answered 503", "UNAVAILABLE"},
        {"throttled", {{"status", 429}, {"body", {{"error", {{"code", "RATE_LIMITED"}, {"message", "slow down"}}}}}},
         "bea@example.test", AccountRequestStatus::Refused, "slow down", "RATE_LIMITED"},
        {"plain text refusal", {{"status", 400}, {"body", "not json"}}, "bea@example.test",
         AccountRequestStatus::Refused, "the cloud refused the request", ""},
        {"success without a session", {{"status", 200}, {"body", {{"data", {{"id", "1"}, {"email", "e"}}}}}},
         "bea@example.test", AccountRequestStatus::Unreachable, "the cloud accepted the sign-in without a usable session",
         ""},
        {"dropped connection", {{"drop", true}}, "bea@example.test", AccountRequestStatus::Unreachable,
         std::string(kUnreached), ""},
        {"oversized body", {{"oversize", true}}, "bea@example.test", AccountRequestStatus::Unreachable,
         std::string(kUnreached), ""},
        {"redirect", {{"redirect", true}}, "bea@example.test", AccountRequestStatus::Unreachable,
         std::string(kUnreached), ""},
    };
    for (const Case& c : cases) {
        if (!c.script.is_null()) {
            // The cases are const, so the copy takes the method and path that are the same for all
            // of them.
            json script = c.script;
            script["method"] = "POST";
            script["path"] = "/api/auth/login";
            cloud->script(script);
        }
        // The unverified account needs its right password, or the cloud would refuse it for the
        // credentials and the email check would not show. The other account gets a wrong one on
        // purpose.
        const std::string password = c.email == "new@example.test" ? "pw-new-123" : "wrong";
        const ca::SignIn in = ca::signInWithPassword(cloud->origin(), c.email, c.script.is_null() ? password : "x",
                                                     quick());
        EXPECT_EQ(in.status, c.status) << c.name;
        EXPECT_EQ(in.detail.rfind(c.detailPrefix, 0), 0u) << c.name << ": " << in.detail;
        EXPECT_EQ(in.code, c.code) << c.name;
        // No failed sign-in may leave a token behind, not even the 200 answer that has a user but
        // no cookie.
        EXPECT_TRUE(in.session.empty()) << c.name;
        // The 503 case has the field "x" in its error body, so this shows that sign-in reports the
        // code but drops the field.
        EXPECT_EQ(in.field, "") << c.name;
    }
}

TEST_F(CloudAccountClient, ASlowAnswerEndsAtTheDeadlineOrAtTheStop) {
    // The delayed answer is scripted twice: once for the call that runs into its deadline and once
    // for the call that is stopped.
    cloud->script({{"method", "GET"}, {"path", "/api/auth/me"}, {"delayMs", 4000}, {"times", 2}});
    // The limits of 1000 ms run out long before the answer due after 4000 ms.
    const ca::AccountProbe late = ca::probeAccount(cloud->origin(), "tok-any", {1000, 1000, {}});
    EXPECT_EQ(late.status, AccountRequestStatus::Unreachable);
    EXPECT_EQ(late.detail.rfind(kUnreached, 0), 0u) << late.detail;
    // A deadline adds its reason after the prefix, unlike the call below that was stopped before
    // it began.
    EXPECT_GT(late.detail.size(), kUnreached.size());

    std::stop_source stop;
    // The async policy forces a thread of its own; a deferred call would run only at get(), after
    // the stop. The stop source is captured by reference and declared first, so it outlives the
    // future, whose destructor waits for the thread.
    auto pending = std::async(std::launch::async, [&] {
        return ca::probeAccount(cloud->origin(), "tok-any", quick(stop.get_token()));
    });
    // Gives the request time to get under way, yet leaves the stop far ahead of the 4000 ms
    // answer. The checks below do not depend on the exact moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    // The wait is bounded so that a call which ignores the stop fails here instead of blocking in
    // get().
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const ca::AccountProbe stopped = pending.get();
    EXPECT_EQ(stopped.status, AccountRequestStatus::Unreachable);
    EXPECT_EQ(stopped.detail.rfind(kUnreached, 0), 0u);

    std::stop_source already;
    already.request_stop();
    // With the stop already requested the detail is exactly the prefix, with no reason after it.
    EXPECT_EQ(ca::probeAccount(cloud->origin(), "tok-any", quick(already.get_token())).detail, kUnreached);
}

// Covers an empty origin, a foreign scheme, a missing host and a leading blank. None is repaired
// or trimmed; the call answers by itself with a fixed detail.
TEST_F(CloudAccountClient, AnUnusableOriginSendsNothing) {
    const std::size_t before = cloud->log().size();
    for (const std::string origin : {"", "ftp://127.0.0.1", "https:///x", " https://127.0.0.1"}) {
        const ca::SignIn in = ca::signInWithPassword(origin, "a@b.c", "pw", quick());
        EXPECT_EQ(in.status, AccountRequestStatus::Unreachable) << origin;
        EXPECT_EQ(in.detail, "the cloud could not be reached: the configured cloud address is not usable") << origin;
    }
    // The log is shared with the other tests, so an unchanged size, not zero, shows that no
    // request arrived.
    EXPECT_EQ(cloud->log().size(), before);
}

// The same status can read differently from call to call. These cases pin the differences, so a
// change to shared error handling that evens them out will fail here.
TEST_F(CloudAccountClient, MutationsReadTheirRefusalsByKind) {
    // A braced list of pairs that begin with a string becomes a JSON object, here {"status":404}.
    // It has no error body, so any code a case expects comes from the client's own rule for that
    // call.
    const json notFoundBare = {{"status", 404}};
    const json unavailable = {{"status", 503},
                              {"body", {{"error", {{"code", "UNAVAILABLE"}, {"message", "m"}, {"field", "f"}}}}}};
    const std::string origin = cloud->origin();
    struct Case {
        const char* name;
        std::string method, path;
        json script;
        // Held as a function so that the request goes out only after its answer has been scripted
        // in the loop below.
        std::function<ca::AccountMutation()> call;
        AccountRequestStatus status;
        std::string code, field;
    };
    // Read the cases in pairs. A bare 404 is NOT_FOUND for a claim but has no code for an unlink;
    // a bare 429 is RATE_LIMITED for a password setup but has no code for a claim. The same 503
    // keeps its field for the setup code and loses it for the claim. A 404 with the code GONE
    // becomes NOT_FOUND when linking Apple, while linking Steam passes GONE on.
    const std::vector<Case> cases = {
        {"claim 404", "POST", "/api/auth/email/claim", notFoundBare,
         [&] { return ca::claimEmail(origin, "t", "e@x", "pw", quick()); }, AccountRequestStatus::Refused, "NOT_FOUND",
         ""},
        {"unlink 404", "DELETE", "/api/auth/steam/link", notFoundBare,
         [&] { return ca::unlinkSteam(origin, "t", quick()); }, AccountRequestStatus::Refused, "", ""},
        {"setup 405", "POST", "/api/auth/password/setup/confirm", {{"status", 405}},
         [&] { return ca::confirmPasswordSetup(origin, "t", "c", "p", quick()); }, AccountRequestStatus::Refused,
         "NOT_FOUND", ""},
        {"setup 429", "POST", "/api/auth/password/setup/confirm", {{"status", 429}},
         [&] { return ca::confirmPasswordSetup(origin, "t", "c", "p", quick()); }, AccountRequestStatus::Refused,
         "RATE_LIMITED", ""},
        {"claim 429", "POST", "/api/auth/email/claim", {{"status", 429}},
         [&] { return ca::claimEmail(origin, "t", "e@x", "pw", quick()); }, AccountRequestStatus::Refused, "", ""},
        {"setup code 503 keeps the field", "POST", "/api/auth/password/setup", unavailable,
         [&] { return ca::sendPasswordSetupCode(origin, "t", quick()); }, AccountRequestStatus::Unreachable,
         "UNAVAILABLE", "f"},
        {"claim 503 drops the field", "POST", "/api/auth/email/claim", unavailable,
         [&] { return ca::claimEmail(origin, "t", "e@x", "pw", quick()); }, AccountRequestStatus::Unreachable,
         "UNAVAILABLE", ""},
        {"apple link 404 is not found", "POST", "/api/auth/apple/link",
         {{"status", 404}, {"body", {{"error", {{"code", "GONE"}}}}}},
         [&] { return ca::linkApple(origin, "t", "id", "n", quick()); }, AccountRequestStatus::Refused, "NOT_FOUND", ""},
        {"steam link 404 keeps its code", "POST", "/api/auth/steam/link",
         {{"status", 404}, {"body", {{"error", {{"code", "GONE"}}}}}},
         [&] { return ca::linkSteam(origin, "t", "ticket-1", quick()); }, AccountRequestStatus::Refused, "GONE", ""},
        {"reset validation", "POST", "/api/auth/reset-password",
         {{"status", 400}, {"body", {{"error", {{"code", "VALIDATION"}, {"field", "newPassword"}}}}}},
         [&] { return ca::resetPassword(origin, "e@x", "c", "p", quick()); }, AccountRequestStatus::Refused,
         "VALIDATION", "newPassword"},
    };
    for (const Case& c : cases) {
        json script = c.script;
        script["method"] = c.method;
        script["path"] = c.path;
        cloud->script(script);
        const ca::AccountMutation m = c.call();
        EXPECT_EQ(m.status, c.status) << c.name << ": " << m.detail;
        EXPECT_EQ(m.code, c.code) << c.name;
        EXPECT_EQ(m.field, c.field) << c.name;
    }
    // Preconditions answer before anything is sent.
    EXPECT_EQ(ca::claimEmail(origin, "", "e", "p", quick()).code, "");
    // A missing session gets a code here, whereas the claim above leaves the code empty for the
    // same lack.
    EXPECT_EQ(ca::sendPasswordSetupCode(origin, "", quick()).code, "UNAUTHORIZED");
    EXPECT_EQ(ca::linkApple(origin, "t", "id", "", quick()).code, "VALIDATION");
    // Session and nonce are both missing, and the detail names the session, so that is checked
    // first.
    EXPECT_EQ(ca::linkApple(origin, "", "id", "", quick()).detail, "a session is required");
    EXPECT_EQ(ca::linkSteam(origin, "t", "", quick()).detail, "a Steam session ticket is required");
}

// These calls are compared by status alone, and the line between Refused and Unreachable differs
// by call, so a status cannot be classified without knowing which call received it.
TEST_F(CloudAccountClient, ShortRequestsAndTheProbeClassifyStatuses) {
    const std::string origin = cloud->origin();
    struct Case {
        const char* name;
        std::string method, path;
        json script;
        std::function<AccountRequestStatus()> call;
        AccountRequestStatus status;
    };
    // Sign-out treats 401 as Ok, since the session is then gone anyway, but 400 as Unreachable. A
    // resend is Refused at 429 and Unreachable at 400. The probe takes 403 as a refusal of the
    // session, while a 404 says nothing about it and stays Unreachable.
    const std::vector<Case> cases = {
        {"resend 400", "POST", "/api/auth/resend-verification", {{"status", 400}},
         [&] { return ca::resendVerification(origin, "e@x", quick()).status; }, AccountRequestStatus::Unreachable},
        {"resend 429", "POST", "/api/auth/resend-verification", {{"status", 429}},
         [&] { return ca::resendVerification(origin, "e@x", quick()).status; }, AccountRequestStatus::Refused},
        {"sign-out 401", "POST", "/api/auth/logout", {{"status", 401}},
         [&] { return ca::signOut(origin, "t", quick()).status; }, AccountRequestStatus::Ok},
        {"sign-out 400", "POST", "/api/auth/logout", {{"status", 400}},
         [&] { return ca::signOut(origin, "t", quick()).status; }, AccountRequestStatus::Unreachable},
        {"probe 404", "GET", "/api/auth/me", {{"status", 404}},
         [&] { return ca::probeAccount(origin, "t", quick()).status; }, AccountRequestStatus::Unreachable},
        {"probe 403", "GET", "/api/auth/me", {{"status", 403}},
         [&] { return ca::probeAccount(origin, "t", quick()).status; }, AccountRequestStatus::Refused},
        {"link token refused", "POST", "/api/auth/verify-email", {{"status", 410}},
         [&] { return ca::confirmEmailByToken(origin, "used", quick()).status; }, AccountRequestStatus::Refused},
        {"deletion 500", "DELETE", "/api/auth/account", {{"status", 500}},
         [&] { return ca::deleteAccount(origin, "t", quick()).status; }, AccountRequestStatus::Unreachable},
    };
    for (const Case& c : cases) {
        json script = c.script;
        script["method"] = c.method;
        script["path"] = c.path;
        cloud->script(script);
        EXPECT_EQ(c.call(), c.status) << c.name;
    }
    // The id is a number where a string is needed, so the whole user is rejected despite the 200.
    cloud->script({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 200},
                   {"body", {{"data", {{"id", 5}, {"email", "e"}}}}}});
    EXPECT_EQ(ca::probeAccount(origin, "t", quick()).detail, "the cloud answered with an unusable user");
    // Here the id is a proper string, and only the optional lists hold bad entries: a number among
    // the providers and an identity without a subject.
    cloud->script(json::parse(R"({"method": "GET", "path": "/api/auth/me", "status": 200, "body": {"data": {
        "id": "5", "email": "e", "providers": [1],
        "identities": [{"provider": "steam", "subject": "9"}, {"provider": "apple"}]}}})"));
    const ca::AccountProbe partial = ca::probeAccount(origin, "t", quick());
    ASSERT_EQ(partial.status, AccountRequestStatus::Ok);
    EXPECT_FALSE(partial.account.providers.has_value());
    // One bad entry voids its whole list, so the valid steam identity is not reported alone. The
    // list then reads as unknown, which a Steam binding must not mistake for unlinked.
    EXPECT_FALSE(partial.account.identities.has_value());
}

// Three ways in besides the password: an Apple token that meets an existing account, an email code
// confirmed while a session is held, and a Steam ticket whose subject ends up in the binding.
TEST_F(CloudAccountClient, AppleAndSteamBodiesAndTheKeptSessionOfAnEmailCode) {
    const std::string origin = cloud->origin();
    cloud->addAccount({{"email", "cy@example.test"}, {"password", "pw-cy-1234"}});
    // The account with this email was made with a password, so the Apple sign-in is refused and
    // the answer names the email it collided with.
    const ca::SignIn apple = ca::signInWithApple(origin, "apple-cy@example.test", "n1", quick());
    EXPECT_EQ(apple.status, AccountRequestStatus::Refused);
    EXPECT_EQ(apple.code, "ACCOUNT_EXISTS");
    EXPECT_EQ(apple.email, "cy@example.test");
    EXPECT_EQ(cloud->lastRequest("/api/auth/apple")["body"],
              R"({"identityToken":"apple-cy@example.test","nonce":"n1","offerLink":true})");

    cloud->addSession("tok-kept-cy", "cy@example.test");
    // The last argument is the session the caller already holds. An Ok with keptSession set and an
    // empty session means no new token was issued, so the caller must go on with its own and not
    // overwrite it with the empty one.
    const ca::SignIn kept = ca::verifyEmail(origin, "cy@example.test", "123456", quick(), "tok-kept-cy");
    EXPECT_EQ(kept.status, AccountRequestStatus::Ok);
    EXPECT_TRUE(kept.keptSession);
    EXPECT_TRUE(kept.session.empty());
    // The held session is no part of the body, which has only the code and the email.
    EXPECT_EQ(cloud->lastRequest("/api/auth/verify-email")["body"], R"({"code":"123456","email":"cy@example.test"})");

    const ca::SignIn steam = ca::signInWithSteam(origin, "ticket-7656", quick());
    ASSERT_EQ(steam.status, AccountRequestStatus::Ok);
    // The binding is worked out from the identities in the sign-in answer; the ticket
    // "ticket-7656" comes back as subject "7656".
    const ca::SteamBinding binding = ca::steamBinding(steam.account);
    EXPECT_EQ(binding.state, ca::SteamBindingState::Linked);
    EXPECT_EQ(binding.subject, "7656");
}

// Linked needs exactly one distinct, non-empty steam subject. Unlinked is claimed only when the
// list is known and has no steam entry; what is missing or contradictory stays Undetermined.
TEST(CloudAccountSteamBinding, IdentitiesDecideTheBinding) {
    using ca::SteamBindingState;
    // Only the identities are set, as nothing else in the account should sway the result.
    const auto account = [](std::optional<std::vector<ca::AccountIdentity>> identities) {
        ca::Account a;
        a.identities = std::move(identities);
        return a;
    };
    // An absent list differs from an empty one: the first is Undetermined, the second Unlinked.
    // The provider name is matched by case, so "Steam" does not count. Subject "1" given twice is
    // still one binding, but "1" and "2" conflict and no subject is returned.
    const std::vector<std::pair<ca::Account, ca::SteamBinding>> cases = {
        {account(std::nullopt), {SteamBindingState::Undetermined, ""}},
        {account(std::vector<ca::AccountIdentity>{}), {SteamBindingState::Unlinked, ""}},
        {account({{{"Steam", "1"}}}), {SteamBindingState::Unlinked, ""}},
        {account({{{"steam", "1"}, {"steam", "1"}}}), {SteamBindingState::Linked, "1"}},
        {account({{{"steam", "1"}, {"steam", "2"}}}), {SteamBindingState::Undetermined, ""}},
        {account({{{"steam", ""}}}), {SteamBindingState::Undetermined, ""}},
    };
    for (const auto& [a, binding] : cases) {
        const ca::SteamBinding got = ca::steamBinding(a);
        EXPECT_EQ(got.state, binding.state);
        EXPECT_EQ(got.subject, binding.subject);
    }
}

} // namespace
} // namespace tovarin::player_core::test
