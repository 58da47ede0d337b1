// The player's supervisor end to end: the launcher starts first, games launch with a presentation
// handoff that never shows a black frame, and every way a game ends (the player leaves, the game
// exits, throws at boot or hangs until the watchdog stops it) brings a new launcher back with the
// right resume information.

#include "SupervisorHarness.h"

#include "tovarin/player_core/VerifiedOtaBundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tovarin::player_core::test {
namespace {

using internal::SessionLifecycle;

class SupervisorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        h_ = std::make_unique<SupervisorHarness>();
        ASSERT_TRUE(h_->gpu->device && static_cast<bool>(h_->gpu->frames));
        ASSERT_NE(h_->supervisor->core(), nullptr);
        ASSERT_TRUE(h_->launcherShown()) << std::hex << h_->centre().value_or(0);
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log_.lines()) {
                if (line.find("FrameController") == std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        h_.reset();
    }

    // The screen shows the launcher or the game, never a dark frame; while the game is left, under
    // the exit notice's shade (rgb 2, 2, 2 at alpha 0.72 over the painter's 0x0000CC).
    void expectLit(const char* stage) {
        const auto seen = h_->centre();
        ASSERT_TRUE(seen);
        const bool launcher = SupervisorHarness::near(*seen, kLauncherGreen) || SupervisorHarness::near(*seen, kStartingGreen);
        constexpr std::uint32_t kPainterBlueShaded = 0x01013A;
        EXPECT_TRUE(launcher || SupervisorHarness::near(*seen, kPainterBlue) ||
                    SupervisorHarness::near(*seen, kPainterBlueShaded))
            << stage << ": 0x" << std::hex << *seen;
    }
    [[nodiscard]] bool gameShown() const {
        const auto seen = h_->centre();
        return seen && (SupervisorHarness::near(*seen, kPainterBlue) || SupervisorHarness::near(*seen, 0x01013A));
    }

    // Launches a game that never takes over the screen and waits for the launcher that replaces it.
    const RecordingFactory::Started& launchAndAwaitReturn(const std::string& gameId) {
        const std::size_t before = h_->factory->started.size();
        EXPECT_TRUE(h_->launch(gameId).accepted);
        const bool back = h_->frameUntil([&] {
            const auto& started = h_->factory->started;
            return started.size() >= before + 2 && started.back().kind == SessionKind::Launcher &&
                   h_->lifecycle() == SessionLifecycle::LauncherActive && h_->core().sessionsHeld() == 1;
        });
        EXPECT_TRUE(back) << gameId;
        h_->restoreLauncherPage();
        EXPECT_TRUE(h_->launcherShown());
        return h_->factory->started.back();
    }

    gt::LogLines log_;
    std::unique_ptr<SupervisorHarness> h_;
};

