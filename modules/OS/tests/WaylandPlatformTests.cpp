// The Wayland side of the platform services: SDL3's clipboard and keyboard under a headless weston.

#include "os/KeyboardLayouts.h"
#include "os/LinuxDesktop.h"
#include "os/Platform.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_video.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using os::ClipboardReadResult;
using os::ClipboardReadStatus;
using x11_test::ScopedEnv;

// The platform object on a private weston, chosen through the back-end setting.
class WaylandPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        if (!weston_.running()) GTEST_SKIP() << weston_.error();
        runtimeDir_.emplace("XDG_RUNTIME_DIR", weston_.runtimeDir().c_str());
        waylandDisplay_.emplace("WAYLAND_DISPLAY", weston_.display().c_str());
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

    x11_test::ServerProcess weston_ = x11_test::ServerProcess::weston();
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
}

TEST_F(WaylandPlatform, KeyboardLayoutNeedsAFocusedWindow) {
    // Nothing has keyboard focus yet.
    os::detail::refreshLinuxKeyboardLayoutsNow();
    EXPECT_EQ(os::keyboardLayouts(), os::KeyboardLayoutSnapshot{});

    SDL_Window* window = SDL_CreateWindow("keyboard layout", 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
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
        EXPECT_FALSE(snapshot.layouts[0].id.empty());
        EXPECT_EQ(snapshot.activeLayoutId, snapshot.layouts[0].id);
    }
    SDL_DestroyWindow(window);
    if (!focused) GTEST_SKIP() << "weston's headless back end gave no window keyboard focus";
}

} // namespace
