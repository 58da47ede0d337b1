// The launcher's pure records: the channel document, the allowed external destinations, the
// client-event checks and the error-detail cleaner.

#include "tovarin/player_core/ChannelSnapshot.h"
#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/ExternalDestination.h"
#include "tovarin/player_core/SessionTypes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovarin::player_core {
namespace {

TEST(ChannelSnapshotJson, WritesSortedCompactDocuments) {
    // A default snapshot still writes its time, its empty offer list and the source "none", but no
    // developmentCards key. The comparison is on exact text, so key order and the absence of
    // spaces are part of what is checked.
    EXPECT_EQ(serializeChannelSnapshot(ChannelSnapshot{}), R"({"fetchedAtSeconds":0,"offers":[],"source":"none"})");

    ChannelSnapshot snapshot;
    snapshot.source = "live";
    snapshot.fetchedAtSeconds = 1700000000;
    // The three nullopt values leave no key at all in the expected text; they are not written as
    // null. The copy below fills them in, so one snapshot covers both the bare and the full form
    // of an offer.
    ChannelGameOffer plain{"g", "1.0.0", 3, 1024, std::nullopt, true, false, std::nullopt, std::nullopt};
    ChannelGameOffer carded = plain;
    carded.gameId = "c";
    carded.downloadBytes = 512;
    carded.listedAtSeconds = 9;
    // The hero has width 640 but height 0 and is written with neither key, while the 64 by 64 icon
    // gets both: a size appears only when it is complete. The document string is embedded as a
    // JSON object, not as quoted text.
    carded.card = ChannelGameOffer::Card{4, R"({"title":"Comet"})",
                                         {{"hero", "ab", 10, "image/png", 640, 0, true}, {"icon", "cd", 5, "image/png", 64, 64, false}}};
    snapshot.offers = {plain, carded};
    // The same offer twice must come out twice, so the list is written as given, without merging
    // duplicates.
    snapshot.developmentCards = {plain, plain};
    EXPECT_EQ(serializeChannelSnapshot(snapshot),
              R"({"developmentCards":[{"gameId":"g","installable":true,"releaseCounter":3,"sizeBytes":1024,"updateAvailable":false,"version":"1.0.0"},)"
              R"({"gameId":"g","installable":true,"releaseCounter":3,"sizeBytes":1024,"updateAvailable":false,"version":"1.0.0"}],)"
              R"("fetchedAtSeconds":1700000000,"offers":[{"gameId":"g","installable":true,"releaseCounter":3,"sizeBytes":1024,)"
              R"("updateAvailable":false,"version":"1.0.0"},{"card":{"art":[{"available":true,"bytes":10,"mime":"image/png",)"
              R"("role":"hero","sha256":"ab"},{"available":false,"bytes":5,"height":64,"mime":"image/png","role":"icon",)"
              R"("sha256":"cd","width":64}],"cardCounter":4,"document":{"title":"Comet"}},"downloadBytes":512,"gameId":"c",)"
              R"("installable":true,"listedAtSeconds":9,"releaseCounter":3,"sizeBytes":1024,"updateAvailable":false,"version":"1.0.0"}],)"
              R"("source":"live"})");
}

TEST(ChannelSnapshotJson, DropsCardsThatAreNotJsonObjects) {
    // A document nested past any real card is refused before anything converts it recursively.
    std::string deep = "{\"a\":";
    for (int i = 0; i < 100000; ++i) {
        deep += "[";
    }
    // The closing brackets match the opening ones, so this text is well-formed JSON. It has to be
    // refused for its depth, not for its syntax.
    deep += std::string(100000, ']') + "}";
    // The first three documents parse but are not objects, "{broken" and the empty string do not
    // parse, and the last is too deep. All six must end in the same way.
    for (const std::string& document : std::vector<std::string>{"[1]", "42", "\"text\"", "{broken", "", deep}) {
        ChannelSnapshot snapshot;
        ChannelGameOffer offer;
        offer.gameId = "comet-run";
        offer.card = ChannelGameOffer::Card{1, document, {}};
        snapshot.offers = {offer};
        // Capture starts just before the conversion and ends when the text is read, so each round
        // sees its own output only: one line naming the game.
        testing::internal::CaptureStderr();
        const nlohmann::json json = channelSnapshotJson(snapshot);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Channel card dropped for comet-run: invalid document JSON\n");
        // Losing the card must not lose the offer, which keeps its gameId. The substr keeps a
        // failure message short, since the deep document is over 200,000 characters long.
        EXPECT_FALSE(json["offers"][0].contains("card")) << document.substr(0, 16);
        EXPECT_EQ(json["offers"][0]["gameId"], "comet-run");
    }
    ChannelSnapshot bad;
    // The byte 0xFF cannot occur in UTF-8, and the JSON library throws when it has to write it.
    // That exception reaches the caller, unlike a bad card, which is dropped with a log line.
    bad.source = std::string("\xff", 1);
    EXPECT_THROW((void)serializeChannelSnapshot(bad), nlohmann::json::exception);
}

TEST(ExternalDestinations, AcceptOnlyTheirClosedForms) {
    struct Case {
        std::string handle;
        bool accepted;
    };
    // The accepted length runs from 1 to 15 characters: the 15-letter handle passes and the
    // 16-letter one fails. "I" and "Settings" fit that length but are refused, as x.com uses such
    // paths for its own pages; "home1" passes. A dot or a hyphen is refused too.
    for (const Case& c : std::vector<Case>{{"a", true},
                                           {"abcdefghijklmno", true},
                                           {"", false},
                                           {"abcdefghijklmnop", false},
                                           {"who_to_follow", false},
                                           {"I", false},
                                           {"Settings", false},
                                           {"home1", true},
                                           {"tovarin.games", false},
                                           {"to-varin", false}}) {
        const auto destination = ExternalDestination::xProfile(c.handle);
        EXPECT_EQ(destination.has_value(), c.accepted) << c.handle;
        if (destination) {
            EXPECT_EQ(destination->url(), "https://x.com/" + c.handle);
        }
    }
    // An invite code has 2 to 32 characters, shown by a passing and a failing value at each end. A
    // hyphen is accepted here and an underscore is not.
    for (const Case& c : std::vector<Case>{{"a", false},
                                           {"ab", true},
                                           {std::string(32, 'z'), true},
                                           {std::string(33, 'z'), false},
                                           {"a-b", true},
                                           {"a_b", false}}) {
        EXPECT_EQ(ExternalDestination::discordInvite(c.handle).has_value(), c.accepted) << c.handle;
    }
}

TEST(ExternalDestinations, OpenThroughTheOpenerOnlyWhatIsAllowed) {
    // Every opener below that is built on this counter adds to it, including the guarded one, so
    // the totals also prove which requests never reached an opener.
    int opened = 0;
    const ExternalUrlOpener opener = [&opened](const ExternalDestination&) {
        ++opened;
        // The code is set to refused although ok is true; the calls below that expect success look
        // at ok alone.
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    };
    const ExternalUrlOpener throwing = [](const ExternalDestination&) -> OpenUrlResult { throw std::runtime_error("no"); };
    EXPECT_TRUE(openAllowedExternalUrl(opener, kPrivacyPolicyUrl).ok);
    // The address must match in full: one extra slash is enough to refuse it. The platform names
    // in the next two lines are matched by case as well, so "X" and "Discord" fail where "x" and
    // "discord" are known.
    EXPECT_FALSE(openAllowedExternalUrl(opener, std::string(kPrivacyPolicyUrl) + "/").ok);
    EXPECT_FALSE(openSocialProfile(opener, "X", "tovarin").ok);
    EXPECT_FALSE(openCommunityLink(opener, "Discord", "abc").ok);
    EXPECT_TRUE(openCommunityLink(opener, "discord", "abc").ok);
    // Five requests were made, but only the privacy policy and the lower-case discord link got as
    // far as the opener.
    EXPECT_EQ(opened, 2);

    // With an empty opener a valid profile gives unsupported, while a bad handle still gives
    // refused. The destination is therefore judged before the opener is looked at.
    EXPECT_EQ(openSocialProfile({}, "x", "tovarin").code, OpenUrlErrorCode::unsupported);
    EXPECT_EQ(openSocialProfile({}, "x", "bad.handle").code, OpenUrlErrorCode::refused);
    // An exception from the opener comes back as an ordinary refused result and does not leave the
    // call.
    const OpenUrlResult thrown = openSocialProfile(throwing, "x", "tovarin");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.code, OpenUrlErrorCode::refused);

