// The desktop opener starts the URL handler found on PATH with the page as its only argument.

#include "TestBundles.h"
#include "tovarin/player_core/PlatformExternalUrl.h"
#include "tovarin/steamworks/SteamSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tovarin::player_core {
namespace {

namespace bt = bundle_loader::testing;

// The tests drive ExternalUrlOpener from both ends: one runs a real shell script as the desktop
// handler and reads back what it wrote, the other replaces the overlay and the system opener with
// in-memory recorders and checks which of them was asked. PathOverride changes the process-wide
// PATH for its scope, so the handler lookup sees just the scratch directory, and OverlaySession
// returns a preset outcome. Both tests open the privacy policy page and compare the URL that
// arrived with kPrivacyPolicyUrl.
class PathOverride {
public:
    explicit PathOverride(const std::filesystem::path& dir) {
        // Copied into a string before setenv runs, because the pointer from getenv may not survive
        // a change to the variable.
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(PlatformExternalUrl, StartsTheDesktopHandlerWithThePageOrSaysItIsUnsupported) {
    bt::ScratchDirectory scratch;
    const auto handler = scratch.path() / "bin" / "xdg-open";
    // The script writes a .tmp file and then renames it to this path, so the polling loop below
    // can't read a half-written result.
    const auto opened = scratch.path() / "opened";
    // PATH holds only the handler, so the script names every other program by its path.
    bt::writeFile(handler, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '" + opened.string() + ".tmp'\n" +
                               "/bin/mv '" + opened.string() + ".tmp' '" + opened.string() + "'\n");
    // The owner's execute bit lets the script be started as a program.
    ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
    {
        PathOverride path(scratch.path() / "bin");
        // The session provider returns null, so no overlay takes part and the page goes to the
        // desktop handler.
        const ExternalUrlOpener open = makePlatformExternalUrl([] { return nullptr; });
        const OpenUrlResult result = open(ExternalDestination::privacyPolicy());
        EXPECT_TRUE(result.ok);
        // The handler is a separate process and may finish after open() returns, so its output is
        // awaited for up to 10 seconds. On a timeout the text stays empty and the comparison
        // fails.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(opened);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The script prints its first argument and its argument count, so the "|1" suffix shows
        // that the URL arrived as one argument.
        EXPECT_EQ(text, std::string(kPrivacyPolicyUrl) + "|1");
        // The same opener object worked a moment ago, so the unsupported result shows that the
        // handler is looked for on each call and not once at creation.
        std::filesystem::remove(handler);
        const OpenUrlResult missing = open(ExternalDestination::privacyPolicy());
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.code, OpenUrlErrorCode::unsupported);
    }
}

// A Steam session whose overlay gives a fixed answer and records the pages it was asked for.
class OverlaySession final : public steamworks::SteamSession {
public:
    explicit OverlaySession(int answer) : answer_(answer) {}
    bool available() const override { return true; }
    bool onSteamDeck() const override { return false; }
    bool needsPresent() const override { return false; }
    bool overlayActive() const override { return false; }
    void pump() override {}
    steamworks::OverlayPageOutcome openOverlayWebPage(std::string_view url) override {
        // Recorded before the answer is given, so a page counts as asked for even when the outcome
        // is a refusal.
        pages.emplace_back(url);
        // The cast lets the case table choose outcomes by raw number.
        return static_cast<steamworks::OverlayPageOutcome>(answer_);
    }
    void subscribe(int, std::function<void(const void*, int)>) override {}
    bool showTextEntry(const steamworks::TextEntryRequest&, unsigned int) override { return false; }
    void dismissTextEntry() override {}
    std::optional<steamworks::TextEntryResult> takeTextEntryResult() override { return std::nullopt; }
    std::vector<std::string> pages;

private:
    int answer_;
};

TEST(ExternalUrlOpener, TheSteamOverlayDecidesFirstAndOnlyAnAbsentOverlayFallsBack) {
    struct Case {
        int overlay; // -1: no session
        bool systemOpener;
        bool ok;
        // Compared just when ok is false, so its value in the first row has no effect.
        OpenUrlErrorCode code;
        bool fellBack;
    };
    const Case cases[] = {
        {1, true, true, OpenUrlErrorCode::refused, false},
        {2, true, false, OpenUrlErrorCode::refused, false},
        {0, true, false, OpenUrlErrorCode::refused, true}, // the system opener's own refusal, unchanged
        {7, false, false, OpenUrlErrorCode::unsupported, false},
        {-1, true, false, OpenUrlErrorCode::refused, true},
        {-1, false, false, OpenUrlErrorCode::unsupported, false},
    };
    for (const Case& c : cases) {
        const auto session = c.overlay < 0 ? nullptr : std::make_shared<OverlaySession>(c.overlay);
        std::vector<std::string> systemPages;
        std::function<OpenUrlResult(std::string_view)> system;
        if (c.systemOpener) {
            // This opener refuses every page, so a successful result can come from the overlay
            // alone.
            system = [&systemPages](std::string_view url) {
                systemPages.emplace_back(url);
                return OpenUrlResult{false, OpenUrlErrorCode::refused};
            };
        }
        const ExternalUrlOpener open =
            makeExternalUrlOpener([session]() -> std::shared_ptr<steamworks::SteamSession> { return session; }, system);
        const OpenUrlResult result = open(ExternalDestination::privacyPolicy());
        EXPECT_EQ(result.ok, c.ok) << c.overlay;
        if (!result.ok) {
            EXPECT_EQ(result.code, c.code) << c.overlay;
        }
        // Outcome 2 must leave this list empty although a system opener exists, while outcome 0
        // must put the page in it once.
        EXPECT_EQ(systemPages, c.fellBack ? std::vector<std::string>{std::string(kPrivacyPolicyUrl)}
                                          : std::vector<std::string>{})
            << c.overlay;
        if (session) {
            EXPECT_EQ(session->pages, std::vector<std::string>{std::string(kPrivacyPolicyUrl)});
        }
    }
}

} // namespace
} // namespace tovarin::player_core
