#pragma once

// Other processes for state-file tests: a forked child that SIGKILLs itself
// when an atomic replacement of one destination reaches a named step, and one
// that holds an inter-process lock until it is let go.

#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"

#include <array>
#include <cerrno>
#include <chrono>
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

inline bool killedBySigkill(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child process holding the lock on `path` from construction until release() or destruction.
class LockHeldByChild {
public:
    explicit LockHeldByChild(const std::filesystem::path& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            auto held = os::InterprocessLock::acquire(path, std::chrono::milliseconds(1000));
            (void)!::write(ready[1], held ? "y" : "n", 1);
            char byte = 0;
            (void)!::read(m_release[0], &byte, 1);
            ::_exit(0);
        }
        char answer = 0;
        m_held = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHeldByChild() { release(); }
    LockHeldByChild(const LockHeldByChild&) = delete;
    LockHeldByChild& operator=(const LockHeldByChild&) = delete;

    [[nodiscard]] bool held() const { return m_held; }
    void release() {
        if (m_pid > 0) {
            (void)!::write(m_release[1], "x", 1);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(m_release[0]);
            ::close(m_release[1]);
            m_pid = -1;
        }
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_held = false;
};

} // namespace os::test
