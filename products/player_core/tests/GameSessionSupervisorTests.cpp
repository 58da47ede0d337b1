#include "tovarin/player_core/GameSessionSupervisor.h"
#include "tovarin/player_core/NativeSessionFactory.h"

#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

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

#include <fstream>
#include <iterator>

namespace tovarin::player_core {
namespace {

// The outer launcher's install directory is recorded only from a usable bootstrap file.
TEST(BootInstallRecord, IsWrittenOnlyFromAUsableBootstrapFile) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("boot-install-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const std::filesystem::path state = root / "state";
    const std::filesystem::path install = root / "opt" / "x";
    std::filesystem::create_directories(state);
    std::filesystem::create_directories(install);
    const auto read = [&]() -> std::optional<std::string> {
        std::ifstream in(state / "install-v1.json", std::ios::binary);
        if (!in) return std::nullopt;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::pair<std::string, bool> bootstraps[] = {
        {R"({"schemaVersion":1,"installId":"abc"})", true},
        {R"({"schemaVersion":2,"installId":"abc"})", false},
        {R"({"schemaVersion":1.0,"installId":"abc"})", false},
        {R"({"schemaVersion":1,"installId":7})", false},
        {R"({"schemaVersion":1,"installId":""})", false},
        {R"({"schemaVersion":1,"installId":"abc","installId":"abd"})", false},
        {"not json", false},
    };
    for (const auto& [text, usable] : bootstraps) {
        std::filesystem::remove(state / "install-v1.json");
        std::ofstream(install / "bootstrap-v1.json", std::ios::binary) << text;
        internal::recordBootInstall(state, true, install);
        const auto written = read();
        EXPECT_EQ(written.has_value(), usable) << text;
        if (written) {
            const std::string expected = "{\"installDir\":\"" + install.string() + "\",\"installId\":\"abc\",\"schemaVersion\":1}";
            EXPECT_EQ(*written, expected);
        }
    }
    // Without the attempt directory, the state root or the install directory nothing is written.
    std::ofstream(install / "bootstrap-v1.json", std::ios::binary) << R"({"schemaVersion":1,"installId":"abc"})";
    std::filesystem::remove(state / "install-v1.json");
    internal::recordBootInstall(state, false, install);
    internal::recordBootInstall(std::nullopt, true, install);
    internal::recordBootInstall(state, true, std::nullopt);
    EXPECT_FALSE(read());
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace tovarin::player_core