    // The guard shares this flag with its owner and reads it on each call, so clearing it also
    // stops an opener that was handed out earlier. The count goes from 2 to 3 for the first
    // guarded call and stays there for the second.
    auto live = std::make_shared<std::atomic<bool>>(true);
    const ExternalUrlOpener guarded = guardLauncherExternalOpener(opener, live);
    EXPECT_TRUE(guarded(ExternalDestination::privacyPolicy()).ok);
    live->store(false);
    EXPECT_FALSE(guarded(ExternalDestination::privacyPolicy()).ok);
    EXPECT_EQ(opened, 3);
}

ClientEventRecord event(std::string_view type, std::optional<std::int64_t> elapsed = std::nullopt, std::string method = {},
                        std::string code = {}, std::string reason = {}, std::string supportCode = {},
                        std::string screen = {}) {
    // The looked-up type is an optional that is dereferenced unchecked, so a case must use a known
    // type name. Arguments left out become empty strings, which stand for absent fields.
    return ClientEventRecord{*clientEventTypeFromName(type), elapsed, method, code, reason, supportCode, screen};
}

TEST(ClientEventRecords, FollowTheRulesOfTheirType) {
    struct Case {
        ClientEventRecord record;
        bool valid;
        // The launcher's own check is separate from the general one, and neither implies the
        // other: "app_launch" passes only the general check, while "gate_error_shown" with
        // "email-taken" passes only the launcher's.
        bool launcherValid;
    };
    // Many cases sit next to a passing twin that differs in one field. For the support code
    // "abcdef12" passes, while upper case, 7 characters and 9 characters fail. In the same way
    // "terminate" is a reason for app_inactive but not for app_active, and a time of 0 passes
    // where -1 does not.
    const std::vector<Case> cases = {
        {event("app_launch", 0), true, false},
        {event("app_launch", -1), false, false},
        {event("app_launch", 0, "apple"), false, false},
        {event("signin_result", std::nullopt, "apple", "ok"), false, false},
        {event("signin_result", 5, "email", "ok"), false, false},
        {event("signin_result", 5, "apple", "ok"), true, false},
        {event("app_active", 3, {}, {}, "terminate"), false, false},
        {event("app_inactive", std::nullopt, {}, {}, "terminate"), true, false},
        {event("runtime_failure", std::nullopt, {}, {}, "init", "ABCDEF12"), false, false},
        {event("runtime_failure", std::nullopt, {}, {}, "init", "abcdef1"), false, false},
        {event("runtime_failure", std::nullopt, {}, {}, "init", "abcdef123"), false, false},
        {event("runtime_failure", std::nullopt, {}, {}, "init", "abcdef12"), true, false},
        {event("gate_error_shown", std::nullopt, {}, "email-taken"), false, true},
        {event("gate_error_shown", std::nullopt, {}, "rate-limited"), false, false},
        {event("gate_error_shown", std::nullopt, {}, "busy"), true, true},
        {event("signin_tap_steam", std::nullopt, {}, std::string(65, 'a')), false, false},
        {event("signin_view_shown", std::nullopt, {}, {}, {}, {}, "email"), true, true},
        {event("signin_view_shown", std::nullopt, {}, {}, {}, {}, "catalog"), true, false},
        {event("launcher_ready"), true, false},
        {event("signin_tap_apple"), true, true},
        {event("process_hang", 9, {}, {}, {}, "0123abcd"), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientEventRecordValid(c.record), c.valid)
            << static_cast<int>(c.record.type) << " " << c.record.code << c.record.reason << c.record.screen;
        EXPECT_EQ(launcherClientEventRecordValid(c.record), c.launcherValid)
            << static_cast<int>(c.record.type) << " " << c.record.code << c.record.reason << c.record.screen;
    }
    // Normalizing turns the hyphen form into "rate_limited", which the general check then accepts.
    // The rewrite depends on the type: a signin_result keeps "email-taken" as it was.
    EXPECT_EQ(normalizeClientEventRecord(event("gate_error_shown", std::nullopt, {}, "rate-limited")).code, "rate_limited");
    EXPECT_TRUE(clientEventRecordValid(normalizeClientEventRecord(event("gate_error_shown", std::nullopt, {}, "rate-limited"))));
    EXPECT_EQ(normalizeClientEventRecord(event("signin_result", 1, "apple", "email-taken")).code, "email-taken");
    ClientEventRecord outOfRange;
    // A number with no matching type can still be held by the enum, so the check has to refuse it
    // and not assume that each value has a rule.
    outOfRange.type = static_cast<ClientEventType>(24);
    EXPECT_FALSE(clientEventRecordValid(outOfRange));
    EXPECT_FALSE(clientEventTypeFromName("App_launch"));
    EXPECT_EQ(clientEventTypeFromName("process_hang"), ClientEventType::processHang);
}