TEST_F(SupervisorEndToEnd, AGameTakesTheScreenOverAndGivesItBackWithoutABlackFrame) {
    SupervisorHarness& h = *h_;
    EXPECT_EQ(h.factory->started.front().kind, SessionKind::Launcher);
    EXPECT_EQ(h.factory->started.front().gameId, "launcher");

    ASSERT_TRUE(h.launch("painter").accepted);
    EXPECT_EQ(h.launch("painter").code, LaunchErrorCode::AlreadyLaunching);
    EXPECT_EQ(h.lifecycle(), SessionLifecycle::LaunchQueued);

    // The hold: the launcher's "Starting" page reaches the screen before any game exists.
    bool sawStarting = false;
    ASSERT_TRUE(h.frameUntil([&] {
        expectLit("hold");
        sawStarting = sawStarting || h.centreIs(kStartingGreen);
        return h.lifecycle() == SessionLifecycle::GameActive;
    }));
    EXPECT_TRUE(sawStarting);
    EXPECT_EQ(log_.count("Launcher Starting surface submitted; waiting for post-submit display tick"), 1u);
    EXPECT_EQ(log_.count("Launcher Starting post-submit display tick passed; preparing game 'painter'"), 1u);
    EXPECT_EQ(log_.count("Launcher Starting barrier expired"), 0u);
    EXPECT_EQ(log_.count("Launcher handoff started | launcherGeneration=1 gameGeneration=2 game=painter"), 1u);

    // Both alive: the launcher stays on screen until the game's frame is committed; input is
    // swallowed; then the launcher is retired.
    EXPECT_TRUE(h.supervisor->routeSessionInput(os::KeyboardEvent{}));
    EXPECT_FALSE(h.supervisor->pointerLockActive());
    int heldFrames = 0;
    ASSERT_TRUE(h.frameUntil([&] {
        expectLit("handoff");
        if (h.core().sessionsHeld() == 2) {
            // Not committed yet: the launcher's frame is the one on screen.
            ++heldFrames;
            EXPECT_TRUE(h.centreIs(kStartingGreen)) << "0x" << std::hex << h.centre().value_or(0);
        }
        return h.core().sessionsHeld() == 1;
    }));
    EXPECT_GE(heldFrames, 1);
    EXPECT_EQ(log_.count("Session handoff candidate is ready and presented; retiring outgoing realm"), 1u);
    EXPECT_TRUE(h.frameUntil([&] { return h.centreIs(kPainterBlue); }));
    EXPECT_EQ(h.supervisor->activeSessionGeneration(), std::optional<std::uint64_t>(2));
    EXPECT_EQ(h.supervisor->activeHost()->bundle().manifest().id, "painter");

    // The player leaves: the game stays on screen until the new launcher has presented.
    h.restoreLauncherPage();
    ASSERT_TRUE(h.supervisor->submitLaunchIntent("quitter"));
    int returnFrames = 0;
    ASSERT_TRUE(h.frameUntil([&] {
        expectLit("return");
        if (h.lifecycle() == SessionLifecycle::LauncherActive && h.core().sessionsHeld() == 2) {
            // The new launcher has not committed: the game is still the frame on screen.
            ++returnFrames;
            EXPECT_TRUE(gameShown()) << "0x" << std::hex << h.centre().value_or(0);
        }
        return h.lifecycle() == SessionLifecycle::LauncherActive && h.core().sessionsHeld() == 1;
    }));
    EXPECT_GE(returnFrames, 1);
    const RecordingFactory::Started& back = h.factory->started.back();
    EXPECT_EQ(back.kind, SessionKind::Launcher);
    EXPECT_TRUE(back.handoff);
    ASSERT_TRUE(back.resume);
    EXPECT_EQ(back.resume->gameId, "painter");
    EXPECT_EQ(back.resume->reason, SessionEndReason::UserExit);
    EXPECT_FALSE(back.resume->detail);
    EXPECT_TRUE(h.launcherShown());
    EXPECT_EQ(h.supervisor->activeSessionGeneration(), std::optional<std::uint64_t>(3));
}

TEST_F(SupervisorEndToEnd, GpuFactsNameTheAdapterAndItsBackend) {
    const GpuAdapterFacts facts = captureGpuFacts(*h_->gpu->host);
    EXPECT_EQ(facts.backend, "Vulkan");
    EXPECT_NE(facts.device.find("llvmpipe"), std::string::npos) << facts.device;
}

TEST_F(SupervisorEndToEnd, EveryWayAGameEndsBringsTheLauncherBackWithItsReason) {
    struct Case {
        const char* game;
        SessionEndReason reason;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"quitter", SessionEndReason::UserExit, std::nullopt},
        {"thrower", SessionEndReason::BootFailed, "Uncaught Error: boot exploded in [path]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        const RecordingFactory::Started& back = launchAndAwaitReturn(c.game);
        ASSERT_TRUE(back.resume);
        EXPECT_EQ(back.resume->gameId, c.game);
        EXPECT_EQ(back.resume->reason, c.reason);
        if (c.detail) {
            ASSERT_TRUE(back.resume->detail);
            EXPECT_NE(back.resume->detail->find("boot exploded in [path]"), std::string::npos) << *back.resume->detail;
        } else {
            EXPECT_FALSE(back.resume->detail);
        }
        EXPECT_FALSE(h_->supervisor->takeTerminalFailure());
    }
}

TEST_F(SupervisorEndToEnd, AGameThatHangsAtBootIsStoppedByTheWatchdog) {
    const RecordingFactory::Started& back = launchAndAwaitReturn("hanger");
    ASSERT_TRUE(back.resume);
    EXPECT_EQ(back.resume->gameId, "hanger");
    EXPECT_EQ(back.resume->reason, SessionEndReason::BootFailed);
    EXPECT_FALSE(h_->supervisor->takeTerminalFailure());
    // The launcher still launches afterwards.
    EXPECT_TRUE(h_->launch("painter").accepted);
}

