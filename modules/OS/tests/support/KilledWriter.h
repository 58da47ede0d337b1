#pragma once

// Crash safety of state files: a forked child runs some work and SIGKILLs
// itself when an atomic replacement of one destination reaches a named step.

#include "os/AtomicFile.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace os::test {

// Every step at which a writer can stop, in the order they happen.
inline constexpr std::array<std::string_view, 4> kAtomicWriteSteps = {
    "temporary-created", "temporary-written", "temporary-flushed", "destination-replaced"};

// The child's wait status; `work` returning means the step was never reached (exit 0).
inline int runKilledAt(std::string_view step, const std::filesystem::path& destination,
                       const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        os::detail::setAtomicWriteStepHook(
            [step, destination](std::string_view reached, const std::filesystem::path& written) {
                if (reached == step && written == destination) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
        work();
        ::_exit(0);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

inline bool killedBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

} // namespace os::test
