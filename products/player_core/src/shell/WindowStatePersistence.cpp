/*
 * Restores the desktop window's placement from a small JSON file and writes it back as the user
 * changes it. restore picks the path, reads and checks the state, fits it to the present monitors
 * and fills windowState_; until that is set, sampling and saving do nothing. Later samples update
 * windowState_ and stamp the time of each change, and saveWhenSettled passes it to save once it
 * has been still long enough. The file is written on another thread, one write at a time, and its
 * result is collected by a later save or by a call that waits.
 */
#include "tovarin/player_core/WindowStatePersistence.h"

#include "RegularFileText.h"
#include "os/AtomicFile.h"
#include "os/Switches.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <system_error>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Small enough that a checked value fits std::int32_t, which decodeWindowState's casts rely on.
constexpr std::int64_t kCoordinateLimit = 1'000'000;
// A state file is under a hundred bytes; anything this large is not one.
constexpr std::uintmax_t kMaxStateFileBytes = 1024 * 1024;
// Counted from the start of the failed write, or from the failed attempt to start one.
constexpr auto kRetryAfterFailure = 5'000'000'000ns;
// One nanosecond short of half a second: with the strict comparison in saveWhenSettled, a change
// exactly 500 ms old is saved.
constexpr auto kSettleTime = 499'999'999ns;

// An integer member within the coordinate limits. Numbers written with a fraction or an exponent
// parse as floating point and are refused even when whole.
std::optional<std::int64_t> boundedInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    // Tested before the signed case because is_number_integer is also true for unsigned numbers.
    // Read as signed, 18446744073709551615 would become -1 and pass the limits.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(kCoordinateLimit)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < -kCoordinateLimit || value > kCoordinateLimit) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<bool> booleanMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

// Area shared by two rectangles, or 0 when they are apart or only touch. The edges are summed in
// 64 bits, so a position plus a size cannot overflow.
std::int64_t overlapArea(const WindowRect& a, const WindowRect& b) {
    const std::int64_t horizontal =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
        std::max<std::int64_t>(a.x, b.x);
    const std::int64_t vertical =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
        std::max<std::int64_t>(a.y, b.y);
    // Both must be tested before multiplying: rectangles apart by 10 on each axis would otherwise
    // give -10 * -10 = 100.
    if (horizontal < 0 || vertical < 0) {
        return 0;
    }
    return horizontal * vertical;
}

} // namespace

WindowRestoreSettings windowRestoreSettingsFromEnvironment(bool windowSizeFromEnvironment, bool agentMode,
                                                           std::filesystem::path playerStateRoot) {
    WindowRestoreSettings settings;
    settings.windowSizeFromEnvironment = windowSizeFromEnvironment;
    settings.agentMode = agentMode;
    settings.playerStateRoot = std::move(playerStateRoot);
    if (const char* gamescope = std::getenv("GAMESCOPE_WAYLAND_DISPLAY")) {
        settings.gamescopeWaylandDisplay = gamescope;
    }
    if (const char* statePath = ::os::readSwitch("TOVARIN_WINDOW_STATE_PATH")) {
        settings.statePath = statePath;
    }
    return settings;
}

