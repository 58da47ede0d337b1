#pragma once

// The player executable started as a child with extra environment entries, its output appended to
// a file; killed by the destructor if the test leaves it running.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tovarin::player_core::test {

class PlayerProcess {
public:
    PlayerProcess(const std::filesystem::path& executable, const std::vector<std::string>& extraEnv,
                  const std::filesystem::path& output) {
        std::vector<std::string> entries;
        // An extra entry replaces the inherited one: getenv takes the first match.
        const auto overridden = [&](std::string_view entry) {
            for (const std::string& extra : extraEnv) {
                const std::size_t name = extra.find('=');
                if (entry.substr(0, name + 1) == std::string_view(extra).substr(0, name + 1)) return true;
            }
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!overridden(*entry)) entries.emplace_back(*entry);
        for (const std::string& entry : extraEnv) entries.push_back(entry);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = executable.string();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            posix_spawn_file_actions_addopen(&actions, fd, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        }
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PlayerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;
    [[nodiscard]] bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }
    // SIGTERM, then the exit within `limit`; false when it had to be killed.
    bool stop(std::chrono::seconds limit) {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // SIGKILL, then the reaped exit.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

} // namespace tovarin::player_core::test

