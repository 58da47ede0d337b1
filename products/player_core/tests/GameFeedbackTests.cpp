// Game feedback and reports against the fake cloud over TLS: the requests the clients send, how each
// answer becomes a status, the refusal text cut at a character boundary, and the services' texts.

#include "FakeCloud.h"
#include "tovarin/player_core/GameFeedback.h"

#include <gtest/gtest.h>

namespace tovarin::player_core::test {
namespace {

using nlohmann::json;

// One fake cloud serves every test of this fixture, so accounts, sessions, stored feedback and
// logged requests carry over from one test to the next. A test that counts stored entries has to
// allow for what earlier tests left behind.
class GameFeedbackCloud : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cloud = new FakeCloud();
        cloud->addAccount({{"email", "ada@example.test"}, {"password", "pw-ada-123"}});
        cloud->addSession("tok-ada", "ada@example.test");
    }
    static void TearDownTestSuite() {
        delete cloud;
        cloud = nullptr;
    }
    static FakeCloud* cloud;
};
FakeCloud* GameFeedbackCloud::cloud = nullptr;

TEST(GameFeedbackText, RefusalTextsAreCutAtACharacterBoundary) {
    const std::string ascii(401, 'a');
    // With a limit of 400 the cut would keep byte 399 and lose byte 400, which leaves half a
    // character, so the cut moves back to 399.
    const std::string two = std::string(399, 'a') + "\xC3\xA9" + "tail";   // bytes 399-400 are one character
    // Here two of the three bytes would fit below the limit. The cut has to go back over both, to
    // 398, and not by a single byte.
    const std::string three = std::string(398, 'a') + "\xE2\x82\xAC" + "x"; // bytes 398-400 are one character
    // The limit falls exactly between two characters, so nothing has to be given back and the full
    // 400 bytes stay.
    const std::string starts = std::string(400, 'a') + "\xC3\xA9";          // byte 400 begins a character
    EXPECT_EQ(cutAtCharacterBoundary(std::string(400, 'a'), 400).size(), 400u);
    EXPECT_EQ(cutAtCharacterBoundary(ascii, 400).size(), 400u);
    EXPECT_EQ(cutAtCharacterBoundary(two, 400).size(), 399u);
    EXPECT_EQ(cutAtCharacterBoundary(three, 400).size(), 398u);
    EXPECT_EQ(cutAtCharacterBoundary(starts, 400).size(), 400u);
}

TEST_F(GameFeedbackCloud, FeedbackPostsAreSortedCompactJsonWithTheSessionCookie) {
    // The address carries a path of its own, yet the request is looked up under
    // /api/games/feedback below: the client keeps the origin and drops the rest.
    const FeedbackPostResult posted =
        postFeedback(cloud->origin() + "/some/path/", "tok-ada", {"comet-run", true, "fun \xC3\xA9t\xC3\xA9", 3}, 15000, {});
    EXPECT_EQ(posted.status, FeedbackPostStatus::Accepted);
    const json request = cloud->lastRequest("/api/games/feedback");
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["body"], "{\"comment\":\"fun \xC3\xA9t\xC3\xA9\",\"feedbackEpoch\":3,\"gameId\":\"comet-run\","
                               "\"sentiment\":\"positive\"}");
    EXPECT_EQ(loggedHeader(request, "cookie"), "session=tok-ada");
    EXPECT_EQ(loggedHeader(request, "user-agent"), "TOVarinFeedback/1.0");

    (void)postFeedback(cloud->origin(), "tok-ada", {"comet-run", false, "", -2}, 15000, {});
    // A post without a comment leaves the key out of the body altogether, and a negative epoch is
    // sent as it is.
    EXPECT_EQ(cloud->lastRequest("/api/games/feedback")["body"],
              R"({"feedbackEpoch":-2,"gameId":"comet-run","sentiment":"negative"})");

    const std::optional<OwnFeedback> own = fetchOwnFeedback(cloud->origin(), "tok-ada", 15000, {});
    ASSERT_TRUE(own.has_value());
    // Both posts name the same game, yet two answers come back: the epochs 3 and -2 keep them
    // apart, and the later post stands second.
    ASSERT_EQ(own->answers.size(), 2u);
    EXPECT_EQ(own->answers[1].feedbackEpoch, -2);
    // Without a session the result is no value at all, which a caller can tell from an account
    // that has an empty list.
    EXPECT_FALSE(fetchOwnFeedback(cloud->origin(), "", 15000, {}).has_value());
    EXPECT_EQ(postFeedback(cloud->origin(), "", {"g", true, "", 1}, 15000, {}).status, FeedbackPostStatus::SignedOut);
    // The token is not empty here, so it is the scheme of the address that gets the post turned
    // down, with a text of the client's own.
    EXPECT_EQ(postFeedback("ftp://127.0.0.1", "t", {"g", true, "", 1}, 15000, {}).message,
              "the cloud address is unusable");
}