// A delivered game the installed index names is listed at once, becomes startable only after the
// verification thread has checked its installation, and then launches like a staged one.
TEST_F(SupervisorEndToEnd, ADeliveredGameStartsOnlyAfterTheVerificationThreadCheckedIt) {
    SupervisorHarness& h = *h_;
    // Its page is drawn by the real script realm and document.
    h.writeBundle("courier", "document.body.style.background = '#0000cc';\n"
                             "function tick() { requestAnimationFrame(tick); }\n"
                             "requestAnimationFrame(tick);\nPromise.resolve();\n");
    bundle_loader::BundleInstaller installer(bt::testInstallerOptions(h.scratch.path() / "store"));
    auto installed = installer.install(h.scratch.path() / "courier", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;
    ota_delivery::OtaInstalledGame entry;
    entry.gameId = "courier";
    entry.artifactIdentity = std::string(installed->bundle->artifactIdentity());
    entry.installedAt = 3;
    NativeSessionFactory& native = h.factory->native();
    native.refreshOtaCatalog(std::vector<ota_delivery::OtaInstalledGame>{entry}, false);

    const auto& ids = h.factory->catalog().installedGameIds;
    EXPECT_NE(std::find(ids.begin(), ids.end(), "courier"), ids.end());
    ASSERT_NE(h.supervisor->verifiedOtaBundles(), nullptr);
    // The verification thread may settle before the refresh reads its result back; either way the
    // game is startable only once a verified outcome is there.
    const internal::OtaInstallationKey key{entry.gameId, entry.artifactIdentity, entry.installedAt};
    if (native.isPrepared("courier")) {
        const auto verified = h.supervisor->verifiedOtaBundles()->result(key);
        ASSERT_TRUE(verified && verified->has_value());
    } else {
        EXPECT_TRUE(native.otaVerificationPending("courier"));
    }
    ASSERT_TRUE(h.frameUntil([&] { return native.isPrepared("courier"); }));
    EXPECT_FALSE(native.otaVerificationPending("courier"));

    ASSERT_TRUE(h.launch("courier").accepted);
    // Every frame of the handoff shows the launcher or the game's page.
    ASSERT_TRUE(h.frameUntil([&] {
        expectLit("delivered handoff");
        return h.lifecycle() == SessionLifecycle::GameActive && h.core().sessionsHeld() == 1;
    }));
    EXPECT_TRUE(h.frameUntil([&] { return h.centreIs(kPainterBlue); }));
    EXPECT_EQ(h.factory->started.back().gameId, "courier");
    EXPECT_EQ(h.supervisor->activeHost()->bundle().artifactIdentity(), entry.artifactIdentity);
}

} // namespace
} // namespace tovarin::player_core::test

namespace tovarin::player_core::test {
namespace {

// The launcher's own script drives the road through the launcher module: it sees the library,
// launches a game, and the launcher that follows the game's exit is told why it ended.
TEST(SupervisorLauncherScript, LaunchesAGameAndIsToldWhyItEnded) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    gt::LogLines log;
    SupervisorHarness h(true);
    const auto dump = [&] {
        std::string text;
        for (const std::string& line : log.lines()) text += line + "\n";
        return text;
    };
    const auto running = [&] {
        return h.supervisor->activeHost() != nullptr &&
               h.supervisor->activeHost()->state() == game_host::VadiDadiState::Running;
    };

    ASSERT_TRUE(h.frameUntil([&] { return log.count("launcher: resume none") == 1; })) << dump();
    EXPECT_EQ(log.count("launcher: library painter,hanger,quitter,thrower"), 1u) << dump();
    ASSERT_TRUE(h.frameUntil([&] { return h.lifecycle() != internal::SessionLifecycle::LauncherActive; })) << dump();
    EXPECT_EQ(log.count("launcher: launch quitter accepted"), 1u) << dump();

    ASSERT_TRUE(h.frameUntil([&] { return h.lifecycle() == internal::SessionLifecycle::GameActive && running(); }))
        << dump();
    EXPECT_EQ(h.factory->started.at(1).gameId, "quitter");
    EXPECT_EQ(h.factory->started.at(1).kind, SessionKind::Game);

    // The game exits on its third frame; a fresh launcher comes back with the reason. (The game's
    // last frame stays held until the launcher presents a frame of its own, which this one never
    // draws.)
    ASSERT_TRUE(h.frameUntil([&] {
        return h.factory->started.size() == 3 && h.lifecycle() == internal::SessionLifecycle::LauncherActive &&
               log.count("launcher: resume quitter user-exit") == 1;
    })) << dump();
    const RecordingFactory::Started& back = h.factory->started.at(2);
    EXPECT_EQ(back.kind, SessionKind::Launcher);
    ASSERT_TRUE(back.resume);
    EXPECT_EQ(back.resume->gameId, "quitter");
    EXPECT_EQ(back.resume->reason, SessionEndReason::UserExit);
    ASSERT_TRUE(h.frameUntil(running)) << dump();
    EXPECT_EQ(log.count("launcher: launch quitter"), 1u) << "a returning launcher does not launch again";
}

} // namespace
} // namespace tovarin::player_core::test

