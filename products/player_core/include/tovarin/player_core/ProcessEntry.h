#pragma once

// The process entry's sequence, for `main` to call with the product's own parts:
//
//   content-binding check, the C heap's trim and arena settings, the Vulkan driver filter, runtime layout,
//   content-binding command (the first use of the configuration) or: startup presentation begin,
//   platform runtime, application construction and main loop, application destruction, platform
//   runtime destruction, startup presentation end.
//
// Everything after the content-binding check runs inside one handler: any exception is reported as
// a fatal start-up error and the process exits with status 255.

#include "tovarin/player_core/ProductRuntimePolicy.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tovarin::player_core {

// The steps of the sequence that belong to other components of the player. Every member may be empty.
struct PlayerProcessParts {
    // Whether the startup presentation (splash and reveal) runs; `beginStartupPresentation` fixes the
    // process start time and begins the splash, `endStartupPresentation` ends it.
    std::function<bool()> startupPresentationEnabled;
    std::function<void()> beginStartupPresentation;
    std::function<void()> endStartupPresentation;
    // Makes the process-wide platform (Steam) runtime, which lives around the application and is
    // destroyed after it.
    std::function<std::shared_ptr<void>()> makePlatformRuntime;
    // Constructs the application, runs its loop and returns its exit code; the application is
    // destroyed before this returns (also when it throws).
    std::function<int(std::span<char*>)> runApplication;
    // Put before the text of a fatal error in its report; empty reports the text alone.
    std::string fatalErrorPrefix;
};

// Runs the whole process and returns its exit status: the content-binding command's code, the
// application's exit code, or 255 after a fatal error.
[[nodiscard]] int runPlayerProcess(std::span<char*> args, const ProductRuntimePolicy& policy,
                                   const PlayerProcessParts& parts);

// The status `main` returns after a fatal error; the system reports it as 255.
inline constexpr int kFatalStartupExitCode = -1;

} // namespace tovarin::player_core
