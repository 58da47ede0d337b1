// A native game session over a real game host: a scripted provider on a real script realm, a real
// device and frame controller, a window under Xvfb on lavapipe.

#include "HostTestSupport.h"
#include "TestBundles.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/StagedBundlePreparationService.h"

#include <thread>

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

using game_host::GuestTeardownIntent;
namespace gt = game_host::test;

class NativeGameSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        gpu_ = std::make_unique<gt::GpuWindow>(160, 120);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        state_ = std::make_shared<gt::ScriptState>();
    }
    void TearDown() override {
        session_.reset();
        if (gpu_ && gpu_->device) {
            gpu_->device->waitIdle();
        }
        gpu_.reset();
    }

    NativeGameSessionConfig config(std::string profile = "vor-uzaduzov-urezode/3") {
        bundle_loader::GameManifest manifest;
        manifest.id = "sky-garden";
        manifest.capabilityProfile = std::move(profile);
        NativeGameSessionConfig c;
        c.label = "Brevane";
        c.stateRoot = gpu_->stateDirectory / "state";
        c.gpuHost = gpu_->host.get();
        c.renderDevice = gpu_->device.get();
        c.frameController = &gpu_->frames;
        c.bundle = gt::installedBundle(std::move(manifest));
        c.providerFactory = gt::ScriptedProvider::factory(state_);
        c.instanceId = "ab";
        c.request.gameId = "sky-garden";
        c.request.kind = SessionKind::Game;
        c.request.viewport.width = 160;
        c.request.viewport.height = 120;
        c.request.callbacks.onGameRunning = [this] { ++running_; };
        c.request.callbacks.onFailure = [this](const SessionFailure& failure) { failures_.push_back(failure); };
        c.sessionEndingCallback = [this] { ++endings_; };
        return c;
    }

    std::optional<game_host::ConsoleFrameOutcome> advance() {
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        return session_->advance(request);
    }

    void runUntilRunning() {
        for (int i = 0; i < 10 && session_->host()->state() != game_host::VadiDadiState::Running; ++i) {
            ASSERT_TRUE(advance());
        }
        ASSERT_EQ(session_->host()->state(), game_host::VadiDadiState::Running);
    }

    gt::LogLines log_;
    std::unique_ptr<gt::GpuWindow> gpu_;
    std::shared_ptr<gt::ScriptState> state_;
    std::unique_ptr<NativeGameSession> session_;
    int running_ = 0;
    int endings_ = 0;
    std::vector<SessionFailure> failures_;
};

TEST_F(NativeGameSessionTest, StartsAdvancesToRunningAndEndsOnce) {
    state_->pollsUntilPrepared = 2;
    session_ = std::make_unique<NativeGameSession>(config());
    EXPECT_EQ(session_->host(), nullptr);
    EXPECT_FALSE(advance()); // not started: no frame policy
    ASSERT_TRUE(session_->start());
    EXPECT_EQ(log_.count("Brevane launched bundle 'sky-garden'."), 1u);
    EXPECT_EQ(log_.count("return to the game catalog"), 0u);
    EXPECT_TRUE(session_->inputActive());

    const auto second = session_->start();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, 1u);
    EXPECT_EQ(second.error().message, "Native game session can start only once");
    ASSERT_NE(session_->host(), nullptr); // the running session is untouched

    runUntilRunning();
    EXPECT_EQ(running_, 1);
    (void)advance();
    EXPECT_EQ(running_, 1); // only the transition counts

    session_->shutdown();
    EXPECT_EQ(session_->host(), nullptr);
    EXPECT_EQ(state_->teardowns, 1u);
    EXPECT_EQ(endings_, 1);
    session_->shutdown();
    EXPECT_EQ(state_->teardowns, 1u);
    EXPECT_FALSE(advance());
    EXPECT_EQ(session_->gameId(), "sky-garden");
    EXPECT_EQ(session_->kind(), SessionKind::Game);
    EXPECT_FALSE(session_->handoffReady());
    EXPECT_TRUE(session_->setSystemSleeping(true));
}

