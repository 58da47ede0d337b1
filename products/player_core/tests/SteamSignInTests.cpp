// Steam and Apple sign-in cannot run on this machine (the Steam session is inert and Linux has no
// Apple provider), so the Steam provider runs over an injected authentication port: the process-wide
// registration, its copies and the late-registration warning, and the ticket answers' words.

#include "tovarin/player_core/SignInService.h"
#include "tovarin/player_core/SteamSignIn.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace tovarin::player_core::test {
namespace {

// Captures the default logger's lines for one scope.
class CapturedLog {
public:
    // The sink keeps the last 64 messages, so a scope that logs more loses its oldest lines and
    // count() no longer sees them. The default logger is remembered here, before the body replaces
    // it.
    CapturedLog()
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), previous_(spdlog::default_logger()) {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("captured", sink_));
    }
    // Puts back the logger found at construction, so nested captures must end in reverse order of
    // their creation.
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    // Counts matching lines, not occurrences: a line holding the text twice adds one. The lines
    // are searched as formatted, so the level in brackets can be part of the text.
    [[nodiscard]] std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const std::string& line : sink_->last_formatted()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Builds a port with fixed answers. The shared counter is held by the release callback, so it
// outlives any copy of the port that the process-wide registration keeps.
SteamAuthPort port(bool available, std::uint64_t steamId, SteamAuthTicket answer,
                   std::shared_ptr<std::atomic<int>> releases) {
    SteamAuthPort p;
    p.available = [available] { return available; };
    p.steamId = [steamId] { return steamId; };
    p.personaName = [] { return std::string("Ada"); };
    // The expectations here are the non-fatal kind because a fatal one returns without a value,
    // which a lambda returning a ticket cannot do.
    p.acquire = [answer](std::string_view identity, std::stop_token, std::chrono::nanoseconds limit) {
        EXPECT_EQ(identity, "olvenmark-catalogue-v1");
        EXPECT_EQ(limit, std::chrono::seconds(30));
        return answer;
    };
    p.release = [releases](std::uint64_t handle) {
        EXPECT_EQ(handle, 77u);
        ++*releases;
    };
    return p;
}

// Runs first in this process: nothing is registered yet.
TEST(SteamSignIn, RegistrationNeedsAUsableServiceAndAKnownUserAndReachesLaterCopiesOnly) {
    auto releases = std::make_shared<std::atomic<int>>(0);
    {
        // The inner scope ends this capture before the second one starts, so the counts further
        // down begin at zero.
        CapturedLog log;
        installSteamSignInProvider(std::nullopt);
        EXPECT_EQ(log.count("Steam sign-in not registered | available=false steam_id_known=false"), 1u);
        // An available service with a Steam id of 0 counts as an unknown user, so this port is
        // turned down as well.
        installSteamSignInProvider(port(true, 0, {}, releases));
        EXPECT_EQ(log.count("Steam sign-in not registered | available=true steam_id_known=false"), 1u);
    }
    EXPECT_FALSE(makePlatformSteamIdentity());
    EXPECT_FALSE(makePlatformSteamSubject());
    SignInService::Options options;
    // Taken while nothing is registered, so it is empty; the end of the test checks that the later
    // registration does not fill it.
    options.steamIdentity = makePlatformSteamIdentity();
    EXPECT_FALSE(SignInService(options).supportsSteam());

    CapturedLog log;
    installSteamSignInProvider(port(true, 76561198000000001ull, {"issued", "", "0a1b", 77, 76561198000000001ull}, releases));
    // The late-registration line also contains "Steam sign-in registered"; the level prefix keeps
    // it out of this count.
    EXPECT_EQ(log.count("[info] Steam sign-in registered"), 1u);
    EXPECT_EQ(log.count("Steam sign-in registered after a composition already snapshotted it"), 1u);
    const auto identity = makePlatformSteamIdentity();
    // Fatal, since the lines below call what was returned.
    ASSERT_TRUE(identity);
    EXPECT_EQ(makePlatformSteamSubject()(), "76561198000000001");
    EXPECT_EQ(makePlatformSteamPersona()(), "Ada");
    SteamIdentity got = identity({});
    EXPECT_EQ(got.ticket, "0a1b");
    EXPECT_EQ(got.subject, "76561198000000001");
    // Hands back handle 77 through the port's release callback, which raises the shared count from
    // 0 to 1.
    got.release();
    EXPECT_EQ(releases->load(), 1);
    // A copy taken earlier keeps what it copied.
    EXPECT_FALSE(options.steamIdentity);

    // Even with a provider set explicitly, none is offered on this platform.
    setPlatformAppleIdentityProvider([](std::stop_token) { return AppleIdentity{"token", "nonce", "", ""}; });
    EXPECT_FALSE(makePlatformAppleIdentity());
}

TEST(SteamSignIn, TicketAnswersBecomeWordsAndSentences) {
    struct Case {
        SteamAuthTicket ticket;
        std::string code, message, subject;
    };
    // The reason can outweigh the status: "unavailable" with "shutdown" reads as cancelled, but
    // with "unavailable" as unsupported. A Steam id of 0 gives an empty subject, while 9 gives "9"
    // even though the ticket failed.
    const std::vector<Case> cases = {
        {{"cancelled", "stopped", "", 1, 5}, "cancelled", "Steam sign-in was cancelled", "5"},
        {{"unavailable", "shutdown", "", 1, 0}, "cancelled", "Steam sign-in was cancelled", ""},
        {{"unavailable", "unavailable", "", 1, 0}, "unsupported", "This device has no Steam sign-in", ""},
        {{"failed", "logged_out", "", 1, 0}, "refused", "Steam is offline or signed out. Sign in to Steam and try again",
         ""},
        {{"failed", "timeout", "", 1, 9}, "timeout", "Steam did not answer in time. Try again", "9"},
        {{"failed", "busy", "", 1, 0}, "busy", "Another Steam sign-in is already running", ""},
        {{"failed", "sdk_error:k_EResultFail", "", 1, 0}, "refused",
         "Steam did not issue a sign-in ticket. Restart Steam and try again", ""},
    };
    for (const Case& c : cases) {
        int released = 0;
        const SteamIdentity identity = steamIdentityFromTicket(c.ticket, [&] { ++released; });
        EXPECT_TRUE(identity.ticket.empty());
        EXPECT_EQ(identity.code, c.code) << c.ticket.reason;
        EXPECT_EQ(identity.message, c.message) << c.ticket.reason;
        EXPECT_EQ(identity.subject, c.subject) << c.ticket.reason;
        // A failed answer still carries its release callback, and calling it must run that
        // callback exactly once.
        identity.release();
        EXPECT_EQ(released, 1);
    }
}

} // namespace
} // namespace tovarin::player_core::test
