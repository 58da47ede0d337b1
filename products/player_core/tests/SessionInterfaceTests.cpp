#include "tovarin/player_core/ISession.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

// A session without host-drawn chrome: only the core operations.
class CoreSession : public ISession {
public:
    std::string_view gameId() const override { return "core"; }
    SessionKind kind() const override { return SessionKind::Game; }
    game_host::VadiDadi* host() override { return nullptr; }
    const game_host::VadiDadi* host() const override { return nullptr; }
    std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest&) override {
        return std::nullopt;
    }
    bool flushDeferredPresent() override { return false; }
    bool discardDeferredPresent() override { return false; }
    void resize(dom_core::ViewportState) override {}
    bool routeCatalogReturnShortcut(const os::InputEvent&) override { return false; }
    bool routeCatalogReturnControl(const os::InputEvent&) override { return false; }
    bool pointerLockActive() const override { return false; }
    void releasePointerLock() override {}
    bool handoffReady() noexcept override { return false; }
    bool commitHandoffPresentation(const std::function<bool()>&) noexcept override { return false; }
    void setTeardownIntent(game_host::GuestTeardownIntent) noexcept override {}
    void shutdown() override {}
};

// One with a catalogue-return control.
class ControlSession : public CoreSession {
public:
    std::optional<dom_core::CssRect> catalogReturnControlRect() const override { return dom_core::CssRect{1, 2, 3, 4}; }
    bool activateCatalogReturnControl() override { return ++activations > 0; }
    int activations = 0;
};

TEST(SessionInterface, CoreOnlySessionsAnswerAsWithoutChrome) {
    CoreSession session;
    EXPECT_FALSE(session.sessionMenuOpen());
    EXPECT_FALSE(session.presentationPending());
    EXPECT_FALSE(session.recordingFrame());
    EXPECT_FALSE(session.touchControlSettings());
    EXPECT_FALSE(session.catalogReturnControlRect());
    const CatalogReturnAccessibilitySnapshot snapshot = session.catalogReturnAccessibilitySnapshot();
    EXPECT_FALSE(snapshot.close || snapshot.stay || snapshot.exit);
    EXPECT_FALSE(session.activateCatalogReturnControl());
    EXPECT_FALSE(session.activateCatalogReturnAccessibility(0));
    EXPECT_TRUE(session.setSystemSleeping(true));
    EXPECT_TRUE(session.setSystemSleeping(false));
}

TEST(SessionInterface, AccessibilityDefaultsUseTheSessionsOwnControl) {
    ControlSession session;
    const CatalogReturnAccessibilitySnapshot snapshot = session.catalogReturnAccessibilitySnapshot();
    ASSERT_TRUE(snapshot.close);
    EXPECT_EQ(snapshot.close->width, 3);
    EXPECT_FALSE(snapshot.stay || snapshot.exit);
    EXPECT_TRUE(session.activateCatalogReturnAccessibility(0));
    EXPECT_EQ(session.activations, 1);
    EXPECT_FALSE(session.activateCatalogReturnAccessibility(1));
    EXPECT_EQ(session.activations, 1);
}

} // namespace
} // namespace tovarin::player_core

