// The account watch over injected session and cloud hooks: what it publishes for each stored session
// and cloud answer, what it removes or rewrites, which hook it calls, and how refreshNow waits.

#include "FakeCloud.h"
#include "tovarin/player_core/AccountWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace tovarin::player_core::test {
namespace {

namespace ca = cloud_account;
using SV = std::string_view;
using ca::AccountRequestStatus;

// Scripted answers and a log of hook calls, shared between the test thread and the watch thread,
// so access while a watch is running needs the mutex. The hooks hold it by shared_ptr, which keeps
// it alive as long as any of them exists.
struct World {
    std::mutex mutex;
    ca::CloudSessionRead stored; // what readSession answers
    ca::AccountProbe probe;
    // When not empty, the clear hook fails with this text and leaves the stored session in place.
    std::string clearFailure;
    std::vector<std::string> events;
    int probes = 0;

    // Takes the mutex itself, so a hook that already holds it must append to events directly;
    // locking a std::mutex twice on one thread is undefined.
    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
};

ca::CloudSessionRead present(std::string token, ca::CloudSessionIdentity identity = {}, std::string method = "password") {
    ca::CloudSessionRead read;
    read.status = ca::CloudSessionReadStatus::Present;
    read.session = std::move(token);
    read.identity = std::move(identity);
    read.method = std::move(method);
    return read;
}

// Builds options whose hooks answer from the World and log their calls in order. A test can
// replace or add single hooks before it constructs the watch.
AccountWatch::Options watchOptions(const std::shared_ptr<World>& w) {
    AccountWatch::Options o;
    o.origin = "https://cloud.test";
    // The hooks below ignore the path they are given, so no file has to exist there.
    o.sessionPath = "/nonexistent/console-session.json";
    o.readSession = [w](const std::filesystem::path&, SV) {
        std::lock_guard lock(w->mutex);
        return w->stored;
    };
    o.probe = [w](SV, SV, std::stop_token) {
        std::lock_guard lock(w->mutex);
        // Counted apart from events, so a test can show that the cloud was not asked at all.
        ++w->probes;
        return w->probe;
    };
    o.clearRejectedSession = [w](const std::filesystem::path&, SV, SV token) {
        std::lock_guard lock(w->mutex);
        // Logged before the failure check, so a clear that fails still appears in the events.
        w->events.push_back("clear " + std::string(token));
        if (!w->clearFailure.empty()) return w->clearFailure;
        // An emptied store makes the next read look like no session and makes sessionHoldsToken
        // answer false.
        w->stored = {};
        return std::string();
    };
    o.discardSession = [w](const std::filesystem::path&, SV, SV token, const ca::CloudSessionIdentity&) {
        std::lock_guard lock(w->mutex);
        w->events.push_back("discard " + std::string(token));
        w->stored = {};
        return ca::CloudSessionClearResult{ca::CloudSessionClearStatus::Removed, {}};
    };
    o.signOutSession = [w](SV, SV token, std::stop_token) { w->note("sign out " + std::string(token)); };
    o.updateSessionIdentity = [w](const std::filesystem::path&, SV, SV, const ca::CloudSessionIdentity&,
                                  const ca::CloudSessionIdentity& identity) {
        std::lock_guard lock(w->mutex);
        // An identity with empty fields is logged as "mirror :", which is how the removal of a
        // stored identity shows up in the expected events.
        w->events.push_back("mirror " + identity.provider + ":" + identity.subject);
        // Kept in the store, so a later read returns the corrected identity and not the one that
        // caused the rewrite.
        w->stored.identity = identity;
        return ca::CloudSessionIdentityUpdate{ca::CloudSessionIdentityUpdateStatus::Updated, 0, {}};
    };
    o.sessionHoldsToken = [w](const std::filesystem::path&, SV, SV token) -> os::Expected<bool, std::string> {
        std::lock_guard lock(w->mutex);
        return w->stored.status == ca::CloudSessionReadStatus::Present && w->stored.session == token;
    };
    o.eraseAccountState = [w] {
        w->note("erase");
        return true;
    };
    o.onSessionValidated = [w](const std::string& token) { w->note("validated " + token); };
    o.onSignedOut = [w] { w->note("signed out"); };
    o.onForeignSessionKept = [w] { w->note("foreign kept"); };
    return o;
}

// Identities left at nullopt mean the cloud said nothing about them; an empty vector means the
// account has none. The case table needs both: the plain sign-in expects no mirror call, while an
// empty list against a stored Steam identity expects one.
ca::AccountProbe resolved(std::string email, std::optional<std::vector<ca::AccountIdentity>> identities = std::nullopt) {
    ca::AccountProbe probe;
    probe.status = AccountRequestStatus::Ok;
    probe.account.email = std::move(email);
    probe.account.providers = std::vector<std::string>{"password"};
    probe.account.emailVerified = true;
    probe.account.identities = std::move(identities);
    return probe;
}

TEST(AccountWatch, EachStoredSessionAndCloudAnswerGivesItsSnapshotAndHooks) {
    struct Case {
        const char* name;
        ca::CloudSessionRead stored;
        ca::AccountProbe probe;
        std::string clearFailure;
        AccountStatus status;
        std::vector<std::string> events;
    };
    ca::CloudSessionRead unusable;
    unusable.status = ca::CloudSessionReadStatus::Unusable;
    unusable.detail = "session file is a symlink";
    ca::CloudSessionRead otherOrigin;
    otherOrigin.status = ca::CloudSessionReadStatus::OtherOrigin;
    ca::AccountProbe rejected;
    rejected.status = AccountRequestStatus::Refused;
    ca::AccountProbe unreachable;
    // Only the detail is set. The status stays at its default, which the watch is expected to
    // report as unreachable.
    unreachable.detail = "the cloud answered 503";
    // Events are compared in full and in order. With a clear that fails, the snapshot is still
    // anonymous but "signed out" must not follow; an unreachable cloud runs no logged hook, so the
    // session stays stored.
    const std::vector<Case> cases = {
        {"no session", {}, {}, "", AccountStatus::anonymous, {"signed out"}},
        {"other origin", otherOrigin, {}, "", AccountStatus::anonymous, {"signed out"}},
        {"unusable file", unusable, {}, "", AccountStatus::anonymous, {"signed out"}},
        {"signed in", present("tok-1"), resolved("ada@example.test"), "", AccountStatus::signedIn, {"validated tok-1"}},
        {"rejected", present("tok-1"), rejected, "", AccountStatus::anonymous, {"clear tok-1", "signed out"}},
        {"rejected and stuck", present("tok-1"), rejected, "read-only", AccountStatus::anonymous, {"clear tok-1"}},
        {"unreachable", present("tok-1"), unreachable, "", AccountStatus::unreachable, {}},
        {"bound to Steam, stored without identity", present("tok-1"),
         resolved("ada@example.test", std::vector<ca::AccountIdentity>{{"steam", "42"}}), "", AccountStatus::signedIn,
         {"mirror steam:42", "validated tok-1"}},
        {"unlinked, stored with Steam", present("tok-1", {"steam", "42"}),
         resolved("ada@example.test", std::vector<ca::AccountIdentity>{}), "", AccountStatus::signedIn,
         {"mirror :", "validated tok-1"}},
    };
    for (const Case& c : cases) {
        // A new World and watch for each row keep events and stored sessions from carrying over.
        auto world = std::make_shared<World>();
        world->stored = c.stored;
        world->probe = c.probe;
        world->clearFailure = c.clearFailure;
        auto watch = std::make_unique<AccountWatch>(watchOptions(world));
        // The first refresh alone: a request of our own could make a second one.
        watch->waitForFirstAnswer();
        // Copied before the reset, because the watch no longer exists when the expectations run.
        const AccountSnapshot snapshot = watch->snapshot();
        watch.reset(); // the hooks run after the publication, on the watch thread that this joins
        EXPECT_EQ(snapshot.status, c.status) << c.name;
        EXPECT_GE(snapshot.refreshGeneration, 1u) << c.name;
        if (c.status == AccountStatus::signedIn) {
            EXPECT_EQ(snapshot.email, "ada@example.test");
            EXPECT_EQ(snapshot.signedInWith, "password");
            EXPECT_EQ(snapshot.emailVerified, true);
        } else {
            EXPECT_EQ(snapshot.email, "") << c.name;
        }
        std::lock_guard lock(world->mutex);
        EXPECT_EQ(world->events, c.events) << c.name;
    }
}

TEST(AccountWatch, ASessionOfAnotherLocalSteamUserIsDiscardedBeforeAnyProbe) {
    auto world = std::make_shared<World>();
    world->stored = present("tok-a", {"steam", "111"}, "steam");
    world->probe = resolved("ada@example.test");
    AccountWatch::Options options = watchOptions(world);
    // The stored session belongs to subject 111 and the local user is 222. This mismatch alone
    // must end the session, although the probe would have resolved the account.
    options.currentSteamSubject = [] { return std::string("222"); };
    auto watch = std::make_unique<AccountWatch>(std::move(options));
    watch->waitForFirstAnswer();
    EXPECT_EQ(watch->snapshot().status, AccountStatus::anonymous);
    watch.reset();
    std::lock_guard lock(world->mutex);
    EXPECT_EQ(world->probes, 0);
    // The order is part of the expectation: the local session goes first, then the account state,
    // then the cloud logout, and the signed-out notice comes last.
    EXPECT_EQ(world->events, (std::vector<std::string>{"discard tok-a", "erase", "sign out tok-a", "signed out"}));
}

TEST(AccountWatch, AStoppedRefreshRequestReturnsAndWithdrawsTheAnswer) {
    auto world = std::make_shared<World>();
    world->stored = present("tok-1");
    world->probe = resolved("ada@example.test");
    AccountWatch watch(watchOptions(world));
    // A default stop_token can never be stopped, so this call waits until the answer is published.
    watch.refreshNow({});
    ASSERT_EQ(watch.snapshot().status, AccountStatus::signedIn);
    std::stop_source stopped;
    // Stopped before the call, so refreshNow receives a token that has already been cancelled and
    // does not race with a refresh in progress.
    stopped.request_stop();
    watch.refreshNow(stopped.get_token());
    EXPECT_EQ(watch.snapshot().status, AccountStatus::unknown);
    // The unanswered state is stale: the next reader's request brings an answer back.
    watch.refreshNow({});
    EXPECT_EQ(watch.snapshot().status, AccountStatus::signedIn);
}

// A session file that others may read holds a leaked token: the watch signs it out at the cloud
// (the ledger shows the logout with that token) and removes the file. A private file of the same
// token is used as before.
TEST(AccountWatchCloud, ASessionFileReadableByOthersIsSignedOut) {
    FakeCloud cloud;
    cloud.addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-123"}});
    // The private mode runs last on purpose of its check: by then the cloud's log already holds
    // logouts from the two earlier rounds.
    for (const mode_t mode : {0644, 0640, 0600}) {
        SCOPED_TRACE(mode);
        // The mode is printed in decimal, so 0644 gives "tok-mode-420" and 0600 gives
        // "tok-mode-384". A token per round lets a logout be matched to its file.
        const std::string token = "tok-mode-" + std::to_string(mode);
        cloud.addSession(token, "ada@example.test");
        const std::filesystem::path path = cloud.scratch() / std::to_string(mode) / "console-session.json";
        ASSERT_EQ(writeCloudSession(path, cloud.origin(), token), "");
        // Set after the write, so the file has exactly this mode whatever mode it was created
        // with.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        // No hooks are injected here, so the watch works on the real file and talks to the fake
        // cloud.
        AccountWatch::Options o;
        o.origin = cloud.origin();
        o.sessionPath = path;
        AccountWatch watch(std::move(o));
        watch.refreshNow({});
        const nlohmann::json logout = cloud.lastRequest("/api/auth/logout");
        if (mode == 0600) {
            EXPECT_EQ(watch.snapshot().status, AccountStatus::signedIn);
            EXPECT_TRUE(std::filesystem::exists(path));
            // The latest logout may be the one from the 0640 round, with "session=tok-mode-416".
            // The check is therefore that this token was not signed out, not that the log is
            // empty.
            EXPECT_TRUE(logout.is_null() || loggedHeader(logout, "cookie") != "session=" + token);
        } else {
            EXPECT_EQ(watch.snapshot().status, AccountStatus::anonymous);
            EXPECT_FALSE(std::filesystem::exists(path));
            // Stops the test here, since there would be no logged request to read the cookie from.
            ASSERT_FALSE(logout.is_null());
            EXPECT_EQ(loggedHeader(logout, "cookie"), "session=" + token);
        }
    }
}

} // namespace
} // namespace tovarin::player_core::test