// All or nothing: one missing, mistyped or out-of-range member refuses the whole document, so a
// caller never gets a half-filled state. Unknown members are ignored.
std::optional<DesktopWindowState> decodeWindowState(const nlohmann::json& document) {
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto normal = document.find("normal");
    if (normal == document.end() || !normal->is_object()) {
        return std::nullopt;
    }
    const auto maximized = booleanMember(document, "maximized");
    if (!maximized) {
        return std::nullopt;
    }
    const auto fullscreen = booleanMember(document, "fullscreen");
    if (!fullscreen) {
        return std::nullopt;
    }
    const auto x = boundedInteger(*normal, "x");
    if (!x) {
        return std::nullopt;
    }
    const auto y = boundedInteger(*normal, "y");
    if (!y) {
        return std::nullopt;
    }
    const auto width = boundedInteger(*normal, "width");
    if (!width) {
        return std::nullopt;
    }
    const auto height = boundedInteger(*normal, "height");
    if (!height) {
        return std::nullopt;
    }
    // The range check lets zero and negative numbers through, which suit a position but not a
    // size.
    if (*width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return DesktopWindowState{static_cast<std::int32_t>(*x),
                              static_cast<std::int32_t>(*y),
                              static_cast<std::int32_t>(*width),
                              static_cast<std::int32_t>(*height),
                              *maximized,
                              *fullscreen};
}

std::string encodeWindowState(const DesktopWindowState& state) {
    // Objects keep their keys ordered, so the text comes out in byte order.
    const nlohmann::json document = {
        {"fullscreen", state.fullscreen},
        {"maximized", state.maximized},
        {"normal", {{"height", state.height}, {"width", state.width}, {"x", state.x}, {"y", state.y}}},
    };
    return document.dump();
}

// Moves and shrinks a rectangle to lie wholly inside the work area it overlaps most. For a
// 1920x1080 area at 0,0, a 2500x900 rectangle at -100,300 becomes 1920x900 at 0,180: the width is
// cut first, then x is raised to 0 and y lowered to 1080 - 900. The size has to be settled first
// because the largest allowed position depends on it.
WindowRect fitWindowRectToMonitors(WindowRect rect, std::vector<WindowMonitor> monitors) {
    // Primary monitors go first and the rest keep their order, which makes the primary win ties
    // below.
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const WindowMonitor& a, const WindowMonitor& b) { return a.primary && !b.primary; });
    const WindowMonitor* chosen = nullptr;
    // Starts below zero so that a rectangle that overlaps no monitor, with area 0 everywhere,
    // still picks the first usable one.
    std::int64_t bestArea = -1;
    for (const WindowMonitor& monitor : monitors) {
        if (monitor.workArea.width <= 0 || monitor.workArea.height <= 0) {
            continue;
        }
        // Strictly larger only: a tie goes to the earlier monitor.
        const std::int64_t area = overlapArea(rect, monitor.workArea);
        if (area > bestArea) {
            bestArea = area;
            chosen = &monitor;
        }
    }
    // No monitor has a usable work area, so there is nothing to fit to.
    if (chosen == nullptr) {
        return rect;
    }
    const WindowRect& area = chosen->workArea;
    const std::int64_t width = std::min<std::int64_t>(std::max<std::int64_t>(rect.width, 1), area.width);
    const std::int64_t height = std::min<std::int64_t>(std::max<std::int64_t>(rect.height, 1), area.height);
    const std::int64_t x = std::min<std::int64_t>(std::max<std::int64_t>(rect.x, area.x),
                                                  std::int64_t{area.x} + area.width - width);
    const std::int64_t y = std::min<std::int64_t>(std::max<std::int64_t>(rect.y, area.y),
                                                  std::int64_t{area.y} + area.height - height);
    return WindowRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// The early returns for bypassed runs leave windowState_ untouched, and without it sample and save
// have nothing to work on. On the full path the window gets its normal frame first and is
// maximized or made fullscreen afterwards.
void WindowStatePersistence::restore(const WindowRestoreSettings& settings, WindowStateWindow& window) {
    // 1-3. Runs that bypass persistence.
    if (settings.windowSizeFromEnvironment) {
        window.setFullscreenAllowed(false);
        return;
    }
    if (!settings.gamescopeWaylandDisplay.empty()) {
        window.setHostFullscreen(true);
        return;
    }
    if (settings.agentMode && settings.statePath.empty()) {
        window.maximize();
        return;
    }

    // 4. Defaults: where the window is now, maximized.
    WindowRect rect = window.frameRect();
    bool maximized = true;
    bool fullscreen = false;

    // 5. The path.
    windowStatePath_ =
        settings.statePath.empty() ? settings.playerStateRoot / "window.json" : fs::path(settings.statePath);
    // A relative path would depend on the working directory, so it stops the restore with an
    // exception instead of falling back to the defaults.
    if (!windowStatePath_.has_root_directory()) {
        throw std::runtime_error("Window preference path must be absolute");
    }

    // 6. The file; a missing one is the normal first run (anything but a readable regular file counts
    // as missing).
    if (const auto stateText = readRegularFileText(windowStatePath_)) {
        const std::string& text = *stateText;
        std::optional<DesktopWindowState> decoded;
        // Separates the two warnings: a syntax error has already been logged in the catch, while a
        // document that parsed but was refused is logged further down. An oversized file is never
        // parsed and takes the second warning.
        bool parsed = false;
        if (text.size() <= kMaxStateFileBytes) {
            try {
                decoded = decodeWindowState(nlohmann::json::parse(text, nullptr, true, false));
                parsed = true;
            } catch (const nlohmann::json::parse_error& e) {
                spdlog::warn("Window preference ignored: {}", e.what());
            }
        } else {
            parsed = true;
        }
        if (decoded) {
            rect = WindowRect{decoded->x, decoded->y, decoded->width, decoded->height};
            maximized = decoded->maximized;
            fullscreen = decoded->fullscreen;
        } else if (parsed) {
            spdlog::warn("Window preference ignored: invalid state");
        }
    }

    // 7-8. Onto the monitors that exist now; size first, then position.
    rect = fitWindowRectToMonitors(rect, window.monitors());
    window.setFrameExtent(rect.width, rect.height);
    window.setPosition(rect.x, rect.y);

    // 9-10.
    windowState_ = DesktopWindowState{rect.x, rect.y, rect.width, rect.height, maximized, fullscreen};
    // The state recorded above is the fitted one, not the one read from the file.
    // savedWindowState_ is not set here, so the restored placement counts as unsaved.
    if (maximized) {
        window.maximize();
    }
    if (fullscreen) {
        window.setHostFullscreen(true);
    }
}

