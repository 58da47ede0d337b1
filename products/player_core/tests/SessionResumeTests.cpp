// What a launcher is told about the session before it: failure texts cleaned for the player, and
// the fixed names of end reasons and launch refusal codes.

#include "tovarin/player_core/SessionTypes.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

TEST(SanitizeResumeDetail, KeepsOneSafeLine) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    const std::string a299(299, 'a');
    const std::string a297(297, 'a');
    const Case cases[] = {
        {"", std::nullopt},
        {"\nrest", std::nullopt},
        {"\r\nrest", std::nullopt},
        {"   \t", std::nullopt},
        {"first\nsecond", "first"},
        {"  boot   failed\tat /opt/x/y.js:10, line 3", "boot failed at [path], line 3"},
        {"failed to open \"/home/u/game/main.js\": ENOENT", "failed to open [path]: ENOENT"},
        {"Failed to load 'C:\\Program Files\\x.js' (ENOENT)", "Failed to load [path] (ENOENT)"},
        {"see [/var/log/x.log] and [not a path]", "see [path] and [not a path]"},
        {"cwd=/tmp/run; retry", "cwd=[path]; retry"},
        {"at (/opt/app/main.js:10:4)", "at ([path])"},
        {"Could not open /a/b.json: Permission denied", "Could not open [path] Permission denied"},
        {"x/y/z relative", "x/y/z relative"},
        {"\\\\srv\\f", "[path]"},
        {"open file:/data/x now", "open fil[path] now"},
        {"'/abs unterminated", "[path]"},
        {"error\tcode\x07" "12", "error code 12"},
        {"bidi\xE2\x80\xAEtext", "bidi text"},
        {"c1\xC2\x85here", "c1 here"},
        {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},
        {a299 + "\xC3\xA9zz", a299},
        {a297 + "\xE2\x82\xAC" "zz", a297 + "\xE2\x82\xAC"},
        {a299 + " " + std::string(10, 'b'), a299 + " "},
        {"/", "[path]"},
        {"a/", "a/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitizeResumeDetail(c.input), c.expected) << c.input;
    }
}

TEST(SessionNames, AreFixedAndOutOfRangeValuesAreUnknown) {
    EXPECT_EQ(sessionEndReasonName(SessionEndReason::UserExit), "user-exit");
    EXPECT_EQ(sessionEndReasonName(SessionEndReason::BootFailed), "boot-failed");
    EXPECT_EQ(sessionEndReasonName(SessionEndReason::Crash), "crash");
    EXPECT_EQ(sessionEndReasonName(static_cast<SessionEndReason>(7)), "unknown");
    EXPECT_EQ(launchErrorCodeName(LaunchErrorCode::NotInstalled), "NOT_INSTALLED");
    EXPECT_EQ(launchErrorCodeName(LaunchErrorCode::AlreadyLaunching), "ALREADY_LAUNCHING");
    EXPECT_EQ(launchErrorCodeName(LaunchErrorCode::SignInRequired), "SIGN_IN_REQUIRED");
    EXPECT_EQ(launchErrorCodeName(LaunchErrorCode::Unknown), "UNKNOWN");
    EXPECT_EQ(launchErrorCodeName(static_cast<LaunchErrorCode>(9)), "UNKNOWN");
}

} // namespace
} // namespace tovarin::player_core
