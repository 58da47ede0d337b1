#pragma once

// Runs one test of the running test binary in a child process: for cases that used to crash or
// hang the process, so the parent sees the child survive (or not) and bounds its time and memory.
// The child is the same executable started with a test filter and one environment setting that
// names the case; what it prints to standard output comes back to the parent.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovarin::testing {

struct SelfChildResult {
    bool started = false;
    bool timedOut = false;   // killed after the time limit
    int status = 0;          // as waitpid reports it
    std::string output;      // the child's standard output
    double seconds = 0;      // wall time
    long maxRssKiB = 0;      // the child's peak resident set
    [[nodiscard]] bool exitedCleanly() const { return started && !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    [[nodiscard]] std::string describe() const {
        if (!started)
            return "the child did not start";
        if (timedOut)
            return "the child was killed after its time limit";
        if (WIFSIGNALED(status))
            return std::string("the child died of signal ") + std::to_string(WTERMSIG(status)) + " (" +
                   strsignal(WTERMSIG(status)) + ")";
        return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    }
};

// Called with the child's process id and its output so far, each time more arrives.
using SelfChildWatcher = std::function<void(pid_t, const std::string&)>;
// Called once the child has exited, before it is reaped: its /proc entry (its threads' final
// scheduler statistics) is still there to read.
using SelfChildExitWatcher = std::function<void(pid_t)>;

// Runs `testName` (Suite.Name, usually a DISABLED_ test) of this binary with `variable`=`value` in
// its environment, killing it after `limit`.
inline SelfChildResult runSelfChild(const std::string& testName, const std::string& variable,
                                    const std::string& value, std::chrono::seconds limit,
                                    const SelfChildWatcher& watcher = {},
                                    const SelfChildExitWatcher& exitWatcher = {}) {
    SelfChildResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, (variable + "=").c_str(), variable.size() + 1) != 0)
            env.emplace_back(*e);
    }
    env.push_back(variable + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=" + testName, disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    result.started = true;
    const auto deadline = start + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (watcher) watcher(pid, result.output);
    }
    ::close(pipeFds[0]);
    if (exitWatcher) {
        siginfo_t exited{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        exitWatcher(pid);
    }
    rusage usage{};
    while (::wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.maxRssKiB = usage.ru_maxrss;
    return result;
}

// The text between the child's "<marker>" line and the end of its output (its own report,
// apart from what the test framework prints before it).
inline std::string childReport(const std::string& output, const std::string& marker) {
    const std::size_t at = output.find(marker + "\n");
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + marker.size() + 1;
    const std::size_t end = output.find('\n', begin);
    return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Keeps the calling thread, and the threads it makes after, to the first processor it may use: a
// child that stands for a machine with one processor. False when the mask cannot be read or set.
[[nodiscard]] inline bool keepToOneProcessor() {
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) != 0 || CPU_COUNT(&usable) == 0)
        return false;
    int first = 0;
    while (!CPU_ISSET(first, &usable))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

} // namespace tovarin::testing