// Checks windowState_ before asking the window, so a run without persistence does not query it.
void WindowStatePersistence::sample(const WindowStateWindow& window, Clock::time_point now) {
    if (!windowState_) {
        return;
    }
    sample(window.sample(), now);
}

void WindowStatePersistence::sample(const WindowStateSample& sample, Clock::time_point now) {
    if (!windowState_ || !sample.open) {
        return;
    }
    // Starting from the last state keeps the normal placement whenever the sample has no usable
    // one, for example while minimised.
    DesktopWindowState next = *windowState_;
    next.fullscreen = sample.hostFullscreen;
    // In fullscreen or minimised the window's frame says nothing about its normal placement.
    if (!sample.windowedFullscreen && !sample.hostFullscreen && !sample.minimized) {
        next.maximized = sample.maximized;
        if (sample.normalFrame && sample.normalFrame->width > 0 && sample.normalFrame->height > 0) {
            next.x = sample.normalFrame->x;
            next.y = sample.normalFrame->y;
            next.width = sample.normalFrame->width;
            next.height = sample.normalFrame->height;
        }
    }
    // The time moves only on a real difference. Each step of a drag restarts the settle time,
    // while repeated equal samples let it run out.
    if (next != *windowState_) {
        windowState_ = next;
        lastWindowStateChange_ = now;
    }
}

// Waits for a write in progress and takes its result, but starts no new one: a change not yet
// handed to save is not written here.
WindowStatePersistence::~WindowStatePersistence() { finishWrite(); }

// Collects the result of the background write, if there is one. Without wait it returns at once
// while the write is still running. get() empties the future, so a valid writing_ always means a
// write whose result has not been taken.
void WindowStatePersistence::takeWriteOutcome(bool wait) noexcept {
    if (!writing_.valid()) return;
    if (!wait && writing_.wait_for(0s) != std::future_status::ready) return;
    std::optional<std::string> failure;
    // get() rethrows whatever escaped the writer, and this method is noexcept, so it is turned
    // into an ordinary failure.
    try {
        failure = writing_.get();
    } catch (...) {
        failure = "Window preference save: the writer stopped";
    }
    if (failure) {
        spdlog::warn("{}", *failure);
        // Measured from when the write began: one that fails after 6 s may be retried at once, one
        // that fails immediately waits the full 5 s.
        nextWindowStateSaveAt_ = writingSince_ + kRetryAfterFailure;
        return;
    }
    // Records what was written, not windowState_, which may have changed during the write; that
    // newer state then still differs and gets saved.
    savedWindowState_ = writingState_;
    nextWindowStateSaveAt_ = Clock::time_point{};
}

void WindowStatePersistence::finishWrite() noexcept { takeWriteOutcome(true); }

// The first wait is needed because save returns without doing anything while a write is running.
// The second makes the new write's outcome known before returning. The retry delay still applies
// in between.
void WindowStatePersistence::saveAndWait(Clock::time_point now) noexcept {
    finishWrite();
    save(now);
    finishWrite();
}

void WindowStatePersistence::save(Clock::time_point now) noexcept {
    takeWriteOutcome(false);
    // The next frame tries again.
    if (writing_.valid()) return;
    // With nothing saved yet the state counts as different, so the first save writes even if no
    // sample changed it.
    if (!windowState_ || (savedWindowState_ && *savedWindowState_ == *windowState_)) {
        return;
    }
    if (now < nextWindowStateSaveAt_) {
        return;
    }
    try {
        // Kept for takeWriteOutcome, which needs the state and start time of this write once it
        // ends.
        writingState_ = *windowState_;
        writingSince_ = now;
        // The task owns copies of the path and the encoded text and touches no member, so sampling
        // can go on without a lock. A returned string is the failure message; nullopt means
        // success.
        writing_ = std::async(std::launch::async,
                              [path = windowStatePath_,
                               text = encodeWindowState(*windowState_)]() -> std::optional<std::string> {
                                  std::error_code error;
                                  fs::create_directories(path.parent_path(), error);
                                  if (error) return "Window preference directory: " + error.message();
                                  const auto written = os::writeTextFileAtomically(path, text);
                                  if (!written) return "Window preference save: " + written.error().message();
                                  return std::nullopt;
                              });
    } catch (...) {
        // Allocation or a thread that could not start; the next attempt comes after the retry delay.
        nextWindowStateSaveAt_ = now + kRetryAfterFailure;
    }
}

void WindowStatePersistence::saveWhenSettled(Clock::time_point now) noexcept {
    // A default time means no sample has changed the state yet, so there is nothing to wait for.
    // With changes at 0 and 300 ms, saving starts at 800 ms.
    if (lastWindowStateChange_ == Clock::time_point{} || now - lastWindowStateChange_ > kSettleTime) {
        save(now);
    }
}

} // namespace tovarin::player_core