TEST_F(GameFeedbackCloud, EachAnswerToAFeedbackPostOrAReportBecomesItsStatus) {
    // This text is 399 + 2 = 401 bytes long, one over the limit, and its last character straddles
    // byte 400. The case that uses it therefore expects 399 letters.
    const std::string longMessage = std::string(399, 'm') + "\xC3\xA9";
    // One scripted answer is played to both clients, each with its own expected status. The
    // message counts only where that status is Refused.
    struct Case {
        json script;
        FeedbackPostStatus feedback;
        ReportPostStatus report;
        std::string message;
    };
    // A plain 200 does not count as acceptance. The 429 row is the one where the clients differ: a
    // report becomes RateLimited, feedback Unreachable. A refusal takes its text from
    // error.message alone, so a body that is not JSON, or an error that is a bare string, still
    // gives Refused but with no text.
    const std::vector<Case> cases = {
        {{{"status", 200}}, FeedbackPostStatus::Unreachable, ReportPostStatus::Unreachable, ""},
        {{{"status", 401}}, FeedbackPostStatus::SignedOut, ReportPostStatus::SignedOut, ""},
        {{{"status", 429}}, FeedbackPostStatus::Unreachable, ReportPostStatus::RateLimited, ""},
        {{{"status", 403}, {"body", {{"error", {{"message", "not yours"}}}}}}, FeedbackPostStatus::Refused,
         ReportPostStatus::Refused, "not yours"},
        {{{"status", 403}, {"body", {{"error", {{"message", longMessage}}}}}}, FeedbackPostStatus::Refused,
         ReportPostStatus::Refused, std::string(399, 'm')},
        {{{"status", 404}, {"body", "no json"}}, FeedbackPostStatus::Refused, ReportPostStatus::Refused, ""},
        {{{"status", 422}, {"body", {{"error", "plain"}}}}, FeedbackPostStatus::Refused, ReportPostStatus::Refused, ""},
        {{{"status", 503}}, FeedbackPostStatus::Unreachable, ReportPostStatus::Unreachable, ""},
        {{{"drop", true}}, FeedbackPostStatus::Unreachable, ReportPostStatus::Unreachable, ""},
        {{{"oversize", true}}, FeedbackPostStatus::Unreachable, ReportPostStatus::Unreachable, ""},
        {{{"redirect", true}}, FeedbackPostStatus::Unreachable, ReportPostStatus::Unreachable, ""},
    };
    for (const Case& c : cases) {
        // The copy receives the method and path, while the case keeps its short script for the
        // failure output.
        json script = c.script;
        script["method"] = "POST";
        script["path"] = "/api/games/feedback";
        cloud->script(script);
        const FeedbackPostResult feedback = postFeedback(cloud->origin(), "tok-ada", {"g", true, "", 1}, 15000, {});
        EXPECT_EQ(feedback.status, c.feedback) << c.script.dump();
        // For a status other than Refused the message has to be empty, even if the answer had a
        // body.
        EXPECT_EQ(feedback.message, c.feedback == FeedbackPostStatus::Refused ? c.message : "") << c.script.dump();
        script["path"] = "/api/games/reports";
        // The script names a path, so it is handed over a second time for the reports endpoint
        // before the report is posted.
        cloud->script(script);
        const ReportPostResult report = postReport(cloud->origin(), "tok-ada", {"g", "cheating", ""}, 15000, {});
        EXPECT_EQ(report.status, c.report) << c.script.dump();
        EXPECT_EQ(report.message, c.report == ReportPostStatus::Refused ? c.message : "") << c.script.dump();
    }
}

