/*
 * Builds the callables that open external pages. The Steam overlay is tried first if a session
 * exists, and otherwise the page goes to a system opener, which here starts xdg-open as a child
 * process. Copies of the platform opener share one mutex-guarded list of children. Success there
 * means the child started, not that a page appeared.
 */
#include "tovarin/player_core/PlatformExternalUrl.h"
#include "tovarin/steamworks/SteamSession.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tovarin::player_core {
namespace {

// Children still running; reaped without blocking so no zombie outlives its next call.
struct Handlers {
    std::mutex mutex;
    std::vector<pid_t> running;

    void reap() {
        std::erase_if(running, [](pid_t pid) {
            int status = 0;
            // waitpid gives 0 while the child runs. A finished child gives its pid and an error
            // gives -1, and both drop the entry.
            return ::waitpid(pid, &status, WNOHANG) != 0;
        });
    }
};

} // namespace

ExternalUrlOpener makeExternalUrlOpener(std::function<std::shared_ptr<steamworks::SteamSession>()> steamSession,
                                        std::function<OpenUrlResult(std::string_view url)> systemOpener) {
    return [steamSession = std::move(steamSession),
            systemOpener = std::move(systemOpener)](const ExternalDestination& destination) {
        const std::string url = destination.url();
        if (steamSession) {
            // The session is asked for on each open, so one that appears after the opener was
            // built is still used.
            if (std::shared_ptr<steamworks::SteamSession> session = steamSession()) {
                const steamworks::OverlayPageOutcome shown = session->openOverlayWebPage(url);
                if (shown == steamworks::OverlayPageOutcome::Opened) {
                    return OpenUrlResult{true, OpenUrlErrorCode::refused};
                }
                // A failed overlay ends the attempt. Outcomes other than Opened and Failed go on
                // to the system opener.
                if (shown == steamworks::OverlayPageOutcome::Failed) {
                    return OpenUrlResult{false, OpenUrlErrorCode::refused};
                }
            }
        }
        if (!systemOpener) {
            return OpenUrlResult{false, OpenUrlErrorCode::unsupported};
        }
        return systemOpener(url);
    };
}

ExternalUrlOpener makePlatformExternalUrl(std::function<std::shared_ptr<steamworks::SteamSession>()> steamSession) {
    auto handlers = std::make_shared<Handlers>();
    return makeExternalUrlOpener(std::move(steamSession), [handlers](std::string_view page) {
        std::string program = "xdg-open";
        // argv needs writable, null-terminated text, which a string_view does not promise, hence
        // the copy.
        std::string url(page);
        char* argv[] = {program.data(), url.data(), nullptr};
        std::lock_guard lock(handlers->mutex);
        // Finished children are collected only here, so the last one stays uncollected until
        // another page is opened.
        handlers->reap();
        pid_t pid = 0;
        const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        // posix_spawnp returns its error directly instead of setting errno. The child's own exit
        // status is not examined.
        if (error != 0) {
            spdlog::warn("Cannot open external page | reason=no desktop URL handler");
            return OpenUrlResult{false, OpenUrlErrorCode::unsupported};
        }
        handlers->running.push_back(pid);
        return OpenUrlResult{true, OpenUrlErrorCode::refused};
    });
}

// Does nothing on this platform: the provider is discarded.
void setPlatformExternalUrlProvider(std::function<OpenUrlResult(std::string_view url)>) {}

} // namespace tovarin::player_core
