#pragma once

// The startup window backdrop on X11: the logo picture "resources/startup-splash.png" (under the
// file-system root) painted into the window's background pixmap, so that the window can be shown
// before the first real frame without showing garbage. Nothing on Wayland.
//
// Process-wide state, main thread only.

#include "tovarin/player_core/StartupReveal.h"

#include <cstdint>
#include <filesystem>

struct xcb_connection_t;

namespace os {
class Window;
}

namespace tovarin::player_core::startup_window_backdrop {

// Where the picture lives, relative to the file-system root.
inline constexpr const char* kSplashResourcePath = "resources/startup-splash.png";

// Sets the picture as the window's background; true when the backdrop is in place. `coverMonitor`
// centres the logo on the whole monitor instead of the window. With a `cacheDirectory`, the logo's
// pixels are kept there ("startup-backdrop.bin", written atomically) for the next start with the same
// picture, size, scale and visual; a missing, damaged or other file is recomputed. Failures leave no
// X resource behind and are logged as warnings where they are not expected; never throws.
[[nodiscard]] bool install(os::Window& window, bool coverMonitor, const std::filesystem::path& cacheDirectory = {});
// Puts the plain black background back and frees the picture; safe to call any number of times.
void restore();

// The installed backdrop; all zero when none is installed.
struct State {
    xcb_connection_t* connection = nullptr;
    std::uint32_t windowId = 0;
    std::uint32_t pixmap = 0;
    std::uint32_t blackPixel = 0;
    // The logo's pixels came from the cache file.
    bool fromCache = false;
};
[[nodiscard]] State state();

} // namespace tovarin::player_core::startup_window_backdrop

namespace tovarin::player_core {

// The reveal's platform side: removes this backdrop, ends the splash and logs through the process
// logger at info level.
class PlatformStartupRevealHooks final : public StartupRevealHooks {
public:
    void restoreBackdrop() override;
    void endSplash() override;
    std::int64_t sinceProcessStartMs() override;
    void logInfo(std::string_view message) override;
};

} // namespace tovarin::player_core
