#pragma once

// Remembering where the player left the window: its normal (restored) frame rectangle, whether it
// was maximized and whether it was in host fullscreen, kept in "window.json" in the player state
// directory.
//
// At start the state is read, fitted onto the monitors that exist now and applied; while the player
// runs, sampling keeps it current and it is written atomically once the window has been still for
// half a second; at shutdown it is written once more. A fixed window size from the environment and a
// gamescope session bypass persistence for the whole run.
//
// Main thread only, but the file is written on a thread of its own: an atomic write flushes the
// disk, which under load takes longer than a frame may wait. The window is reached through
// `WindowStateWindow`, so the rules here stay apart from the window object that the shell owns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::player_core {

// Desktop pixels; for window state always the frame area (content plus decorations).
struct WindowRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct DesktopWindowState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool maximized = false;
    bool fullscreen = false; // host (borderless windowed) fullscreen

    friend bool operator==(const DesktopWindowState&, const DesktopWindowState&) = default;
};

// One monitor as the window layer reports it, in the window layer's order.
struct WindowMonitor {
    WindowRect workArea;
    bool primary = false;
};

// The window's state as sampling reads it.
struct WindowStateSample {
    bool open = false;
    bool windowedFullscreen = false;
    bool hostFullscreen = false;
    bool minimized = false;
    bool maximized = false;
    // The frame while neither maximised, minimised nor fullscreen; empty otherwise.
    std::optional<WindowRect> normalFrame;
};

// The window operations persistence needs; the shell implements them over its window.
class WindowStateWindow {
public:
    virtual ~WindowStateWindow() = default;

    // The frame area's position and extent now.
    [[nodiscard]] virtual WindowRect frameRect() const = 0;
    [[nodiscard]] virtual std::vector<WindowMonitor> monitors() const = 0;
    virtual void setFrameExtent(std::int32_t width, std::int32_t height) = 0;
    virtual void setPosition(std::int32_t x, std::int32_t y) = 0;
    virtual void maximize() = 0;
    // Takes effect only while fullscreen is allowed.
    virtual void setHostFullscreen(bool fullscreen) = 0;
    virtual void setFullscreenAllowed(bool allowed) = 0;
    [[nodiscard]] virtual WindowStateSample sample() const = 0;
};

// What the restore reads of the environment and the configuration.
struct WindowRestoreSettings {
    // TOVARIN_WINDOW_FRAME_SIZE or TOVARIN_WINDOW_CONTENT_SIZE gave a size.
    bool windowSizeFromEnvironment = false;
    // GAMESCOPE_WAYLAND_DISPLAY; empty when unset.
    std::string gamescopeWaylandDisplay;
    // The configuration's agent mode.
    bool agentMode = false;
    // TOVARIN_WINDOW_STATE_PATH; empty when unset.
    std::string statePath;
    // The player state directory, where "window.json" lives by default.
    std::filesystem::path playerStateRoot;
};

// Reads GAMESCOPE_WAYLAND_DISPLAY and TOVARIN_WINDOW_STATE_PATH from the process environment.
[[nodiscard]] WindowRestoreSettings
windowRestoreSettingsFromEnvironment(bool windowSizeFromEnvironment, bool agentMode,
                                     std::filesystem::path playerStateRoot);

// The state a parsed "window.json" holds; empty when the document breaks any rule of the format.
[[nodiscard]] std::optional<DesktopWindowState> decodeWindowState(const nlohmann::json& document);
// The compact file text: keys in byte order, no spaces, no trailing newline.
[[nodiscard]] std::string encodeWindowState(const DesktopWindowState& state);
// Moves and shrinks the rectangle onto the monitor's work area it overlaps most (primary monitors
// first); unchanged when no monitor has a positive size.
[[nodiscard]] WindowRect fitWindowRectToMonitors(WindowRect rect, std::vector<WindowMonitor> monitors);

class WindowStatePersistence {
public:
    using Clock = std::chrono::steady_clock;

    WindowStatePersistence() = default;
    ~WindowStatePersistence();
    WindowStatePersistence(const WindowStatePersistence&) = delete;
    WindowStatePersistence& operator=(const WindowStatePersistence&) = delete;

    // Decides the path, reads and applies the file; leaves the state set, or empty when persistence
    // is off for this run. Throws std::runtime_error "Window preference path must be absolute" for a
    // relative state path.
    void restore(const WindowRestoreSettings& settings, WindowStateWindow& window);

    // Follows the window while persistence is on and the window is open; the window is asked only
    // while persistence is on.
    void sample(const WindowStateWindow& window, Clock::time_point now);
    void sample(const WindowStateSample& sample, Clock::time_point now);
    // Starts writing the state when it differs from the last written one and no write is in flight
    // (writes go out one at a time, in order); spaces attempts 5 seconds apart after a failure.
    // Never throws; failures are logged as warnings when their outcome is taken.
    void save(Clock::time_point now) noexcept;
    // Waits for the write in flight, if any, and takes its outcome (at shutdown, and for tests).
    void finishWrite() noexcept;
    // At shutdown: the current state, written once any write in flight is done.
    void saveAndWait(Clock::time_point now) noexcept;
    // The frame-loop trigger: saves when the last change is more than half a second old (or there
    // never was one).
    void saveWhenSettled(Clock::time_point now) noexcept;

    [[nodiscard]] bool active() const { return windowState_.has_value(); }
    // The restored state asks the backdrop to cover the whole monitor.
    [[nodiscard]] bool coversMonitor() const {
        return windowState_ && (windowState_->maximized || windowState_->fullscreen);
    }
    [[nodiscard]] const std::filesystem::path& windowStatePath() const { return windowStatePath_; }
    [[nodiscard]] const std::optional<DesktopWindowState>& windowState() const { return windowState_; }
    [[nodiscard]] const std::optional<DesktopWindowState>& savedWindowState() const {
        return savedWindowState_;
    }
    [[nodiscard]] Clock::time_point lastWindowStateChange() const { return lastWindowStateChange_; }

private:
    std::filesystem::path windowStatePath_;
    std::optional<DesktopWindowState> windowState_;
    std::optional<DesktopWindowState> savedWindowState_;
    Clock::time_point lastWindowStateChange_{}; // zero: never changed
    Clock::time_point nextWindowStateSaveAt_{}; // zero: no wait
    // The write in flight: its outcome (empty, or the warning), the state it writes and when it began.
    std::future<std::optional<std::string>> writing_;
    DesktopWindowState writingState_;
    Clock::time_point writingSince_{};

    void takeWriteOutcome(bool wait) noexcept;
};

} // namespace tovarin::player_core