TEST_F(GameFeedbackCloud, AReportGoesToThePluralPathWithACookieOnlyWhenSignedIn) {
    ASSERT_EQ(postReport(cloud->origin(), "", {"comet-run", "cheating", "seen twice"}, 15000, {}).status,
              ReportPostStatus::Accepted);
    const json anonymous = cloud->lastRequest("/api/games/reports");
    // As with feedback, the exact text is compared, which fixes sorted keys without spaces.
    EXPECT_EQ(anonymous["body"], R"({"detail":"seen twice","gameId":"comet-run","reason":"cheating"})");
    EXPECT_EQ(loggedHeader(anonymous, "cookie"), "");
    EXPECT_EQ(loggedHeader(anonymous, "user-agent"), "TOVarinReport/1.0");
    ASSERT_EQ(postReport(cloud->origin(), "tok-ada", {"comet-run", "", ""}, 15000, {}).status,
              ReportPostStatus::Accepted);
    const json signedIn = cloud->lastRequest("/api/games/reports");
    // An empty detail is left out of the body, but an empty reason is still sent as a key.
    EXPECT_EQ(signedIn["body"], R"({"gameId":"comet-run","reason":""})");
    EXPECT_EQ(loggedHeader(signedIn, "cookie"), "session=tok-ada");
    // The body names no account, so the cloud can know the reporter's address only through the
    // session cookie.
    EXPECT_EQ(cloud->state()["reports"].back()["email"], "ada@example.test");
}

