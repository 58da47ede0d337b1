/*
 * Checks how the Linux desktop layer chooses between X11 and Wayland, first as a pure decision and
 * then by really starting it. selectBackend() is called with plain strings, while the later tests
 * set environment variables, call initialize() and look at usesWayland() and the X11 connection.
 * The backend is state of the whole process, so each successful initialize() must be matched by
 * shutdown() before the next test starts one.
 */
#include "os/LinuxDesktop.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

using os::linux_desktop::Backend;
using x11_test::ScopedEnv;
using x11_test::ServerProcess;

// The exact message is part of the contract, both for selectBackend() and for initialize(), which
// lets the exception through.
constexpr const char* kBadSetting = "TOVARIN_LINUX_WINDOW_BACKEND must be x11 or wayland";

// One row of the decision table: the three inputs of selectBackend() in argument order, then the
// result.
struct SelectionCase {
    const char* setting;
    const char* waylandDisplay;
    const char* gamescopeDisplay;
    std::optional<Backend> expected; // empty: the setting is refused
};

TEST(BackendSelection, ChoosesFromTheSettingAndTheSession) {
    // An explicit x11 or wayland wins over whatever the session offers. Without one, Wayland needs
    // a Wayland display and no gamescope display; other sessions get X11.
    const SelectionCase cases[] = {
        {"x11", "wayland-0", "", Backend::X11},
        {"wayland", "", "", Backend::Wayland},
        {"wayland", "wayland-0", "gamescope-0", Backend::Wayland},
        // Unset (or empty) setting: a plain Wayland session only.
        {"", "wayland-0", "", Backend::Wayland},
        {"", "wayland-0", "gamescope-0", Backend::X11},
        {"", "", "", Backend::X11},
        {"", "", "gamescope-0", Backend::X11},
        // Exact, case-sensitive, whole text.
        {"X11", "", "", std::nullopt},
        {" x11", "", "", std::nullopt},
        {"x11 ", "wayland-0", "", std::nullopt},
        {"Wayland", "", "", std::nullopt},
        {"sdl", "wayland-0", "", std::nullopt},
        {"1", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\", WAYLAND_DISPLAY \"" + c.waylandDisplay +
                     "\", GAMESCOPE_WAYLAND_DISPLAY \"" + c.gamescopeDisplay + "\"");
        if (c.expected) {
            EXPECT_EQ(os::linux_desktop::selectBackend(c.setting, c.waylandDisplay, c.gamescopeDisplay), *c.expected);
            continue;
        }
        // The exception is caught by hand because its message is compared too; a different
        // exception type would escape and fail the test.
        try {
            os::linux_desktop::selectBackend(c.setting, c.waylandDisplay, c.gamescopeDisplay);
            ADD_FAILURE() << "the setting was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), kBadSetting);
        }
    }
}

TEST(BackendSelection, BadSettingStopsStartUpBeforeAnythingStarts) {
    ScopedEnv setting("TOVARIN_LINUX_WINDOW_BACKEND", "X11");
    // The X display is a usable one, so the bad setting is the only reason for initialize() to
    // fail.
    ScopedEnv display("DISPLAY", x11_test::sharedDisplay().c_str());
    try {
        os::linux_desktop::initialize();
        ADD_FAILURE() << "initialize accepted a bad setting";
        // Reached only if the setting was wrongly accepted; it keeps a running backend from
        // spoiling the tests after this one.
        os::linux_desktop::shutdown();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), kBadSetting);
    }
    EXPECT_EQ(x11::getConnection(), nullptr);
    os::linux_desktop::shutdown(); // nothing to stop
}

TEST(BackendSelection, EmptySettingInAnX11SessionStartsX11) {
    ScopedEnv setting("TOVARIN_LINUX_WINDOW_BACKEND", "");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv gamescope("GAMESCOPE_WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", x11_test::sharedDisplay().c_str());
    os::linux_desktop::initialize();
    EXPECT_FALSE(os::linux_desktop::usesWayland());
    EXPECT_NE(x11::getConnection(), nullptr);
    EXPECT_NE(x11::getDisplay(), nullptr);
    // A second start without a shutdown is a logic error, and it leaves the first one in place to
    // be shut down below.
    EXPECT_THROW(os::linux_desktop::initialize(), std::logic_error);
    os::linux_desktop::shutdown();
    EXPECT_EQ(x11::getConnection(), nullptr);
}

TEST(BackendSelection, GamescopeSessionStartsX11) {
    ScopedEnv setting("TOVARIN_LINUX_WINDOW_BACKEND", nullptr);
    // A Wayland display is named too, but the gamescope display takes precedence and selects X11,
    // so no compositor by this name is needed.
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-nowhere");
    ScopedEnv gamescope("GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0");
    ScopedEnv display("DISPLAY", x11_test::sharedDisplay().c_str());
    os::linux_desktop::initialize();
    EXPECT_FALSE(os::linux_desktop::usesWayland());
    EXPECT_NE(x11::getConnection(), nullptr);
    os::linux_desktop::shutdown();
}

TEST(BackendSelection, WaylandWithoutCompositorFailsWithSdlReason) {
    // An explicit wayland must fail when no compositor answers, rather than fall back to X11.
    ScopedEnv setting("TOVARIN_LINUX_WINDOW_BACKEND", "wayland");
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", "/nonexistent-tovarin-runtime");
    ScopedEnv wayland("WAYLAND_DISPLAY", "tovarin-no-such-compositor");
    try {
        os::linux_desktop::initialize();
        ADD_FAILURE() << "SDL started Wayland without a compositor";
        os::linux_desktop::shutdown();
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // Finding the prefix at position 0 means the message starts with it; the size check then
        // requires some text after it.
        EXPECT_EQ(message.rfind("Wayland initialization failed: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Wayland initialization failed: ").size()) << "SDL's reason is missing";
    }
    EXPECT_EQ(x11::getConnection(), nullptr);
}

TEST(BackendSelection, WaylandSessionStartsSdlVideoOnWayland) {
    // Declared before the environment variables, so it is destroyed after them and the compositor
    // outlives the settings that point to it.
    const ServerProcess weston = ServerProcess::weston();
    ASSERT_TRUE(weston.running()) << weston.error();
    ScopedEnv setting("TOVARIN_LINUX_WINDOW_BACKEND", nullptr);
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", weston.runtimeDir().c_str());
    ScopedEnv wayland("WAYLAND_DISPLAY", weston.display().c_str());
    // An empty gamescope display counts as none, which leaves a plain Wayland session.
    ScopedEnv gamescope("GAMESCOPE_WAYLAND_DISPLAY", "");
    os::linux_desktop::initialize();
    EXPECT_TRUE(os::linux_desktop::usesWayland());
    // Starting on Wayland must not open an X11 connection as well.
    EXPECT_EQ(x11::getConnection(), nullptr);
    os::linux_desktop::shutdown();
}

} // namespace
