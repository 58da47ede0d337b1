// The player on Wayland with no X server: a private headless weston, the WebGPU library without
// Wayland surfaces, so frames go through the swapchain's wl_shm path. It starts, shows its frames on
// the compositor's output and exits 0 on SIGTERM.

#include "WestonServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built-in launcher's page background.
constexpr std::uint32_t kLauncherPage = 0x10141c;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PlayerWayland, PresentsThroughTheCompositorAndExitsCleanlyOnSigterm) {
    tovarin::test::WestonServer weston({.width = 1920, .height = 1080, .scale = 1});
    ASSERT_TRUE(weston.running()) << weston.error();
    const fs::path state = fs::path(weston.runtimeDir()) / "state";
    fs::create_directories(state);
    const fs::path output = fs::path(weston.runtimeDir()) / "player.log";

    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + weston.runtimeDir(),
                                            "WAYLAND_DISPLAY=" + weston.socket(),
                                            "XDG_STATE_HOME=" + state.string(), "HOME=" + state.string()};
    // The driver, and under the sanitizers their options (the leak suppressions among them).
    for (const char* name : {"VK_ICD_FILENAMES", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(TOVARIN_PLAYER_PATH), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TOVARIN_PLAYER_PATH, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{pid};
    const auto running = [&] {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    };

    // The launcher's page background fills most of the window (1280x720, or the work area once
    // maximised) once its frames reach the output; its text and panels take the rest.
    std::size_t shown = 0;
    // A liveness bound: the first page builds its DOM, style, layout, text and every pipeline on
    // lavapipe, which has taken over a minute on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (shown < 1280u * 720u / 2) {
        ASSERT_TRUE(running()) << "the player ended: " << readFile(output);
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << shown << " pixels of the launcher's page shown; log: " << readFile(output);
        std::this_thread::sleep_for(50ms);
        if (auto shot = weston.screenshot()) shown = shot->count(kLauncherPage);
    }
    const std::string log = readFile(output);
    EXPECT_NE(log.find("Wayland presentation | path=shm"), std::string::npos) << log;
    // No backdrop on Wayland, so no reveal line.
    EXPECT_EQ(log.find("Startup checkpoint: reveal"), std::string::npos) << log;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    const auto exitDeadline = std::chrono::steady_clock::now() + 10s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), exitDeadline) << "no exit within 10 s of SIGTERM";
        std::this_thread::sleep_for(10ms);
    }
    reaper.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(output);
}

} // namespace