TEST(GameFeedbackServices, ServicesTurnPostOutcomesIntoTheLauncherTexts) {
    // This reader ignores the path and origin and reports a stored session, so no file is needed
    // and the outcome depends on the injected poster alone.
    const auto present = [](const std::filesystem::path&, std::string_view) {
        CloudSessionRead read;
        read.status = CloudSessionReadStatus::Present;
        read.session = "tok";
        return read;
    };
    // A default CloudSessionRead counts as no session, as the sign-in text further down shows.
    const auto absent = [](const std::filesystem::path&, std::string_view) { return CloudSessionRead{}; };
    // Each row holds the post's outcome, then the expected code and message. A refusal passes the
    // cloud's own text on when there is one ("closed") and falls back to a fixed sentence when
    // there is none.
    const std::vector<std::tuple<FeedbackPostResult, std::string, std::string>> feedbackCases = {
        {{FeedbackPostStatus::Accepted, ""}, "", ""},
        {{FeedbackPostStatus::Refused, "closed"}, "refused", "closed"},
        {{FeedbackPostStatus::Refused, ""}, "refused", "The cloud refused the feedback"},
        {{FeedbackPostStatus::SignedOut, ""}, "signed-out", "Sign in again to send feedback"},
        {{FeedbackPostStatus::Unreachable, ""}, "unreachable", "The cloud could not be reached"},
    };
    for (const auto& [posted, code, message] : feedbackCases) {
        // The init-capture gives the lambda its own copy of the outcome instead of tying it to the
        // loop's tuple.
        FeedbackService::Options options{"https://cloud.test", "/x/console-session.json",
                                         [posted = posted](auto&&...) { return posted; }, {}, present, {}, 3600};
        const FeedbackService service(std::move(options));
        const AccountActionResult r = service.plan({"comet-run", true, "", 1}).work({});
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.message, message);
    }
    FeedbackService::Options signedOut{"https://cloud.test", "/x/console-session.json", {}, {}, absent, {}, 3600};
    const FeedbackService noSession(std::move(signedOut));
    // The session is read when the work runs, so the sign-in text comes out of work. An empty game
    // id is known at once and is answered in immediate, before there is any work.
    EXPECT_EQ(noSession.plan({"comet-run", true, "", 1}).work({}).message, "Sign in to send feedback");
    EXPECT_EQ(noSession.plan({"", true, "", 1}).immediate.message, "A game is required");

    const std::vector<std::tuple<ReportPostResult, std::string, std::string>> reportCases = {
        {{ReportPostStatus::Accepted, ""}, "", ""},
        {{ReportPostStatus::Refused, ""}, "refused", "The report was not accepted"},
        {{ReportPostStatus::SignedOut, ""}, "signed-out", "Sign in to send this report."},
        {{ReportPostStatus::RateLimited, ""}, "rate-limited",
         "Too many reports from this network. Try again in a few minutes."},
        {{ReportPostStatus::Unreachable, ""}, "unreachable", "The report could not be sent"},
    };
    for (const auto& [posted, code, message] : reportCases) {
        // The poster overwrites this value. If the service never called it, the token would still
        // read "unset" and the last check would fail, so that check proves both the call and its
        // empty token.
        std::string token = "unset";
        const ReportService service({"https://cloud.test", "/x/console-session.json",
                                     [&, posted = posted](std::string_view, std::string_view t, const GameReport&,
                                                          std::stop_token) {
                                         token = std::string(t);
                                         return posted;
                                     },
                                     absent});
        // There is no stored session, yet the report goes out: unlike feedback, a report may be
        // anonymous.
        const AccountActionResult r = service.plan({"comet-run", "cheating", ""}).work({});
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.message, message);
        EXPECT_EQ(token, "");
    }
}

TEST_F(GameFeedbackCloud, TheOwnFeedbackListFollowsTheStoredSession) {
    net_testing::ScratchDir dir;
    const std::filesystem::path sessionPath = dir.path() / "console-session.json";
    ASSERT_EQ(writeCloudSession(sessionPath, cloud->origin(), "tok-ada"), "");
    // The empty members leave the service to its own poster, fetcher and session reader, so this
    // test runs over the real client and the file written above. Only the clock is fixed, which
    // makes the fetch time checkable.
    FeedbackService service({cloud->origin(), sessionPath, {}, {}, {}, [] { return std::int64_t{1700000000}; }, 3600});
    EXPECT_EQ(service.snapshot().fetchedAtSeconds, 0);
    ASSERT_TRUE(service.plan({"nova-drift", true, "", 7}).work({}).ok);
    // Polls every 5 ms for up to 20 seconds. The condition is evaluated once more after the loop,
    // so the answer reflects the state at the end and not just that time ran out.
    const auto waitFor = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    service.requestRefresh();
    // The refresh finishes in the background, hence the wait. The check looks for one game rather
    // than an exact list because the shared cloud may hold this account's feedback from other
    // tests.
    ASSERT_TRUE(waitFor([&] {
        const OwnFeedbackSnapshot s = service.snapshot();
        return std::any_of(s.games.begin(), s.games.end(), [](const auto& g) { return g.gameId == "nova-drift"; });
    }));
    EXPECT_EQ(service.snapshot().fetchedAtSeconds, 1700000000);
    ASSERT_EQ(clearCloudSession(sessionPath), "");
    // With the session file cleared, a refresh has to empty the list. Keeping the old one would
    // show a signed-out user the answers of the previous account.
    service.requestRefresh();
    EXPECT_TRUE(waitFor([&] { return service.snapshot().games.empty(); }));
}

} // namespace
} // namespace tovarin::player_core::test