TEST_F(NativeGameSessionTest, TeardownIntentChoosesWhatShutdownDoes) {
    struct Case {
        std::vector<GuestTeardownIntent> intents;
        int endings;
        bool inputActiveBeforeShutdown;
    };
    const Case cases[] = {
        {{}, 1, true},
        {{GuestTeardownIntent::ReturnToCatalogue}, 1, true},
        {{GuestTeardownIntent::LauncherHandoff}, 0, false},
        {{GuestTeardownIntent::LauncherHandoff, GuestTeardownIntent::LauncherHandoff}, 0, false},
        {{GuestTeardownIntent::LauncherHandoff, GuestTeardownIntent::None}, 1, true},
    };
    for (const Case& c : cases) {
        endings_ = 0;
        session_ = std::make_unique<NativeGameSession>(config());
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        for (const GuestTeardownIntent intent : c.intents) {
            session_->setTeardownIntent(intent);
        }
        EXPECT_EQ(session_->inputActive(), c.inputActiveBeforeShutdown);
        session_->shutdown();
        EXPECT_EQ(endings_, c.endings);
        session_.reset();
    }
}

TEST_F(NativeGameSessionTest, HandoffLaunchOwnsNoInputUntilItsPresentationIsCommitted) {
    NativeGameSessionConfig c = config();
    c.request.handoffLaunch = true;
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    ASSERT_TRUE(session_->start());
    EXPECT_FALSE(session_->inputActive());
    runUntilRunning();
    for (int i = 0; i < 10 && !session_->handoffReady(); ++i) {
        (void)advance();
    }
    ASSERT_TRUE(session_->handoffReady());
    EXPECT_FALSE(session_->commitHandoffPresentation([] { return false; }));
    EXPECT_FALSE(session_->inputActive());
    EXPECT_TRUE(session_->commitHandoffPresentation([] { return true; }));
    EXPECT_TRUE(session_->inputActive());
}

TEST_F(NativeGameSessionTest, HostFailuresAreReportedWithTheirOrdinal) {
    session_ = std::make_unique<NativeGameSession>(config("vor-uzaduzov-urezode/2"));
    ASSERT_TRUE(session_->start());
    runUntilRunning();
    state_->pendingFailure =
        game_host::VadiDadiFailure{game_host::VadiDadiFailureStage::Runtime, "script exploded", {}, {}, {}};
    (void)advance();
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_TRUE(failures_[0].runtime);
    EXPECT_TRUE(failures_[0].restartable);
    EXPECT_EQ(failures_[0].message, "script exploded");
    EXPECT_EQ(failures_[0].sequence, 1u);
    EXPECT_EQ(log_.count("VadiDadi failed: script exploded"), 1u);
    ASSERT_NE(session_->host(), nullptr); // a failure does not end the session
}

TEST_F(NativeGameSessionTest, AFailedStartLeavesTheSessionShutDown) {
    NativeGameSessionConfig noBundle = config();
    noBundle.bundle.reset();
    session_ = std::make_unique<NativeGameSession>(std::move(noBundle));
    auto started = session_->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, 1u);
    EXPECT_FALSE(started.error().message.empty());
    EXPECT_EQ(session_->host(), nullptr);
    EXPECT_FALSE(advance());
}

TEST_F(NativeGameSessionTest, ALauncherLosesItsMutationsInHandoffAndAtShutdown) {
    NativeGameSessionConfig c = config();
    c.request.kind = SessionKind::Launcher;
    int installs = 0;
    c.request.callbacks.requestInstall = [&](std::string_view) {
        ++installs;
        return InstallRequestResult{true, "", ""};
    };
    session_ = std::make_unique<NativeGameSession>(std::move(c));
    const auto requestInstall = [&] { return session_->callbacks().requestInstall("g").accepted; };
    ASSERT_TRUE(session_->start());
    EXPECT_TRUE(requestInstall());
    session_->setTeardownIntent(GuestTeardownIntent::LauncherHandoff);
    EXPECT_FALSE(requestInstall());
    session_->setTeardownIntent(GuestTeardownIntent::None);
    EXPECT_TRUE(requestInstall());
    session_->shutdown();
    EXPECT_FALSE(requestInstall());
    EXPECT_EQ(installs, 2);
}