TEST(ResumeDetail, KeepsOneCleanLineWithoutPaths) {
    struct Case {
        std::string input;
        std::optional<std::string> output;
    };
    // Only the first line is kept, even when it is empty: "\r\nsecond" gives nothing, not
    // "second". Absolute paths become [path] together with the quotes around them, relative ones
    // stay, and control characters, including the bidi override U+202E and U+0085, turn into
    // spaces that are then collapsed and trimmed. Text with nothing left gives nullopt, not an
    // empty string.
    for (const Case& c : std::vector<Case>{
             {"Boot failed\nat /home/player/game.js:1", "Boot failed"},
             {"  Missing\t\tfile  /opt/tovarin/data.bin now ", "Missing file [path] now"},
             {"open(\"/etc/passwd\") failed", "open([path]) failed"},
             {"root=C:\\Games\\x and \\\\server\\share", "root=[path] and [path]"},
             {"a/b is relative", "a/b is relative"},
             {"\r\nsecond", std::nullopt},
             {" \x01\x02 ", std::nullopt},
             {"bidi\xE2\x80\xAE" "text\xC2\x85" "end", "bidi text end"},
         }) {
        EXPECT_EQ(sanitizeResumeDetail(c.input), c.output) << c.input;
    }
    // The two-byte letter would take bytes 300 and 301. The cut falls before the whole letter, so
    // the result has 299 bytes and never ends in half a character.
    const std::string longText = std::string(299, 'a') + "\xC3\xA9" + "tail";
    const std::optional<std::string> cut = sanitizeResumeDetail(longText);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 299u);
}

} // namespace
} // namespace tovarin::player_core