#include "tovarin/player_core/NativeGameSession.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace tovarin::player_core {
namespace {

std::shared_ptr<const bundle_loader::InstalledBundle> bundleWithLimits(std::optional<std::uint32_t> heap,
                                                                      std::optional<std::uint32_t> images) {
    auto data = std::make_shared<bundle_loader::InstalledBundle::Data>();
    data->manifest.id = "g";
    data->manifest.heapLimitMiB = heap;
    data->manifest.decodedImageBudgetMiB = images;
    return std::make_shared<bundle_loader::InstalledBundle>(std::move(data));
}

TEST(NativeGameSessionConfig, HeapAndImageLimitsFollowTheManifestWithinTheCeilings) {
    constexpr std::uint64_t MiB = 1'048'576;
    struct Case {
        std::optional<std::uint32_t> heap;
        std::uint64_t initial, maximum, tripwire;
        bool clamped;
    };
    // Memory 0: a machine whose memory is unknown keeps the platform's default.
    const Case cases[] = {
        {std::nullopt, 256 * MiB, 1024 * MiB, 768 * MiB, false},
        {256, 256 * MiB, 256 * MiB, 192 * MiB, false},
        {2048, 256 * MiB, 2048 * MiB, 1536 * MiB, false},
        {2049, 256 * MiB, 2049 * MiB, kNoHeapTripwire, false},
        {8192, 256 * MiB, 8192 * MiB, kNoHeapTripwire, false},
        {9000, 256 * MiB, 8192 * MiB, kNoHeapTripwire, true},
    };
    for (const Case& c : cases) {
        const SessionMemoryLimits limits =
            sessionMemoryLimits(bundleWithLimits(c.heap, std::nullopt).get(), 0);
        EXPECT_EQ(limits.initialHeapBytes, c.initial) << c.heap.value_or(0);
        EXPECT_EQ(limits.maxHeapBytes, c.maximum) << c.heap.value_or(0);
        EXPECT_EQ(limits.heapTripwireBytes, c.tripwire) << c.heap.value_or(0);
        EXPECT_EQ(limits.heapClamped, c.clamped) << c.heap.value_or(0);
        EXPECT_EQ(limits.decodedImageBudgetBytes, 256 * MiB);
    }
    EXPECT_EQ(sessionMemoryLimits(bundleWithLimits(std::nullopt, 512).get()).decodedImageBudgetBytes, 512 * MiB);
    EXPECT_EQ(sessionMemoryLimits(nullptr, 0).maxHeapBytes, 1024 * MiB);
}

// Without a manifest value a game's heap is what Chromium gives a page on a machine of that memory
// (recorded by tests/heap/record.sh), within the young generation's difference between the engines.
TEST(NativeGameSessionConfig, TheDefaultHeapIsABrowsersForTheMachinesMemory) {
    std::ifstream in(std::string(PLAYER_CORE_TEST_SOURCE_DIR) + "/tests/heap/page-heap.json");
    ASSERT_TRUE(in.good());
    const nlohmann::json recorded = nlohmann::json::parse(in);
    const auto memory = recorded.at("physicalMemoryBytes").get<std::uint64_t>();
    const auto chromium = recorded.at("jsHeapSizeLimit").get<double>();
    const SessionMemoryLimits limits = sessionMemoryLimits(nullptr, memory);
    EXPECT_NEAR(double(limits.maxHeapBytes) / chromium, 1.0, 0.02)
        << limits.maxHeapBytes << " against " << chromium;
    EXPECT_EQ(limits.initialHeapBytes, kPlatformSessionTuning.initialHeapBytes);
    // A heap this large writes no snapshot on the way up, as a manifest asking for it would not.
    EXPECT_EQ(limits.heapTripwireBytes, kNoHeapTripwire);
    // A manifest value still decides, on any machine.
    EXPECT_EQ(sessionMemoryLimits(bundleWithLimits(512, std::nullopt).get(), memory).maxHeapBytes,
              512ull << 20);
}

TEST(NativeGameSessionConfig, WebStorageLivesUnderTheInstanceAndGame) {
    const std::filesystem::path root = "/var/st/prod/game_host";
    EXPECT_EQ(webStorageDirectory(root, "g", "ab", "/srv/ws"), "/srv/ws/prod/game_host/web-storage/instances/6162/games/g");
    EXPECT_EQ(webStorageDirectory(root, "g", "ab", std::nullopt), "/var/st/prod/game_host/web-storage/instances/6162/games/g");
    EXPECT_EQ(webStorageDirectory(root, "g", "ab", ""), "/var/st/prod/game_host/web-storage/instances/6162/games/g");
    EXPECT_EQ(webStorageDirectory(root, "g", "ab", "relative/dir"),
              "/var/st/prod/game_host/web-storage/instances/6162/games/g");
}

} // namespace
} // namespace tovarin::player_core

namespace tovarin::player_core {
namespace {

TEST(LauncherMutationGuards, AStaleLauncherIsRefusedAndReadersAreUntouched) {
    SessionCallbacks callbacks;
    int installs = 0;
    int refreshes = 0;
    int focus = 0;
    callbacks.requestInstall = [&](std::string_view) {
        ++installs;
        return InstallRequestResult{true, "", ""};
    };
    callbacks.refreshChannel = [&] { ++refreshes; };
    callbacks.consumeConfirmationToken = [] { return std::optional<std::string>("token"); };
    callbacks.noteGuestTextFocus = [&](bool) { ++focus; };
    auto allowed = std::make_shared<std::atomic<bool>>(true);
    guardLauncherMutations(callbacks, allowed);
    EXPECT_FALSE(callbacks.cancelInstall); // empty members stay empty
    EXPECT_FALSE(callbacks.applyLauncherUpdate);
    EXPECT_TRUE(callbacks.requestInstall("g").accepted);
    EXPECT_EQ(callbacks.consumeConfirmationToken(), "token");

    allowed->store(false);
    const InstallRequestResult refused = callbacks.requestInstall("g");
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.code, "UNKNOWN");
    EXPECT_EQ(refused.message, "Launcher realm is stale");
    callbacks.refreshChannel();
    EXPECT_FALSE(callbacks.consumeConfirmationToken());
    callbacks.noteGuestTextFocus(true); // not guarded
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(focus, 1);

    allowed->store(true); // the flag is read at every call
    callbacks.refreshChannel();
    EXPECT_EQ(refreshes, 1);
}

} // namespace
} // namespace tovarin::player_core
