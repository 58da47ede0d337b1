#include "tovarin/player_core/GameSessionSupervisor.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovarin::player_core {
namespace {

TEST(GameSessionSupervisor, WithoutSessionsReportsNoneAndKeepsWhatTheShellTellsIt) {
    GameSessionSupervisorContext context;
    context.initialViewport.width = 1280;
    context.initialViewport.height = 720;
    GameSessionSupervisor supervisor(context);

    EXPECT_EQ(supervisor.activeHost(), nullptr);
    EXPECT_FALSE(supervisor.activeSessionGeneration().has_value());
    EXPECT_FALSE(supervisor.advance(game_host::ConsoleFrameRequest{true, true, 0.0f}).has_value());
    EXPECT_FALSE(supervisor.gameSessionActive());
    EXPECT_FALSE(supervisor.demandsCadence());
    EXPECT_FALSE(supervisor.takeTerminalFailure().has_value());
    EXPECT_TRUE(supervisor.prepareGraphicsRecovery().has_value());
    EXPECT_TRUE(supervisor.attachGraphicsDevice(2).has_value());
    EXPECT_EQ(supervisor.viewport().width, 1280u);

    dom_core::ViewportState hidden = context.initialViewport;
    hidden.visibility = dom_core::ViewportVisibility::Hidden;
    supervisor.resize(hidden);
    EXPECT_TRUE(supervisor.viewport().hidden());
    supervisor.suspend();
    supervisor.setSystemSleeping(true);
    EXPECT_TRUE(supervisor.suspended());
    EXPECT_TRUE(supervisor.systemSleeping());
    supervisor.resume();
    EXPECT_FALSE(supervisor.suspended());
    supervisor.shutdown();
    EXPECT_TRUE(supervisor.isShutDown());
}

TEST(NativeSessionFactory, OverlayVisibilityIsSharedByEverySessionAndReachesTheShell) {
    std::vector<bool> shellCalls;
    GameSessionSupervisorContext context;
    context.perfOverlayByDefault = true;
    context.setPerfOverlayVisible = [&](bool visible) { shellCalls.push_back(visible); };
    GameSessionSupervisor supervisor(context);
    NativeSessionFactory& factory = *supervisor.nativeSessionFactory();
    EXPECT_TRUE(factory.overlayVisible());

    // Two sessions, each with its own callback over the one shared flag.
    auto launcher = factory.overlayVisibilityCallback();
    auto game = factory.overlayVisibilityCallback();
    game(false);
    EXPECT_FALSE(factory.overlayVisible());
    launcher(false); // unchanged value: the shell hears it anyway
    launcher(true);
    EXPECT_TRUE(factory.overlayVisible());
    EXPECT_EQ(shellCalls, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(selectedGuestRealmProviderDisplayName(), "V8");
}

} // namespace
} // namespace tovarin::player_core