namespace tovarin::player_core::test {
namespace {

// In a boot trial the launcher's first ready bridge writes the ready milestone; without an updater
// the trial cannot become healthy, which is said once, and no healthy milestone is written.
TEST(SupervisorBootTrial, TheReadyLauncherWritesTheReadyMilestoneOnly) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    bt::ScratchDirectory attempt;
    std::ofstream(attempt.path() / "boot-v1.json", std::ios::binary)
        << R"({"schemaVersion":1,"slot":"seed","nonce":"abcdefgh","startedAt":0})";
    ::setenv("TOVARIN_BOOT_ATTEMPT_DIR", attempt.path().c_str(), 1);
    gt::LogLines log;
    {
        SupervisorHarness h(true);
        EXPECT_EQ(log.count("Native boot trial cannot become healthy: updater was not constructed"), 1u);
        EXPECT_TRUE(h.frameUntil([&] { return std::filesystem::exists(attempt.path() / "ready-v1"); }));
    }
    ::unsetenv("TOVARIN_BOOT_ATTEMPT_DIR");
    EXPECT_TRUE(std::filesystem::exists(attempt.path() / "ready-v1"));
    EXPECT_FALSE(std::filesystem::exists(attempt.path() / "healthy-v1"));
}

} // namespace
} // namespace tovarin::player_core::test

namespace tovarin::player_core::test {
namespace {

// With a boot context, a delivery and a native release identity that trusts the native keys, the
// supervisor creates the native updater, and the ready launcher then writes the healthy milestone.
TEST(SupervisorBootTrial, WithANativeUpdaterTheReadyLauncherWritesTheHealthyMilestone) {
    ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
    bt::ScratchDirectory boot;
    const std::filesystem::path attempt = boot.path() / "attempts" / "one";
    std::filesystem::create_directories(attempt);
    std::ofstream(attempt / "boot-v1.json", std::ios::binary)
        << R"({"schemaVersion":1,"slot":"seed","nonce":"abcdefgh","startedAt":0})";
    ::setenv("TOVARIN_BOOT_STATE_ROOT", boot.path().c_str(), 1);
    ::setenv("TOVARIN_BOOT_ATTEMPT_DIR", attempt.c_str(), 1);
    ::setenv("TOVARIN_NATIVE_TRUST_KEYS",
             ("native-a:" + std::string(64, '1') + ",native-b:" + std::string(64, '2')).c_str(), 1);
    const auto prepare = [](const std::filesystem::path& runtimeRoot) {
        std::ofstream(runtimeRoot / "native-release-identity.json", std::ios::binary)
            << R"({"schemaVersion":1,"platform":"linux-x86_64","releaseCounter":1,"version":"1.0.0",)"
            << R"("trustsKeyIds":["native-b","native-a"]})";
        // Nothing listens on port 9: every check fails as a network failure and waits to retry.
        std::ofstream(runtimeRoot / "product-identity.json", std::ios::binary)
            << R"({"schema_version":1,"cdn_base_url":"http://127.0.0.1:9","release_channel":"stable",)"
            << R"("release_trust_keys":[{"key_id":"","public_key":""},{"key_id":"","public_key":""}]})";
    };
    gt::LogLines log;
    {
        SupervisorHarness h(true, {}, prepare);
        EXPECT_EQ(log.count("Native boot trial cannot become healthy"), 0u);
        EXPECT_EQ(log.count("Native updater disabled"), 0u);
        EXPECT_TRUE(h.frameUntil([&] { return std::filesystem::exists(attempt / "healthy-v1"); }));
    }
    ::unsetenv("TOVARIN_BOOT_STATE_ROOT");
    ::unsetenv("TOVARIN_BOOT_ATTEMPT_DIR");
    ::unsetenv("TOVARIN_NATIVE_TRUST_KEYS");
    EXPECT_TRUE(std::filesystem::exists(attempt / "ready-v1"));
    EXPECT_TRUE(std::filesystem::exists(attempt / "healthy-v1"));
}

} // namespace
} // namespace tovarin::player_core::test
