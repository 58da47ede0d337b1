// The Wayland side of the platform services: SDL3's clipboard and keyboard under weston. Weston runs
// on its X11 back end inside a private Xvfb, since its headless back end has no seat, and without a
// seat a client has neither keyboard focus nor a data device for the clipboard.

#include "os/KeyboardLayouts.h"
#include "os/LinuxDesktop.h"
#include "os/Platform.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_surface.h>
#include <SDL3/SDL_video.h>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// weston --backend=x11-backend.so on a private Xvfb, with a private runtime directory.
class WestonOnX {
public:
    WestonOnX() : x_(x11_test::ServerProcess::xvfb()) {
        if (!x_.running()) {
            error_ = x_.error();
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "tovarin-weston-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::vector<std::string> args{"weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + socket_,
                                      "--idle-time=0", "--no-config"};
        std::vector<std::string> env{"DISPLAY=" + x_.display(), "XDG_RUNTIME_DIR=" + dir_.string()};
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                entry.rfind("WAYLAND_DISPLAY=", 0) != 0) {
                env.emplace_back(entry);
            }
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "weston.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            error_ = "weston could not be started";
            return;
        }
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            // The socket file exists before weston listens on it; the shell is launched after it does.
            if (fs::exists(dir_ / socket_) && logText().find("weston-desktop-shell") != std::string::npos)
                return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(20ms);
        }
        error_ = "weston did not start: " + logText();
        stop();
    }
    ~WestonOnX() {
        stop();
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    WestonOnX(const WestonOnX&) = delete;
    WestonOnX& operator=(const WestonOnX&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::string& socket() const { return socket_; }
    const fs::path& runtimeDir() const { return dir_; }

private:
    std::string logText() const {
        std::ifstream log(dir_ / "weston.log");
        std::ostringstream text;
        text << log.rdbuf();
        return text.str();
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    x11_test::ServerProcess x_;
    fs::path dir_;
    std::string socket_ = "tovarin-test-wayland";
    pid_t pid_ = -1;
    std::string error_;
};

using namespace std::chrono_literals;
using os::ClipboardReadResult;
using os::ClipboardReadStatus;
using x11_test::ScopedEnv;

// The platform object on a private weston, chosen through the back-end setting.
class WaylandPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        if (!weston_.running()) TOVARIN_SKIP_WITHOUT_PEER() << weston_.error();
        runtimeDir_.emplace("XDG_RUNTIME_DIR", weston_.runtimeDir().c_str());
        waylandDisplay_.emplace("WAYLAND_DISPLAY", weston_.socket().c_str());
        backend_.emplace("TOVARIN_LINUX_WINDOW_BACKEND", "wayland");
        platform_.emplace();
        ASSERT_TRUE(os::linux_desktop::usesWayland());
    }
    void TearDown() override {
        os::clearLinuxKeyboardLayouts();
        platform_.reset();
    }

    ClipboardReadResult read() {
        std::optional<ClipboardReadResult> result;
        platform_->requestClipboardText([&](ClipboardReadResult r) { result = std::move(r); });
        EXPECT_TRUE(result.has_value()) << "under Wayland the callback runs before the request returns";
        return result.value_or(ClipboardReadResult{});
    }

    WestonOnX weston_;
    std::optional<ScopedEnv> runtimeDir_, waylandDisplay_, backend_;
    std::optional<os::Platform> platform_;
};

TEST_F(WaylandPlatform, ClipboardThroughSdl) {
    ASSERT_TRUE(platform_->trySetClipboardText("wayland \xE2\x9C\x93"));
    EXPECT_EQ(read(), (ClipboardReadResult{ClipboardReadStatus::Ok, "wayland \xE2\x9C\x93"}));
    EXPECT_EQ(platform_->getClipboardText(), "wayland \xE2\x9C\x93");

    // Refused text never reaches SDL: what was there stays.
    EXPECT_FALSE(platform_->trySetClipboardText("bad \xC0\xAF"));
    EXPECT_FALSE(platform_->trySetClipboardText(std::string(os::kClipboardTextLimit + 1, 'x')));
    platform_->setClipboardText("\xED\xA0\x80");
    EXPECT_EQ(read().text, "wayland \xE2\x9C\x93");

    const std::string limit(os::kClipboardTextLimit, 'w');
    ASSERT_TRUE(platform_->trySetClipboardText(limit));
    EXPECT_TRUE(read().text == limit);

    // An empty clipboard reads as empty text, the answer X11 gives.
    ASSERT_TRUE(platform_->trySetClipboardText(""));
    EXPECT_EQ(read(), (ClipboardReadResult{ClipboardReadStatus::Ok, ""}));
    EXPECT_EQ(platform_->getClipboardText(), "");
}

TEST_F(WaylandPlatform, KeyboardLayoutNeedsAFocusedWindow) {
    // Nothing has keyboard focus yet.
    os::detail::refreshLinuxKeyboardLayoutsNow();
    EXPECT_EQ(os::keyboardLayouts(), os::KeyboardLayoutSnapshot{});

    SDL_Window* window = SDL_CreateWindow("keyboard layout", 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // A Wayland surface is mapped, and can be activated, once it has content.
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_FillSurfaceRect(surface, nullptr, 0);
    SDL_UpdateWindowSurface(window);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!SDL_GetKeyboardFocus() && std::chrono::steady_clock::now() < end) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(5ms);
    }
    const bool focused = SDL_GetKeyboardFocus() != nullptr;
    if (focused) {
        os::detail::refreshLinuxKeyboardLayoutsNow();
        const os::KeyboardLayoutSnapshot snapshot = os::keyboardLayouts();
        EXPECT_TRUE(snapshot.available);
        EXPECT_EQ(snapshot.coverage, "partial");
        ASSERT_EQ(snapshot.layouts.size(), 1u);
        EXPECT_EQ(snapshot.layouts[0], (os::KeyboardLayout{"us-qwerty", "en", ""}));
        EXPECT_EQ(snapshot.activeLayoutId, snapshot.layouts[0].id);

        // Wayland reports no layout changes here: the event poll reads again at most every 250 ms.
        std::this_thread::sleep_for(260ms); // whatever refreshed before is long enough ago
        const auto marked = std::chrono::steady_clock::now(); // the throttle's mark is taken after this
        os::clearLinuxKeyboardLayouts();
        os::refreshLinuxKeyboardLayouts();
        EXPECT_TRUE(os::keyboardLayouts().available);
        os::clearLinuxKeyboardLayouts();
        os::refreshLinuxKeyboardLayouts(); // too soon: nothing happens
        // Unless a slow machine spent the quarter second in the first refresh itself.
        if (std::chrono::steady_clock::now() - marked < 250ms) {
            EXPECT_FALSE(os::keyboardLayouts().available);
        }
        std::this_thread::sleep_for(260ms);
        os::refreshLinuxKeyboardLayouts();
        EXPECT_EQ(os::keyboardLayouts(), snapshot);
    }
    SDL_DestroyWindow(window);
    EXPECT_TRUE(focused) << "weston gave the window no keyboard focus";
}

} // namespace
