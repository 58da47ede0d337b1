#include "tovarin/player_core/ProcessEntry.h"

#include "tovarin/app/RuntimeLayout.h"
#include "os/FileSystemRoot.h"
#include "os/Switches.h"
#include "tovarin/player_core/ContentBindingsCommand.h"
#include "tovarin/player_core/DriverShaderCache.h"
#include "tovarin/player_core/FatalStartupError.h"
#include "tovarin/player_core/ProcessHeap.h"
#include "tovarin/player_core/VulkanDrivers.h"

#include <csignal>
#include <exception>
#include <malloc.h>
#include <string>
#include <string_view>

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

// A fixed trim threshold lets each thread's arena give back a free top when the thread frees into it:
// malloc_trim never shrinks the top of another thread's arena, and the adaptive threshold grows to
// tens of megabytes once a large block has been freed, so pages the driver's compiler threads freed
// after start-up stayed dirty for the life of the process. Fixing the trim threshold also fixes the
// mmap threshold; it is set high so that large blocks keep coming from the heaps, not from a
// mapping and its faults at each allocation.
void configureProcessHeap() {
    (void)::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    if (!userChoseHeapArenas(os::readEnvironment("GLIBC_TUNABLES"),
                             os::readEnvironment("MALLOC_ARENA_MAX"))) {
        (void)::mallopt(M_ARENA_MAX, kProcessHeapArenas);
    }
}

// A write to a socket or pipe whose peer has gone (the X server, the sound server, a child's pipe)
// answers EPIPE to the code that wrote, which reports it, instead of ending the whole process.
void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGPIPE, &action, nullptr);
}

int runPlayer(std::span<char*> args, const ProductRuntimePolicy& policy, const PlayerProcessParts& parts) {
    ignoreBrokenPipes();
    configureProcessHeap();
    configureVulkanDrivers();
    app::enterRuntimeLayout(args);
    // Before any driver loads: Mesa reads its cache variables then.
    configureDriverShaderCache(os::FileSystem::getRoot());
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

bool userChoseHeapArenas(const char* tunables, const char* arenaMaxVariable) {
    // An empty value sets nothing: glibc keeps its default then.
    if (arenaMaxVariable != nullptr && *arenaMaxVariable != '\0') {
        return true;
    }
    if (tunables == nullptr) {
        return false;
    }
    // A colon-separated list of name=value settings.
    constexpr std::string_view kName = "glibc.malloc.arena_max";
    std::string_view rest(tunables);
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view setting = rest.substr(0, end);
        if (setting.size() > kName.size() + 1 && setting.substr(0, kName.size()) == kName &&
            setting[kName.size()] == '=') {
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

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
