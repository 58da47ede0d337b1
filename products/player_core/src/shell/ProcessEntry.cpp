#include "tovarin/player_core/ProcessEntry.h"

#include "tovarin/app/RuntimeLayout.h"
#include "tovarin/player_core/ContentBindingsCommand.h"
#include "tovarin/player_core/FatalStartupError.h"

#include <exception>
#include <string>

namespace tovarin::player_core {
namespace {

// Ends the startup presentation when it goes out of scope, after the platform runtime that is
// declared after it, on the normal path and while unwinding alike.
class StartupPresentationEnd {
public:
    explicit StartupPresentationEnd(const std::function<void()>& end) : end_(end) {}
    ~StartupPresentationEnd() {
        if (end_) {
            end_();
        }
    }
    StartupPresentationEnd(const StartupPresentationEnd&) = delete;
    StartupPresentationEnd& operator=(const StartupPresentationEnd&) = delete;

private:
    const std::function<void()>& end_;
};

int runPlayer(std::span<char*> args, const ProductRuntimePolicy& policy, const PlayerProcessParts& parts) {
    app::enterRuntimeLayout(args);
    if (const std::optional<int> commandExit = runContentBindingsCommandIfRequested(args, policy)) {
        return *commandExit;
    }
    if (parts.startupPresentationEnabled && parts.startupPresentationEnabled() &&
        parts.beginStartupPresentation) {
        parts.beginStartupPresentation();
    }
    const StartupPresentationEnd presentationEnd(parts.endStartupPresentation);
    std::shared_ptr<void> platformRuntime;
    if (parts.makePlatformRuntime) {
        platformRuntime = parts.makePlatformRuntime();
    }
    const int exitCode = parts.runApplication ? parts.runApplication(args) : 0;
    platformRuntime.reset();
    return exitCode;
}

} // namespace

int runPlayerProcess(std::span<char*> args, const ProductRuntimePolicy& policy,
                     const PlayerProcessParts& parts) {
    const bool contentBindingsCommand = contentBindingsCommandRequested(args);
    std::string message;
    try {
        return runPlayer(args, policy, parts);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown error";
    }
    message.insert(0, parts.fatalErrorPrefix);
    reportFatalStartupError(policy, message.c_str(), !contentBindingsCommand, nullptr);
    return kFatalStartupExitCode;
}

} // namespace tovarin::player_core
