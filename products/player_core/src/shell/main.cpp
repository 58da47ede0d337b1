// The player executable: the process entry with the catalogue product's parts.

#include "tovarin/config/Config.h"
#include "tovarin/player_core/PlayerShellApp.h"
#include "tovarin/player_core/ProcessEntry.h"
#include "tovarin/player_core/StartupReveal.h"
#include "tovarin/player_core/StopSignals.h"
#include "tovarin/steamworks/ProcessRuntime.h"

#include "os/StackThread.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

int main(int argc, char** argv) {
    using namespace tovarin;
    // The script engine asks for this thread's stack when it makes a realm; the C library finds it
    // by reading /proc/self/maps, which is short now and thousands of lines once the drivers load.
    (void)os::currentThreadStackBounds();
    player_core::PlayerProcessParts parts;
    parts.startupPresentationEnabled = [] {
        return player_core::startupPresentationEnabled(Config::instance().agentMode);
    };
    parts.beginStartupPresentation = [] {
        // Fixes the process start time the reveal measures from.
        (void)player_core::startup_splash::sinceProcessStartMs();
        player_core::startup_splash::begin();
    };
    parts.endStartupPresentation = [] { player_core::startup_splash::end(); };
    parts.makePlatformRuntime = [] {
        return std::static_pointer_cast<void>(std::make_shared<steamworks::ProcessRuntime>());
    };
    parts.runApplication = [](std::span<char*> args) {
        player_core::installStopSignalHandlers();
        game_catalogue::GameCatalogueApp app(args);
        app.run();
        player_core::markApplicationClosing();
        return static_cast<int>(app.exitCode());
    };
    parts.fatalErrorPrefix = std::string(game_catalogue::kGameCataloguePolicy.displayName) + " failed to start: ";
    const int exitCode = player_core::runPlayerProcess(std::span<char*>(argv, static_cast<std::size_t>(argc)),
                                                       game_catalogue::kGameCataloguePolicy, parts);
    player_core::markApplicationClosed();
    player_core::endProcess(exitCode);
}