TEST_F(NativeGameSessionTest, OnlyALauncherRealmGetsTheLauncherModule) {
    for (const SessionKind kind : {SessionKind::Launcher, SessionKind::Game}) {
        std::vector<std::string> modules;
        NativeGameSessionConfig c = config();
        c.request.kind = kind;
        c.request.resume = ResumeInfo{"comet-run", SessionEndReason::Crash, std::nullopt};
        c.providerFactory = [inner = c.providerFactory, &modules](
                                rhi::GpuHost& host, rhi::RenderDevice& device, dom_compositor::DomCompositor& compositor,
                                std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                                game_host::GuestRealmProviderOptions options) {
            for (const auto& module : options.sessionHostModules) {
                modules.emplace_back(module->name());
            }
            return inner(host, device, compositor, std::move(bundle), std::move(options));
        };
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
        runUntilRunning();
        EXPECT_EQ(modules, kind == SessionKind::Launcher ? std::vector<std::string>{"game-player-launcher"}
                                                         : std::vector<std::string>{});
        session_.reset();
    }
}

// The main road: a staged library game is installed on the preparation worker, handed back
// through the owner-thread queue, admitted, created as a session and run in the game host.
TEST_F(NativeGameSessionTest, AFactoryPreparesAndRunsAnInstalledLibraryGame) {
    namespace bt = bundle_loader::testing;
    bt::ScratchDirectory scratch;
    bt::TestBundle launcher = bt::TestBundle::make(bt::BundleForm::profile3);
    launcher.manifest["id"] = "launcher";
    launcher.write(scratch.path() / "startup");
    bt::TestBundle game = bt::TestBundle::make(bt::BundleForm::profile3);
    game.manifest["id"] = "sky-garden";
    game.write(scratch.path() / "sky-garden");

    GameSessionSupervisorContext context;
    context.productDisplayName = "Brevane";
    context.playerStateRoot = scratch.path() / "state";
    context.runtimeRoot = scratch.path();
    context.gpuHost = gpu_->host.get();
    context.renderDevice = gpu_->device.get();
    context.frameController = &gpu_->frames;
    context.guestRealmProviderFactory = gt::ScriptedProvider::factory(state_);
    StagedPlayerContent content{true, scratch.path() / "startup", {{"sky-garden", scratch.path() / "sky-garden"}}};
    NativeSessionFactory factory(context, content, bt::testInstallerOptions(scratch.path() / "store"));

    SessionStartRequest request;
    request.gameId = "sky-garden";
    request.kind = SessionKind::Game;
    request.viewport.width = 160;
    request.viewport.height = 120;
    const auto early = factory.create(request);
    ASSERT_FALSE(early); // not prepared yet
    EXPECT_EQ(early.error().message, "Game bundle is not prepared: sky-garden");

    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    std::optional<internal::PreparationResult> result;
    internal::StagedBundlePreparationService service(
        [&](std::string_view id, std::stop_token stop) { return factory.installOffOwnerThread(id, stop); },
        [&](std::string, internal::PreparationResult prepared) {
            return queue.post([&, prepared = std::move(prepared)]() mutable { result = std::move(prepared); });
        });
    ASSERT_TRUE(service.enqueue("sky-garden"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result && std::chrono::steady_clock::now() < deadline) {
        queue.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(result && *result);
    service.acknowledge("sky-garden");
    EXPECT_EQ(factory.admitPrepared("sky-garden", **result), PreparationAdmission::stands);

    auto created = factory.create(request);
    ASSERT_TRUE(created) << created.error().message;
    std::unique_ptr<ISession> session = std::move(*created);
    EXPECT_EQ(session->gameId(), "sky-garden");
    ASSERT_NE(session->host(), nullptr);
    EXPECT_EQ(session->host()->bundle().manifest().id, "sky-garden");
    game_host::ConsoleFrameRequest frame;
    frame.presentWanted = true;
    for (int i = 0; i < 10 && session->host()->state() != game_host::VadiDadiState::Running; ++i) {
        ASSERT_TRUE(session->advance(frame));
    }
    EXPECT_EQ(session->host()->state(), game_host::VadiDadiState::Running);
    EXPECT_EQ(log_.count("Brevane launched bundle 'sky-garden'."), 1u);
    session->shutdown();
    EXPECT_EQ(session->host(), nullptr);
    service.shutdown();
}

} // namespace
} // namespace tovarin::player_core
